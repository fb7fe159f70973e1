#pragma once
// Reading the arguments of a window-shell command call.

#include "commands/dispatch.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>

namespace hub {

// The value of an argument key, when the payload is a JSON object holding it.
const Json* call_argument(const CommandCall& call, const char* key);

// A JSON number that is a whole number from 0 up (as parsed, or as built in C++ from a signed value).
std::optional<std::uint64_t> whole_number(const Json& value);

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The numbers "x" and "y" of a call, as whole screen coordinates. Refuses what is missing, not a
// number, not finite, or outside the range screen coordinates can take, instead of converting it.
Result<ScreenPoint> screen_point_args(const CommandCall& call);

} // namespace hub
