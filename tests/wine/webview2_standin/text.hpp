#pragma once
// Text at the stand-in's two edges: UTF-16 for the COM interfaces, UTF-8 for the control channel.

#include <string>
#include <string_view>

namespace standin {

std::string utf8(std::wstring_view wide);
std::wstring wide(std::string_view utf8_text);
// A null LPCWSTR reads as the empty text.
std::wstring wide_or_empty(const wchar_t* text);

std::string base64_encode(std::string_view bytes);
// Invalid input gives what decodes before the first character outside the alphabet.
std::string base64_decode(std::string_view text);

// "0x80004005" for an HRESULT, as the reports write it.
std::string hresult_text(long hresult);

} // namespace standin
