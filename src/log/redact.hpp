#pragma once
// The one rule that keeps secrets out of the log, applied to every entry before it is queued.

#include <span>
#include <string>
#include <string_view>

namespace hub {

// What stands where a secret was.
inline constexpr std::string_view k_redacted = "[redacted]";

// The text with every secret replaced by k_redacted, whatever text it came in:
// - each of the known values (the credentials of the calls in flight), wherever it appears;
// - in an address (scheme://...): the user information before "@", and the query and fragment;
// - the value after a sensitive key (one whose name contains token, secret, password, passwd,
//   authorization, cookie, credential, jwt or api key) and ":" or "=", as in a header line, JSON or a query:
//   a quoted value up to its closing quote, the rest of the line for an Authorization or Cookie header, else
//   up to the next blank or separator;
// - the credential after the word "Bearer".
// Over-hiding is the safe side: a harmless value after such a key goes too.
std::string redact(std::string_view text, std::span<const std::string> known = {});

} // namespace hub
