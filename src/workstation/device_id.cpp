#include "workstation/device_id.hpp"

#include "common/text.hpp"

#include <fstream>
#include <iterator>

namespace hub {
namespace {

constexpr std::size_t k_id_length = 36;
// A device-id file is a few dozen bytes; anything far larger is not one and is not read in full.
constexpr std::streamsize k_max_file_bytes = 4096;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(k_max_file_bytes) + 1, '\0');
    in.read(bytes.data(), k_max_file_bytes + 1);
    if (in.bad()) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > static_cast<std::size_t>(k_max_file_bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<std::string> parse_device_id(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    auto id = trim_unicode_whitespace(bytes);
    if (id.size() != k_id_length) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_here ? id[i] != '-' : !is_hex_digit(id[i])) {
            return std::nullopt;
        }
    }
    return std::string(id);
}

std::optional<std::string> read_device_id(const std::optional<std::filesystem::path>& app_data_dir) {
    if (!app_data_dir) {
        return std::nullopt;
    }
    auto bytes = read_small_file(*app_data_dir / "device-id");
    if (!bytes) {
        return std::nullopt;
    }
    return parse_device_id(*bytes);
}

} // namespace hub
