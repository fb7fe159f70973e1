#pragma once
// Menus and tray icons on Win32: context menus with TrackPopupMenuEx, the menu bar with SetMenu, tray
// icons with Shell_NotifyIconW, all owned by the main window and its message loop.

#include "plugins/menu/native_menus.hpp"

#include <map>
#include <vector>
#include <windows.h>

namespace hub::webview2 {

// The main window's message for tray icons (wParam: the anchor point, lParam: event and icon id).
inline constexpr UINT k_tray_message = WM_APP + 2;

class Webview2Shell;

class Win32MenuHost final : public MenuHost {
public:
    Win32MenuHost(AppHandle& app, Webview2Shell& shell) : m_app(app), m_shell(shell) {}
    ~Win32MenuHost() override;

    Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) override;
    Result<std::shared_ptr<MenuNode>> set_window_menu(std::shared_ptr<MenuNode> menu) override;
    Result<std::unique_ptr<NativeTray>> create_tray(TrayIcon& icon) override;
    void menus_changed() override;

    // A new document: the menu bar goes.
    void clear();
    // WM_COMMAND from the menu bar.
    void on_menu_command(UINT id);
    // k_tray_message.
    void on_tray_message(WPARAM wparam, LPARAM lparam);

    // A native menu built from a menu: its items' command ids (index + 1) and the bitmaps it shows.
    struct Built {
        HMENU menu = nullptr;
        std::vector<std::shared_ptr<MenuNode>> items;
        std::vector<HBITMAP> bitmaps;
        Built() = default;
        Built(const Built&) = delete;
        Built& operator=(const Built&) = delete;
        Built(Built&& other) noexcept;
        Built& operator=(Built&& other) noexcept;
        ~Built();
    };
    static Built build(const MenuNode& menu, bool bar);

    // Shows the menu at a screen point and carries out the chosen item (modal).
    void track(const std::shared_ptr<MenuNode>& menu, POINT screen);
    void activate(MenuNode& item);

private:
    friend class Win32Tray;
    HWND window() const;

    AppHandle& m_app;
    Webview2Shell& m_shell;
    std::shared_ptr<MenuNode> m_window_menu;
    Built m_bar;
    std::map<UINT, class Win32Tray*> m_trays; // by icon id
};

} // namespace hub::webview2
