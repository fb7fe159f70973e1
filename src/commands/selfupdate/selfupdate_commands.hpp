#pragma once
// The page commands of the Hub's self-update: get_hub_version, check_updates, install_hub_update.

#include "commands/dispatch.hpp"

namespace hub {

// {"current", "latest", "updateAvailable"}; a failed check counts as no update.
CommandResult get_hub_version(AppHandle& app, const CommandArgs& args);
// {"available", "version", "body"}; a failed check fails the command with its text.
CommandResult check_updates(AppHandle& app, const CommandArgs& args);
// Checks, downloads, verifies and starts the new Hub's installer, then ends the process with status 0.
// Answers only on failure (or "No update available").
CommandResult install_hub_update(AppHandle& app, const CommandArgs& args);

} // namespace hub
