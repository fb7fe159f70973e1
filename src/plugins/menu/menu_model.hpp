#pragma once
// Menus as the page builds them, the same on every platform: a tree of menus and items that the
// commands edit, and that a window backend turns into native menus when it shows one (a context menu
// is built afresh for each popup; a menu bar or a tray menu is rebuilt when the tree changes).

#include "common/json.hpp"
#include "common/result.hpp"
#include "plugins/image/image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

// An icon's pixels: an image resource of the page's.
using IconImage = RgbaImage;

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> parse_menu_kind(std::string_view name);

// The items a backend provides itself, by the names pages use.
enum class PredefinedItem {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    CloseWindow,
    Quit
};
std::optional<PredefinedItem> parse_predefined_item(std::string_view name);
std::string_view predefined_item_name(PredefinedItem item);

// A keyboard shortcut shown beside an item: "CmdOrCtrl+Shift+S". Modifiers: Ctrl/Control,
// Cmd/Command/Super/Meta, CmdOrCtrl/CommandOrControl, Alt/Option, Shift; the key is one letter or digit,
// F1-F24, or a named key.
struct Accelerator {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key; // "S", "F5", "Delete", ...

    // "Ctrl+Shift+S": the text Windows shows after a tab in the item.
    std::string display_text() const;
};
Result<Accelerator> parse_accelerator(std::string_view text);

struct MenuNode {
    MenuKind kind = MenuKind::MenuItem;
    std::uint64_t rid = 0; // its resource id in the page's table
    std::string id;        // the page's name for it, sent back with clicks
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::string accelerator_text; // as the page wrote it
    std::shared_ptr<const IconImage> icon;
    PredefinedItem predefined = PredefinedItem::Separator;
    std::vector<std::shared_ptr<MenuNode>> items; // Menu and Submenu only

    bool has_items() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
    // {"rid":N,"id":ID,"kind":KIND}
    Json summary() const;
};

// What a page's menus may hold, counted as a native menu shows them: a submenu that sits in several
// places counts each time it appears. Every walk over a menu tree visits each node once, but a native
// menu (a GTK menu, a dbusmenu layout, a Win32 menu) has one entry per appearance, so these bound the
// work of showing one.
inline constexpr std::size_t k_max_menu_items = 10000;       // under one menu, at every level
inline constexpr std::size_t k_max_page_menu_items = 100000; // under all of a page's menus together
inline constexpr std::size_t k_max_menu_depth = 16;          // levels of submenus below a menu

// Adds items to a menu or submenu at a position (at the end when position is the item count). Refuses
// a position past the end, a menu (only submenus go inside menus), anything that would make the menu
// contain itself, and anything that would take the menu, or any of page_menus (every menu and item the
// page holds, the ones holding this menu among them), past the limits above. Nothing is added unless
// every item can be.
Result<void> insert_menu_items(MenuNode& menu, const std::vector<std::shared_ptr<MenuNode>>& items,
                               std::size_t position,
                               std::span<const std::shared_ptr<MenuNode>> page_menus = {});
// The limits check of insert_menu_items on its own: whether menu, with added among its items, and
// page_menus stay within them. With nothing added it checks a menu just built.
Result<void> check_menu_limits(const MenuNode& menu, std::span<const std::shared_ptr<MenuNode>> added,
                               std::span<const std::shared_ptr<MenuNode>> page_menus);
// Takes an item out of a menu; false when it is not one of its items.
bool remove_menu_item(MenuNode& menu, const MenuNode& item);
// The first item with this id, searched depth first through submenus.
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id);

// The default menu: an Edit submenu with the editing items and a Window submenu. Its nodes have no
// resource ids yet.
std::shared_ptr<MenuNode> default_menu();

} // namespace hub
