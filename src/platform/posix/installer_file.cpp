// The installer file in the shared temporary folder: written fresh, never through a planted link.

#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hub::platform {

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Another user may have left a file or a link at this name in /tmp. Remove it, then create the
    // file exclusively without following links: if the name reappears in between, the open fails
    // instead of writing somewhere else.
    // A name we may not remove (another user's file in a sticky folder) makes the open fail.
    (void)::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        return fail(last_system_error_text());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            ::close(fd);
            return fail(system_error_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return fail(last_system_error_text());
    }
    return {};
}

Result<void> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(last_system_error_text());
    }
    return {};
}

} // namespace hub::platform
