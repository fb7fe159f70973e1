// The run step: run the saved installer silently and wait for it.

#include "commands/install/install.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace hub {
namespace {

// Two copies of the same app's installer running at once would install into the same place at once.
// Each installation has a folder of its own, so the turns go by the installer's file name: one mutex
// per name, process-wide, kept for as long as someone holds or waits for it.
class InstallerTurns {
public:
    std::shared_ptr<std::mutex> mutex_for(const std::string& name) {
        std::lock_guard lock(m_mutex);
        auto& weak = m_names[name];
        auto mutex = weak.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            weak = mutex;
        }
        std::erase_if(m_names, [](const auto& entry) { return entry.second.expired(); });
        return mutex;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<std::mutex>> m_names;
};

InstallerTurns& installer_turns() {
    static InstallerTurns turns;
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

Result<void> run_installer(const std::filesystem::path& installer) {
    // As UTF-8: path::string() on Windows converts to the ANSI code page and throws on what it lacks.
    auto turn = installer_turns().mutex_for(platform::path_to_utf8(installer.filename()));
    std::lock_guard hold(*turn);

    const std::string args[] = {"/S"};
    auto status = platform::run_and_wait(installer, args);
    if (!status) {
        return fail("Installer failed to start: " + status.error());
    }
    if (!status->signal && status->code.value_or(1) == 0) {
        return {};
    }
    return fail("Installer exited with: " + exit_status_text(*status));
}

} // namespace hub
