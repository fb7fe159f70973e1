#include "shell/router.hpp"

#include "config/app_config.hpp"
#include "shell/updater_plugins.hpp"

#include <exception>

namespace hub {

void register_portable_plugins(PluginRegistry& registry) {
    auto constant = [](auto value_of) {
        return [value_of](AppHandle& app, const Caller&, CommandCall& call) {
            call.answer->resolve(value_of(app));
        };
    };
    registry.add("plugin:app|name", constant([](AppHandle& app) { return Json(app.config().product_name); }));
    registry.add("plugin:app|version",
                 constant([](AppHandle& app) { return Json(app.config().version_text); }));
    registry.add("plugin:app|identifier",
                 constant([](AppHandle& app) { return Json(app.config().identifier); }));
    registry.add("plugin:app|bundle_type", constant([](AppHandle& app) {
                     const auto& kind = app.config().bundle_type;
                     return kind == "unknown" ? Json(nullptr) : Json(kind);
                 }));
    registry.add("plugin:app|supports_multiple_windows", constant([](AppHandle&) { return Json(false); }));
    registry.add("plugin:app|shell_version",
                 constant([](AppHandle& app) { return Json(app.config().version_text); }));
    register_updater_plugins(registry);
}

void route_call(AppHandle& app, const AccessPolicy& policy, const PluginRegistry& plugins,
                const Caller& caller, CommandCall call) {
    try {
        if (auto allowed = check_call(policy, caller.window_label, caller.page_address, call.name);
            !allowed) {
            call.answer->reject(allowed.error());
            return;
        }
        if (call.name.starts_with("plugin:")) {
            if (const auto* command = plugins.find(call.name)) {
                (*command)(app, caller, call);
                return;
            }
        } else if (handle_command(app, call)) {
            return;
        }
        call.answer->reject("Command " + call.name + " not found");
    } catch (const std::exception& e) {
        call.answer->reject("Command " + call.name + " failed: " + e.what());
    }
}

} // namespace hub
