#pragma once
// Going offline: the hub page sends the main window to the offline launcher page, passing the
// address it was on so the launcher can come back to it.

#include "commands/dispatch.hpp"

#include <string>
#include <string_view>

namespace hub {

// The application/x-www-form-urlencoded byte serializer of the URL Standard: ASCII letters, digits
// and "*-._" stay, a space becomes "+", every other byte of the UTF-8 text becomes %XX (upper case).
std::string form_urlencode(std::string_view text);

// The offline launcher page: "index" of the loader scheme, at the address this platform's webview
// reaches the scheme.
std::string launcher_page_address(const AppHandle& app);

// Command show_offline {returnTo?}: navigates the main window to the launcher page address, with
// "?return=" + the form-encoded returnTo when given (even empty). "The Hub window is not open"
// without a main window.
CommandResult show_offline(AppHandle& app, const CommandArgs& args);

} // namespace hub
