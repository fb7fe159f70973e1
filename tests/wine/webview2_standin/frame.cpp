#include "frame.hpp"

#include "channel.hpp"
#include "text.hpp"

namespace standin {

void Frame::destroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    const Ref<Frame> keep(this);
    m_destroyed_handlers.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<IUnknown*>(nullptr));
    m_name_changed.clear();
    m_destroyed_handlers.clear();
    m_messages.clear();
}

std::size_t Frame::deliver_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    const std::size_t reached = m_messages.size();
    m_messages.raise(static_cast<ICoreWebView2Frame*>(this), args);
    return reached;
}

HRESULT Frame::post(const char* kind, LPCWSTR message) {
    if (m_destroyed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (!message) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        const std::string text = utf8(message);
        Json fields = {{"kind", kind}, {"frame", m_id}};
        if (std::string(kind) == "json") {
            Json parsed = Json::parse(text, nullptr, false);
            if (parsed.is_discarded()) {
                return E_INVALIDARG;
            }
            fields["message"] = parsed;
        } else {
            fields["message"] = text;
        }
        if (Channel* channel = Channel::get()) {
            channel->report("frame_message_posted", fields);
        }
        return S_OK;
    });
}

HRESULT Frame::PostWebMessageAsJson(LPCWSTR json) noexcept {
    return post("json", json);
}

HRESULT Frame::PostWebMessageAsString(LPCWSTR text) noexcept {
    return post("string", text);
}

} // namespace standin
