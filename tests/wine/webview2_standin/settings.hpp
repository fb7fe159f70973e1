#pragma once
// The webview's settings: every value the program sets is kept (and reported) so the test can read
// what the program chose; the defaults are the documented ones.

#include "channel.hpp"
#include "com.hpp"
#include "stubs.hpp"

#include <map>
#include <string>

namespace standin {

class Settings final : public Object<Stub_ICoreWebView2Settings9> {
public:
    Settings();
    bool flag(const std::string& name) const { return m_flags.at(name); }
    Json snapshot() const;

    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) noexcept override {
        return get("IsScriptEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) noexcept override {
        return put("IsScriptEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) noexcept override {
        return get("IsWebMessageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) noexcept override {
        return put("IsWebMessageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) noexcept override {
        return get("AreDefaultScriptDialogsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) noexcept override {
        return put("AreDefaultScriptDialogsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) noexcept override {
        return get("IsStatusBarEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) noexcept override {
        return put("IsStatusBarEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) noexcept override {
        return get("AreDevToolsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) noexcept override {
        return put("AreDevToolsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) noexcept override {
        return get("AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) noexcept override {
        return put("AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) noexcept override {
        return get("AreHostObjectsAllowed", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) noexcept override {
        return put("AreHostObjectsAllowed", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) noexcept override {
        return get("IsZoomControlEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) noexcept override {
        return put("IsZoomControlEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) noexcept override {
        return get("IsBuiltInErrorPageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) noexcept override {
        return put("IsBuiltInErrorPageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) noexcept override;
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) noexcept override;
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) noexcept override {
        return get("AreBrowserAcceleratorKeysEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) noexcept override {
        return put("AreBrowserAcceleratorKeysEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* v) noexcept override {
        return get("IsPasswordAutosaveEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) noexcept override {
        return put("IsPasswordAutosaveEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* v) noexcept override {
        return get("IsGeneralAutofillEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) noexcept override {
        return put("IsGeneralAutofillEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* v) noexcept override {
        return get("IsPinchZoomEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) noexcept override {
        return put("IsPinchZoomEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* v) noexcept override {
        return get("IsSwipeNavigationEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) noexcept override {
        return put("IsSwipeNavigationEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* v) noexcept override {
        return get("IsReputationCheckingRequired", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL v) noexcept override {
        return put("IsReputationCheckingRequired", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* v) noexcept override {
        return get("IsNonClientRegionSupportEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) noexcept override {
        return put("IsNonClientRegionSupportEnabled", v);
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    HRESULT get(const char* name, BOOL* value) const noexcept;
    HRESULT put(const char* name, BOOL value) noexcept;

    std::map<std::string, bool> m_flags;
    std::wstring m_user_agent;
};

} // namespace standin
