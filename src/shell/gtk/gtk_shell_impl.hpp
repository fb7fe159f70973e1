#pragma once
// Private state of the WebKitGTK shell, shared by its source files.

#include "shell/gtk/gtk_shell.hpp"

#include <cstdint>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace hub::gtk {

struct GtkShell::Impl {
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    SetupStep setup;
    bool link_script = false;
    std::thread::id main_thread = std::this_thread::get_id();

    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    // Event listeners of the current document: id -> event name. Cleared when a new document commits.
    std::map<std::uint64_t, std::string> listeners;
    std::uint64_t next_listener_id = 1;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

// Window, webview, event and shell-open commands of the window shell.
void register_window_commands(GtkShell& shell, PluginRegistry& registry, bool shell_open);

} // namespace hub::gtk
