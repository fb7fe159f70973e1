// The program's command table: names, argument keys, where each command runs, and its body.
// Each subsystem declares its bodies in its own header; rows are added here as they are built.

#include "commands/dispatch.hpp"
#include "config/app_config.hpp"

namespace hub {
namespace {

CommandResult get_build_id(AppHandle& app, const CommandArgs&) { return Json(app.config().build_id); }

constexpr ArgSpec k_no_args[] = {{"", false}};

constexpr CommandSpec k_commands[] = {
    {"get_build_id", RunsOn::MainThread, std::span(k_no_args, 0), &get_build_id},
};

} // namespace

std::span<const CommandSpec> command_table() { return k_commands; }

} // namespace hub
