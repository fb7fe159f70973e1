#include "loader/loader.hpp"

#include "commands/apps/catalogue.hpp"
#include "commands/apps/discovery.hpp"
#include "commands/apps/launch.hpp"
#include "common/hub_state.hpp"
#include "common/text.hpp"
#include "config/app_config.hpp"
#include "resources/embedded.hpp"

namespace hub {
namespace {

LoaderResponse answer(int status, std::string content_type, std::string body) {
    return {
        status, {{"content-type", std::move(content_type)}, {"cache-control", "no-store"}}, std::move(body)};
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether a request of the open route was made by the launcher page's own fetch: a GET with the
// launcher header, and no Origin but the scheme's own (a same-origin GET may send none).
bool from_launcher_page(const SchemeRequest& request) {
    if (request.method != "GET" || request.header(k_launcher_header) != k_launcher_header_value) {
        return false;
    }
    std::string_view origin = request.header("Origin");
    return origin.empty() || origin == request_origin(request.address);
}

LoaderResponse open_route(AppHandle& app, const SchemeRequest& request, std::string_view id) {
    Json body = Json::object();
    if (!from_launcher_page(request)) {
        // Keys in alphabetical order: "message", then "ok".
        body["message"] = "Apps open only from the Hub's launcher page";
        body["ok"] = false;
        return answer(403, "application/json", dump_compact(body));
    }
    auto opened = open_app(app.state(), id);
    if (opened) {
        body["ok"] = true;
        return answer(200, "application/json", dump_compact(body));
    }
    body["message"] = opened.error();
    body["ok"] = false;
    return answer(409, "application/json", dump_compact(body));
}

// The icons go by the catalogue's ids alone, whatever the QA mode.
LoaderResponse icon_route(std::string_view id) {
    if (is_catalogue_id(id)) {
        if (auto icon = resources::app_icon(id)) {
            return answer(200, "image/svg+xml", std::string(*icon));
        }
    }
    return answer(404, "text/plain", "No such icon");
}

LoaderResponse page_route(AppHandle& app) {
    app.state().mark_launcher_page_served();
    const auto hub_page = app.state().hub_page_address();
    std::string address = hub_page ? std::string(*hub_page) : config::default_hub_page_address(app.config());
    std::string apps_json;
    try {
        apps_json = to_json(launcher_apps(app.state())).dump();
    } catch (const std::exception&) {
        apps_json = "[]";
    }
    return answer(200, "text/html; charset=utf-8",
                  fill_launcher_page(resources::launcher_page_template(), address, apps_json));
}

} // namespace

std::string_view request_origin(std::string_view address) {
    std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || address.substr(colon + 1, 2) != "//" ||
        address.find_first_of("/?#") < colon) {
        return {};
    }
    std::size_t authority_end = address.find_first_of("/?#", colon + 3);
    return address.substr(0, authority_end);
}

std::string_view request_path(std::string_view address) {
    std::string_view rest = address;
    if (rest.empty() || rest.front() != '/') {
        // scheme ":" ["//" authority] path
        std::size_t colon = rest.find(':');
        std::size_t stop = rest.find_first_of("/?#");
        if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
            rest.remove_prefix(colon + 1);
        }
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            std::size_t authority_end = rest.find_first_of("/?#");
            rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);
        }
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

std::string fill_launcher_page(std::string_view page_template, std::string_view hub_page_address,
                               std::string_view apps_json) {
    std::string apps(apps_json);
    replace_all(apps, "<", "\\u003c");
    std::string page(page_template);
    replace_all(page, "{{REMOTE_URL}}", hub_page_address);
    replace_all(page, "{{APPS}}", apps);
    return page;
}

LoaderResponse handle_loader_request(AppHandle& app, const SchemeRequest& request) {
    try {
        std::string_view path = request_path(request.address);
        while (!path.empty() && path.front() == '/') {
            path.remove_prefix(1);
        }
        if (path.starts_with("open/")) {
            return open_route(app, request, path.substr(5));
        }
        if (path.starts_with("icon/")) {
            return icon_route(path.substr(5));
        }
        return page_route(app);
    } catch (const std::exception& e) {
        // Only allocation can fail here; answer rather than let it cross the webview's callback.
        return answer(500, "text/plain", e.what());
    }
}

} // namespace hub
