#pragma once
// Owners for Win32 handles: each closes its handle exactly once, when it goes out of scope.

#include "platform/unique_resource.hpp"

#include <windows.h>

namespace hub::platform::win32 {

inline void close_handle(HANDLE handle) noexcept {
    ::CloseHandle(handle);
}
inline void close_key(HKEY key) noexcept {
    ::RegCloseKey(key);
}

// Process, thread, pipe and event handles (null when absent). Files opened with CreateFileW report
// INVALID_HANDLE_VALUE instead: adopt them with adopt_file_handle.
using UniqueHandle = UniqueResource<HANDLE, close_handle, nullptr>;
using UniqueHkey = UniqueResource<HKEY, close_key, nullptr>;

inline UniqueHandle adopt_file_handle(HANDLE handle) noexcept {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

} // namespace hub::platform::win32
