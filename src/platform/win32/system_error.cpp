#include "platform/system_error.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

namespace hub::platform {

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length != 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    ::LocalFree(buffer);
    // System messages end with "\r\n" (some with a space or a full stop before it): drop the line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    std::string text = message.empty() ? std::string("Unknown error") : win32::from_wide(message);
    return text + " (os error " + std::to_string(code) + ")";
}

int last_system_error() {
    return static_cast<int>(::GetLastError());
}

std::string last_system_error_text() {
    return system_error_text(last_system_error());
}

} // namespace hub::platform
