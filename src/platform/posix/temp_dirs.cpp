#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <cstdlib>
#include <string>

namespace hub::platform {

Result<std::filesystem::path> create_private_temp_dir(std::string_view prefix) {
    auto base = temp_dir();
    if (!base) {
        return fail("the system reports no temporary folder");
    }
    // mkdtemp makes the folder with mode 0700 under a name nobody else can have claimed first.
    std::string name = (*base / (std::string(prefix) + "XXXXXX")).native();
    if (::mkdtemp(name.data()) == nullptr) {
        return fail(last_system_error_text());
    }
    return std::filesystem::path(name);
}

} // namespace hub::platform
