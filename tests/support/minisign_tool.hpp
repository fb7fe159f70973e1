#pragma once
// Keys and signatures made by the real minisign tool, in a temporary folder of the test's own.

#include "support/temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hub::test {

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string quote(const std::filesystem::path& path) {
    // Appended piece by piece: GCC 12 at -O3 takes "'" + string for an overlapping copy (-Wrestrict).
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

// A passwordless key pair made with `minisign -G -W`.
struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    // The base64 text of the whole .pub file, the form the program carries its keys in.
    std::string public_base64() const {
        std::string file = read_text_file(public_file);
        std::string text(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(file.data()),
                          file.size(), sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1); // the terminating NUL
        return text;
    }
};

inline KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name) {
    KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
    std::string command =
        "minisign -G -W -f -p " + quote(pair.public_file) + " -s " + quote(pair.secret_file) + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    return pair;
}

// Signs a file and returns the signature file's text. Prehashed unless legacy.
inline std::string sign_file(const KeyPair& key, const std::filesystem::path& file, bool legacy = false,
                             const std::string& trusted_comment = "timestamp:1700000000\tfile:installer") {
    auto signature = file.string() + ".minisig";
    std::string command = "minisign -S -s " + quote(key.secret_file) + " -m " + quote(file) + " -x " +
                          quote(signature) + (legacy ? " -l" : "") + " -t '" + trusted_comment +
                          "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("minisign -S failed");
    }
    return read_text_file(signature);
}

inline std::string base64_encode(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

inline std::string base64_decode(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("bad base64 in a test fixture");
    }
    bytes.resize(length);
    return bytes;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

// The signature with its algorithm tag replaced ("Ed" or "ED"), everything else unchanged.
inline std::string relabel_signature(const std::string& signature, std::string_view tag) {
    auto lines = split_lines(signature);
    std::string bytes = base64_decode(lines.at(1));
    bytes.replace(0, 2, tag);
    lines[1] = base64_encode(bytes);
    return join_lines(lines);
}

} // namespace hub::test
