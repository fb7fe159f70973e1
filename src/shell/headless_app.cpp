#include "shell/headless_app.hpp"

namespace hub {

HeadlessApp::HeadlessApp(config::AppConfig config, EventSink events, std::shared_ptr<Log> log)
    : AppCore(std::move(config), std::move(log)), m_events(std::move(events)) {}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_emit_mutex);
    if (m_events) {
        m_events(event, payload);
    }
}

void HeadlessApp::exit_process(int status) {
    if (m_exit_hook) {
        m_exit_hook(status);
    }
    AppCore::exit_process(status);
}

} // namespace hub
