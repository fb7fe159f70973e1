#include "shell/headless_app.hpp"

#include "shell/router.hpp"

namespace hub {

HeadlessApp::HeadlessApp(config::AppConfig config, EventSink events)
    : AppCore(std::move(config)), m_events(std::move(events)) {}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_emit_mutex);
    if (m_events) {
        m_events(event, payload);
    }
}

std::string HeadlessApp::private_scheme_base(std::string_view scheme) const {
    return hub::private_scheme_base(scheme);
}

void HeadlessApp::exit_process(int status) {
    if (m_exit_hook) {
        m_exit_hook(status);
    }
    AppCore::exit_process(status);
}

} // namespace hub
