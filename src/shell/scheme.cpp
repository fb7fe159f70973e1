#include "shell/scheme.hpp"

namespace hub {

AccessPolicy window_access_policy(std::string_view frontend_location,
                                  const std::vector<std::string>& schemes) {
    std::vector<std::string> bases;
    bases.reserve(schemes.size());
    for (const auto& scheme : schemes) {
        bases.push_back(private_scheme_base(scheme));
    }
    // The packaged-asset address is the private scheme "app" of the window shell.
    return AccessPolicy::from_addresses(frontend_location, private_scheme_base("app"), bases);
}

} // namespace hub
