#pragma once
// The loader scheme: the program's own origin for the offline launcher page, the app icons and the
// page's open requests. The window shell calls handle_loader_request for every request of the scheme.

#include "common/app_handle.hpp"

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

// Answers one request. address is the request's full address as the webview gives it
// ("loader://localhost/open/talvex", "http://loader.localhost/index?return=...") or a bare path
// ("/index"); only its path is used. Routes: "open/ID" (200 or 409 with JSON), "icon/ID" (200 SVG or
// 404), anything else the launcher page. Every answer carries exactly the two headers. Never throws.
LoaderResponse handle_loader_request(AppHandle& app, std::string_view address);

// The path of an address: after the scheme and authority, up to the query or fragment; "/" when
// there is none.
std::string_view request_path(std::string_view address);

// The launcher page template with the hub page address and the JSON list of launcher apps written
// in ("<" in the list as \u003c, so it stays inside the page's script element).
std::string fill_launcher_page(std::string_view page_template, std::string_view hub_page_address,
                               std::string_view apps_json);

} // namespace hub
