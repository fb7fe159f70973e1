#pragma once
// Opening an installed catalogue app, shared by launch_app and the loader scheme's open route.

#include "commands/dispatch.hpp"
#include "common/hub_state.hpp"

#include <string_view>

namespace hub {

// Starts the app's program file detached, with no arguments. Failures: "Unknown app: " + id,
// display name + " is not installed", "Failed to launch: " + the system error text.
Result<void> open_app(const HubState& state, std::string_view id);

// Command launch_app {appId}: null once the app has been started.
CommandResult launch_app(AppHandle& app, const CommandArgs& args);

} // namespace hub
