#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <cstdlib>
#include <string>

namespace hub::platform {

Result<std::filesystem::path> create_private_temp_dir(std::string_view prefix) {
    auto base = temp_dir();
    if (!base) {
        return fail("the temporary folder is not known");
    }
    // mkdtemp makes the folder with mode 0700 under a name nobody else can have claimed first.
    std::string name = (*base / (std::string(prefix) + "XXXXXX")).native();
    if (::mkdtemp(name.data()) == nullptr) {
        return fail("Could not create a temporary folder in " + path_to_utf8(*base) + ": " +
                    last_system_error_text());
    }
    return std::filesystem::path(name);
}

} // namespace hub::platform
