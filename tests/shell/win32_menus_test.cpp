// Native menus built from the page's menu tree by the Win32 backend, read back with the Win32 menu
// functions (under Wine in the cross build).

#include "platform/win32/wide.hpp"
#include "shell/webview2/menu_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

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

// ---- tray icons ----

// The taskbar as Shell_NotifyIconW reaches it, with the documented answers: NIM_ADD fails for an
// icon it shows already, NIM_MODIFY and NIM_DELETE for one it does not, everything while it is down.
struct Taskbar {
    struct Call {
        DWORD message;
        UINT id;
        HWND window;
        std::wstring tip;
        DWORD state;
        UINT version;
    };
    bool up = true;
    std::set<UINT> shown;
    std::vector<Call> calls;

    Win32TrayIcons::Notify notify() {
        return [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
            calls.push_back(Call{message, data->uID, data->hWnd, data->szTip, data->dwState, data->uVersion});
            bool known = shown.contains(data->uID);
            if (!up || (message == NIM_ADD) == known) {
                return FALSE;
            }
            if (message == NIM_ADD) {
                shown.insert(data->uID);
            } else if (message == NIM_DELETE) {
                shown.erase(data->uID);
            }
            return TRUE;
        };
    }
    // Explorer ends and starts again: the new taskbar shows no icons.
    void restart() { shown.clear(); }
    std::vector<std::pair<DWORD, UINT>> asked() const {
        std::vector<std::pair<DWORD, UINT>> out;
        for (const auto& call : calls) {
            out.emplace_back(call.message, call.id);
        }
        return out;
    }
};

struct Click {
    std::string type;
    std::string button;
    POINT at;
};

