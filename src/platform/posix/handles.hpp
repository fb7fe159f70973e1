#pragma once
// The owner of a POSIX file descriptor: it closes the descriptor exactly once, when it goes out of
// scope. Every descriptor the platform layer opens (files, pipes) is held by one.

#include "platform/unique_resource.hpp"

#include <unistd.h>

namespace hub::platform::posix {

inline void close_fd(int fd) noexcept {
    ::close(fd);
}

// A descriptor, or -1 when there is none (what open and pipe report on failure).
using UniqueFd = UniqueResource<int, close_fd, -1>;

} // namespace hub::platform::posix
