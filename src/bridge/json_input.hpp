#pragma once
// Parsing JSON that comes from outside (a page, the command line) with limits on size and depth, so a
// hostile payload gets a clear rejection instead of exhausting the stack or memory.

#include "common/json.hpp"
#include "common/result.hpp"

#include <string_view>

namespace hub {

inline constexpr std::size_t k_max_json_input_bytes = 64u << 20;
inline constexpr int k_max_json_input_depth = 256;

Result<Json> parse_json_input(std::string_view text);

} // namespace hub
