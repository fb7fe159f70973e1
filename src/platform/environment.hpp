#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub::platform {

// The variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(std::string_view name);

} // namespace hub::platform
