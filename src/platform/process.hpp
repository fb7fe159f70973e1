#pragma once
// Starting other programs. Every program started here gets the environment the Hub was started with:
// the Hub's own, without what it set for itself alone (set_own_environment_variable).

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hub::platform {

// Starts a program with no arguments, the Hub's environment, working folder and standard handles,
// without waiting; its handles are closed at once (POSIX: it runs in a session of its own and is
// never waited for). Failure: the system error text.
Result<void> launch_detached(const std::filesystem::path& program);

struct ExitStatus {
    std::optional<std::uint32_t> code; // the exit code (Windows: GetExitCodeProcess)
    std::optional<int> signal;         // POSIX: the signal that killed the process
};

// Runs a program with the given arguments, empty standard input and both output streams drained
// concurrently and discarded, and waits until both streams have closed and the process has exited.
// Failure to start: the system error text.
Result<ExitStatus> run_and_wait(const std::filesystem::path& program, std::span<const std::string> args);

// A program for the system's "open", with its arguments twice over: as a list (a POSIX spawn takes
// that) and as the one parameter text ShellExecuteW takes. How that text is split is the program's own
// business: by the C runtime's rules for most programs (join_windows_arguments in
// platform/windows_command_line.hpp makes it), by its own for msiexec.
struct OpenRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::string parameters;
};

// Hands the program to the system's "open" (ShellExecuteW with SW_SHOW and the parameter text; on
// POSIX a detached spawn of the argument list in a session of its own). Failure: a text saying what
// failed.
Result<void> shell_open(const OpenRequest& request);

} // namespace hub::platform
