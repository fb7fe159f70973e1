#pragma once
// The one place where UTF-8 text of the platform interface meets the UTF-16 of Win32.

#include <string>
#include <string_view>

namespace hub::platform::win32 {

// UTF-8 to UTF-16; ill-formed UTF-8 sequences become U+FFFD first.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);
// Whether the text is well-formed UTF-16 (no unpaired surrogate).
bool is_valid_utf16(std::wstring_view text);

} // namespace hub::platform::win32
