#pragma once
// Installed-app discovery: where an app's installer left its Uninstall entry, or where its program
// file lies in the usual program folders. Nothing is cached; every call looks afresh.

#include "commands/apps/catalogue.hpp"
#include "commands/dispatch.hpp"
#include "common/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hub {

struct AppInstallation {
    std::filesystem::path exe_path;
    std::string version; // "0.0.0" when no version is known
};

// One entry of get_installed_apps: {"id","version","path","latestVersion":null}.
struct InstalledApp {
    std::string id;
    std::string version;
    std::string path;
};

// One row of the offline launcher: {"id","name","installed","version"}.
struct LauncherApp {
    std::string id;
    std::string name;
    bool installed = false;
    std::optional<std::string> version; // none when not installed or the version is "0.0.0"
};

// The registry (current user, then the 32-bit and the 64-bit view of the local machine), then the
// folders named by ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA. Never fails: nothing found is
// "not installed".
std::optional<AppInstallation> find_installation(const CatalogueApp& app);

// The installed apps of the active catalogue, in catalogue order.
std::vector<InstalledApp> installed_apps(const HubState& state);
// Every installed or announced app of the active catalogue, in catalogue order.
std::vector<LauncherApp> launcher_apps(const HubState& state);

Json to_json(const InstalledApp& app);
Json to_json(const LauncherApp& app);
Json to_json(const std::vector<InstalledApp>& apps);
Json to_json(const std::vector<LauncherApp>& apps);

// Command get_installed_apps: the JSON array of InstalledApp.
CommandResult get_installed_apps(AppHandle& app, const CommandArgs& args);

} // namespace hub
