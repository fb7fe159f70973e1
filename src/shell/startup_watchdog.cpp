#include "shell/startup_watchdog.hpp"

#include "bridge/origin.hpp"
#include "config/app_config.hpp"

namespace hub {

bool is_loader_address(std::string_view address) {
    auto origin = parse_origin(address);
    const std::string_view scheme = config::k_loader_scheme;
    return origin && (origin->scheme == scheme || origin->host == std::string(scheme) + ".localhost");
}

bool watchdog_goes_to_hub_page(const std::optional<std::string_view>& address, bool launcher_page_served) {
    return address && is_loader_address(*address) && !launcher_page_served;
}

bool is_site_handover(std::string_view from, std::string_view to,
                      const std::optional<std::string_view>& hub_page) {
    if (!hub_page || !is_loader_address(from)) {
        return false;
    }
    auto site = parse_origin(*hub_page);
    auto target = parse_origin(to);
    return site && target && *site == *target && !is_loader_address(to);
}

} // namespace hub
