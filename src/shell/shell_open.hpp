#pragma once
// The shell facility's "open": a page may ask for a web, mail or telephone address to be opened with
// the system's default handler. Which addresses qualify is decided here, for every window backend.

#include "common/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace hub {

class PluginRegistry;

// Longer addresses are refused without being looked at (browsers cap addresses near this length too).
inline constexpr std::size_t k_max_shell_open_address = std::size_t{32} * 1024;

// An address qualifies when it starts with "mailto:", "tel:", "http://" or "https://" (exactly so
// written), followed by a word character (ASCII letter, digit or "_") and at least one more character
// that is not a line break. Checked in one pass over the first characters: no pattern engine, whose
// backtracking recursion a long address could drive into the stack's end. Refusals name the address,
// except an over-long one.
Result<void> check_shell_open_address(std::string_view address);

// Opens an address with the system's default handler; failure: a text saying why.
using AddressOpener = std::function<Result<void>(const std::string& address)>;

// "plugin:shell|open" with the argument "path": checked by the rule above, then handed to opener.
void register_shell_open(PluginRegistry& registry, AddressOpener opener);

} // namespace hub
