#pragma once
// Private schemes: what a window backend hands to a scheme's handler and what it sends back.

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

} // namespace hub
