#pragma once
// Requests the page makes and the answers the program gives through WebResourceRequested: header
// collections with their iterator, the request, the response CreateWebResourceResponse makes, and the
// event's args with their deferral.

#include "com.hpp"
#include "deferral.hpp"
#include "stubs.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// Parses "Name: value" lines (CR LF or LF) as CreateWebResourceResponse takes them.
HeaderList parse_header_lines(const std::wstring& text);

// Reads what is left of a stream; empty for a null one.
std::string read_stream(IStream* stream);

class HeaderIterator final : public Object<Stub_ICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit HeaderIterator(HeaderList headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) noexcept override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    HeaderList m_headers;
    std::size_t m_at = 0;
};

class RequestHeaders final : public Object<Stub_ICoreWebView2HttpRequestHeaders> {
public:
    explicit RequestHeaders(HeaderList headers) : m_headers(std::move(headers)) {}
    const HeaderList& list() const { return m_headers; }
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE
    GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) noexcept override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) noexcept override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) noexcept override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    HeaderList m_headers;
};

class ResponseHeaders final : public Object<Stub_ICoreWebView2HttpResponseHeaders> {
public:
    explicit ResponseHeaders(HeaderList headers) : m_headers(std::move(headers)) {}
    const HeaderList& list() const { return m_headers; }
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) noexcept override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) noexcept override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE
    GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    HeaderList m_headers;
};

class Request final : public Object<Stub_ICoreWebView2WebResourceRequest> {
public:
    Request(std::wstring uri, std::wstring method, HeaderList headers, const std::string& body);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) noexcept override {
        return co_string(m_method, method);
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    std::wstring m_uri;
    std::wstring m_method;
    Ref<IStream> m_content;
    Ref<RequestHeaders> m_headers;
};

class Response final : public Object<Stub_ICoreWebView2WebResourceResponse> {
public:
    Response(Ref<IStream> content, int status, std::wstring reason, HeaderList headers)
        : m_content(std::move(content)), m_status(status), m_reason(std::move(reason)),
          m_headers(make<ResponseHeaders>(std::move(headers))) {}
    int status() const { return m_status; }
    const std::wstring& reason() const { return m_reason; }
    const HeaderList& headers() const { return m_headers->list(); }
    IStream* content() const { return m_content.get(); }

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) noexcept override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) noexcept override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) noexcept override {
        return co_string(m_reason, reason);
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    Ref<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    Ref<ResponseHeaders> m_headers;
};

// What a page's request came from: a request source kind and the resource context.
class ResourceRequestedArgs final : public Object<Stub_ICoreWebView2WebResourceRequestedEventArgs2> {
public:
    ResourceRequestedArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source,
                          std::shared_ptr<Settlement> settlement)
        : m_request(std::move(request)), m_context(context), m_source(source),
          m_settlement(std::move(settlement)) {}
    // The program's answer, if it gave one (a response, not necessarily one of ours).
    ICoreWebView2WebResourceResponse* response() const { return m_response.get(); }

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) noexcept override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
        return take_deferral(m_settlement, deferral);
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) noexcept override;
    HRESULT STDMETHODCALLTYPE
    get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) noexcept override;

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    Ref<Request> m_request;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS m_source;
    std::shared_ptr<Settlement> m_settlement;
    Ref<ICoreWebView2WebResourceResponse> m_response;
};

} // namespace standin
