#pragma once
// The loader scheme: the program's own origin for the offline launcher page, the app icons and the
// page's open requests. The window shell calls handle_loader_request for every request of the scheme.

#include "commands/app_handle.hpp"
#include "common/scheme_request.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

struct LoaderResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // "content-type", then "cache-control"
    std::string body;
};

// The request header that the launcher page's own fetch of the open route sends, and its value. A page
// of another origin cannot add it without a CORS preflight, which this scheme never approves; a
// navigation, an image or a form never carries it.
inline constexpr std::string_view k_launcher_header = "X-Corvane-Launcher";
inline constexpr std::string_view k_launcher_header_value = "open";

// Answers one request. The address is the request's full address as the webview gives it
// ("loader://localhost/open/talvex", "http://loader.localhost/index?return=...") or a bare path
// ("/index"); its path chooses the route. Routes: "open/ID" (200 or 409 with JSON), "icon/ID" (200 SVG
// or 404), anything else the launcher page. The open route starts an app only for a GET that carries
// the launcher header and no Origin other than the address's own; anything else (a navigation, an
// image, a preflight) is answered 403 with JSON and opens nothing. No answer carries an
// Access-Control-Allow-* header. Every answer carries exactly the two headers. Never throws.
LoaderResponse handle_loader_request(AppHandle& app, const SchemeRequest& request);

// The origin of an address ("loader://localhost" for "loader://localhost/open/x"); empty for a bare
// path or an address without an authority.
std::string_view request_origin(std::string_view address);

// The path of an address: after the scheme and authority, up to the query or fragment; "/" when
// there is none.
std::string_view request_path(std::string_view address);

// The launcher page template with the hub page address and the JSON list of launcher apps written
// in ("<" in the list as \u003c, so it stays inside the page's script element).
std::string fill_launcher_page(std::string_view page_template, std::string_view hub_page_address,
                               std::string_view apps_json);

} // namespace hub
