#pragma once
// Owners for Win32 handles: each closes its handle exactly once, when it goes out of scope.

#include <utility>
#include <windows.h>

namespace hub::platform::win32 {

template <class T, auto Close, T Invalid> class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(T value) noexcept : m_value(value) {}
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Invalid; }
    T release() noexcept { return std::exchange(m_value, Invalid); }
    void reset(T value = Invalid) noexcept {
        const T old = std::exchange(m_value, value);
        if (old != Invalid) {
            Close(old);
        }
    }

private:
    T m_value = Invalid;
};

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
