// The image decoder: whatever a page sends, it answers an image within the bounds, whose pixel buffer
// matches its dimensions, or one error text.

#include "fuzz_input.hpp"
#include "plugins/image/image_decode.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = decode_image({data, size});
    if (!image) {
        HUB_FUZZ_CHECK(!image.error().empty());
        return 0;
    }
    HUB_FUZZ_CHECK(check_image_size(image->width, image->height).has_value());
    HUB_FUZZ_CHECK(image->rgba.size() == std::size_t{image->width} * image->height * 4);
    return 0;
}
