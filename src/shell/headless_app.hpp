#pragma once
// An application without windows, for hubctl and the tests: events go to a callback, there is no
// main window, and folders come from the platform.

#include "common/task_pool.hpp"
#include "shell/app_core.hpp"

#include <functional>
#include <mutex>

namespace hub {

class HeadlessApp final : public AppCore {
public:
    using EventSink = std::function<void(std::string_view event, const Json& payload)>;
    using ExitHook = std::function<void(int status)>;

    explicit HeadlessApp(config::AppConfig config, EventSink events = {}, std::shared_ptr<Log> log = nullptr);

    Runtime& runtime() override { return m_runtime; }
    void emit(std::string_view event, const Json& payload) override;
    std::optional<Result<void>> navigate_main_window(std::string_view) override { return std::nullopt; }
    // Runs the exit hook (tests observe the status there), then ends the process.
    [[noreturn]] void exit_process(int status) override;

    void set_exit_hook(ExitHook hook) { m_exit_hook = std::move(hook); }

private:
    EventSink m_events;
    ExitHook m_exit_hook;
    std::mutex m_emit_mutex; // events reach the sink one at a time, in order of emission
    Runtime m_runtime;       // last: its destructor waits for running tasks that use the members above
};

} // namespace hub
