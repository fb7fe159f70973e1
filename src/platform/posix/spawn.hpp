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

// Starts program with args detached: in a session of its own (it outlives the Hub's terminal and
// process group), with the signal mask and dispositions reset that the window toolkit may have
// changed, and only the standard streams inherited. A detached thread reaps it. Failure: the system
// error text.
Result<void> start_detached(const std::filesystem::path& program, std::span<const std::string> args);

} // namespace hub::platform::posix
