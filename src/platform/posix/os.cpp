#include "platform/os.hpp"

namespace hub::platform {

std::string_view os_tag() {
    return "linux";
}

} // namespace hub::platform
