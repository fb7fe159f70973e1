#pragma once
// Which operating system this build is for.

#include <string_view>

namespace hub::platform {

// The system's name as the update feed and the workstation report spell it: "windows" on Windows,
// "linux" on the Linux build.
std::string_view os_tag();

} // namespace hub::platform
