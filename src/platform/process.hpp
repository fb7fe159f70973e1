#pragma once
// Starting other programs.

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace hub::platform {

// Starts a program with no arguments, the Hub's environment, working folder and standard handles,
// without waiting; its handles are closed at once (POSIX: it runs in a session of its own and is
// never waited for). Failure: the system error text.
Result<void> launch_detached(const std::filesystem::path& program);

struct ExitStatus {
    std::optional<std::uint32_t> code;  // the exit code (Windows: GetExitCodeProcess)
    std::optional<int> signal;          // POSIX: the signal that killed the process
};

// Runs a program with the given arguments, empty standard input and both output streams drained
// concurrently and discarded, and waits until both streams have closed and the process has exited.
// Failure to start: the system error text.
Result<ExitStatus> run_and_wait(const std::filesystem::path& program, std::span<const std::string> args);

// Hands a program and its arguments to the system's "open" (ShellExecuteW with SW_SHOW; on POSIX
// a detached spawn in a session of its own). Each argument reaches the program unchanged: on Windows
// they are joined into the one parameter text by join_windows_arguments (common/windows_command_line.hpp).
// Failure: a text saying what failed.
Result<void> shell_open(const std::filesystem::path& program, std::span<const std::string> args);

} // namespace hub::platform
