#include "downloads.hpp"

namespace standin {
namespace {

class FrameInfoIterator final : public Object<Stub_ICoreWebView2FrameInfoCollectionIterator> {
public:
    explicit FrameInfoIterator(std::vector<Ref<ICoreWebView2FrameInfo>> frames)
        : m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* has) noexcept override {
        if (!has) {
            return E_POINTER;
        }
        *has = m_at < m_frames.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** frame) noexcept override {
        if (!frame) {
            return E_POINTER;
        }
        if (m_at >= m_frames.size()) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
        }
        *frame = m_frames[m_at].detach_copy();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) noexcept override {
        if (!has_next) {
            return E_POINTER;
        }
        if (m_at < m_frames.size()) {
            ++m_at;
        }
        *has_next = m_at < m_frames.size();
        return S_OK;
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    std::vector<Ref<ICoreWebView2FrameInfo>> m_frames;
    std::size_t m_at = 0;
};

} // namespace

void DownloadOperation::set_state(COREWEBVIEW2_DOWNLOAD_STATE state) {
    if (m_state == state) {
        return;
    }
    m_state = state;
    const Ref<DownloadOperation> keep(this);
    m_state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                          static_cast<IUnknown*>(nullptr));
}

void DownloadOperation::finish(bool written) {
    if (m_state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        return;
    }
    if (written) {
        m_received = m_size;
        m_bytes_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                              static_cast<IUnknown*>(nullptr));
        set_state(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    } else {
        m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
        set_state(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    }
}

HRESULT DownloadOperation::Cancel() noexcept {
    if (m_state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        return S_OK;
    }
    return guarded([&] {
        m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
        set_state(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
        return S_OK;
    });
}

HRESULT FrameInfoCollection::GetIterator(ICoreWebView2FrameInfoCollectionIterator** iterator) noexcept {
    if (!iterator) {
        return E_POINTER;
    }
    return guarded([&] {
        *iterator = make<FrameInfoIterator>(m_frames).detach();
        return S_OK;
    });
}

} // namespace standin
