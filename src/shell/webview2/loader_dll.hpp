#pragma once
// Finding the WebView2 runtime through Microsoft's loader, WebView2Loader.dll, shipped beside the
// program and loaded from the program's own folder only.

#include "common/result.hpp"

#include <WebView2.h>

namespace hub::webview2 {

using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFunction = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

struct Loader {
    CreateEnvironmentFunction create_environment = nullptr;
    VersionFunction available_version = nullptr;
};

// Loads the loader library. Failure: a text naming what is missing.
Result<Loader> load_webview2_loader();

// The installed runtime's version ("131.0.2903.70"); a text saying that no runtime is installed and
// where to get one when there is none.
Result<std::string> installed_runtime_version(const Loader& loader);

// The text for a failed HRESULT: the system's message and the code in hexadecimal.
std::string hresult_text(HRESULT code);

} // namespace hub::webview2
