#pragma once
// The permission check for calls from pages: which pages are local, and whether a call may run.

#include "common/result.hpp"
#include "shell/origin.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

struct AccessPolicy {
    std::optional<Origin> packaged_assets;     // the shell's own packaged-asset address
    std::optional<Origin> frontend;            // the frontend location (the development address in dev builds)
    std::vector<std::string> private_schemes;  // registered private schemes, "loader"

    // The policy of this build: the configured frontend location and the program's schemes.
    static AccessPolicy for_frontend(std::string_view frontend_location, std::vector<std::string> schemes);
};

bool is_local_page(const AccessPolicy& policy, std::string_view page_address);

// Decides a call from a page of a window. Grants come from the generated grant table for "plugin:"
// commands; the program's own commands need a local page of window "main". Refusal text:
// "Command NAME not allowed by ACL".
Result<void> check_call(const AccessPolicy& policy, std::string_view window_label, std::string_view page_address,
                        std::string_view command);

} // namespace hub
