#include "log/redact.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace hub {
namespace {

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '.' || c == '-';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// Where an address written in running text ends: at white space, a quote, an angle bracket or the
// closing parenthesis the HTTP client's texts wrap an address in.
bool ends_address(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`' || c == '<' ||
           c == '>' || c == ')';
}

// Where an unquoted value ends.
bool ends_value(char c) {
    return ends_address(c) || c == '&' || c == ';' || c == ',' || c == '}' || c == ']';
}

void replace_known(std::string& text, std::span<const std::string> known) {
    // Longest first, so a value that contains another is hidden whole.
    std::vector<std::string_view> values;
    for (const auto& value : known) {
        if (!value.empty()) {
            values.emplace_back(value);
        }
    }
    std::sort(values.begin(), values.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (auto value : values) {
        replace_all(text, value, k_redacted);
    }
}

std::string redact_addresses(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find("://", at)) != std::string_view::npos) {
        std::size_t scheme = at;
        while (scheme > 0 && is_scheme_char(text[scheme - 1])) {
            --scheme;
        }
        if (scheme == at) {
            at += 3;
            continue;
        }
        std::size_t end = at + 3;
        while (end < text.size() && !ends_address(text[end])) {
            ++end;
        }
        const std::string_view rest = text.substr(at + 3, end - at - 3);
        const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
        const std::string_view authority = rest.substr(0, authority_end);
        std::string_view path = rest.substr(authority_end);
        out.append(text.substr(copied, at + 3 - copied));
        if (auto userinfo = authority.rfind('@'); userinfo != std::string_view::npos) {
            out.append(k_redacted).append(authority.substr(userinfo));
        } else {
            out.append(authority);
        }
        const std::size_t query = path.find_first_of("?#");
        out.append(path.substr(0, query));
        if (query != std::string_view::npos && query + 1 < path.size()) {
            out.push_back(path[query]);
            out.append(k_redacted);
        } else if (query != std::string_view::npos) {
            out.push_back(path[query]);
        }
        copied = end;
        at = end;
    }
    out.append(text.substr(copied));
    return out;
}

// "authorization" rather than "auth": a refusal's "401 Unauthorized: " must not hide what follows.
constexpr std::array<std::string_view, 10> k_sensitive = {"token",         "secret", "password",   "passwd",
                                                          "authorization", "cookie", "credential", "jwt",
                                                          "apikey",        "api_key"};

bool is_sensitive_key(std::string_view key) {
    const std::string lower = ascii_lowercase(key);
    if (lower.find("api-key") != std::string::npos) {
        return true;
    }
    return std::any_of(k_sensitive.begin(), k_sensitive.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// A header whose value runs to the end of its line (a cookie list, a scheme and its credential).
bool is_whole_line_header(std::string_view key) {
    const std::string lower = ascii_lowercase(key);
    return lower.find("authorization") != std::string::npos || lower.find("cookie") != std::string::npos;
}

std::string redact_keyed_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_key_char(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t key_end = i;
        while (key_end < text.size() && is_key_char(text[key_end])) {
            ++key_end;
        }
        const std::string_view key = text.substr(i, key_end - i);
        out.append(key);
        i = key_end;
        if (!is_sensitive_key(key)) {
            continue;
        }
        // The key's closing quote (JSON), blanks, then the separator.
        std::size_t j = i;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            ++j;
        }
        while (j < text.size() && is_blank(text[j])) {
            ++j;
        }
        if (j >= text.size() || (text[j] != ':' && text[j] != '=')) {
            continue;
        }
        const char separator = text[j++];
        while (j < text.size() && is_blank(text[j])) {
            ++j;
        }
        out.append(text.substr(i, j - i));
        std::size_t value_end = j;
        if (text.substr(j).starts_with(k_redacted)) {
            i = j; // hidden already
            continue;
        }
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j];
            value_end = j + 1;
            while (value_end < text.size() && text[value_end] != quote && !is_line_end(text[value_end])) {
                value_end += text[value_end] == '\\' ? 2 : 1;
            }
            value_end = std::min(value_end, text.size());
            out.push_back(quote);
            out.append(k_redacted);
            if (value_end < text.size() && text[value_end] == quote) {
                out.push_back(quote);
                ++value_end;
            }
        } else {
            const bool whole_line = separator == ':' && is_whole_line_header(key);
            while (value_end < text.size() && !is_line_end(text[value_end]) &&
                   (whole_line || !ends_value(text[value_end]))) {
                ++value_end;
            }
            if (value_end > j) {
                out.append(k_redacted);
            }
        }
        i = value_end;
    }
    return out;
}

std::string redact_bearer(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    const std::string lower = ascii_lowercase(text);
    std::size_t at = 0;
    while ((at = lower.find("bearer", at)) != std::string::npos) {
        std::size_t j = at + 6;
        const bool word = (at == 0 || !is_key_char(text[at - 1])) && j < text.size() && is_blank(text[j]);
        if (!word) {
            at = j;
            continue;
        }
        while (j < text.size() && is_blank(text[j])) {
            ++j;
        }
        if (text.substr(j).starts_with(k_redacted)) {
            at = j + k_redacted.size(); // hidden already
            continue;
        }
        std::size_t end = j;
        while (end < text.size() && !ends_value(text[end])) {
            ++end;
        }
        if (end > j) {
            out.append(text.substr(copied, j - copied)).append(k_redacted);
            copied = end;
        }
        at = end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

std::string redact(std::string_view text, std::span<const std::string> known) {
    std::string out(text);
    replace_known(out, known);
    out = redact_addresses(out);
    out = redact_keyed_values(out);
    return redact_bearer(out);
}

} // namespace hub
