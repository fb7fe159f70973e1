#pragma once
// The UI thread: the one that called CreateCoreWebView2EnvironmentWithOptions. The runtime runs every
// handler there, so all work from elsewhere (the control channel's commands, completions) is posted to
// a message-only window it owns and runs from its message loop.

#include <functional>
#include <windows.h>

namespace standin {

// This DLL's module, for the window classes it registers.
HINSTANCE dll_instance();
// Makes the message-only window on the calling thread (once); false if it cannot be made.
bool ui_thread_start();
// True on the UI thread.
bool on_ui_thread();
// Runs `work` on the UI thread, later, from its message loop; safe from any thread.
void post_to_ui(std::function<void()> work);

} // namespace standin
