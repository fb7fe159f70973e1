#pragma once
// The webview's own window: like the runtime's, a child window of the parent HWND the program gives,
// made before CreateCoreWebView2Controller returns. Keyboard focus can really move into it, it paints
// the default background colour, and it tells its owner when it is destroyed (with its parent).

#include <functional>
#include <memory>
#include <windows.h>

namespace standin {

class ViewWindow {
public:
    // A child of `parent` (a message-only window when parent is HWND_MESSAGE); null if it cannot be made.
    static std::unique_ptr<ViewWindow> create(HWND parent);
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    void set_bounds(const RECT& bounds);
    void set_visible(bool visible);
    void set_colour(COLORREF colour, bool opaque);
    void set_parent(HWND parent);

    // Called when the window is destroyed by anyone but this object (its parent going away).
    std::function<void()> on_destroyed;
    std::function<void(bool got)> on_focus;
    // A key message; true when it was handled and must not reach the page.
    std::function<bool(UINT message, WPARAM wparam, LPARAM lparam)> on_key;

private:
    ViewWindow() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND m_hwnd = nullptr;
    COLORREF m_colour = RGB(255, 255, 255);
    bool m_opaque = true;
};

} // namespace standin
