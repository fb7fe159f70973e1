#pragma once
// Recognising a downloaded Hub installer by its first bytes, and taking it out of a zip archive.

#include "common/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hub {

enum class InstallerKind { Nsis, Msi };

// The saved file's extension: ".exe" or ".msi".
std::string_view installer_extension(InstallerKind kind);

struct InstallerFile {
    InstallerKind kind;
    std::vector<std::uint8_t> bytes;
};

inline constexpr std::string_view k_invalid_updater_format = "invalid updater binary format";

// Recognises the download: a zip archive ("PK" 03 04, 05 06 or 07 08) yields the installer it holds;
// "MZ" an NSIS installer; the compound-file signature a Windows Installer package. Anything else, and
// an archive whose installer is neither, fails with "invalid updater binary format". An archive that
// is damaged, holds no .exe or .msi entry, holds an entry whose name points outside its folder, or
// whose installer is larger than max_bytes fails with a text saying so.
Result<InstallerFile> unpack_installer(std::span<const std::uint8_t> download, std::uint64_t max_bytes);

} // namespace hub
