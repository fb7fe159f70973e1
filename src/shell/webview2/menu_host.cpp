#include "shell/webview2/menu_host.hpp"

#include "platform/win32/wide.hpp"
#include "shell/webview2/webview2_shell_impl.hpp"

#include <algorithm>
#include <cmath>
#include <shellapi.h>

namespace hub::webview2 {
namespace {

using platform::win32::to_wide;

// A 32-bit top-down DIB of the image, scaled to size x size, with premultiplied BGRA pixels (what
// menus and icons draw with their alpha).
HBITMAP dib_from(const IconImage& image, int size) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (bitmap == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Nearest pixel: menu and tray icons are small, and pages send icons of about that size.
            auto sx = static_cast<std::size_t>(x) * image.width / static_cast<std::size_t>(size);
            auto sy = static_cast<std::size_t>(y) * image.height / static_cast<std::size_t>(size);
            const std::uint8_t* p = &image.rgba[(sy * image.width + sx) * 4];
            std::uint8_t* q = &out[(static_cast<std::size_t>(y) * size + x) * 4];
            q[0] = static_cast<std::uint8_t>(p[2] * p[3] / 255);
            q[1] = static_cast<std::uint8_t>(p[1] * p[3] / 255);
            q[2] = static_cast<std::uint8_t>(p[0] * p[3] / 255);
            q[3] = p[3];
        }
    }
    return bitmap;
}

HICON icon_from(const IconImage& image) {
    int size = GetSystemMetrics(SM_CXSMICON);
    HBITMAP colour = dib_from(image, size);
    if (colour == nullptr) {
        return nullptr;
    }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

// "&" marks a mnemonic in a Win32 menu text: the page's text is shown as written.
std::wstring item_text(const MenuNode& node) {
    std::wstring out;
    for (wchar_t c : to_wide(node.text)) {
        out += c;
        if (c == L'&') {
            out += L'&';
        }
    }
    if (node.accelerator) {
        out += L'\t' + to_wide(node.accelerator->display_text());
    }
    return out;
}

void add_items(Win32MenuHost::Built& built, HMENU menu, const MenuNode& parent, int depth) {
    constexpr int k_max_depth = 64;
    for (const auto& item : parent.items) {
        if (item->kind == MenuKind::Predefined && item->predefined == PredefinedItem::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED);
        auto text = item_text(*item);
        if (item->has_items()) {
            HMENU sub = CreatePopupMenu();
            if (depth < k_max_depth) {
                add_items(built, sub, *item, depth + 1);
            }
            AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
            continue;
        }
        built.items.push_back(item);
        auto id = static_cast<UINT>(built.items.size());
        if (item->kind == MenuKind::Check && item->checked) {
            flags |= MF_CHECKED;
        }
        AppendMenuW(menu, flags, id, text.c_str());
        if (item->kind == MenuKind::Icon && item->icon && item->icon->width > 0) {
            if (HBITMAP bitmap = dib_from(*item->icon, GetSystemMetrics(SM_CXMENUCHECK))) {
                built.bitmaps.push_back(bitmap);
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_BITMAP;
                info.hbmpItem = bitmap;
                SetMenuItemInfoW(menu, id, FALSE, &info);
            }
        }
    }
}

} // namespace

// ---- a tray icon ----

class Win32Tray final : public NativeTray {
public:
    Win32Tray(Win32MenuHost& host, TrayIcon& icon) : m_host(host), m_icon(icon), m_id(next_id()) {}
    ~Win32Tray() override {
        m_host.m_trays.erase(m_id);
        if (m_added) {
            auto data = base();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (m_hicon != nullptr) {
            DestroyIcon(m_hicon);
        }
    }

    Result<void> add() {
        auto data = filled();
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            return fail("cannot add the tray icon (Shell_NotifyIcon failed)");
        }
        m_added = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        m_host.m_trays[m_id] = this;
        return {};
    }

