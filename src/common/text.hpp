#pragma once
// Text helpers shared by every layer: lossy UTF-8 / UTF-16 decoding and Unicode white-space trimming.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hub {

// Replaces each ill-formed UTF-8 sequence with U+FFFD (maximal-subpart rule, as WHATWG decoders do).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::span<const char16_t> units);
std::u16string utf8_to_utf16(std::string_view text);  // text must be valid UTF-8

// Trims the characters with the Unicode White_Space property from both ends. The text must be UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
void replace_all(std::string& text, std::string_view from, std::string_view to);

} // namespace hub
