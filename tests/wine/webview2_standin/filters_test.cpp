// The stand-in's filter rules against the cases Microsoft's reference gives for
// AddWebResourceRequestedFilter and the request source kinds: a wrong rule here would let a test
// reach (or miss) the program's WebResourceRequested handler where the runtime would not.

#include "WebView2.h"
#include "filters.hpp"

#include <gtest/gtest.h>

namespace standin {
namespace {

TEST(StandInFilters, GlobCasesFromTheReference) {
    struct Case {
        const wchar_t* filter;
        const wchar_t* uri;
        bool matches;
    };
    const Case cases[] = {
        {L"*", L"https://contoso.com/a/b/c", true},
        {L"*://contoso.com/*", L"https://contoso.com/a/b/c", true},
        {L"*://contoso.com/*", L"https://example.com/?https://contoso.com/", true},
        {L"example", L"https://contoso.com/example", false},
        {L"*example", L"https://contoso.com/example", true},
        {L"*example", L"https://contoso.com/path/?example", true},
        {L"*example", L"https://contoso.com/path/?query#example", false},
        {L"*example", L"https://example", false},
        {L"*example/", L"https://example", true},
        {L"http://loader.localhost/*", L"http://loader.localhost/index", true},
        {L"http://loader.localhost/*", L"http://LOADER.localhost/index", true},
        {L"http://loader.localhost/*", L"http://loader.localhost:8080/index", false},
        {L"http://loader.localhost/?ndex", L"http://loader.localhost/index", true},
        {L"http://loader.localhost/\\?ndex", L"http://loader.localhost/index", false},
        {L"http://loader.localhost/\\*", L"http://loader.localhost/*", true},
        {L"", L"http://loader.localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter, c.filter + wcslen(c.filter)) + " on " +
                     std::string(c.uri, c.uri + wcslen(c.uri)));
        const Filter filter{c.filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL, false};
        EXPECT_EQ(filter_matches(filter, c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, RequestSource{}),
                  c.matches);
    }
}

TEST(StandInFilters, ContextAndSourceKinds) {
    const std::wstring uri = L"http://loader.localhost/icon/orrin";
    const RequestSource top{COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false, true};
    const RequestSource same_origin_frame{COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true,
                                          true};
    const RequestSource other_origin_frame{COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true,
                                           false};
    const RequestSource service_worker{COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER, false,
                                       true};

    const Filter images_only{L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE,
                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL, false};
    EXPECT_TRUE(filter_matches(images_only, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, top));
    EXPECT_FALSE(filter_matches(images_only, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, top));

    // The older method: the top document and its same-origin frames only.
    const Filter older{L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true};
    EXPECT_TRUE(filter_matches(older, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, top));
    EXPECT_TRUE(filter_matches(older, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, same_origin_frame));
    EXPECT_FALSE(filter_matches(older, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, other_origin_frame));
    EXPECT_FALSE(filter_matches(older, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, service_worker));

    // With source kinds: every frame of the document, and workers only when asked for.
    const Filter documents{L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false};
    EXPECT_TRUE(filter_matches(documents, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, other_origin_frame));
    EXPECT_FALSE(filter_matches(documents, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, service_worker));
}

TEST(StandInFilters, RemovingTakesOneOfEqualFilters) {
    const Filter filter{L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true};
    std::vector<Filter> filters{filter, filter};
    EXPECT_TRUE(remove_filter(filters, filter));
    EXPECT_EQ(filters.size(), 1U);
    Filter other = filter;
    other.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    EXPECT_FALSE(remove_filter(filters, other));
    EXPECT_TRUE(remove_filter(filters, filter));
    EXPECT_FALSE(remove_filter(filters, filter));
}

} // namespace
} // namespace standin