// A window whose procedure hands its messages to the tray icons, as the main window's does.
class TrayIconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TrayIconsTest";
        RegisterClassExW(&window_class); // once per process; later calls find it there
        // Message-only: the tests run without a display.
        m_window = CreateWindowExW(0, L"TrayIconsTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&icons));
    }
    void TearDown() override {
        if (m_window != nullptr) {
            SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            DestroyWindow(std::exchange(m_window, nullptr));
        }
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* icons = reinterpret_cast<Win32TrayIcons*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (icons != nullptr && icons->on_window_message(message, wparam, lparam)) {
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    static TrayIcon tray_icon(std::string tooltip, bool visible = true) {
        TrayIcon icon;
        icon.tooltip = std::move(tooltip);
        icon.visible = visible;
        return icon;
    }

    HWND m_window = nullptr;
    Taskbar taskbar;
    std::vector<Click> clicks;
    Win32TrayIcons icons{[this] { return m_window; },
                         [this](TrayIcon&, std::string_view type, std::string_view button, POINT at) {
                             clicks.push_back(Click{std::string(type), std::string(button), at});
                         },
                         taskbar.notify()};
};

TEST_F(TrayIconsTest, AnIconTheTaskbarRefusesIsAddedAgainOnTheTimer) {
    taskbar.up = false; // at logon, before the taskbar is there
    auto icon = tray_icon("Hub");
    auto tray = icons.create(icon);
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(icons.all_added());
    UINT id = taskbar.calls.front().id;
    tray->update(); // not on the taskbar: nothing to modify
    EXPECT_EQ(taskbar.asked(), (std::vector<std::pair<DWORD, UINT>>{{NIM_ADD, id}, {NIM_MODIFY, id}}));
    // The retry timer is set on the window (taken off here: the messages below stand in for it).
    EXPECT_TRUE(KillTimer(m_window, Win32TrayIcons::k_retry_timer));

    SendMessageW(m_window, WM_TIMER, Win32TrayIcons::k_retry_timer, 0);
    EXPECT_FALSE(icons.all_added());
    taskbar.up = true;
    taskbar.calls.clear();
    SendMessageW(m_window, WM_TIMER, Win32TrayIcons::k_retry_timer, 0);
    EXPECT_TRUE(icons.all_added());
    EXPECT_EQ(taskbar.asked(), (std::vector<std::pair<DWORD, UINT>>{{NIM_ADD, id}, {NIM_SETVERSION, id}}));
    EXPECT_EQ(taskbar.calls[0].window, m_window);
    EXPECT_EQ(taskbar.calls[0].tip, L"Hub");
    EXPECT_EQ(taskbar.calls[1].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
    // Once every icon is there no timer is left running.
    EXPECT_FALSE(KillTimer(m_window, Win32TrayIcons::k_retry_timer));
}

TEST_F(TrayIconsTest, TaskbarCreatedAddsEveryIconAgainAsItIsNow) {
    auto shown = tray_icon("Shown");
    auto hidden = tray_icon("Hidden", false);
    auto first = icons.create(shown);
    auto second = icons.create(hidden);
    ASSERT_TRUE(icons.all_added());
    shown.tooltip = "Changed";
    first->update();
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    // Explorer restarted: its new taskbar knows no icons, and says so to every top-level window.
    taskbar.restart();
    taskbar.calls.clear();
    SendMessageW(m_window, taskbar_created, 0, 0);
    std::map<std::wstring, Taskbar::Call> added;
    for (const auto& call : taskbar.calls) {
        if (call.message == NIM_ADD) {
            added.emplace(call.tip, call);
        }
    }
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added.at(L"Changed").state, 0u);
    EXPECT_EQ(added.at(L"Hidden").state, static_cast<DWORD>(NIS_HIDDEN));
    EXPECT_EQ(taskbar.shown.size(), 2u);
    EXPECT_TRUE(icons.all_added());

    // Sent again with the icons still there, it changes nothing and leaves no timer behind.
    SendMessageW(m_window, taskbar_created, 0, 0);
    EXPECT_TRUE(icons.all_added());
    EXPECT_FALSE(KillTimer(m_window, Win32TrayIcons::k_retry_timer));
    hidden.visible = true;
    second->update();
    EXPECT_EQ(taskbar.calls.back().message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(taskbar.calls.back().state, 0u);

    // An icon that goes is taken off the taskbar.
    second.reset();
    EXPECT_EQ(taskbar.calls.back().message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(taskbar.shown.size(), 1u);

    // Other messages are the window's own.
    EXPECT_FALSE(icons.on_window_message(WM_TIMER, 1, 0));
    EXPECT_FALSE(icons.on_window_message(WM_SIZE, 0, 0));
}

TEST_F(TrayIconsTest, SelectionsFromMouseAndKeyboardAreClicks) {
    auto icon = tray_icon("Hub");
    auto tray = icons.create(icon);
    UINT id = taskbar.calls.front().id;
    // The anchor point may be left of or above the primary monitor.
    WPARAM anchor = MAKEWPARAM(static_cast<WORD>(-20), 300);
    const std::tuple<UINT, const char*, const char*> cases[] = {
        {NIN_SELECT, "Click", "Left"},    // a left click (after its WM_LBUTTONUP)
        {NIN_KEYSELECT, "Click", "Left"}, // Space or Enter on the focused icon
        {WM_LBUTTONUP, nullptr, nullptr}, // followed by NIN_SELECT: not a click of its own
        {WM_LBUTTONDBLCLK, "DoubleClick", "Left"},
        {WM_MBUTTONUP, "Click", "Middle"},
        {WM_CONTEXTMENU, "Click", "Right"}, // a right click, Shift+F10 or the menu key
        {WM_MOUSEMOVE, nullptr, nullptr},
    };
    for (const auto& [event, type, button] : cases) {
        SCOPED_TRACE(event);
        clicks.clear();
        icons.on_tray_message(anchor, MAKELPARAM(event, id));
        if (type == nullptr) {
            EXPECT_TRUE(clicks.empty());
            continue;
        }
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].type, type);
        EXPECT_EQ(clicks[0].button, button);
        EXPECT_EQ(clicks[0].at.x, -20);
        EXPECT_EQ(clicks[0].at.y, 300);
    }
    clicks.clear();
    icons.on_tray_message(anchor, MAKELPARAM(NIN_SELECT, id + 100)); // an icon that is not ours
    EXPECT_TRUE(clicks.empty());
}

// ---- editing items ----

TEST(Win32Menus, EditingItemsAreTheirKeysWithTheirEditingCommands) {
    const std::tuple<PredefinedItem, int, const char*> cases[] = {
        {PredefinedItem::Copy, 'C', "copy"},   {PredefinedItem::Cut, 'X', "cut"},
        {PredefinedItem::Paste, 'V', "paste"}, {PredefinedItem::SelectAll, 'A', "selectAll"},
        {PredefinedItem::Undo, 'Z', "undo"},   {PredefinedItem::Redo, 'Y', "redo"},
    };
    for (const auto& [item, key, command] : cases) {
        SCOPED_TRACE(command);
        auto down = editing_key_event(item, true);
        auto up = editing_key_event(item, false);
        ASSERT_TRUE(down && up);
        auto down_json = nlohmann::json::parse(platform::win32::from_wide(*down));
        auto up_json = nlohmann::json::parse(platform::win32::from_wide(*up));
        EXPECT_EQ(down_json["type"], "rawKeyDown");
        EXPECT_EQ(up_json["type"], "keyUp");
        for (const auto* event : {&down_json, &up_json}) {
            EXPECT_EQ((*event)["modifiers"], 2); // Ctrl
            EXPECT_EQ((*event)["windowsVirtualKeyCode"], key);
            EXPECT_EQ((*event)["code"], std::string("Key") + static_cast<char>(key));
        }
        EXPECT_EQ(down_json["commands"], nlohmann::json::array({command}));
        EXPECT_FALSE(up_json.contains("commands"));
    }
    for (auto other : {PredefinedItem::Separator, PredefinedItem::Minimize, PredefinedItem::Quit}) {
        EXPECT_FALSE(editing_key_event(other, true));
    }
}

} // namespace
} // namespace hub::webview2
