#pragma once
// The update facility's page commands, "plugin:updater|check", "|download", "|install" and
// "|download_and_install" (shapes in docs/updater-commands.md). Like every "plugin:" command they pass
// the permission check first; they run as tasks on the async runtime.

namespace hub {

class PluginRegistry;

void register_updater_plugins(PluginRegistry& registry);

} // namespace hub
