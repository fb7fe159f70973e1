#include "platform/win32/wide.hpp"

#include "common/text.hpp"

namespace hub::platform::win32 {

// wchar_t is UTF-16 on Windows; the conversions copy unit by unit rather than alias the two types.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view text) {
    const std::u16string units = is_valid_utf8(text) ? utf8_to_utf16(text) : utf8_to_utf16(utf8_lossy(text));
    return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text) {
    const std::u16string units(text.begin(), text.end());
    return utf16_to_utf8_lossy(units);
}

bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size()) {
                return false;
            }
            const auto next = static_cast<char16_t>(text[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace hub::platform::win32
