#pragma once
// A private stand-in for one user's computer: a temporary folder holding the registry file
// (XDG_CONFIG_HOME/corvane/registry.reg) and program folders, with the environment pointed at it.

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hub::test {

class LocalApps {
public:
    LocalApps() {
        std::filesystem::create_directories(root() / "config" / "corvane");
        set_env("XDG_CONFIG_HOME", (root() / "config").string());
        for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
            set_env(name, std::nullopt);
        }
    }

    const std::filesystem::path& root() const { return m_folder.path(); }
    std::filesystem::path registry_file() const { return root() / "config" / "corvane" / "registry.reg"; }

    // Writes the registry file; "$ROOT" in the text stands for the temporary folder.
    void write_registry(std::string_view text) const {
        std::string out(text);
        for (std::size_t at = out.find("$ROOT"); at != std::string::npos; at = out.find("$ROOT", at)) {
            out.replace(at, 5, root().string());
        }
        write_bytes(registry_file(), out);
    }

    // A program file at root/relative (folders made as needed).
    std::filesystem::path make_program(std::string_view relative,
                                       std::string_view content = "#!/bin/sh\nexit 0\n",
                                       bool executable = true) const {
        auto path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        write_bytes(path, content);
        std::filesystem::permissions(path, executable ? std::filesystem::perms(0755)
                                                      : std::filesystem::perms(0644));
        return path;
    }

    std::filesystem::path make_folder(std::string_view relative) const {
        auto path = root() / relative;
        std::filesystem::create_directories(path);
        return path;
    }

    // Points a folder variable (ProgramFiles, ProgramFiles(x86), LOCALAPPDATA) at root/relative.
    void set_folder(const char* name, std::string_view relative) {
        set_env(name, (root() / relative).string());
    }

    static void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    void set_env(const std::string& name, const std::optional<std::string>& value) {
        if (auto it = m_env.find(name); it != m_env.end()) {
            it->second.set(value);
        } else {
            m_env.try_emplace(name, name, value);
        }
    }

    TempFolder m_folder{"hub-apps-"};
    std::map<std::string, ScopedEnv> m_env; // every variable changed, restored at the end
};

} // namespace hub::test
