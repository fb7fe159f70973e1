#pragma once
// The workstation report: the device identity, a platform tag, whether facts are gathered here, the
// program's version and an object of security and update facts. The fact keys name settings of a
// macOS workstation; this program gathers none of them, but every key is always written (as null).

#include "common/json.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

class TaskPool;

enum class SettingState { On, Off, Unset };

struct AutomaticUpdateSettings {
    std::optional<SettingState> automatic_check_enabled;
    std::optional<SettingState> automatic_download;
    std::optional<SettingState> critical_update_install;
    std::optional<SettingState> config_data_install;
    std::optional<SettingState> automatically_install_mac_os_updates;
};

struct PendingUpdate {
    std::string label;
    std::optional<std::string> title;
    std::optional<std::string> version;
};

struct WorkstationFacts {
    std::optional<std::string> os_version;
    std::optional<std::string> os_build;
    std::optional<bool> file_vault;
    std::optional<bool> gatekeeper;
    std::optional<bool> system_integrity_protection;
    std::optional<bool> firewall;
    std::optional<bool> xprotect_present;
    std::optional<std::string> xprotect_version;
    AutomaticUpdateSettings automatic_updates; // always an object, never null
    std::optional<std::vector<PendingUpdate>> pending_updates;
};

struct WorkstationReport {
    std::optional<std::string> device_id;
    std::string platform;
    bool supported = false;
    std::string app_version;
    WorkstationFacts facts;
};

// The platform tag of this build: "windows" on Windows, "linux" on the Linux build. Neither gathers
// facts, so the report always says "supported": false.
std::string_view workstation_platform();

// Gathers the facts of this platform: none, so every member is absent. Reads no registry value, runs
// no command and opens no file. Runs on the blocking pool, never on a command's own task.
WorkstationFacts gather_facts();

// The JSON form: every key present, in declaration order, absent values as null.
Json to_json(const WorkstationReport& report);

// The body of the `workstation_check` command: reads the device id from the app data folder on the
// calling task, gathers the facts on the blocking pool and answers the report with the program's
// version. Fails only when the gathering task fails: "The check could not run: " and the description
// of the failure. `gather` stands in for gather_facts in tests.
Result<Json> workstation_check(const std::optional<std::filesystem::path>& app_data_dir,
                               std::string app_version, TaskPool& blocking,
                               const std::function<WorkstationFacts()>& gather = gather_facts);

} // namespace hub
