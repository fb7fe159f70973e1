#pragma once
// The kinds of Hub installer this system can start. Which kinds a download may be is a property of the
// system, not of the update facility: a Windows installer cannot be started on Linux, and a Linux
// program not on Windows, so each build accepts only the kinds it can hand over.

#include <span>

namespace hub::platform {

enum class InstallerKind {
    Nsis,   // a Windows executable ("MZ"), treated as an NSIS installer
    Msi,    // a Windows Installer package (compound file), started through msiexec
    Native, // a program a POSIX system starts by itself: a "#!" script or an ELF executable
};

// Windows: Nsis and Msi. POSIX: Native.
std::span<const InstallerKind> startable_installer_kinds();

} // namespace hub::platform
