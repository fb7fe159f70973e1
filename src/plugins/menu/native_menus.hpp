#pragma once
// What a window backend provides for menus and tray icons. The portable commands (menu_commands.hpp)
// keep the state; the backend shows it: a context menu at a point of the window, the window's menu
// bar, and tray icons.

#include "commands/app_handle.hpp"
#include "plugins/menu/menu_model.hpp"

#include <memory>
#include <optional>
#include <string>

namespace hub {

// Event a click on a menu item sends to the page: payload {"id":ID,"rid":RID}.
inline constexpr std::string_view k_menu_event = "menu-event";
// Event a click on a tray icon sends: payload {"id":ID,"rid":RID,"type":"Click"|"DoubleClick",
// "button":"Left"|"Middle"|"Right","position":{"x":X,"y":Y}}.
inline constexpr std::string_view k_tray_event = "tray-event";

class NativeTray {
public:
    virtual ~NativeTray() = default; // removes the icon from the desktop
    // The icon's state (or a menu it shows) has changed: show it again.
    virtual void update() = 0;
};

struct TrayIcon {
    std::uint64_t rid = 0;
    std::string id;
    std::shared_ptr<const IconImage> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::shared_ptr<MenuNode> menu;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<std::string> temp_dir;
    std::unique_ptr<NativeTray> native; // last: made from, and reading, the fields above

    // {"rid":N,"id":ID}
    Json summary() const;
};

struct WindowPoint {
    double x = 0; // logical pixels from the top left corner of the window's content
    double y = 0;
};

class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Shows the menu as a context menu of the main window at the point, or at the pointer.
    virtual Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) = 0;
    // Makes the menu the main window's menu bar; answers the one it replaces (nothing when none). A
    // new page in the window starts without a menu bar.
    virtual Result<std::shared_ptr<MenuNode>> set_window_menu(std::shared_ptr<MenuNode> menu) = 0;
    virtual Result<std::unique_ptr<NativeTray>> create_tray(TrayIcon& icon) = 0;
    // Some menu changed: menu bars and tray menus are shown again.
    virtual void menus_changed() = 0;
};

// A click on an item: a check item flips its mark, then the page hears of it.
void menu_item_clicked(AppHandle& app, MenuNode& item);
void tray_clicked(AppHandle& app, const TrayIcon& icon, std::string_view type, std::string_view button, int x,
                  int y);

} // namespace hub
