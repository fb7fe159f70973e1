#include "commands/apps/discovery.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

#include <array>

namespace hub {
namespace {

constexpr std::string_view k_uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<AppInstallation> from_registry(platform::RegistryRoot root, platform::RegistryView view,
                                             const std::string& key_path) {
    auto key = platform::RegistryKey::open(root, view, key_path);
    if (!key) {
        return std::nullopt;
    }
    auto location = key->read_text("InstallLocation");
    if (!location) {
        return std::nullopt;
    }
    auto binary = key->read_text("MainBinaryName");
    if (!binary) {
        return std::nullopt;
    }
    // The platform's join: a separator is added when needed, and an absolute name replaces the folder.
    auto exe = platform::path_from_utf8(strip_quotes(*location)) / platform::path_from_utf8(*binary);
    if (!platform::path_exists(exe)) {
        return std::nullopt;
    }
    return AppInstallation{std::move(exe), key->read_text("DisplayVersion").value_or("0.0.0")};
}

} // namespace

std::optional<AppInstallation> find_installation(const CatalogueApp& app) {
    // The folders are read before the registry, as one snapshot of the environment for this search.
    std::vector<std::string> folders;
    for (auto name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        if (auto value = platform::environment_variable(name)) {
            folders.push_back(std::move(*value));
        }
    }

    const std::string key_path = std::string(k_uninstall_key) + std::string(app.display_name);
    using platform::RegistryRoot;
    using platform::RegistryView;
    constexpr std::array<std::pair<RegistryRoot, RegistryView>, 3> k_locations{{
        {RegistryRoot::CurrentUser, RegistryView::Default},
        {RegistryRoot::LocalMachine, RegistryView::Wow64_32Key},
        {RegistryRoot::LocalMachine, RegistryView::Wow64_64Key},
    }};
    for (auto [root, view] : k_locations) {
        if (auto found = from_registry(root, view, key_path)) {
            return found;
        }
    }

    const auto name = platform::path_from_utf8(app.display_name);
    const auto file = platform::path_from_utf8(std::string(app.display_name) + ".exe");
    for (const auto& folder : folders) {
        auto exe = platform::path_from_utf8(folder) / name / file;
        if (platform::path_exists(exe)) {
            return AppInstallation{std::move(exe), "0.0.0"};
        }
    }
    return std::nullopt;
}

std::vector<InstalledApp> installed_apps(const HubState& state) {
    std::vector<InstalledApp> apps;
    for (const auto& row : active_catalogue(state)) {
        if (auto found = find_installation(row)) {
            apps.push_back({std::string(row.id), found->version, platform::path_to_utf8(found->exe_path)});
        }
    }
    return apps;
}

std::vector<LauncherApp> launcher_apps(const HubState& state) {
    std::vector<LauncherApp> apps;
    for (const auto& row : active_catalogue(state)) {
        auto found = find_installation(row);
        if (!found && !row.announced) {
            continue;
        }
        LauncherApp entry{std::string(row.id), std::string(row.display_name), found.has_value(),
                          std::nullopt};
        if (found && found->version != "0.0.0") {
            entry.version = found->version;
        }
        apps.push_back(std::move(entry));
    }
    return apps;
}

Json to_json(const InstalledApp& app) {
    Json out = Json::object();
    out["id"] = app.id;
    out["version"] = app.version;
    out["path"] = app.path;
    out["latestVersion"] = nullptr;
    return out;
}

Json to_json(const LauncherApp& app) {
    Json out = Json::object();
    out["id"] = app.id;
    out["name"] = app.name;
    out["installed"] = app.installed;
    out["version"] = app.version ? Json(*app.version) : Json(nullptr);
    return out;
}

Json to_json(const std::vector<InstalledApp>& apps) {
    Json out = Json::array();
    for (const auto& app : apps) {
        out.push_back(to_json(app));
    }
    return out;
}

Json to_json(const std::vector<LauncherApp>& apps) {
    Json out = Json::array();
    for (const auto& app : apps) {
        out.push_back(to_json(app));
    }
    return out;
}

CommandResult get_installed_apps(AppHandle& app, const CommandArgs&) {
    return to_json(installed_apps(app.state()));
}

} // namespace hub
