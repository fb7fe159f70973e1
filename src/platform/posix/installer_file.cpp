// Installer files: written fresh, never through a planted link.

#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace hub::platform {

struct NewFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

NewFile::NewFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
    // Exclusive and without following links: if anything is at the name, even a dangling link, the
    // open fails instead of writing somewhere else. Close-on-exec, so that a child started meanwhile
    // by another thread never holds the file (it could not be run while a writer has it open).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        return fail(last_system_error_text());
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    return NewFile(std::move(handle));
}

Result<void> NewFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_handle->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_system_error_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> NewFile::close() {
    const int fd = std::exchange(m_handle->fd, -1);
    if (::close(fd) != 0) {
        return fail(last_system_error_text());
    }
    return {};
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Another user may have left a file or a link at this name in a shared folder. Remove it, then
    // create the file exclusively: if the name reappears in between, creation fails. A name we may
    // not remove (another user's file in a sticky folder) makes creation fail too.
    (void)::unlink(path.c_str());
    auto file = NewFile::create(path);
    if (!file) {
        return fail(file.error());
    }
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->close();
}

Result<void> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(last_system_error_text());
    }
    return {};
}

} // namespace hub::platform
