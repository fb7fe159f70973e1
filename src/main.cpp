// corvane-hub: the program entry. It registers the shell facility, the update facility, the loader
// scheme, the start-up step and the command handler, builds the configuration on a thread with an
// 8 MiB stack, and runs the window shell until the main window closes.

#include "commands/offline.hpp"
#include "commands/selfupdate/updater.hpp"
#include "common/hub_state.hpp"
#include "config/app_config.hpp"
#include "loader/loader.hpp"
#include "platform/fatal_error.hpp"
#include "shell/startup_watchdog.hpp"
#include "shell/window_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <thread>

namespace {

constexpr hub::Rgba k_background{12, 33, 25, 255}; // #0C2119
// The configuration is built on a thread of its own so that the room it has does not depend on the
// platform's main-thread stack (8 MiB on Linux, 1 MiB for a Windows program): 8 MiB everywhere.
constexpr std::size_t k_config_stack_size = 8u << 20;
// The exit status when the configuration cannot be built: fixed and apart from the fatal stop's 1,
// so a script or a support person can tell a broken configuration from any other failure.
constexpr int k_exit_config_failed = 101;

// A program started from a menu has no console to write to: the message also goes to the user.
[[noreturn]] void fatal(const std::string& message) {
    hub::platform::report_fatal_error(message);
    std::exit(1);
}

// Runs f on a new thread with the given stack size and waits for it.
template <class F> bool run_on_thread_with_stack(std::size_t stack_size, F f) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        (*static_cast<F*>(data))();
        return nullptr;
    };
    int created = pthread_create(&thread, &attr, entry, &f);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

// One shot, on its own detached thread: see shell/startup_watchdog.hpp.
void watchdog(const std::shared_ptr<hub::WindowProxy>& window, const hub::HubState& state,
              const std::string& hub_page) {
    std::this_thread::sleep_for(hub::k_startup_watchdog_delay);
    auto address = window->address();
    if (hub::watchdog_goes_to_hub_page(address ? std::optional<std::string_view>(*address) : std::nullopt,
                                       state.launcher_page_served())) {
        (void)window->navigate(hub_page);
    }
}

void startup_step(hub::WindowShell& shell) {
    if (!shell.has_main_window()) {
        return;
    }
    if (shell.set_window_background(k_background)) {
        (void)shell.set_webview_background(k_background);
    }
    std::string hub_page = hub::config::hub_page_address(shell.config());
    shell.state().set_hub_page_address(hub_page);
    (void)shell.navigate_main_window(hub::launcher_page_address(shell));
    std::thread(watchdog, shell.main_window_proxy(), std::ref(shell.state()), hub_page).detach();
}

} // namespace

int main() {
    hub::ShellBuilder builder;
    builder.shell_facility()
        .update_facility()
        .scheme(std::string(hub::config::k_loader_scheme),
                [](hub::AppHandle& app, const hub::SchemeRequest& request) {
                    auto response = hub::handle_loader_request(app, request);
                    return hub::SchemeResponse{response.status, std::move(response.headers),
                                               std::move(response.body)};
                })
        .setup(startup_step)
        .command_handler();

    std::optional<hub::Result<hub::config::AppConfig>> config;
    if (!run_on_thread_with_stack(k_config_stack_size,
                                  [&config] { config = hub::config::build_app_config(); })) {
        fatal("unable to create thread with 8MiB stack");
    }
    if (!config || !*config) {
        std::fprintf(stderr, "building the configuration context failed: %s\n",
                     config ? config->error().c_str() : "no result");
        return k_exit_config_failed;
    }
    // The folders of earlier updates, whose installers have finished with them. Done before the window
    // exists (so nothing waits on it), and before any page could start an update of its own.
    hub::remove_old_update_folders();
    if (auto ran = builder.run(std::move(**config)); !ran) {
        fatal("error while running Corvane: " + ran.error());
    }
    return 0;
}
