#include "plugins/plugins.hpp"

#include "bridge/events.hpp"
#include "config/app_config.hpp"
#include "plugins/image/image_commands.hpp"
#include "plugins/menu/menu_commands.hpp"
#include "plugins/path/path_commands.hpp"
#include "plugins/resources.hpp"
#include "plugins/updater.hpp"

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

void register_page_plugins(PluginRegistry& registry, PageListeners& listeners, ResourceTable& resources) {
    register_portable_plugins(registry);
    register_event_commands(registry, listeners);
    register_app_listener_commands(registry, listeners);
    register_resource_commands(registry, resources);
    register_path_commands(registry);
    register_image_commands(registry, resources);
}

void register_menu_plugins(PluginRegistry& registry, MenuResources& resources, MenuHost& host) {
    register_menu_commands(registry, resources, host);
}

} // namespace hub
