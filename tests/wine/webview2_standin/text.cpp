#include "text.hpp"

#include <array>
#include <cstdio>
#include <windows.h>

namespace standin {

std::string utf8(std::wstring_view wide_text) {
    if (wide_text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide_text.data(), static_cast<int>(wide_text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide_text.data(), static_cast<int>(wide_text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view utf8_text) {
    if (utf8_text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), out.data(), size);
    return out;
}

std::wstring wide_or_empty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

namespace {
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16U) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8U) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(v >> 18U) & 63U];
        out += k_alphabet[(v >> 12U) & 63U];
        out += k_alphabet[(v >> 6U) & 63U];
        out += k_alphabet[v & 63U];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16U;
        out += k_alphabet[(v >> 18U) & 63U];
        out += k_alphabet[(v >> 12U) & 63U];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16U) | (static_cast<unsigned char>(bytes[i + 1]) << 8U);
        out += k_alphabet[(v >> 18U) & 63U];
        out += k_alphabet[(v >> 12U) & 63U];
        out += k_alphabet[(v >> 6U) & 63U];
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const auto at = k_alphabet.find(c);
        if (at == std::string_view::npos) {
            break;
        }
        buffer = (buffer << 6U) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> static_cast<unsigned>(bits)) & 0xFFU);
        }
    }
    return out;
}

std::string hresult_text(long hresult) {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "0x%08lX", static_cast<unsigned long>(hresult));
    return buffer.data();
}

} // namespace standin
