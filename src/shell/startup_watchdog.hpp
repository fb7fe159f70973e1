#pragma once
// The start-up watchdog's decision. The window is sent to the launcher page first; if, a moment later,
// it still shows a loader address and the launcher page was never served, the webview could not load
// it, and the window goes straight to the hub page instead.

#include <chrono>
#include <optional>
#include <string_view>

namespace hub {

inline constexpr auto k_startup_watchdog_delay = std::chrono::seconds(2);

// True for the loader scheme's addresses, in either form a webview shows them: "loader://..." or
// "http://loader.localhost/...".
bool is_loader_address(std::string_view address);

// Whether the watchdog should send the window to the hub page, given the window's address when it
// wakes (nothing when the window has gone) and whether the launcher page was ever served.
bool watchdog_goes_to_hub_page(const std::optional<std::string_view>& address, bool launcher_page_served);

// The hand-over from the launcher page to the site: a main-frame navigation from a loader address
// to an address on the hub page's origin. The window lets this one navigation stay in the web
// process that showed the launcher page instead of starting a fresh sandboxed one for the site.
bool is_site_handover(std::string_view from, std::string_view to,
                      const std::optional<std::string_view>& hub_page);

} // namespace hub
