#pragma once
// Routes a call from a page: the permission check first, then the window shell's command groups
// ("plugin:GROUP|COMMAND") or the program's own commands; anything else is "Command NAME not found".

#include "commands/dispatch.hpp"
#include "shell/access.hpp"
#include "shell/scheme.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace hub {

struct Caller {
    std::string window_label;  // "main"
    std::string page_address;  // the calling document's address, as the shell has verified it
    std::string document = {}; // the bridge's token of the calling document (events are delivered by it)
};

// A window-shell command. It must answer the call (directly or later from another thread).
using PluginCommand = std::function<void(AppHandle& app, const Caller& caller, CommandCall& call)>;

class PluginRegistry {
public:
    void add(std::string name, PluginCommand command) { m_commands[std::move(name)] = std::move(command); }
    const PluginCommand* find(std::string_view name) const {
        auto it = m_commands.find(name);
        return it == m_commands.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, PluginCommand, std::less<>> m_commands;
};

// The window-shell commands that need no window: the app group (name, version, identifier, ...) and
// the update facility's group (shell/updater_plugins.hpp).
void register_portable_plugins(PluginRegistry& registry);

void route_call(AppHandle& app, const AccessPolicy& policy, const PluginRegistry& plugins,
                const Caller& caller, CommandCall call);

} // namespace hub
