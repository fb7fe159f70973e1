#pragma once
// The window shell on WebKitGTK: the main window and its webview, private schemes, the command
// bridge with its permission check, and events to the page.

#include "common/app_handle.hpp"
#include "common/hub_state.hpp"
#include "common/task_pool.hpp"
#include "config/app_config.hpp"
#include "shell/access.hpp"
#include "shell/router.hpp"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub::gtk {

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // sent exactly as given
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(AppHandle& app, std::string_view address)>;

class GtkShell;
using SetupStep = std::function<void(GtkShell& shell)>;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// A handle to the main window that other threads may hold: every request is carried out on the main
// thread, and after the shell is gone requests simply fail.
class WindowProxy {
public:
    // The webview's current address; nothing when it cannot be read.
    std::optional<std::string> address();
    Result<void> navigate(const std::string& address);

private:
    friend class GtkShell;
    template <class F> auto on_main_thread(const F& f) -> std::optional<std::invoke_result_t<F, GtkShell&>>;
    std::mutex m_mutex;
    GtkShell* m_shell = nullptr;
};

// Registrations, in the order the program makes them, then run.
class ShellBuilder {
public:
    // The shell facility: opening addresses with the default handler and the link script.
    ShellBuilder& shell_facility();
    // The update facility's page commands.
    ShellBuilder& update_facility();
    ShellBuilder& scheme(std::string name, SchemeHandler handler);
    ShellBuilder& setup(SetupStep step);
    // The program's command handler, for names without the "plugin:" prefix.
    ShellBuilder& command_handler();

    // Creates the application and its windows, runs the setup step once, then the event loop. When the
    // main window closes the process ends; this returns only the shell's description of a failure.
    Result<void> run(config::AppConfig config);

private:
    friend class GtkShell;
    bool m_shell_facility = false;
    bool m_update_facility = false;
    bool m_commands = false;
    std::vector<std::pair<std::string, SchemeHandler>> m_schemes;
    SetupStep m_setup;
};

class GtkShell final : public AppHandle {
public:
    GtkShell(const ShellBuilder& builder, config::AppConfig config);
    ~GtkShell() override;

    // AppHandle
    const config::AppConfig& config() const override { return m_config; }
    HubState& state() override { return m_state; }
    Runtime& runtime() override { return m_runtime; }
    void emit(std::string_view event, const Json& payload) override;
    std::optional<Result<void>> navigate_main_window(std::string_view address) override;
    std::string private_scheme_base(std::string_view scheme) const override;
    std::optional<std::filesystem::path> app_data_dir() const override;
    [[noreturn]] void exit_process(int status) override;

    // Main-thread window operations used by the start-up step.
    bool has_main_window() const { return m_window != nullptr; }
    Result<void> set_window_background(Rgba colour);
    Result<void> set_webview_background(Rgba colour);
    std::shared_ptr<WindowProxy> main_window_proxy() { return m_proxy; }

    // Checks and routes one call from the page of the main window.
    void route(const Caller& caller, CommandCall call);

    Result<void> create_windows();
    Result<void> run_event_loop();

    // Used by the shell's own command groups.
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    friend class WindowProxy;
    void flush_events();

    config::AppConfig m_config;
    HubState m_state;
    PluginRegistry m_plugins;
    AccessPolicy m_policy;
    bool m_routes_commands = false;
    std::unique_ptr<Impl> m_impl;
    void* m_window = nullptr; // GtkWidget*, null until created
    std::shared_ptr<WindowProxy> m_proxy = std::make_shared<WindowProxy>();

    std::mutex m_events_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
    bool m_flush_scheduled = false;

    Runtime m_runtime; // last: its destructor waits for command tasks that use the members above
};

} // namespace hub::gtk
