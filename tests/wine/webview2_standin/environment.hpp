#pragma once
// The environment (ICoreWebView2Environment): makes controllers for the program's windows (or fails,
// or holds them, as the test arranged) and web resource responses.

#include "com.hpp"
#include "events.hpp"
#include "stubs.hpp"
#include "view_window.hpp"

#include <memory>
#include <string>

namespace standin {

// A controller being made: its window already exists in the parent.
struct PendingCreation {
    Ref<ICoreWebView2Environment> environment;
    HWND parent = nullptr;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    std::unique_ptr<ViewWindow> view;
    HRESULT planned = S_OK;
    bool done = false;
};

// Completes a creation (once): with the planned failure, or with a new controller.
void complete_creation(const std::shared_ptr<PendingCreation>& pending);

class Environment final : public Object<Stub_ICoreWebView2Environment> {
public:
    explicit Environment(std::wstring version) : m_version(std::move(version)) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) noexcept override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) noexcept override;
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler* h, EventRegistrationToken* t) noexcept override {
        return m_new_version.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken t) noexcept override {
        return m_new_version.remove(t);
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    std::wstring m_version;
    Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> m_new_version;
};

} // namespace standin
