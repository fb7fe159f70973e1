#include "platform/posix/spawn.hpp"

#include "platform/system_error.hpp"

#include <cerrno>
#include <chrono>
#include <signal.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace hub::platform::posix {

int spawn_program(pid_t& pid, const std::filesystem::path& program, std::span<const std::string> args,
                  const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes) {
    std::vector<std::string> copies{program.native()};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (auto& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int rc = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), environ);
        if (rc != ETXTBSY) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rc;
}

Result<void> start_detached(const std::filesystem::path& program, std::span<const std::string> args) {
    posix_spawnattr_t attributes;
    if (int code = posix_spawnattr_init(&attributes); code != 0) {
        return fail(system_error_text(code));
    }
    posix_spawn_file_actions_t actions;
    if (int code = posix_spawn_file_actions_init(&actions); code != 0) {
        posix_spawnattr_destroy(&attributes);
        return fail(system_error_text(code));
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int code = spawn_program(pid, program, args, &actions, &attributes);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) {
        return fail(system_error_text(code));
    }
    // The child must not stay a zombie once it exits, and the Hub must not wait for it. A detached
    // thread reaps exactly this child. Ignoring SIGCHLD process-wide instead would break every
    // other waitpid in the program (run_and_wait), and a double fork would fork the whole
    // multi-threaded window process.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) { // NOLINT(bugprone-empty-catch)
        // No thread to spare: the child still runs; it stays a zombie after it exits until the Hub does.
    }
    return {};
}

} // namespace hub::platform::posix
