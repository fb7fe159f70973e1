// The stand-in for ShellExecuteW's "open" on POSIX: the program is started detached, in a session of
// its own, with its argument list as given; the Hub does not wait for it.

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

namespace hub::platform {
namespace {

int spawn_in_own_session(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        return rc;
    }
    int rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (rc == 0) {
        rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    return rc;
}

} // namespace

Result<void> shell_open(const std::filesystem::path& program, std::span<const std::string> args) {
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = spawn_in_own_session(program.native(), argv);
    if (rc == ENOEXEC) {
        // Not a binary the system can load: like execvp, run it as a shell script.
        argv.insert(argv.begin(), "/bin/sh");
        rc = spawn_in_own_session("/bin/sh", argv);
    }
    if (rc != 0) {
        return fail("Could not start " + path_to_utf8(program) + ": " + system_error_text(rc));
    }
    return {};
}

} // namespace hub::platform
