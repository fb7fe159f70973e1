#pragma once
// Joining an argument list into the single parameter text that ShellExecuteW (and CreateProcessW)
// take, so that the program's start-up code (CommandLineToArgvW and the C runtime's parser) splits it
// back into exactly the same arguments.

#include <span>
#include <string>
#include <string_view>

namespace hub::platform {

// One argument: unchanged when it is non-empty and holds no space, tab, line break or double quote;
// otherwise enclosed in double quotes, each quote escaped with a backslash and each run of backslashes
// doubled where it precedes a quote (inside the text or the closing one).
std::string quote_windows_argument(std::string_view argument);

// The arguments quoted and separated by single spaces.
std::string join_windows_arguments(std::span<const std::string> arguments);

// A public property on msiexec's command line, which msiexec reads by its own rules, not the C
// runtime's: NAME="VALUE", each double quote inside the value doubled.
std::string msi_property_argument(std::string_view name, std::string_view value);

} // namespace hub::platform
