// Starting other programs on POSIX. Every spawn (an app launched, an installer run and waited for, a
// program handed to "open") goes through ChildSetup and spawn_program, so every child starts from the
// same clean state, with the environment the Hub was started with.

#include "platform/process.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/posix/handles.hpp"
#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace hub::platform {
namespace {

// The environment a child starts with: the Hub's, without the variables it set for itself alone. The
// entries point into environ, which only changes before any thread starts.
std::vector<char*> child_environment() {
    const auto own = own_environment_names();
    std::vector<char*> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (std::find(own.begin(), own.end(), name) == own.end()) {
            out.push_back(*entry);
        }
    }
    out.push_back(nullptr);
    return out;
}

// posix_spawn of program with argv = program, then args; answers posix_spawn's result (glibc reports a
// failed exec, such as a missing file or interpreter, there). A program file written a moment ago can
// fail with ETXTBSY: a child that another thread forked while the file was open for writing holds a
// copy of the descriptor until its exec closes it, so that is tried again for a short while.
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

    auto envp = child_environment();
    int rc = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), envp.data());
        if (rc != ETXTBSY) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rc;
}

// The attributes and file actions of one spawn, owned together. Every child starts with the signal
// mask and dispositions reset (the window toolkit and the worker threads change them) and with no
// descriptor above 2: libcurl's sockets, among others, are not close-on-exec. Standard-stream actions
// go into actions() before spawn(), which adds the closing of the rest last.
class ChildSetup {
public:
    // new_session: the child runs in a session of its own.
    explicit ChildSetup(bool new_session) {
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
        keep_first_error(posix_spawnattr_setsigmask(&m_attributes, &none));
        keep_first_error(posix_spawnattr_setsigdefault(&m_attributes, &all));
        keep_first_error(posix_spawnattr_setflags(&m_attributes, flags));
    }
    ~ChildSetup() {
        if (m_have_actions) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
        if (m_have_attributes) {
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }

    // spawn_program with this setup; 0 or the error code (also a failure to set up).
    int spawn(pid_t& pid, const std::filesystem::path& program, std::span<const std::string> args) {
        if (m_error != 0) {
            return m_error;
        }
        // Last, after the standard streams have their descriptors.
        if (int code = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3); code != 0) {
            return code;
        }
        return spawn_program(pid, program, args, &m_actions, &m_attributes);
    }

private:
    void keep_first_error(int code) {
        if (code != 0 && m_error == 0) {
            m_error = code;
        }
    }

    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
    bool m_have_attributes = false;
    bool m_have_actions = false;
    int m_error = 0;
};

// Starts program with args detached: in a session of its own (it outlives the Hub's terminal and
// process group), with the signal mask and dispositions reset that the window toolkit may have
// changed, and only the standard streams inherited. A detached thread reaps it. Failure: the system
// error text.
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

struct Pipe {
    posix::UniqueFd read;
    posix::UniqueFd write;
};

// Close-on-exec, so that children started at the same time by other threads never inherit the ends
// (an inherited write end would keep the drain below waiting for the wrong process).
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(last_system_error_text());
    }
    return Pipe{posix::UniqueFd(ends[0]), posix::UniqueFd(ends[1])};
}

// Reads both pipes until each reports its end; the bytes are discarded.
void drain(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) {
                continue;
            }
            p.fd = -1; // end of stream (or an error that will not clear): poll ignores negative fds
            --open_streams;
        }
    }
}

} // namespace

Result<void> launch_detached(const std::filesystem::path& program) {
    return start_detached(program, {});
}

Result<ExitStatus> run_and_wait(const std::filesystem::path& program, std::span<const std::string> args) {
    auto out = make_pipe();
    if (!out) {
        return fail(out.error());
    }
    auto err = make_pipe();
    if (!err) {
        return fail(err.error());
    }
    // The installer stays in the Hub's session: it is waited for, like a command a shell runs.
    ChildSetup setup(false);
    posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), out->write.get(), 1);
    posix_spawn_file_actions_adddup2(setup.actions(), err->write.get(), 2);

    pid_t pid = 0;
    int rc = setup.spawn(pid, program, args);
    if (rc != 0) {
        return fail(system_error_text(rc));
    }
    out->write.reset();
    err->write.reset();
    drain(out->read.get(), err->read.get());

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_system_error_text());
        }
    }
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// The stand-in for ShellExecuteW's "open": the program is started detached, like an app, with its
// argument list as given; the Hub does not wait for it. Only what the system can start by itself (an
// ELF program or a "#!" script) starts; anything else fails with the system's reason.
Result<void> shell_open(const OpenRequest& request) {
    if (auto started = start_detached(request.program, request.args); !started) {
        return fail("Could not start " + path_to_utf8(request.program) + ": " + started.error());
    }
    return {};
}

} // namespace hub::platform
