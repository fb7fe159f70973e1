// The stand-in for ShellExecuteW's "open" on POSIX: the program is started detached, like an app, with
// its argument list as given; the Hub does not wait for it. Only what the system can start by itself
// (an ELF program or a "#!" script) starts; anything else fails with the system's reason.

#include "platform/files.hpp"
#include "platform/posix/spawn.hpp"
#include "platform/process.hpp"

namespace hub::platform {

Result<void> shell_open(const OpenRequest& request) {
    if (auto started = posix::start_detached(request.program, request.args); !started) {
        return fail("Could not start " + path_to_utf8(request.program) + ": " + started.error());
    }
    return {};
}

} // namespace hub::platform
