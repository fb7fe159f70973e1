#include "commands/apps/launch.hpp"

#include "commands/apps/catalogue.hpp"
#include "commands/apps/discovery.hpp"
#include "platform/process.hpp"

namespace hub {

Result<void> open_app(const HubState& state, std::string_view id) {
    auto row = app_by_id(state, id);
    if (!row) {
        return fail(row.error());
    }
    auto installation = find_installation(**row);
    if (!installation) {
        return fail(std::string((*row)->display_name) + " is not installed");
    }
    if (auto started = platform::launch_detached(installation->exe_path); !started) {
        return fail("Failed to launch: " + started.error());
    }
    return {};
}

CommandResult launch_app(AppHandle& app, const CommandArgs& args) {
    if (auto opened = open_app(app.state(), args.text("appId")); !opened) {
        return fail(opened.error());
    }
    return Json(nullptr);
}

} // namespace hub
