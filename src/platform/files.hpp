#pragma once
// Files and folders: existence, the system's temporary and per-user folders, and the installer file.

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hub::platform {

// Paths cross this interface as UTF-8 text; these convert without loss where the system allows.
std::filesystem::path path_from_utf8(std::string_view text);
// Ill-formed units (UTF-16 on Windows, bytes on POSIX) become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// Whether asking the system for the entry's attributes succeeds (links followed; folders count).
bool path_exists(const std::filesystem::path& path);

// The folder the system reports for temporary files (GetTempPath2W/GetTempPathW; ${TMPDIR:-/tmp}).
std::optional<std::filesystem::path> temp_dir();

// The per-user roaming application-data folder (FOLDERID_RoamingAppData; ${XDG_CONFIG_HOME:-~/.config}).
std::optional<std::filesystem::path> roaming_app_data_dir();

// Writes bytes to a new file at path in one pass, replacing whatever is there: an existing entry is
// removed first and the file is created exclusively without following links (mode 0700 on POSIX), so a
// file or link planted at that name in a shared folder cannot redirect the write. Failure: the system
// error text.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Deletes a file (DeleteFileW; unlink). Failure: the system error text.
Result<void> delete_file(const std::filesystem::path& path);

// Creates a new folder with a unique name under the temporary folder, readable by this user only.
Result<std::filesystem::path> create_private_temp_dir(std::string_view prefix);

} // namespace hub::platform
