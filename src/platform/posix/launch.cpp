// Starting an app detached: in a session of its own, never waited for by the caller.

#include "platform/posix/spawn.hpp"
#include "platform/process.hpp"

namespace hub::platform {

Result<void> launch_detached(const std::filesystem::path& program) {
    return posix::start_detached(program, {});
}

} // namespace hub::platform
