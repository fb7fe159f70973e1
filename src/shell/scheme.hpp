#pragma once
// Private schemes: what a window backend hands to a scheme's handler and what it sends back.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

class AppHandle;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string address; // the full address as the webview gives it
    std::string method;  // "GET", "POST", ... as the webview reports it
    HeaderList headers;  // the request's headers as the webview reports them

    // The first value of a header, compared case-insensitively; empty when absent.
    std::string_view header(std::string_view name) const;
};

struct SchemeResponse {
    int status = 200;
    HeaderList headers; // sent exactly as given, in this order
    std::string body;
};

// Answers one request of a private scheme. Runs on the window's main thread and must not throw.
using SchemeHandler = std::function<SchemeResponse(AppHandle& app, const SchemeRequest& request)>;

} // namespace hub
