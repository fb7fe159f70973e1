#include "platform/installer_kinds.hpp"

namespace hub::platform {

std::span<const InstallerKind> startable_installer_kinds() {
    static constexpr InstallerKind kinds[] = {InstallerKind::Native};
    return kinds;
}

} // namespace hub::platform
