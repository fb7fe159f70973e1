#include "shell/access.hpp"

#include "config/permissions.hpp"

#include <algorithm>

namespace hub {

AccessPolicy AccessPolicy::for_frontend(std::string_view frontend_location, std::vector<std::string> schemes) {
    AccessPolicy policy;
#ifdef _WIN32
    policy.packaged_assets = parse_origin("http://app.localhost");
#else
    policy.packaged_assets = parse_origin("app://localhost");
#endif
    policy.frontend = parse_origin(frontend_location);
    policy.private_schemes = std::move(schemes);
    return policy;
}

bool is_local_page(const AccessPolicy& policy, std::string_view page_address) {
    auto page = parse_origin(page_address);
    if (!page) {
        return false;
    }
    if (policy.packaged_assets && page->scheme == policy.packaged_assets->scheme &&
        page->host == policy.packaged_assets->host) {
        return true;
    }
    if (policy.frontend && *page == *policy.frontend) {
        return true;
    }
    for (const auto& scheme : policy.private_schemes) {
        if (page->host == scheme + ".localhost" || page->scheme == scheme) {
            return true;
        }
    }
    return false;
}

Result<void> check_call(const AccessPolicy& policy, std::string_view window_label, std::string_view page_address,
                        std::string_view command) {
    auto refuse = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
    bool local = is_local_page(policy, page_address);
    if (!command.starts_with("plugin:")) {
        if (window_label == "main" && local) {
            return {};
        }
        return refuse();
    }
    auto table = config::grant_table();
    auto it = std::lower_bound(table.begin(), table.end(), command,
                               [](const config::GrantEntry& e, std::string_view c) { return e.command < c; });
    if (it != table.end() && it->command == command && it->window == window_label && local) {
        return {};
    }
    return refuse();
}

} // namespace hub
