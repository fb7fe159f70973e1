#pragma once
// Helpers shared by the Win32 tests: the test child's path, scratch folders, waiting for a file.

#include "platform/files.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <windows.h>

namespace hub::test {

// win32_child.exe is built next to the test program.
inline std::filesystem::path child_program() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"win32_child.exe";
}

// A fresh folder under %TEMP%, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir() {
        auto made = platform::create_private_temp_dir("hub-test-");
        if (!made) {
            throw std::runtime_error(made.error());
        }
        m_path = *made;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (up to a generous bound, so a broken start fails instead of hanging) for a file to appear.
inline std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (std::filesystem::exists(path)) {
            return read_file(path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace hub::test
