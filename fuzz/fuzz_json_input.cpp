// The reader of every JSON text a page sends: within its size and depth limits, what it reads
// writes back as JSON that reads the same.

#include "bridge/json_input.hpp"
#include "fuzz_input.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = parse_json_input(fuzz::as_text(data, size));
    if (!value) {
        HUB_FUZZ_CHECK(!value.error().empty());
        return 0;
    }
    const std::string written = value->dump(-1, ' ', false, Json::error_handler_t::replace);
    auto again = parse_json_input(written);
    HUB_FUZZ_CHECK(again.has_value());
    HUB_FUZZ_CHECK(again->dump(-1, ' ', false, Json::error_handler_t::replace) == written);
    return 0;
}
