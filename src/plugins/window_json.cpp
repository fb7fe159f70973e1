#include "plugins/window_json.hpp"

namespace hub {

Json size_json(int width, int height) {
    Json out = Json::object();
    out["width"] = width;
    out["height"] = height;
    return out;
}

Json position_json(int x, int y) {
    Json out = Json::object();
    out["x"] = x;
    out["y"] = y;
    return out;
}

Json monitor_json(const std::optional<std::string>& name, int x, int y, int width, int height, double scale) {
    Json out = Json::object();
    out["name"] = name ? Json(*name) : Json(nullptr);
    out["size"] = size_json(width, height);
    out["position"] = position_json(x, y);
    out["scaleFactor"] = scale;
    return out;
}

Json all_webviews_json() {
    Json webview = Json::object();
    webview["label"] = "main";
    webview["windowLabel"] = "main";
    return Json::array({webview});
}

} // namespace hub
