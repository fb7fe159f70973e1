#include "platform/environment.hpp"

#include "common/text.hpp"
#include "platform/own_environment.hpp"

#include <cstdlib>

namespace hub::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_own_environment_variable(std::string_view name, std::string_view value) {
    const std::string key(name);
    if (std::getenv(key.c_str()) != nullptr) { // NOLINT(concurrency-mt-unsafe): before other threads
        return;
    }
    if (::setenv(key.c_str(), std::string(value).c_str(), 0) == 0) { // NOLINT(concurrency-mt-unsafe)
        remember_own_environment_name(name);
    }
}

} // namespace hub::platform
