// Origins and the permission decision: a page counts as local only at exactly one of the policy's
// origins, and a refused call always carries the ACL text.

#include "bridge/access.hpp"
#include "fuzz_input.hpp"

using namespace hub;

namespace {

const AccessPolicy& policy() {
    static const AccessPolicy value = AccessPolicy::from_addresses(
        "http://localhost:5174/hub", "app://localhost", {"loader://localhost/", "http://loader.localhost/"});
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The page's address, then the command it calls.
    auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 2);
    const std::string_view address = parts[0];
    const std::string_view command = parts[1];

    auto origin = parse_origin(address);
    if (origin) {
        HUB_FUZZ_CHECK(origin->port >= -1 && origin->port <= 65535);
        for (char c : origin->scheme + origin->host) {
            HUB_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        }
    }
    const bool local = is_local_page(policy(), address);
    if (local) {
        const auto& p = policy();
        bool known = origin && ((p.frontend && *origin == *p.frontend) ||
                                (p.packaged_assets && *origin == *p.packaged_assets));
        for (const auto& scheme : p.private_schemes) {
            known = known || (origin && *origin == scheme);
        }
        HUB_FUZZ_CHECK(known);
    }
    auto decided = check_call(policy(), "main", address, command);
    if (!decided) {
        HUB_FUZZ_CHECK(decided.error() == "Command " + std::string(command) + " not allowed by ACL");
    } else {
        HUB_FUZZ_CHECK(local); // nothing is granted to a remote page
    }
    return 0;
}
