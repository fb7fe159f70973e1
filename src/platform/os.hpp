#pragma once
// Which operating system this build is for.

#include <cstdint>
#include <string>
#include <string_view>

namespace hub::platform {

// The system's name as the update feed and the workstation report spell it: "windows" on Windows,
// "linux" on the Linux build.
std::string_view os_tag();

// The system's name and version for a support report: "Windows 10.0.19045" (with "(Wine N)" under
// Wine); on Linux the distribution's PRETTY_NAME and the kernel's release.
std::string os_description();

// This process's id (GetCurrentProcessId; getpid).
std::uint32_t current_process_id();

} // namespace hub::platform