    void update() override {
        auto data = filled();
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    // With NOTIFYICON_VERSION_4: LOWORD(lparam) is the event, wparam the anchor point on the screen.
    void on_message(WPARAM wparam, LPARAM lparam) {
        POINT at{GET_X_LPARAM_(wparam), GET_Y_LPARAM_(wparam)};
        auto menu = m_icon.menu;
        switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
            tray_clicked(m_host.m_app, m_icon, "Click", "Left", at.x, at.y);
            if (menu && m_icon.menu_on_left_click) {
                m_host.track(menu, at);
            }
            break;
        case WM_LBUTTONDBLCLK:
            tray_clicked(m_host.m_app, m_icon, "DoubleClick", "Left", at.x, at.y);
            break;
        case WM_MBUTTONUP:
            tray_clicked(m_host.m_app, m_icon, "Click", "Middle", at.x, at.y);
            break;
        case WM_CONTEXTMENU:
            tray_clicked(m_host.m_app, m_icon, "Click", "Right", at.x, at.y);
            if (menu) {
                m_host.track(menu, at);
            }
            break;
        default:
            break;
        }
    }

private:
    static int GET_X_LPARAM_(WPARAM w) { return static_cast<int>(static_cast<short>(LOWORD(w))); }
    static int GET_Y_LPARAM_(WPARAM w) { return static_cast<int>(static_cast<short>(HIWORD(w))); }
    static UINT next_id() {
        static UINT next = 1;
        return next++;
    }

    NOTIFYICONDATAW base() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_host.window();
        data.uID = m_id;
        return data;
    }

    NOTIFYICONDATAW filled() {
        auto data = base();
        data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_STATE;
        data.uCallbackMessage = k_tray_message;
        auto tip = to_wide(m_icon.tooltip.value_or(""));
        tip.resize(std::min<std::size_t>(tip.size(), std::size(data.szTip) - 1));
        std::copy(tip.begin(), tip.end(), data.szTip);
        data.dwStateMask = NIS_HIDDEN;
        data.dwState = m_icon.visible ? 0 : NIS_HIDDEN;
        if (m_icon.icon.get() != m_shown_image) {
            if (m_hicon != nullptr) {
                DestroyIcon(m_hicon);
            }
            m_hicon = m_icon.icon && m_icon.icon->width > 0 ? icon_from(*m_icon.icon) : nullptr;
            m_shown_image = m_icon.icon.get();
        }
        data.hIcon = m_hicon != nullptr ? m_hicon : LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        data.uFlags |= NIF_ICON;
        return data;
    }

    Win32MenuHost& m_host;
    TrayIcon& m_icon;
    UINT m_id;
    bool m_added = false;
    HICON m_hicon = nullptr;
    const IconImage* m_shown_image = nullptr;
};

// ---- Built ----

Win32MenuHost::Built::Built(Built&& other) noexcept
    : menu(std::exchange(other.menu, nullptr)), items(std::move(other.items)),
      bitmaps(std::move(other.bitmaps)) {}

Win32MenuHost::Built& Win32MenuHost::Built::operator=(Built&& other) noexcept {
    if (this != &other) {
        this->~Built();
        menu = std::exchange(other.menu, nullptr);
        items = std::move(other.items);
        bitmaps = std::move(other.bitmaps);
    }
    return *this;
}

Win32MenuHost::Built::~Built() {
    if (menu != nullptr) {
        DestroyMenu(menu); // and its submenus
    }
    for (HBITMAP bitmap : bitmaps) {
        DeleteObject(bitmap);
    }
    bitmaps.clear();
}

Win32MenuHost::Built Win32MenuHost::build(const MenuNode& menu, bool bar) {
    Built built;
    built.menu = bar ? CreateMenu() : CreatePopupMenu();
    add_items(built, built.menu, menu, 0);
    return built;
}

// ---- Win32MenuHost ----

Win32MenuHost::~Win32MenuHost() = default;

HWND Win32MenuHost::window() const {
    return m_shell.impl().window.load();
}

