#include "workstation/workstation.hpp"

#include "common/task_pool.hpp"
#include "platform/os.hpp"
#include "workstation/device_id.hpp"

#include <exception>
#include <future>

namespace hub {
namespace {

template <class T> Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json setting_json(const std::optional<SettingState>& state) {
    if (!state) {
        return nullptr;
    }
    switch (*state) {
    case SettingState::On:
        return "on";
    case SettingState::Off:
        return "off";
    case SettingState::Unset:
        break;
    }
    return "unset";
}

Json facts_json(const WorkstationFacts& facts) {
    const auto& updates = facts.automatic_updates;
    Json automatic = Json::object();
    automatic["automaticCheckEnabled"] = setting_json(updates.automatic_check_enabled);
    automatic["automaticDownload"] = setting_json(updates.automatic_download);
    automatic["criticalUpdateInstall"] = setting_json(updates.critical_update_install);
    automatic["configDataInstall"] = setting_json(updates.config_data_install);
    automatic["automaticallyInstallMacOsUpdates"] =
        setting_json(updates.automatically_install_mac_os_updates);

    Json pending = nullptr;
    if (facts.pending_updates) {
        pending = Json::array();
        for (const auto& update : *facts.pending_updates) {
            Json entry = Json::object();
            entry["label"] = update.label;
            entry["title"] = optional_json(update.title);
            entry["version"] = optional_json(update.version);
            pending.push_back(std::move(entry));
        }
    }

    Json out = Json::object();
    out["osVersion"] = optional_json(facts.os_version);
    out["osBuild"] = optional_json(facts.os_build);
    out["fileVault"] = optional_json(facts.file_vault);
    out["gatekeeper"] = optional_json(facts.gatekeeper);
    out["systemIntegrityProtection"] = optional_json(facts.system_integrity_protection);
    out["firewall"] = optional_json(facts.firewall);
    out["xprotectPresent"] = optional_json(facts.xprotect_present);
    out["xprotectVersion"] = optional_json(facts.xprotect_version);
    out["automaticUpdates"] = std::move(automatic);
    out["pendingUpdates"] = std::move(pending);
    return out;
}

} // namespace

std::string_view workstation_platform() {
    return platform::os_tag();
}

WorkstationFacts gather_facts() {
    return {};
}

Json to_json(const WorkstationReport& report) {
    Json out = Json::object();
    out["deviceId"] = optional_json(report.device_id);
    out["platform"] = report.platform;
    out["supported"] = report.supported;
    out["appVersion"] = report.app_version;
    out["facts"] = facts_json(report.facts);
    return out;
}

Result<Json> workstation_check(const std::optional<std::filesystem::path>& app_data_dir,
                               std::string app_version, TaskPool& blocking,
                               const std::function<WorkstationFacts()>& gather) {
    WorkstationReport report;
    report.device_id = read_device_id(app_data_dir);
    report.app_version = std::move(app_version);

    std::future<WorkstationFacts> facts;
    try {
        facts = blocking.submit([gather] { return gather(); });
    } catch (const std::exception& e) {
        return fail("The check could not run: " + std::string(e.what()));
    }
    try {
        report.facts = facts.get();
    } catch (const std::exception& e) {
        return fail("The check could not run: " + std::string(e.what()));
    } catch (...) {
        return fail("The check could not run: the task failed");
    }
    report.platform = std::string(workstation_platform());
    report.supported = false;
    return to_json(report);
}

} // namespace hub
