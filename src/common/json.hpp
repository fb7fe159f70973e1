#pragma once
// JSON with keys kept in insertion order: every object the program writes has a fixed key order.

#include <nlohmann/json.hpp>

namespace hub {
using Json = nlohmann::ordered_json;
} // namespace hub
