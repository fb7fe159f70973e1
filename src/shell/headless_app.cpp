#include "shell/headless_app.hpp"

#include "platform/files.hpp"
#include "shell/router.hpp"

#include <cstdio>
#include <cstdlib>

namespace hub {

HeadlessApp::HeadlessApp(config::AppConfig config, EventSink events)
    : m_config(std::move(config)), m_events(std::move(events)) {}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_emit_mutex);
    if (m_events) {
        m_events(event, payload);
    }
}

std::string HeadlessApp::private_scheme_base(std::string_view scheme) const { return hub::private_scheme_base(scheme); }

std::optional<std::filesystem::path> HeadlessApp::app_data_dir() const {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        return std::nullopt;
    }
    return *roaming / platform::path_from_utf8(m_config.identifier);
}

void HeadlessApp::exit_process(int status) {
    if (m_exit_hook) {
        m_exit_hook(status);
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace hub
