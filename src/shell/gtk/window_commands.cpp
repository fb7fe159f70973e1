// The window shell's own command groups on WebKitGTK: window and webview queries and the two internal
// toggles. Which of them a page may call is decided by the grant table before any of these runs.

#include "bridge/call_args.hpp"
#include "plugins/window_json.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

#include <cmath>

namespace hub::gtk {
namespace {

Json gdk_monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return hub::monitor_json(model ? std::optional<std::string>(model) : std::nullopt, area.x * scale,
                             area.y * scale, area.width * scale, area.height * scale,
                             static_cast<double>(scale));
}

// Commands about the main window answer with the shell's error when the window is gone.
using WindowQuery = std::function<Json(GtkShell::Impl& impl)>;

PluginCommand window_query(GtkShell& shell, const WindowQuery& query) {
    return [&shell, query](AppHandle&, const Caller&, CommandCall& call) {
        auto& impl = shell.impl();
        if (impl.window == nullptr || impl.view == nullptr) {
            call.answer->reject("window not found");
            return;
        }
        call.answer->resolve(query(impl));
    };
}

bool has_state(GtkShell::Impl& impl, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl.window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

} // namespace

void register_window_commands(GtkShell& shell, PluginRegistry& registry) {
    auto add = [&](const char* name, const WindowQuery& query) {
        registry.add(name, window_query(shell, query));
    };
    auto scale = [](GtkShell::Impl& impl) { return gtk_widget_get_scale_factor(GTK_WIDGET(impl.window)); };

    add("plugin:window|title", [](GtkShell::Impl& impl) {
        const char* title = gtk_window_get_title(impl.window);
        return Json(title ? title : "");
    });
    add("plugin:window|get_all_windows", [](GtkShell::Impl&) { return Json::array({"main"}); });
    add("plugin:window|scale_factor",
        [scale](GtkShell::Impl& impl) { return Json(static_cast<double>(scale(impl))); });
    add("plugin:window|inner_size", [scale](GtkShell::Impl& impl) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(impl.view), &a);
        return size_json(a.width * scale(impl), a.height * scale(impl));
    });
    add("plugin:window|outer_size", [scale](GtkShell::Impl& impl) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl.window));
        GdkRectangle frame{};
        if (gdk != nullptr) {
            gdk_window_get_frame_extents(gdk, &frame);
        }
        return size_json(frame.width * scale(impl), frame.height * scale(impl));
    });
    add("plugin:window|inner_position", [scale](GtkShell::Impl& impl) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl.window));
        int x = 0;
        int y = 0;
        if (gdk != nullptr) {
            gdk_window_get_origin(gdk, &x, &y);
        }
        return position_json(x * scale(impl), y * scale(impl));
    });
    add("plugin:window|outer_position", [scale](GtkShell::Impl& impl) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl.window));
        GdkRectangle frame{};
        if (gdk != nullptr) {
            gdk_window_get_frame_extents(gdk, &frame);
        }
        return position_json(frame.x * scale(impl), frame.y * scale(impl));
    });
    add("plugin:window|is_maximized",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_is_maximized(impl.window))); });
    add("plugin:window|is_minimized",
        [](GtkShell::Impl& impl) { return Json(has_state(impl, GDK_WINDOW_STATE_ICONIFIED)); });
    add("plugin:window|is_fullscreen",
        [](GtkShell::Impl& impl) { return Json(has_state(impl, GDK_WINDOW_STATE_FULLSCREEN)); });
    add("plugin:window|is_focused",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_is_active(impl.window))); });
    add("plugin:window|is_decorated",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_get_decorated(impl.window))); });
    add("plugin:window|is_resizable",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_get_resizable(impl.window))); });
    add("plugin:window|is_maximizable",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_get_resizable(impl.window))); });
    add("plugin:window|is_minimizable", [](GtkShell::Impl&) { return Json(true); });
    add("plugin:window|is_closable",
        [](GtkShell::Impl& impl) { return Json(static_cast<bool>(gtk_window_get_deletable(impl.window))); });
    add("plugin:window|is_visible", [](GtkShell::Impl& impl) {
        return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(impl.window))));
    });
    add("plugin:window|is_enabled", [](GtkShell::Impl& impl) {
        return Json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(impl.window))));
    });
    add("plugin:window|is_always_on_top",
        [](GtkShell::Impl& impl) { return Json(has_state(impl, GDK_WINDOW_STATE_ABOVE)); });
    add("plugin:window|theme", [](GtkShell::Impl&) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    });
    add("plugin:window|activity_name", [](GtkShell::Impl&) { return Json(nullptr); });
    add("plugin:window|scene_identifier", [](GtkShell::Impl&) { return Json(nullptr); });
    add("plugin:window|current_monitor", [](GtkShell::Impl& impl) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl.window));
        return gdk ? gdk_monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk))
                   : Json(nullptr);
    });
    add("plugin:window|primary_monitor", [](GtkShell::Impl&) {
        return gdk_monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
    });
    add("plugin:window|available_monitors", [](GtkShell::Impl&) {
        Json out = Json::array();
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            out.push_back(gdk_monitor_json(gdk_display_get_monitor(display, i)));
        }
        return out;
    });
    add("plugin:window|cursor_position", [](GtkShell::Impl&) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0;
        int y = 0;
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            gdk_device_get_position(pointer, nullptr, &x, &y);
        }
        return position_json(x, y);
    });
    registry.add("plugin:window|monitor_from_point", [](AppHandle&, const Caller&, CommandCall& call) {
        auto point = screen_point_args(call);
        if (!point) {
            call.answer->reject(point.error());
            return;
        }
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), point->x, point->y);
        call.answer->resolve(gdk_monitor_json(monitor));
    });
    add("plugin:window|internal_toggle_maximize", [](GtkShell::Impl& impl) {
        if (gtk_window_get_resizable(impl.window)) {
            if (gtk_window_is_maximized(impl.window)) {
                gtk_window_unmaximize(impl.window);
            } else {
                gtk_window_maximize(impl.window);
            }
        }
        return Json(nullptr);
    });

    add("plugin:webview|get_all_webviews", [](GtkShell::Impl&) { return all_webviews_json(); });
    add("plugin:webview|webview_position", [](GtkShell::Impl&) { return position_json(0, 0); });
    add("plugin:webview|webview_size", [scale](GtkShell::Impl& impl) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(impl.view), &a);
        return size_json(a.width * scale(impl), a.height * scale(impl));
    });
    add("plugin:webview|internal_toggle_devtools", [](GtkShell::Impl& impl) {
        auto* settings = webkit_web_view_get_settings(impl.view);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(impl.view);
        if (webkit_web_inspector_is_attached(inspector) ||
            webkit_web_inspector_get_web_view(inspector) != nullptr) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return Json(nullptr);
    });
}

} // namespace hub::gtk
