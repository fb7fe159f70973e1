#include "platform/environment.hpp"
#include "platform/files.hpp"

#include "common/text.hpp"

#include <sys/stat.h>

namespace hub::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> temp_dir() {
    auto tmp = environment_variable("TMPDIR");
    if (tmp && !tmp->empty()) {
        return std::filesystem::path(*tmp);
    }
    return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    auto config = environment_variable("XDG_CONFIG_HOME");
    if (config && !config->empty() && config->front() == '/') {
        return std::filesystem::path(*config);
    }
    auto home = environment_variable("HOME");
    if (home && !home->empty()) {
        return std::filesystem::path(*home) / ".config";
    }
    return std::nullopt;
}

} // namespace hub::platform
