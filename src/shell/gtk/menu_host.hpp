#pragma once
// Menus and tray icons on GTK: context menus as GtkMenu popups, the menu bar above the webview, tray
// icons as StatusNotifierItems on the session bus (sni_tray.hpp).

#include "plugins/menu/native_menus.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace hub::gtk {

class GtkMenuHost final : public MenuHost {
public:
    GtkMenuHost(AppHandle& app, GtkShell::Impl& impl) : m_app(app), m_impl(impl) {}
    ~GtkMenuHost() override;

    Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) override;
    Result<std::shared_ptr<MenuNode>> set_window_menu(std::shared_ptr<MenuNode> menu) override;
    Result<std::unique_ptr<NativeTray>> create_tray(TrayIcon& icon) override;
    void menus_changed() override;

    // A new document: the menu bar goes, and an open context menu closes.
    void clear();

    // Carries out a predefined item's action, or tells the page of the click.
    void activate(MenuNode& item);

private:
    GtkWidget* build_menu(const std::shared_ptr<MenuNode>& menu);
    GtkWidget* build_item(const std::shared_ptr<MenuNode>& item);
    void rebuild_menu_bar();
    void close_popup();

    AppHandle& m_app;
    GtkShell::Impl& m_impl;
    std::shared_ptr<MenuNode> m_window_menu;
    GtkWidget* m_menu_bar = nullptr;
    GtkWidget* m_popup = nullptr;
    std::vector<NativeTray*> m_trays; // the live icons, shown again when a menu changes
    friend class SniTray;
};

} // namespace hub::gtk
