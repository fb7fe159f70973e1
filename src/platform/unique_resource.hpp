#pragma once
// The owner of one system handle (a Win32 HANDLE or HKEY, a POSIX descriptor): it closes the handle
// exactly once, when it goes out of scope. Each platform names its handle kinds in its handles.hpp.

#include <utility>

namespace hub::platform {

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

} // namespace hub::platform
