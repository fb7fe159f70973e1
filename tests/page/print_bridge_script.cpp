// Prints the page half of the WebView2 window's command bridge, exactly as the window adds it to every
// document, for the page tests to run in Chromium against a chrome.webview of their own.

#include "bridge/page_scripts.hpp"
#include "shell/webview2/bridge_scripts.hpp"

#include <cstdio>

int main() {
    auto script = hub::bridge_page_script(hub::webview2::k_page_transport);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
