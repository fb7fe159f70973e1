#include "common/json.hpp"

namespace hub {

std::expected<Json, JsonRefusal> parse_json_within(std::string_view text, JsonLimits limits) {
    using Kind = JsonRefusal::Kind;
    if (text.size() > limits.max_bytes) {
        return std::unexpected(JsonRefusal{Kind::TooLarge, {}});
    }
    // The callback sees each container as it opens; refusing it stops the parser before it descends.
    bool too_deep = false;
    auto limit_depth = [&too_deep, &limits](int depth, Json::parse_event_t event, Json&) {
        if (depth > limits.max_depth &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
            too_deep = true;
        }
        return !too_deep;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit_depth);
        if (too_deep) {
            return std::unexpected(JsonRefusal{Kind::TooDeep, {}});
        }
        return value;
    } catch (const Json::exception& e) {
        if (too_deep) {
            return std::unexpected(JsonRefusal{Kind::TooDeep, {}});
        }
        return std::unexpected(JsonRefusal{Kind::Invalid, e.what()});
    }
}

} // namespace hub
