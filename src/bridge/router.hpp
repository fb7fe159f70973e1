#pragma once
// Routes a call from a page: the permission check first, then the command groups
// ("plugin:GROUP|COMMAND", registered in plugins/plugins.hpp) or the program's own commands; anything
// else is "Command NAME not found". The router knows the groups only through PluginRegistry.
//
// The bridge folder holds what stands between a page and the program, and nothing of windows:
//   origin.hpp, access.hpp   origins, which pages are local, the permission check
//   router.hpp               this file: Caller, PluginRegistry, route_call
//   call_args.hpp            reading a call's arguments; json_input.hpp the page's JSON text
//   bridge_message.hpp       the message a page's bridge script sends
//   page_scripts.hpp         the page half of the bridge, which every window backend injects
//   events.hpp               the event queue, the page's listeners and the event group

#include "bridge/access.hpp"
#include "commands/dispatch.hpp"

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

// allowed, when given, runs once the permission check has let the call through, before the command.
void route_call(AppHandle& app, const AccessPolicy& policy, const PluginRegistry& plugins,
                const Caller& caller, CommandCall call, const std::function<void()>& allowed = {});

} // namespace hub
