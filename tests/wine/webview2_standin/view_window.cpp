#include "view_window.hpp"

#include "ui_thread.hpp"

namespace standin {
namespace {

constexpr wchar_t k_class[] = L"CorvaneWebView2StandInView";

void register_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = dll_instance();
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = k_class;
        return RegisterClassW(&window_class) != 0;
    }();
    (void)registered;
}

} // namespace

std::unique_ptr<ViewWindow> ViewWindow::create(HWND parent) {
    register_class(&ViewWindow::window_proc);
    std::unique_ptr<ViewWindow> view(new ViewWindow());
    const DWORD style = parent == HWND_MESSAGE ? 0 : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP;
    view->m_hwnd =
        CreateWindowExW(0, k_class, L"", style, 0, 0, 0, 0, parent, nullptr, dll_instance(), nullptr);
    if (!view->m_hwnd) {
        return nullptr;
    }
    SetWindowLongPtrW(view->m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
    return view;
}

ViewWindow::~ViewWindow() {
    if (m_hwnd) {
        HWND hwnd = m_hwnd;
        on_destroyed = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        DestroyWindow(hwnd);
    }
}

void ViewWindow::set_bounds(const RECT& bounds) {
    if (m_hwnd) {
        MoveWindow(m_hwnd, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                   TRUE);
    }
}

void ViewWindow::set_visible(bool visible) {
    if (m_hwnd) {
        ShowWindow(m_hwnd, visible ? SW_SHOWNA : SW_HIDE);
    }
}

void ViewWindow::set_colour(COLORREF colour, bool opaque) {
    m_colour = colour;
    m_opaque = opaque;
    if (m_hwnd) {
        InvalidateRect(m_hwnd, nullptr, TRUE);
    }
}

void ViewWindow::set_parent(HWND parent) {
    if (m_hwnd) {
        SetParent(m_hwnd, parent);
    }
}

LRESULT CALLBACK ViewWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the object stored with the window in create()
    auto* self = reinterpret_cast<ViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
    case WM_ERASEBKGND:
        if (self->m_opaque) {
            RECT area;
            GetClientRect(window, &area);
            HBRUSH brush = CreateSolidBrush(self->m_colour);
            FillRect(reinterpret_cast<HDC>(wparam), &area, brush); // NOLINT(performance-no-int-to-ptr)
            DeleteObject(brush);
        }
        return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (self->on_focus) {
            self->on_focus(message == WM_SETFOCUS);
        }
        return 0;
    case WM_MOUSEACTIVATE:
        // A click into the page focuses it, as in the runtime.
        SetFocus(window);
        return MA_ACTIVATE;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        if (self->on_key && self->on_key(message, wparam, lparam)) {
            return 0;
        }
        break;
    case WM_DESTROY: {
        // Destroyed from outside (with the parent): the owner learns it before DestroyWindow returns.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
        auto destroyed = std::move(self->on_destroyed);
        self->on_destroyed = nullptr;
        if (destroyed) {
            destroyed();
        }
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace standin
