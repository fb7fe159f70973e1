// Writing a whole file in one pass; how the file is opened is each system's (NewFile::replace).

#include "platform/files.hpp"

namespace hub::platform {

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto file = NewFile::replace(path);
    if (!file) {
        return fail(file.error());
    }
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->close();
}

} // namespace hub::platform
