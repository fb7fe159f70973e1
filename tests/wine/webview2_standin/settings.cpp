#include "settings.hpp"

#include "text.hpp"

namespace standin {

// The documented defaults.
Settings::Settings()
    : m_flags{{"IsScriptEnabled", true},
              {"IsWebMessageEnabled", true},
              {"AreDefaultScriptDialogsEnabled", true},
              {"IsStatusBarEnabled", true},
              {"AreDevToolsEnabled", true},
              {"AreDefaultContextMenusEnabled", true},
              {"AreHostObjectsAllowed", true},
              {"IsZoomControlEnabled", true},
              {"IsBuiltInErrorPageEnabled", true},
              {"AreBrowserAcceleratorKeysEnabled", true},
              {"IsPasswordAutosaveEnabled", false},
              {"IsGeneralAutofillEnabled", true},
              {"IsPinchZoomEnabled", true},
              {"IsSwipeNavigationEnabled", true},
              {"IsReputationCheckingRequired", true},
              {"IsNonClientRegionSupportEnabled", false}},
      m_user_agent(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   L"Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0") {}

Json Settings::snapshot() const {
    Json out = Json::object();
    for (const auto& [name, value] : m_flags) {
        out[name] = value;
    }
    out["UserAgent"] = utf8(m_user_agent);
    return out;
}

HRESULT Settings::get(const char* name, BOOL* value) const noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = m_flags.at(name) ? TRUE : FALSE;
    return S_OK;
}

HRESULT Settings::put(const char* name, BOOL value) noexcept {
    return guarded([&] {
        m_flags.at(name) = value != FALSE;
        if (Channel* channel = Channel::get()) {
            channel->report("setting", {{"name", name}, {"value", value != FALSE}});
        }
        return S_OK;
    });
}

HRESULT Settings::get_UserAgent(LPWSTR* agent) noexcept {
    return co_string(m_user_agent, agent);
}

HRESULT Settings::put_UserAgent(LPCWSTR agent) noexcept {
    if (!agent) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        m_user_agent = agent;
        if (Channel* channel = Channel::get()) {
            channel->report("setting", {{"name", "UserAgent"}, {"value", utf8(m_user_agent)}});
        }
        return S_OK;
    });
}

} // namespace standin
