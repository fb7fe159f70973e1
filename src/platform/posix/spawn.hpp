#pragma once
// The POSIX spawn helpers shared by launch_detached, shell_open and run_and_wait.

#include "common/result.hpp"

#include <filesystem>
#include <span>
#include <spawn.h>
#include <string>

namespace hub::platform::posix {

// posix_spawn of program with argv = program, then args; answers posix_spawn's result (glibc reports a
// failed exec, such as a missing file or interpreter, there). A program file written a moment ago can
// fail with ETXTBSY: a child that another thread forked while the file was open for writing holds a
// copy of the descriptor until its exec closes it, so that is tried again for a short while.
int spawn_program(pid_t& pid, const std::filesystem::path& program, std::span<const std::string> args,
                  const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes);

// The attributes and file actions of one spawn, owned together. Every child starts with the signal
// mask and dispositions reset (the window toolkit and the worker threads change them) and with no
// descriptor above 2: libcurl's sockets, among others, are not close-on-exec. Standard-stream actions
// go into actions() before spawn(), which adds the closing of the rest last.
class ChildSetup {
public:
    // new_session: the child runs in a session of its own.
    explicit ChildSetup(bool new_session);
    ~ChildSetup();
    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    // spawn_program with this setup; 0 or the error code (also a failure to set up).
    int spawn(pid_t& pid, const std::filesystem::path& program, std::span<const std::string> args);

private:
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
Result<void> start_detached(const std::filesystem::path& program, std::span<const std::string> args);

} // namespace hub::platform::posix
