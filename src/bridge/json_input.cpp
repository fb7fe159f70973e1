#include "bridge/json_input.hpp"

namespace hub {

Result<Json> parse_json_input(std::string_view text) {
    auto parsed = parse_json_within(text, {k_max_json_input_bytes, k_max_json_input_depth});
    if (parsed) {
        return std::move(*parsed);
    }
    switch (parsed.error().kind) {
    case JsonRefusal::Kind::TooLarge:
        return fail("the JSON text is larger than " + std::to_string(k_max_json_input_bytes >> 20) + " MiB");
    case JsonRefusal::Kind::TooDeep:
        return fail("the JSON text is nested deeper than " + std::to_string(k_max_json_input_depth) +
                    " levels");
    case JsonRefusal::Kind::Invalid:
        break;
    }
    return fail("invalid JSON: " + parsed.error().detail);
}

} // namespace hub
