#include "bridge/call_args.hpp"

#include <cmath>

namespace hub {

const Json* call_argument(const CommandCall& call, const char* key) {
    const auto* object = std::get_if<Json>(&call.payload);
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

Result<ScreenPoint> screen_point_args(const CommandCall& call) {
    // Far beyond any screen, and well inside int on every platform.
    constexpr double k_limit = 1 << 24;
    ScreenPoint point;
    for (auto [key, out] : {std::pair{"x", &point.x}, std::pair{"y", &point.y}}) {
        const Json* value = call_argument(call, key);
        if (value == nullptr || !value->is_number()) {
            return fail("monitor_from_point needs numbers x and y");
        }
        double number = value->get<double>();
        if (!std::isfinite(number) || std::fabs(number) > k_limit) {
            return fail(std::string("monitor_from_point: ") + key + " is outside the screen coordinates");
        }
        *out = static_cast<int>(std::lround(number));
    }
    return point;
}

} // namespace hub
