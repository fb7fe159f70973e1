#pragma once
// A private stand-in for one user's computer: a temporary folder holding the registry file
// (XDG_CONFIG_HOME/corvane/registry.reg) and program folders, with the environment pointed at it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hub::test {

class LocalApps {
public:
    LocalApps() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hub-apps-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_root = pattern;
        std::filesystem::create_directories(m_root / "config" / "corvane");
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
            ::unsetenv(name);
        }
    }
    ~LocalApps() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    LocalApps(const LocalApps&) = delete;
    LocalApps& operator=(const LocalApps&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path registry_file() const { return m_root / "config" / "corvane" / "registry.reg"; }

    // Writes the registry file; "$ROOT" in the text stands for the temporary folder.
    void write_registry(std::string_view text) const {
        std::string out(text);
        for (std::size_t at = out.find("$ROOT"); at != std::string::npos; at = out.find("$ROOT", at)) {
            out.replace(at, 5, m_root.string());
        }
        write_bytes(registry_file(), out);
    }

    // A program file at root/relative (folders made as needed).
    std::filesystem::path make_program(std::string_view relative,
                                       std::string_view content = "#!/bin/sh\nexit 0\n",
                                       bool executable = true) const {
        auto path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        write_bytes(path, content);
        std::filesystem::permissions(path, executable ? std::filesystem::perms(0755)
                                                      : std::filesystem::perms(0644));
        return path;
    }

    std::filesystem::path make_folder(std::string_view relative) const {
        auto path = m_root / relative;
        std::filesystem::create_directories(path);
        return path;
    }

    // Points a folder variable (ProgramFiles, ProgramFiles(x86), LOCALAPPDATA) at root/relative.
    void set_folder(const char* name, std::string_view relative) const {
        ::setenv(name, (m_root / relative).c_str(), 1);
    }

    static void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path m_root;
};

} // namespace hub::test
