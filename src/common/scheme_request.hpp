#pragma once
// A request of one of the program's private schemes, as a window backend reports it. It lives here,
// below the window shell, so that a scheme's handler (the loader) can read it without the shell.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string address; // the full address as the webview gives it
    std::string method;  // "GET", "POST", ... as the webview reports it
    HeaderList headers;  // the request's headers as the webview reports them

    // The first value of a header, compared case-insensitively; empty when absent.
    std::string_view header(std::string_view name) const;
};

} // namespace hub
