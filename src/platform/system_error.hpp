#pragma once

#include <string>

namespace hub::platform {

// The operating system's message for an error code without its trailing line break, then
// " (os error N)". POSIX: strerror text and errno; Windows: FormatMessageW and GetLastError codes.
std::string system_error_text(int code);
// The same for the calling thread's last error (errno; GetLastError()).
std::string last_system_error_text();
int last_system_error();

} // namespace hub::platform
