#pragma once
// A tray icon as a StatusNotifierItem on the session bus, its menu exported through
// com.canonical.dbusmenu, both written directly with GDBus: the icon travels as pixels
// (IconPixmap), so no icon file or theme is needed, and no library beyond GIO.
//
// The item owns a name of its own ("org.kde.StatusNotifierItem-PID-N") and registers with the
// StatusNotifierWatcher whenever one is on the bus, also when the watcher starts after the icon.

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/menu_host.hpp"

#include <gio/gio.h>
#include <map>

namespace hub::gtk {

class SniTray final : public NativeTray {
public:
    static Result<std::unique_ptr<NativeTray>> create(GtkMenuHost& host, AppHandle& app, TrayIcon& icon);
    ~SniTray() override;
    void update() override;

private:
    SniTray(GtkMenuHost& host, AppHandle& app, TrayIcon& icon) : m_host(host), m_app(app), m_icon(icon) {}
    Result<void> start();
    void register_with_watcher();
    void emit_signal(const char* path, const char* interface, const char* name, GVariant* args);

    // StatusNotifierItem
    GVariant* item_property(const char* name);
    void item_method(const char* method, GVariant* args, GDBusMethodInvocation* invocation);
    // com.canonical.dbusmenu
    GVariant* menu_property(const char* name);
    void menu_method(const char* method, GVariant* args, GDBusMethodInvocation* invocation);
    GVariant* layout(int id, int depth);
    GVariant* item_properties(int id);
    void index_menu();
    void encode_icon();

    GtkMenuHost& m_host;
    AppHandle& m_app;
    TrayIcon& m_icon;
    GDBusConnection* m_bus = nullptr;
    std::string m_name;
    guint m_watch = 0;
    guint m_item_object = 0;
    guint m_menu_object = 0;
    std::uint32_t m_revision = 1;
    // The menu's items by dbusmenu id (index 0 is the root), renumbered when the menu changes.
    std::vector<std::shared_ptr<MenuNode>> m_items;
    std::vector<std::size_t> m_ends; // where the subtree of each item ends in m_items
    // The icon as IconPixmap, and the menu items' icons as PNG: encoded once per change.
    GVariantPtr m_pixmaps;
    std::map<std::shared_ptr<const IconImage>, GVariantPtr> m_item_icons;
    bool m_name_owned = false;
    bool m_watcher_present = false;
};

} // namespace hub::gtk
