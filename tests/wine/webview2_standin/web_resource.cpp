#include "web_resource.hpp"

#include <algorithm>
#include <array>
#include <cwctype>
#include <shlwapi.h>

namespace standin {
namespace {

bool same_name(const std::wstring& a, const wchar_t* b) {
    return b && _wcsicmp(a.c_str(), b) == 0;
}

HeaderList named(const HeaderList& headers, const wchar_t* name) {
    HeaderList out;
    for (const auto& header : headers) {
        if (same_name(header.first, name)) {
            out.push_back(header);
        }
    }
    return out;
}

HRESULT first_named(const HeaderList& headers, const wchar_t* name, LPWSTR* value) {
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    for (const auto& header : headers) {
        if (same_name(header.first, name)) {
            return co_string(header.second, value);
        }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT contains(const HeaderList& headers, const wchar_t* name, BOOL* out) {
    if (!out) {
        return E_POINTER;
    }
    *out =
        std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
    return S_OK;
}

HRESULT iterate(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (!iterator) {
        return E_POINTER;
    }
    return guarded([&] {
        *iterator = make<HeaderIterator>(std::move(headers)).detach();
        return S_OK;
    });
}

Ref<IStream> stream_of(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    return Ref<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
}

std::wstring trimmed(const std::wstring& text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

HeaderList parse_header_lines(const std::wstring& text) {
    HeaderList out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        const auto colon = line.find(L':');
        if (colon != std::wstring::npos && colon > 0) {
            out.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::string read_stream(IStream* stream) {
    std::string out;
    if (!stream) {
        return out;
    }
    std::array<char, 8192> chunk{};
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
        out.append(chunk.data(), got);
        if (FAILED(hr) || got == 0) {
            break;
        }
    }
    return out;
}

// -- the iterator -------------------------------------------------------------------------------------

HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) noexcept {
    if (!name || !value) {
        return E_POINTER;
    }
    *name = nullptr;
    *value = nullptr;
    if (m_at >= m_headers.size()) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    }
    const HRESULT hr = co_string(m_headers[m_at].first, name);
    if (FAILED(hr)) {
        return hr;
    }
    return co_string(m_headers[m_at].second, value);
}

HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has) noexcept {
    if (!has) {
        return E_POINTER;
    }
    *has = m_at < m_headers.size();
    return S_OK;
}

HRESULT HeaderIterator::MoveNext(BOOL* has_next) noexcept {
    if (!has_next) {
        return E_POINTER;
    }
    if (m_at < m_headers.size()) {
        ++m_at;
    }
    *has_next = m_at < m_headers.size();
    return S_OK;
}

// -- request headers ----------------------------------------------------------------------------------

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) noexcept {
    return guarded([&] { return first_named(m_headers, name, value); });
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept {
    return guarded([&] { return iterate(named(m_headers, name), iterator); });
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* out) noexcept {
    return contains(m_headers, name, out);
}
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) noexcept {
    if (!name || !value) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        std::erase_if(m_headers, [&](const auto& h) { return same_name(h.first, name); });
        m_headers.emplace_back(name, value);
        return S_OK;
    });
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) noexcept {
    std::erase_if(m_headers, [&](const auto& h) { return same_name(h.first, name); });
    return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept {
    return guarded([&] { return iterate(m_headers, iterator); });
}

// -- response headers ---------------------------------------------------------------------------------

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) noexcept {
    if (!name || !value) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        m_headers.emplace_back(name, value);
        return S_OK;
    });
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* out) noexcept {
    return contains(m_headers, name, out);
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) noexcept {
    return guarded([&] { return first_named(m_headers, name, value); });
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept {
    return guarded([&] { return iterate(named(m_headers, name), iterator); });
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept {
    return guarded([&] { return iterate(m_headers, iterator); });
}

// -- request ------------------------------------------------------------------------------------------

Request::Request(std::wstring uri, std::wstring method, HeaderList headers, const std::string& body)
    : m_uri(std::move(uri)), m_method(std::move(method)), m_content(stream_of(body)),
      m_headers(make<RequestHeaders>(std::move(headers))) {}

HRESULT Request::put_Uri(LPCWSTR uri) noexcept {
    if (!uri) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        m_uri = uri;
        return S_OK;
    });
}
HRESULT Request::put_Method(LPCWSTR method) noexcept {
    if (!method) {
        return E_INVALIDARG;
    }
    return guarded([&] {
        m_method = method;
        return S_OK;
    });
}
HRESULT Request::get_Content(IStream** content) noexcept {
    if (!content) {
        return E_POINTER;
    }
    *content = m_content.detach_copy();
    return S_OK;
}
HRESULT Request::put_Content(IStream* content) noexcept {
    m_content = Ref<IStream>(content);
    return S_OK;
}
HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) noexcept {
    if (!headers) {
        return E_POINTER;
    }
    *headers = m_headers.detach_copy();
    return S_OK;
}

// -- response -----------------------------------------------------------------------------------------

HRESULT Response::get_Content(IStream** content) noexcept {
    if (!content) {
        return E_POINTER;
    }
    *content = m_content.detach_copy();
    return S_OK;
}
HRESULT Response::put_Content(IStream* content) noexcept {
    m_content = Ref<IStream>(content);
    return S_OK;
}
HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) noexcept {
    if (!headers) {
        return E_POINTER;
    }
    *headers = m_headers.detach_copy();
    return S_OK;
}
HRESULT Response::get_StatusCode(int* status) noexcept {
    if (!status) {
        return E_POINTER;
    }
    *status = m_status;
    return S_OK;
}
HRESULT Response::put_StatusCode(int status) noexcept {
    m_status = status;
    return S_OK;
}
HRESULT Response::put_ReasonPhrase(LPCWSTR reason) noexcept {
    return guarded([&] {
        m_reason = reason ? std::wstring(reason) : std::wstring();
        return S_OK;
    });
}

// -- the event's args ---------------------------------------------------------------------------------

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) noexcept {
    if (!request) {
        return E_POINTER;
    }
    *request = m_request.detach_copy();
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) noexcept {
    if (!response) {
        return E_POINTER;
    }
    *response = m_response.detach_copy();
    return S_OK;
}
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) noexcept {
    m_response = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) noexcept {
    if (!context) {
        return E_POINTER;
    }
    *context = m_context;
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_RequestedSourceKind(
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) noexcept {
    if (!kind) {
        return E_POINTER;
    }
    *kind = m_source;
    return S_OK;
}

} // namespace standin
