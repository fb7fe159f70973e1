// Starting an app detached: posix_spawn in a session of its own, never waited for by the caller.

#include "platform/process.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

namespace hub::platform {

Result<void> launch_detached(const std::filesystem::path& program) {
    posix_spawnattr_t attributes;
    if (int code = posix_spawnattr_init(&attributes); code != 0) {
        return fail(system_error_text(code));
    }
    posix_spawn_file_actions_t actions;
    if (int code = posix_spawn_file_actions_init(&actions); code != 0) {
        posix_spawnattr_destroy(&attributes);
        return fail(system_error_text(code));
    }
    // Its own session, so the app outlives the Hub's terminal and process group; the signal mask
    // and dispositions the window toolkit may have changed are reset; only the standard streams
    // are inherited.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string path = program.native();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec (missing file, no permission) as its result.
    int code = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) {
        return fail(system_error_text(code));
    }
    // The app must not stay a zombie once it exits, and the Hub must not wait for it. A detached
    // thread reaps exactly this child. Ignoring SIGCHLD process-wide instead would break every
    // other waitpid in the program (run_and_wait), and a double fork would fork the whole
    // multi-threaded window process.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) { // NOLINT(bugprone-empty-catch)
        // No thread to spare: the app still runs; it stays a zombie after it exits until the Hub does.
    }
    return {};
}

} // namespace hub::platform
