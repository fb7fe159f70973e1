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

ChildSetup::ChildSetup(bool new_session) {
    if (int code = posix_spawnattr_init(&m_attributes); code != 0) {
        m_error = code;
        return;
    }
    m_have_attributes = true;
    if (int code = posix_spawn_file_actions_init(&m_actions); code != 0) {
        m_error = code;
        return;
    }
    m_have_actions = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    if (int code = posix_spawnattr_setsigmask(&m_attributes, &none); code != 0 && m_error == 0) {
        m_error = code;
    }
    if (int code = posix_spawnattr_setsigdefault(&m_attributes, &all); code != 0 && m_error == 0) {
        m_error = code;
    }
    if (int code = posix_spawnattr_setflags(&m_attributes, flags); code != 0 && m_error == 0) {
        m_error = code;
    }
}

ChildSetup::~ChildSetup() {
    if (m_have_actions) {
        posix_spawn_file_actions_destroy(&m_actions);
    }
    if (m_have_attributes) {
        posix_spawnattr_destroy(&m_attributes);
    }
}

int ChildSetup::spawn(pid_t& pid, const std::filesystem::path& program, std::span<const std::string> args) {
    if (m_error != 0) {
        return m_error;
    }
    // Last, after the standard streams have their descriptors.
    if (int code = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3); code != 0) {
        return code;
    }
    return spawn_program(pid, program, args, &m_actions, &m_attributes);
}

Result<void> start_detached(const std::filesystem::path& program, std::span<const std::string> args) {
    pid_t pid = 0;
    ChildSetup setup(true);
    if (int code = setup.spawn(pid, program, args); code != 0) {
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
