// The window shell's own command groups on Win32: window and webview queries and the two internal
// toggles. Which of them a page may call is decided by the grant table before any of these runs.

#include "bridge/call_args.hpp"
#include "platform/win32/wide.hpp"
#include "plugins/window_json.hpp"
#include "shell/webview2/menu_host.hpp"
#include "shell/webview2/webview2_shell_impl.hpp"

#include <shellscalingapi.h>

namespace hub::webview2 {
namespace {

using WindowQuery = std::function<Json(HWND window, Webview2Shell::Impl& impl)>;

// Commands about the main window answer with the shell's error when the window is gone.
PluginCommand window_query(Webview2Shell& shell, const WindowQuery& query) {
    return [&shell, query](AppHandle&, const Caller&, CommandCall& call) {
        auto& impl = shell.impl();
        HWND window = impl.window.load();
        if (window == nullptr || !impl.view) {
            call.answer->reject("window not found");
            return;
        }
        call.answer->resolve(query(window, impl));
    };
}

LONG_PTR style_of(HWND window) {
    return GetWindowLongPtrW(window, GWL_STYLE);
}

Json monitor_info_json(HMONITOR monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) {
        return nullptr;
    }
    UINT dpi_x = 96;
    UINT dpi_y = 96;
    GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y);
    const RECT& r = info.rcMonitor;
    return monitor_json(platform::win32::from_wide(info.szDevice), r.left, r.top, r.right - r.left,
                        r.bottom - r.top, dpi_x / 96.0);
}

Json client_size(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return size_json(r.right - r.left, r.bottom - r.top);
}

} // namespace

void register_window_commands(Webview2Shell& shell, PluginRegistry& registry) {
    auto add = [&](const char* name, const WindowQuery& query) {
        registry.add(name, window_query(shell, query));
    };
    auto flag = [&](const char* name, bool (*test)(HWND)) {
        add(name, [test](HWND window, Webview2Shell::Impl&) { return Json(test(window)); });
    };

    add("plugin:window|title", [](HWND window, Webview2Shell::Impl&) {
        std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        title.resize(
            static_cast<std::size_t>(GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        return Json(platform::win32::from_wide(title));
    });
    add("plugin:window|get_all_windows", [](HWND, Webview2Shell::Impl&) { return Json::array({"main"}); });
    // Physical pixels per CSS pixel: the monitor's dpi and the user's text scaling together.
    add("plugin:window|scale_factor", [](HWND window, Webview2Shell::Impl& impl) {
        return Json(page_scale(window, impl.controller.get()));
    });
    add("plugin:window|inner_size", [](HWND window, Webview2Shell::Impl&) { return client_size(window); });
    add("plugin:window|outer_size", [](HWND window, Webview2Shell::Impl&) {
        RECT r{};
        GetWindowRect(window, &r);
        return size_json(r.right - r.left, r.bottom - r.top);
    });
    add("plugin:window|inner_position", [](HWND window, Webview2Shell::Impl&) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return position_json(origin.x, origin.y);
    });
    add("plugin:window|outer_position", [](HWND window, Webview2Shell::Impl&) {
        RECT r{};
        GetWindowRect(window, &r);
        return position_json(r.left, r.top);
    });
    flag("plugin:window|is_maximized", [](HWND w) { return IsZoomed(w) != FALSE; });
    flag("plugin:window|is_minimized", [](HWND w) { return IsIconic(w) != FALSE; });
    flag("plugin:window|is_fullscreen", [](HWND) { return false; });
    flag("plugin:window|is_focused", [](HWND w) { return GetForegroundWindow() == w; });
    flag("plugin:window|is_decorated", [](HWND w) { return (style_of(w) & WS_CAPTION) == WS_CAPTION; });
    flag("plugin:window|is_resizable", [](HWND w) { return (style_of(w) & WS_THICKFRAME) != 0; });
    flag("plugin:window|is_maximizable", [](HWND w) { return (style_of(w) & WS_MAXIMIZEBOX) != 0; });
    flag("plugin:window|is_minimizable", [](HWND w) { return (style_of(w) & WS_MINIMIZEBOX) != 0; });
    flag("plugin:window|is_closable", [](HWND w) {
        HMENU menu = GetSystemMenu(w, FALSE);
        return menu != nullptr &&
               (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED)) == 0;
    });
    flag("plugin:window|is_visible", [](HWND w) { return IsWindowVisible(w) != FALSE; });
    flag("plugin:window|is_enabled", [](HWND w) { return IsWindowEnabled(w) != FALSE; });
    flag("plugin:window|is_always_on_top",
         [](HWND w) { return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; });
    add("plugin:window|theme", [](HWND, Webview2Shell::Impl& impl) {
        return Json(impl.window_config.theme == config::Theme::Dark ? "dark" : "light");
    });
    add("plugin:window|activity_name", [](HWND, Webview2Shell::Impl&) { return Json(nullptr); });
    add("plugin:window|scene_identifier", [](HWND, Webview2Shell::Impl&) { return Json(nullptr); });
    add("plugin:window|current_monitor", [](HWND window, Webview2Shell::Impl&) {
        return monitor_info_json(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    });
    add("plugin:window|primary_monitor", [](HWND, Webview2Shell::Impl&) {
        return monitor_info_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    });
    add("plugin:window|available_monitors", [](HWND, Webview2Shell::Impl&) {
        Json out = Json::array();
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
                reinterpret_cast<Json*>(data)->push_back(monitor_info_json(monitor));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&out));
        return out;
    });
    add("plugin:window|cursor_position", [](HWND, Webview2Shell::Impl&) {
        POINT p{0, 0};
        GetCursorPos(&p);
        return position_json(p.x, p.y);
    });
    registry.add("plugin:window|monitor_from_point", [](AppHandle&, const Caller&, CommandCall& call) {
        auto point = screen_point_args(call);
        if (!point) {
            call.answer->reject(point.error());
            return;
        }
        call.answer->resolve(
            monitor_info_json(MonitorFromPoint(POINT{point->x, point->y}, MONITOR_DEFAULTTONULL)));
    });
    add("plugin:window|internal_toggle_maximize", [](HWND window, Webview2Shell::Impl&) {
        if ((style_of(window) & WS_THICKFRAME) != 0) {
            ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        }
        return Json(nullptr);
    });

    add("plugin:webview|get_all_webviews", [](HWND, Webview2Shell::Impl&) { return all_webviews_json(); });
    add("plugin:webview|webview_position", [](HWND, Webview2Shell::Impl&) { return position_json(0, 0); });
    add("plugin:webview|webview_size", [](HWND window, Webview2Shell::Impl&) { return client_size(window); });
    // Developer tools open only through this toggle. WebView2 has no call to close them, and
    // OpenDevToolsWindow does nothing while they are open: a second toggle changes nothing.
    add("plugin:webview|internal_toggle_devtools", [](HWND, Webview2Shell::Impl& impl) {
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(impl.view->get_Settings(settings.put()))) {
            settings->put_AreDevToolsEnabled(TRUE);
        }
        impl.view->OpenDevToolsWindow();
        return Json(nullptr);
    });
}

} // namespace hub::webview2
