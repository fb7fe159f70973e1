#include "commands/selfupdate/selfupdate_commands.hpp"

#include "commands/selfupdate/updater.hpp"
#include "config/app_config.hpp"

namespace hub {

CommandResult get_hub_version(AppHandle& app, const CommandArgs& args) {
    Json out = Json::object();
    out["current"] = app.config().version_text;
    auto updater = updater_with_token(app, args.optional_text("token"));
    if (!updater) {
        return fail(updater.error());
    }
    // A failed check counts as no update here; the log keeps its text.
    auto checked = updater->check();
    log_check(app.log(), checked);
    auto offered = checked.value_or(std::nullopt);
    if (offered) {
        out["latest"] = offered->version;
        out["updateAvailable"] = true;
    } else {
        out["latest"] = nullptr;
        out["updateAvailable"] = false;
    }
    return out;
}

CommandResult check_updates(AppHandle& app, const CommandArgs& args) {
    auto offered = check_for_update(app, args.optional_text("token"));
    if (!offered) {
        return fail(offered.error());
    }
    Json out = Json::object();
    const auto& update = *offered;
    out["available"] = update.has_value();
    out["version"] = update ? Json(update->version) : Json(nullptr);
    out["body"] = update && update->notes ? Json(*update->notes) : Json(nullptr);
    return out;
}

CommandResult install_hub_update(AppHandle& app, const CommandArgs& args) {
    if (auto installed = install_update(app, updater_settings(app), args.optional_text("token"));
        !installed) {
        return fail(installed.error());
    }
    return Json(nullptr); // not reached: a started installer ends the process
}

} // namespace hub
