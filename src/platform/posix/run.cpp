// run_and_wait: an installer runs with empty standard input and both output pipes drained.

#include "platform/posix/spawn.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hub::platform {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec, so that children started at the same time by other threads never inherit the ends
// (an inherited write end would keep the drain below waiting for the wrong process).
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(last_system_error_text());
    }
    return Pipe{Fd(ends[0]), Fd(ends[1])};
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
    posix::ChildSetup setup(false);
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

} // namespace hub::platform
