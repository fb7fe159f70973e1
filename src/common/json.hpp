#pragma once
// JSON with keys kept in insertion order: every object the program writes has a fixed key order.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hub {
using Json = nlohmann::ordered_json;

// Limits for JSON that comes from outside, so that a hostile text is refused instead of exhausting
// memory or the stack.
struct JsonLimits {
    std::size_t max_bytes;
    int max_depth; // arrays and objects nested deeper than this are refused
};

// Why a text was refused; each reader words its own failure text from this.
struct JsonRefusal {
    enum class Kind { TooLarge, TooDeep, Invalid };
    Kind kind;
    std::string detail; // the parser's description, for Invalid
};

// Parses text within the limits; the size is checked before anything is read.
std::expected<Json, JsonRefusal> parse_json_within(std::string_view text, JsonLimits limits);

} // namespace hub
