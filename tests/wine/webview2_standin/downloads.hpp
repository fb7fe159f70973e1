#pragma once
// Downloads a page starts (DownloadStarting on ICoreWebView2_4) and the browser's process failures
// (ProcessFailed): their args and the download operation.

#include "com.hpp"
#include "deferral.hpp"
#include "events.hpp"
#include "stubs.hpp"

#include <memory>
#include <string>
#include <vector>

namespace standin {

class DownloadOperation final : public Object<Stub_ICoreWebView2DownloadOperation> {
public:
    DownloadOperation(std::wstring uri, std::wstring mime_type, std::wstring path, INT64 size)
        : m_uri(std::move(uri)), m_mime_type(std::move(mime_type)), m_path(std::move(path)), m_size(size) {}
    const std::wstring& path() const { return m_path; }
    void set_path(std::wstring path) { m_path = std::move(path); }
    bool cancelled() const { return m_state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED; }
    // Moves to completed (or interrupted, when the file could not be written) and raises StateChanged.
    void finish(bool written);

    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) noexcept override {
        return m_state_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) noexcept override {
        return m_state_changed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                       EventRegistrationToken* token) noexcept override {
        return m_bytes_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) noexcept override {
        return m_bytes_changed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* type) noexcept override {
        return co_string(m_mime_type, type);
    }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) noexcept override {
        return co_string(L"", value);
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* size) noexcept override {
        return out(size, m_size);
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* size) noexcept override {
        return out(size, m_received);
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) noexcept override {
        return co_string(m_path, path);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) noexcept override {
        if (!state) {
            return E_POINTER;
        }
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) noexcept override {
        if (!reason) {
            return E_POINTER;
        }
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    static HRESULT out(INT64* to, INT64 value) {
        if (!to) {
            return E_POINTER;
        }
        *to = value;
        return S_OK;
    }
    void set_state(COREWEBVIEW2_DOWNLOAD_STATE state);

    std::wstring m_uri;
    std::wstring m_mime_type;
    std::wstring m_path;
    INT64 m_size;
    INT64 m_received = 0;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    Handlers<ICoreWebView2StateChangedEventHandler> m_state_changed;
    Handlers<ICoreWebView2BytesReceivedChangedEventHandler> m_bytes_changed;
};

class DownloadStartingArgs final : public Object<Stub_ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs(Ref<DownloadOperation> operation, std::shared_ptr<Settlement> settlement)
        : m_operation(std::move(operation)), m_settlement(std::move(settlement)) {}
    bool cancelled() const { return m_cancel; }
    bool handled() const { return m_handled; }

    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) noexcept override {
        if (!operation) {
            return E_POINTER;
        }
        *operation = Ref<ICoreWebView2DownloadOperation>(m_operation.get()).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) noexcept override { return out(cancel, m_cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) noexcept override {
        m_cancel = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) noexcept override { return out(handled, m_handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) noexcept override {
        m_handled = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) noexcept override {
        return co_string(m_operation->path(), path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) noexcept override {
        if (!path) {
            return E_INVALIDARG;
        }
        return guarded([&] {
            m_operation->set_path(path);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
        return take_deferral(m_settlement, deferral);
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    static HRESULT out(BOOL* to, bool value) {
        if (!to) {
            return E_POINTER;
        }
        *to = value ? TRUE : FALSE;
        return S_OK;
    }
    Ref<DownloadOperation> m_operation;
    std::shared_ptr<Settlement> m_settlement;
    bool m_cancel = false;
    bool m_handled = false;
};

class FrameInfoCollection final : public Object<Stub_ICoreWebView2FrameInfoCollection> {
public:
    explicit FrameInfoCollection(std::vector<Ref<ICoreWebView2FrameInfo>> frames)
        : m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2FrameInfoCollectionIterator** iterator) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    std::vector<Ref<ICoreWebView2FrameInfo>> m_frames;
};

class ProcessFailedArgs final : public Object<Stub_ICoreWebView2ProcessFailedEventArgs2> {
public:
    ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                      int exit_code, std::wstring description,
                      std::vector<Ref<ICoreWebView2FrameInfo>> frames)
        : m_kind(kind), m_reason(reason), m_exit_code(exit_code), m_description(std::move(description)),
          m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) noexcept override {
        if (!kind) {
            return E_POINTER;
        }
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) noexcept override {
        if (!reason) {
            return E_POINTER;
        }
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) noexcept override {
        if (!code) {
            return E_POINTER;
        }
        *code = m_exit_code;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) noexcept override {
        return co_string(m_description, description);
    }
    HRESULT STDMETHODCALLTYPE
    get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) noexcept override {
        if (!frames) {
            return E_POINTER;
        }
        return guarded([&] {
            *frames = make<FrameInfoCollection>(m_frames).detach();
            return S_OK;
        });
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
    int m_exit_code;
    std::wstring m_description;
    std::vector<Ref<ICoreWebView2FrameInfo>> m_frames;
};

} // namespace standin
