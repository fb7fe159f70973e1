// The owner of a private temporary folder; portable, over create_private_temp_dir.

#include "platform/files.hpp"

#include <system_error>

namespace hub::platform {

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
    auto made = create_private_temp_dir(prefix);
    if (!made) {
        return fail(made.error());
    }
    return PrivateTempDir(std::move(*made));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

PrivateTempDir::~PrivateTempDir() {
    remove();
}

void PrivateTempDir::remove() noexcept {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
}

} // namespace hub::platform
