#include "platform/environment.hpp"

#include "platform/own_environment.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace hub::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = win32::to_wide(name);
    std::wstring value(64, L'\0');
    // The variable may change between the calls that ask for its size and read it: try until it fits.
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // An empty value also gives 0; only ERROR_ENVVAR_NOT_FOUND means unset.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            value.clear();
            break;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length); // length counts the terminating NUL here
    }
    if (!win32::is_valid_utf16(value)) {
        return std::nullopt;
    }
    return win32::from_wide(value);
}

void set_own_environment_variable(std::string_view name, std::string_view value) {
    const std::wstring wide_name = win32::to_wide(name);
    // Set already, even to an empty value (the size asked for is then 1): the user's value stays.
    if (::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0) {
        return;
    }
    if (::SetEnvironmentVariableW(wide_name.c_str(), win32::to_wide(value).c_str())) {
        remember_own_environment_name(name);
    }
}

} // namespace hub::platform
