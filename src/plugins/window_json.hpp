#pragma once
// The JSON shapes of the window commands' answers, the same from every backend.

#include "common/json.hpp"

#include <optional>
#include <string>

namespace hub {

// {"width":W,"height":H}
Json size_json(int width, int height);
// {"x":X,"y":Y}
Json position_json(int x, int y);
// {"name":NAME or null,"size":{...},"position":{...},"scaleFactor":S}, in physical pixels.
Json monitor_json(const std::optional<std::string>& name, int x, int y, int width, int height, double scale);
// [{"label":"main","windowLabel":"main"}]: the one webview.
Json all_webviews_json();

} // namespace hub
