#include "platform/fatal_error.hpp"

#include "platform/win32/wide.hpp"

#include <cstdio>
#include <windows.h>

namespace hub::platform {

void report_fatal_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // A GUI program's standard error usually leads nowhere; the message box is what the user sees.
    auto text = win32::to_wide(message);
    MessageBoxW(nullptr, text.c_str(), L"Corvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace hub::platform
