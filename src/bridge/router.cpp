#include "bridge/router.hpp"

#include <exception>

namespace hub {

void route_call(AppHandle& app, const AccessPolicy& policy, const PluginRegistry& plugins,
                const Caller& caller, CommandCall call, const std::function<void()>& allowed) {
    try {
        if (auto permitted = check_call(policy, caller.window_label, caller.page_address, call.name);
            !permitted) {
            call.answer->reject(permitted.error());
            return;
        }
        if (allowed) {
            allowed();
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
