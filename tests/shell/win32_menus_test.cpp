// Native menus built from the page's menu tree by the Win32 backend, read back with the Win32 menu
// functions (under Wine in the cross build).

#include "platform/win32/wide.hpp"
#include "shell/webview2/menu_host.hpp"

#include <gtest/gtest.h>

namespace hub::webview2 {
namespace {

std::shared_ptr<MenuNode> node(MenuKind kind, std::string text,
                               std::vector<std::shared_ptr<MenuNode>> items = {}) {
    auto n = std::make_shared<MenuNode>();
    n->kind = kind;
    n->text = std::move(text);
    n->items = std::move(items);
    return n;
}

std::string item_text(HMENU menu, UINT position) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return platform::win32::from_wide(text);
}

TEST(Win32Menus, BuildsItemsWithTheirStateAndIdsForClicks) {
    auto save = node(MenuKind::MenuItem, "Save & close");
    save->accelerator = parse_accelerator("CmdOrCtrl+Shift+S").value();
    auto pin = node(MenuKind::Check, "Pin");
    pin->checked = true;
    auto off = node(MenuKind::MenuItem, "Off");
    off->enabled = false;
    auto separator = node(MenuKind::Predefined, "Separator");
    auto deep = node(MenuKind::MenuItem, "Deep");
    auto root =
        node(MenuKind::Menu, "", {save, pin, separator, off, node(MenuKind::Submenu, "More", {deep})});

    auto built = Win32MenuHost::build(*root, false);
    ASSERT_NE(built.menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(built.menu), 5);
    // "&" would mark a mnemonic: it is doubled, so the text shows as written.
    EXPECT_EQ(item_text(built.menu, 0), "Save && close\tCtrl+Shift+S");
    EXPECT_TRUE(GetMenuState(built.menu, 1, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(built.menu, 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_TRUE(GetMenuState(built.menu, 3, MF_BYPOSITION) & MF_GRAYED);
    HMENU more = GetSubMenu(built.menu, 4);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(item_text(more, 0), "Deep");

    // Each clickable item's command id leads back to its node, submenus included.
    ASSERT_EQ(built.items.size(), 4u);
    EXPECT_EQ(built.items[GetMenuItemID(built.menu, 0) - 1], save);
    EXPECT_EQ(built.items[GetMenuItemID(built.menu, 3) - 1], off);
    EXPECT_EQ(built.items[GetMenuItemID(more, 0) - 1], deep);
}

} // namespace
} // namespace hub::webview2
