#include "bridge/access.hpp"

#include "config/permissions.hpp"

#include <algorithm>

namespace hub {

AccessPolicy AccessPolicy::from_addresses(std::string_view frontend_location,
                                          std::string_view packaged_assets_base,
                                          const std::vector<std::string>& private_scheme_bases) {
    AccessPolicy policy;
    policy.packaged_assets = parse_origin(packaged_assets_base);
    policy.frontend = parse_origin(frontend_location);
    for (const auto& base : private_scheme_bases) {
        if (auto origin = parse_origin(base)) {
            policy.private_schemes.push_back(std::move(*origin));
        }
    }
    return policy;
}

bool is_local_page(const AccessPolicy& policy, std::string_view page_address) {
    auto page = parse_origin(page_address);
    if (!page) {
        return false;
    }
    if ((policy.packaged_assets && *page == *policy.packaged_assets) ||
        (policy.frontend && *page == *policy.frontend)) {
        return true;
    }
    return std::find(policy.private_schemes.begin(), policy.private_schemes.end(), *page) !=
           policy.private_schemes.end();
}

Result<void> check_call(const AccessPolicy& policy, std::string_view window_label,
                        std::string_view page_address, std::string_view command) {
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
