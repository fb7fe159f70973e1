#pragma once
// Private state of the WebView2 shell, shared by its source files.

#include "shell/webview2/com.hpp"
#include "shell/webview2/webview2_shell.hpp"

#include <WebView2.h>
#include <atomic>
#include <string>
#include <vector>
#include <windows.h>

namespace hub::webview2 {

struct Webview2Shell::Impl {
    Loader loader;
    DWORD main_thread = GetCurrentThreadId();
    config::WindowConfig window_config;
    std::vector<std::string> scheme_bases; // "http://NAME.localhost/", in the order of schemes()

    std::atomic<HWND> window{nullptr};
    HBRUSH background = nullptr;
    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> view;

    // Creating the webview is asynchronous: the window waits in a message loop of its own until
    // these say that it is ready or has failed.
    bool ready = false;
    std::optional<std::string> failure;
    int pending_scripts = 0;
};

// The main window's message for work handed over from other threads (lParam: std::function<void()>*).
inline constexpr UINT k_run_on_main_thread = WM_APP + 1;

} // namespace hub::webview2
