#pragma once
// Telling the user why the program cannot run.

#include <string_view>

namespace hub::platform {

// Writes the message as one line to the standard error stream and, where a program started from the
// desktop has no console (Windows), also shows it in a message box and waits until it is dismissed.
void report_fatal_error(std::string_view message);

} // namespace hub::platform
