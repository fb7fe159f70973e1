#include "filters.hpp"

#include "WebView2.h"

#include <algorithm>
#include <cwctype>
#include <windows.h>

namespace standin {

bool glob_matches(const std::wstring& pattern, const std::wstring& text) {
    // Tokens of the pattern: a literal character, or a wildcard.
    struct Token {
        wchar_t c;
        bool wildcard;
    };
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'\\' && i + 1 < pattern.size() &&
            (pattern[i + 1] == L'*' || pattern[i + 1] == L'?')) {
            tokens.push_back({pattern[++i], false});
        } else {
            tokens.push_back({pattern[i], pattern[i] == L'*' || pattern[i] == L'?'});
        }
    }
    // Greedy matching with one back-tracking point for the last star.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::wstring::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < tokens.size() && tokens[p].wildcard && tokens[p].c == L'*') {
            star = p++;
            star_text = t;
        } else if (p < tokens.size() && ((tokens[p].wildcard && tokens[p].c == L'?') ||
                                         (!tokens[p].wildcard && tokens[p].c == text[t]))) {
            ++p;
            ++t;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].wildcard && tokens[p].c == L'*') {
        ++p;
    }
    return p == tokens.size();
}

std::wstring normalise_for_filter(const std::wstring& uri) {
    std::wstring out = uri.substr(0, uri.find(L'#'));
    const auto scheme_end = out.find(L"://");
    if (scheme_end == std::wstring::npos) {
        return out;
    }
    const auto host_start = scheme_end + 3;
    auto host_end = out.find_first_of(L"/?", host_start);
    if (host_end == std::wstring::npos) {
        host_end = out.size();
    }
    std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(host_end), out.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    if (host_end == out.size() || out[host_end] == L'?') {
        out.insert(host_end, L"/");
    }
    return out;
}

std::wstring origin_of(const std::wstring& uri) {
    const std::wstring normal = normalise_for_filter(uri);
    const auto scheme_end = normal.find(L"://");
    if (scheme_end == std::wstring::npos) {
        return {};
    }
    const auto host_end = normal.find_first_of(L"/?", scheme_end + 3);
    return normal.substr(0, host_end);
}

bool filter_matches(const Filter& filter, const std::wstring& uri, int context, const RequestSource& source) {
    if (filter.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && filter.context != context) {
        return false;
    }
    if ((filter.source_kinds & source.kind) == 0) {
        return false;
    }
    // The older method's filters fire for the main frame and its same-origin iframes only.
    if (filter.top_and_same_origin_only &&
        (source.kind != COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT ||
         (source.from_frame && !source.same_origin))) {
        return false;
    }
    return glob_matches(filter.uri, normalise_for_filter(uri));
}

bool remove_filter(std::vector<Filter>& filters, const Filter& filter) {
    const auto found = std::find_if(filters.begin(), filters.end(), [&](const Filter& f) {
        return f.uri == filter.uri && f.context == filter.context && f.source_kinds == filter.source_kinds &&
               f.top_and_same_origin_only == filter.top_and_same_origin_only;
    });
    if (found == filters.end()) {
        return false;
    }
    filters.erase(found);
    return true;
}

} // namespace standin
