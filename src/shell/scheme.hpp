#pragma once
// Private schemes: what a window backend hands to a scheme's handler and what it sends back.

#include "bridge/access.hpp"
#include "common/scheme_request.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

class AppHandle;

struct SchemeResponse {
    int status = 200;
    HeaderList headers; // sent exactly as given, in this order
    std::string body;
};

// Answers one request of a private scheme. Runs on the window's main thread and must not throw.
using SchemeHandler = std::function<SchemeResponse(AppHandle& app, const SchemeRequest& request)>;

// The base address, ending in "/", at which the webview of this build reaches a private scheme:
// "http://NAME.localhost/" on Edge WebView2, "NAME://localhost/" on WebKitGTK. Defined in the window
// backend's folder, and built without a window too, so hubctl and the tests see the same addresses.
std::string private_scheme_base(std::string_view scheme);

// The permission check's policy of this build: the configured frontend location, and the program's
// schemes and the packaged-asset scheme "app" at the addresses this platform's window serves them.
AccessPolicy window_access_policy(std::string_view frontend_location,
                                  const std::vector<std::string>& schemes);

} // namespace hub
