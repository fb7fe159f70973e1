#include "commands/selfupdate/installer_package.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <zip.h>

namespace hub {
namespace {

bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool is_zip(std::span<const std::uint8_t> data) {
    return starts_with_bytes(data, {'P', 'K', 3, 4}) || starts_with_bytes(data, {'P', 'K', 5, 6}) ||
           starts_with_bytes(data, {'P', 'K', 7, 8});
}

bool starts_like(InstallerKind kind, std::span<const std::uint8_t> data) {
    switch (kind) {
    case InstallerKind::Nsis:
        return starts_with_bytes(data, {'M', 'Z'});
    case InstallerKind::Msi:
        return starts_with_bytes(data, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    case InstallerKind::Native:
        // What the kernel starts by itself: an interpreter line or an ELF image.
        return starts_with_bytes(data, {'#', '!'}) || starts_with_bytes(data, {0x7F, 'E', 'L', 'F'});
    }
    return false;
}

std::optional<InstallerKind> bare_kind(std::span<const std::uint8_t> data,
                                       std::span<const InstallerKind> accepted) {
    for (auto kind : accepted) {
        if (starts_like(kind, data)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Whether an entry name would land outside the folder it is extracted into: an absolute name, a drive
// or share prefix, or a ".." component, with either kind of slash.
bool escapes_folder(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.empty() || normal.front() == '/' || (normal.size() >= 2 && normal[1] == ':')) {
        return true;
    }
    std::size_t start = 0;
    while (start <= normal.size()) {
        auto slash = normal.find('/', start);
        auto part = std::string_view(normal).substr(start, slash == std::string::npos ? std::string::npos
                                                                                      : slash - start);
        if (part == "..") {
            return true;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return false;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The accepted kinds' extensions, as the failure text lists them: ".exe or .msi".
std::string extension_list(std::span<const InstallerKind> accepted) {
    std::string out;
    for (auto kind : accepted) {
        out += (out.empty() ? "" : " or ") + std::string(installer_extension(kind));
    }
    return out;
}

Result<InstallerFile> unpack_zip(std::span<const std::uint8_t> data, std::uint64_t max_bytes,
                                 std::span<const InstallerKind> accepted) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("The update archive could not be read: " + text);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("The update archive is damaged: " + text);
    }
    zip_error_fini(&error);

    std::optional<zip_uint64_t> installer;
    zip_stat_t installer_stat;
    zip_stat_init(&installer_stat);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            return fail("The update archive is damaged: " + std::string(zip_strerror(archive.get())));
        }
        std::string_view name = stat.name;
        if (escapes_folder(name)) {
            return fail("The update archive holds an entry that points outside its folder: " +
                        utf8_lossy(name));
        }
        auto lower = ascii_lowercase(name);
        bool installer_name = std::any_of(accepted.begin(), accepted.end(), [&](InstallerKind kind) {
            return lower.ends_with(installer_extension(kind));
        });
        if (!installer && installer_name) {
            installer = static_cast<zip_uint64_t>(i);
            installer_stat = stat;
        }
    }
    if (!installer) {
        return fail("The update archive holds no installer (" + extension_list(accepted) + ")");
    }
    if ((installer_stat.valid & ZIP_STAT_SIZE) == 0 || installer_stat.size > max_bytes) {
        return fail("The installer in the update archive is larger than the " +
                    std::to_string(max_bytes >> 20) + " MiB limit");
    }

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), *installer, 0));
    if (!entry) {
        return fail("The installer in the update archive could not be opened: " +
                    std::string(zip_strerror(archive.get())));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(installer_stat.size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        zip_int64_t n = zip_fread(entry.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            return fail("The installer in the update archive is damaged: " +
                        std::string(zip_file_strerror(entry.get())));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // One more read proves the entry ends where its header says and lets libzip check its CRC.
    std::uint8_t extra = 0;
    if (filled != bytes.size() || zip_fread(entry.get(), &extra, 1) != 0) {
        return fail("The installer in the update archive is damaged: its size does not match the archive");
    }
    auto kind = bare_kind(bytes, accepted);
    if (!kind) {
        return fail(std::string(k_invalid_updater_format));
    }
    return InstallerFile{*kind, std::move(bytes)};
}

} // namespace

std::string_view installer_extension(InstallerKind kind) {
    switch (kind) {
    case InstallerKind::Nsis:
        return ".exe";
    case InstallerKind::Msi:
        return ".msi";
    case InstallerKind::Native:
        return ".run"; // the usual name of a self-contained Linux installer
    }
    return "";
}

Result<InstallerFile> unpack_installer(std::span<const std::uint8_t> download, std::uint64_t max_bytes,
                                       std::span<const InstallerKind> accepted) {
    if (accepted.empty()) {
        return fail(std::string(k_invalid_updater_format));
    }
    if (is_zip(download)) {
        return unpack_zip(download, max_bytes, accepted);
    }
    auto kind = bare_kind(download, accepted);
    if (!kind) {
        return fail(std::string(k_invalid_updater_format));
    }
    return InstallerFile{*kind, std::vector<std::uint8_t>(download.begin(), download.end())};
}

} // namespace hub
