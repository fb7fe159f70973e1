#pragma once
// The device identity: a UUID-formatted text in the file "device-id" of the app data folder. Something
// outside the program provisions the file; the program only reads it, never writes it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// The trimmed 36-character id exactly as stored in the file "device-id" of the app data folder
// (letter case kept), or nothing when the folder is unknown, the file is missing or unreadable, or
// its content is not UTF-8 text holding one id. Read afresh on every call.
std::optional<std::string> read_device_id(const std::optional<std::filesystem::path>& app_data_dir);

// The rule applied to the file's bytes: UTF-8, Unicode white space trimmed at both ends, then exactly
// 36 bytes with "-" at byte positions 8, 13, 18 and 23 and ASCII hexadecimal digits elsewhere.
std::optional<std::string> parse_device_id(std::string_view bytes);

} // namespace hub
