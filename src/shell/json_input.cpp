#include "shell/json_input.hpp"

namespace hub {

Result<Json> parse_json_input(std::string_view text) {
    if (text.size() > k_max_json_input_bytes) {
        return fail("the JSON text is larger than " + std::to_string(k_max_json_input_bytes >> 20) + " MiB");
    }
    bool too_deep = false;
    auto limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if (depth > k_max_json_input_depth &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
            too_deep = true;
        }
        return !too_deep;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit_depth);
        if (too_deep) {
            return fail("the JSON text is nested deeper than " + std::to_string(k_max_json_input_depth) +
                        " levels");
        }
        return value;
    } catch (const Json::exception& e) {
        if (too_deep) {
            return fail("the JSON text is nested deeper than " + std::to_string(k_max_json_input_depth) +
                        " levels");
        }
        return fail(std::string("invalid JSON: ") + e.what());
    }
}

} // namespace hub