void Win32MenuHost::activate(MenuNode& item) {
    if (item.kind != MenuKind::Predefined) {
        menu_item_clicked(m_app, item);
        return;
    }
    HWND hwnd = window();
    auto& view = m_shell.impl().view;
    auto script = [&](const wchar_t* command) {
        if (view) {
            std::wstring text = L"document.execCommand('";
            view->ExecuteScript((text + command + L"')").c_str(), nullptr);
        }
    };
    switch (item.predefined) {
    case PredefinedItem::Separator:
        break;
    case PredefinedItem::Copy:
        script(L"copy");
        break;
    case PredefinedItem::Cut:
        script(L"cut");
        break;
    case PredefinedItem::Paste:
        script(L"paste");
        break;
    case PredefinedItem::SelectAll:
        script(L"selectAll");
        break;
    case PredefinedItem::Undo:
        script(L"undo");
        break;
    case PredefinedItem::Redo:
        script(L"redo");
        break;
    case PredefinedItem::Minimize:
        ShowWindow(hwnd, SW_MINIMIZE);
        break;
    case PredefinedItem::Maximize:
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        break;
    case PredefinedItem::CloseWindow:
    case PredefinedItem::Quit:
        // The user chose it: closing the main window ends the program.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        break;
    }
}

void Win32MenuHost::track(const std::shared_ptr<MenuNode>& menu, POINT screen) {
    HWND hwnd = window();
    if (hwnd == nullptr) {
        return;
    }
    auto built = build(*menu, false);
    // Without the window in front, the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    auto chosen = static_cast<UINT>(TrackPopupMenuEx(
        built.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, hwnd, nullptr));
    PostMessageW(hwnd, WM_NULL, 0, 0);
    if (chosen >= 1 && chosen <= built.items.size()) {
        auto item = built.items[chosen - 1];
        activate(*item);
        if (item->kind == MenuKind::Check) {
            menus_changed(); // the menu bar may show the same item
        }
    }
}

Result<void> Win32MenuHost::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) {
    HWND hwnd = window();
    if (hwnd == nullptr) {
        return fail("window not found");
    }
    POINT screen{};
    if (at) {
        double scale = GetDpiForWindow(hwnd) / 96.0;
        screen = POINT{static_cast<LONG>(std::lround(at->x * scale)),
                       static_cast<LONG>(std::lround(at->y * scale))};
        ClientToScreen(hwnd, &screen);
    } else {
        GetCursorPos(&screen);
    }
    // The menu runs a loop of its own until it closes: the call is answered first.
    m_shell.post_to_main_thread([this, menu = std::move(menu), screen] { track(menu, screen); });
    return {};
}

Result<std::shared_ptr<MenuNode>> Win32MenuHost::set_window_menu(std::shared_ptr<MenuNode> menu) {
    HWND hwnd = window();
    if (hwnd == nullptr) {
        return fail("window not found");
    }
    auto previous = std::exchange(m_window_menu, std::move(menu));
    menus_changed();
    return previous;
}

void Win32MenuHost::menus_changed() {
    HWND hwnd = window();
    if (hwnd != nullptr && (m_window_menu || m_bar.menu != nullptr)) {
        Built bar = m_window_menu ? build(*m_window_menu, true) : Built{};
        SetMenu(hwnd, bar.menu);
        DrawMenuBar(hwnd);
        m_bar = std::move(bar); // the old menu is destroyed once the window no longer shows it
    }
    for (auto& [id, tray] : m_trays) {
        tray->update();
    }
}

void Win32MenuHost::clear() {
    m_window_menu.reset();
    menus_changed();
}

void Win32MenuHost::on_menu_command(UINT id) {
    if (id >= 1 && id <= m_bar.items.size()) {
        auto item = m_bar.items[id - 1];
        activate(*item);
        if (item->kind == MenuKind::Check) {
            menus_changed();
        }
    }
}

void Win32MenuHost::on_tray_message(WPARAM wparam, LPARAM lparam) {
    auto it = m_trays.find(HIWORD(lparam));
    if (it != m_trays.end()) {
        it->second->on_message(wparam, lparam);
    }
}

Result<std::unique_ptr<NativeTray>> Win32MenuHost::create_tray(TrayIcon& icon) {
    if (window() == nullptr) {
        return fail("window not found");
    }
    auto tray = std::make_unique<Win32Tray>(*this, icon);
    if (auto added = tray->add(); !added) {
        return std::unexpected(added.error());
    }
    return std::unique_ptr<NativeTray>(std::move(tray));
}

} // namespace hub::webview2
