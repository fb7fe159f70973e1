#pragma once
// Private state of the WebKitGTK shell, shared by its source files.

#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <thread>
#include <webkit2/webkit2.h>

namespace hub::gtk {

struct GtkShell::Impl {
    std::thread::id main_thread = std::this_thread::get_id();

    GtkWindow* window = nullptr;
    GtkWidget* box = nullptr; // holds the menu bar, when the page sets one, above the view
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // WebKit's "process swap on cross-site navigation" switch for the main view (null when this
    // WebKit has none): turned off for the launcher page's hand-over to the site only.
    WebKitFeature* process_swap = nullptr;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    void set_process_swap(bool enabled) const {
        if (process_swap != nullptr && view != nullptr) {
            auto* settings = webkit_web_view_get_settings(view);
            if (webkit_settings_get_feature_enabled(settings, process_swap) != enabled) {
                webkit_settings_set_feature_enabled(settings, process_swap, enabled);
            }
        }
    }
};

// The window and webview query commands and the two internal toggles.
void register_window_commands(GtkShell& shell, PluginRegistry& registry);

// Opens an address with the desktop's default handler.
Result<void> open_with_default_handler(const std::string& address);

} // namespace hub::gtk
