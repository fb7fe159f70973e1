#pragma once
// The process environment: reading variables, and the settings the Hub makes for itself alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::platform {

// The variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(std::string_view name);

// Sets a variable for the Hub's own process (a setting for its web engine), unless the user has set it
// already: then the user's value stays and nothing is recorded. Programs the Hub starts (apps,
// installers, the default handler of a link) never get a value set here: they start with the
// environment the Hub was started with. Call before any other thread runs: changing the environment
// is not safe while another thread reads it.
void set_own_environment_variable(std::string_view name, std::string_view value);

// The names set_own_environment_variable has set, which every child has removed from its environment.
std::vector<std::string> own_environment_names();

} // namespace hub::platform
