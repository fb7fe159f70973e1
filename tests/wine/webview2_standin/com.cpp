#include "com.hpp"

#include "channel.hpp"
#include "events.hpp"

#include <cstring>

namespace standin {

HRESULT co_string(const std::wstring& text, LPWSTR* out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

HRESULT not_implemented(const char* method) noexcept {
    try {
        if (Channel* channel = Channel::get()) {
            channel->report("not_implemented", {{"method", method}});
        }
    } catch (...) {
        // Reporting is best effort; the answer stands either way.
        OutputDebugStringA("WebView2 stand-in: a call to an unimplemented method could not be reported\n");
    }
    return E_NOTIMPL;
}

std::int64_t next_event_token() noexcept {
    static std::atomic<std::int64_t> counter{0};
    return ++counter;
}

} // namespace standin
