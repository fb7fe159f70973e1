#pragma once
// Which requests reach the program's WebResourceRequested handler, by the documented filter rules:
// a glob over the whole address (after normalising it and dropping its fragment) where `*` matches
// any run of characters and `?` exactly one, `\` escaping either; the resource context (ALL matches
// every one); and the request source kinds. A filter added with the older AddWebResourceRequestedFilter
// covers the top document and its same-origin frames only.

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

bool glob_matches(const std::wstring& pattern, const std::wstring& text);

// The address as filters see it: scheme and host in lower case, "/" for an empty path, no fragment.
std::wstring normalise_for_filter(const std::wstring& uri);

// "scheme://host[:port]" of an absolute address; empty when it has none.
std::wstring origin_of(const std::wstring& uri);

struct Filter {
    std::wstring uri;
    int context = 0;                       // COREWEBVIEW2_WEB_RESOURCE_CONTEXT
    std::uint32_t source_kinds = 0;        // COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS
    bool top_and_same_origin_only = false; // added with the older method
};

struct RequestSource {
    std::uint32_t kind = 1;  // one COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS bit
    bool from_frame = false; // a child frame of the document (not the top one)
    bool same_origin = true; // that frame has the top document's origin
};

bool filter_matches(const Filter& filter, const std::wstring& uri, int context, const RequestSource& source);

// Removes one filter equal to `filter`; false when none was added.
bool remove_filter(std::vector<Filter>& filters, const Filter& filter);

} // namespace standin
