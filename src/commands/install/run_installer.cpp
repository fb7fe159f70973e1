// The run step: save the installer to the temporary folder, run it silently, wait, delete it.

#include "commands/install/install.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace hub {
namespace {

// Two installations of the same app would write, run and delete the same file at once. The file lives
// in a folder shared by the whole process, so the turn-taking is process-wide too: one mutex per path,
// kept for as long as someone holds or waits for it.
class PathTurns {
public:
    std::shared_ptr<std::mutex> mutex_for(const std::string& path) {
        std::lock_guard lock(m_mutex);
        auto& weak = m_paths[path];
        auto mutex = weak.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            weak = mutex;
        }
        std::erase_if(m_paths, [](const auto& entry) { return entry.second.expired(); });
        return mutex;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<std::mutex>> m_paths;
};

PathTurns& installer_turns() {
    static PathTurns turns;
    return turns;
}

std::string signal_name(int signal) {
    // The usual POSIX numbers; only POSIX systems report signals.
    switch (signal) {
    case 1:
        return "Hangup";
    case 2:
        return "Interrupt";
    case 3:
        return "Quit";
    case 4:
        return "Illegal instruction";
    case 6:
        return "Aborted";
    case 7:
        return "Bus error";
    case 8:
        return "Floating point exception";
    case 9:
        return "Killed";
    case 11:
        return "Segmentation fault";
    case 13:
        return "Broken pipe";
    case 14:
        return "Alarm clock";
    case 15:
        return "Terminated";
    default:
        return {};
    }
}

} // namespace

std::string exit_status_text(const platform::ExitStatus& status) {
    if (status.signal) {
        std::string text = "terminated by signal " + std::to_string(*status.signal);
        if (auto name = signal_name(*status.signal); !name.empty()) {
            text += " (" + name + ")";
        }
        return text;
    }
    const std::uint32_t code = status.code.value_or(0);
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

Result<void> run_installer(std::string_view display_name, std::span<const std::uint8_t> bytes) {
    // Installs of one app take turns; each saves into a folder made for it alone, so that nobody else
    // on the machine can take the installer's name in the shared temporary folder first.
    auto turn = installer_turns().mutex_for(std::string(display_name));
    std::lock_guard hold(*turn);
    auto folder = platform::create_private_temp_dir("corvane-install-");
    if (!folder) {
        return fail("Failed to save installer: " + folder.error());
    }
    const auto path = *folder / platform::path_from_utf8(std::string(display_name) + "-Setup.exe");
    auto remove_folder = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    };

    if (auto saved = platform::write_new_file(path, bytes); !saved) {
        remove_folder();
        return fail("Failed to save installer: " + saved.error());
    }
    const std::string args[] = {"/S"};
    auto status = platform::run_and_wait(path, args);
    if (!status) {
        // The saved file stays: the caller may want to look at what could not be started.
        return fail("Installer failed to start: " + status.error());
    }
    remove_folder();
    if (!status->signal && status->code.value_or(1) == 0) {
        return {};
    }
    return fail("Installer exited with: " + exit_status_text(*status));
}

} // namespace hub
