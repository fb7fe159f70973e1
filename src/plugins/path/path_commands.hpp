#pragma once
// The path group: path text rules (path_rules.hpp) with this platform's separators, and the
// user's and the program's usual folders.

#include "commands/app_handle.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace hub {

class PluginRegistry;

// A folder by the name a page gives it ("home", "appData", "temp", ...; the table in
// docs/shell-commands.md). The program's folders are the user's folders joined with the application
// identifier; "appData" is the folder AppHandle::app_data_dir() names. Errors: "unknown directory
// NAME" and "the system does not say where the NAME directory is". May read a small file.
Result<std::filesystem::path> named_directory(const AppHandle& app, std::string_view name);

// basename, dirname, extname, is_absolute, join, normalize, resolve, resolve_directory.
void register_path_commands(PluginRegistry& registry);

} // namespace hub
