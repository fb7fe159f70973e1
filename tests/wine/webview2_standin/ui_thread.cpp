#include "ui_thread.hpp"

#include <atomic>
#include <memory>

extern "C" IMAGE_DOS_HEADER __ImageBase; // NOLINT: the linker's name for this DLL's own image

namespace standin {

HINSTANCE dll_instance() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

namespace {

constexpr UINT k_run = WM_APP + 7;
std::atomic<HWND> g_window{nullptr};
std::atomic<DWORD> g_thread{0};

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == k_run) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the work posted by post_to_ui, handed over here
        const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        try {
            (*work)();
        } catch (...) {
            // A failing piece of work must not take the program's message loop with it.
            OutputDebugStringA("WebView2 stand-in: posted work failed\n");
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

bool ui_thread_start() {
    if (g_window.load()) {
        return true;
    }
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = dll_instance();
    window_class.lpszClassName = L"CorvaneWebView2StandInDispatch";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    if (!window) {
        return false;
    }
    g_thread = GetCurrentThreadId();
    g_window = window;
    return true;
}

bool on_ui_thread() {
    return g_thread.load() == GetCurrentThreadId();
}

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): the posted message owns the work
void post_to_ui(std::function<void()> work) {
    HWND window = g_window.load();
    if (!window) {
        return;
    }
    auto* owned = new std::function<void()>(std::move(work));
    // The message owns the work from here; it is freed where it runs (or here, if it cannot be posted).
    if (!PostMessageW(window, k_run, 0, reinterpret_cast<LPARAM>(owned))) {
        delete owned;
    }
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

} // namespace standin
