#include "shell/app_core.hpp"

#include "platform/files.hpp"

#include <cstdio>
#include <cstdlib>

namespace hub {

std::optional<std::filesystem::path> app_data_dir(const config::AppConfig& config) {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        return std::nullopt;
    }
    return *roaming / platform::path_from_utf8(config.identifier);
}

void AppCore::exit_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace hub
