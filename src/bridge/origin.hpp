#pragma once
// Origins (scheme, host, port) of absolute addresses, compared exactly: never by prefix or substring.

#include <optional>
#include <string>
#include <string_view>

namespace hub {

struct Origin {
    std::string scheme; // lower case
    std::string host;   // lower case; IPv6 literals keep their brackets
    int port = -1;      // the scheme's default port when none is written; -1 when the scheme has none

    bool operator==(const Origin&) const = default;
};

// Parses the origin of an absolute hierarchical address ("scheme://[userinfo@]host[:port][/...]").
// Nothing for relative addresses, opaque ones ("mailto:x") and malformed authorities.
std::optional<Origin> parse_origin(std::string_view address);

} // namespace hub
