#pragma once
// The permission check for calls from pages: which pages are local, and whether a call may run.

#include "bridge/origin.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

// A page is local when its origin (scheme, host and port) is exactly one of these. A host match alone
// is not enough: "*.localhost" resolves to loopback, where any local user may run a server on any port.
struct AccessPolicy {
    std::optional<Origin> packaged_assets; // the shell's own packaged-asset address
    std::optional<Origin> frontend;        // the frontend location (the development address in dev builds)
    std::vector<Origin> private_schemes;   // where the webview reaches the registered private schemes

    // From the addresses the window serves: the packaged-asset base and the private schemes' bases
    // (the window shell knows them: shell/scheme.hpp, window_access_policy).
    static AccessPolicy from_addresses(std::string_view frontend_location,
                                       std::string_view packaged_assets_base,
                                       const std::vector<std::string>& private_scheme_bases);
};

bool is_local_page(const AccessPolicy& policy, std::string_view page_address);

// Decides a call from a page of a window. Grants come from the generated grant table for "plugin:"
// commands; the program's own commands need a local page of window "main". Refusal text:
// "Command NAME not allowed by ACL".
Result<void> check_call(const AccessPolicy& policy, std::string_view window_label,
                        std::string_view page_address, std::string_view command);

} // namespace hub
