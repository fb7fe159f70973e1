#include "shell/app_core.hpp"

#include "platform/files.hpp"
#include "shell/scheme.hpp"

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

std::string AppCore::private_scheme_base(std::string_view scheme) const {
    return hub::private_scheme_base(scheme);
}

void AppCore::exit_process(int status) {
    (void)m_log->flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace hub
