// Semantic versions: what parses writes itself back as the same version, and precedence is a total
// order (antisymmetric, and consistent with equality of the written form).

#include "common/semver.hpp"
#include "fuzz_input.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 2);
    auto a = parse_semver(parts[0]);
    auto b = parse_semver(parts[1]);
    if (a) {
        HUB_FUZZ_CHECK(a->to_string() == parts[0]);
        auto again = parse_semver(a->to_string());
        HUB_FUZZ_CHECK(again.has_value() && compare(*again, *a) == 0);
    }
    if (a && b) {
        auto ab = compare(*a, *b);
        auto ba = compare(*b, *a);
        HUB_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
        HUB_FUZZ_CHECK((ab == 0) == (a->to_string() == b->to_string()));
    }
    return 0;
}
