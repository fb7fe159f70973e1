#include "image_fixtures.hpp"
#include "plugins/image/image_decode.hpp"

#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

namespace hub {
namespace {

// The pattern every fixture shows (tests/plugins/fixtures/make-images.sh).
void expect_pattern(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.rgba.size(), std::size_t{width} * height * 4);
    int wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* px = &image.rgba[(std::size_t{y} * width + x) * 4];
            bool transparent = x == 0;
            bool ok = px[3] == (transparent ? 0 : 255) &&
                      (transparent ||
                       (px[0] == 16 * x % 256 && px[1] == 16 * y % 256 && px[2] == 8 * (x + y) % 256));
            if (!ok && ++wrong <= 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(px[0]) << "," << int(px[1])
                              << "," << int(px[2]) << "," << int(px[3]);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

template <std::size_t N> std::span<const std::uint8_t> bytes_of(const std::uint8_t (&array)[N]) {
    return {array, N};
}

TEST(ImageDecode, DecodesPngAndIcoFixturesMadeByImageMagick) {
    struct Case {
        const char* name;
        std::span<const std::uint8_t> bytes;
        std::uint32_t width, height;
    } cases[] = {
        {"rgba8.png", bytes_of(k_rgba8_png), 5, 3},
        {"rgba16-interlaced.png", bytes_of(k_rgba16_interlaced_png), 5, 3},
        {"palette.png", bytes_of(k_palette_png), 5, 3},
        {"bmp-entry.ico", bytes_of(k_bmp_entry_ico), 16, 16},
        {"png-entry.ico", bytes_of(k_png_entry_ico), 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.bytes);
        ASSERT_TRUE(image) << image.error();
        expect_pattern(*image, c.width, c.height);
    }
}

// The PNG with the last chunk's CRC made right again after its data was changed.
std::vector<std::uint8_t> with_fixed_crc(std::vector<std::uint8_t> png, std::size_t chunk_at) {
    std::uint32_t length = (std::uint32_t{png[chunk_at]} << 24) | (png[chunk_at + 1] << 16) |
                           (png[chunk_at + 2] << 8) | png[chunk_at + 3];
    auto crc = static_cast<std::uint32_t>(crc32(0, &png[chunk_at + 4], length + 4));
    for (int i = 0; i < 4; ++i) {
        png[chunk_at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return png;
}

TEST(ImageDecode, RefusesTruncatedCorruptAndOversizedImages) {
    auto png = bytes_of(k_rgba8_png);
    auto ico = bytes_of(k_png_entry_ico);
    std::vector<std::uint8_t> flipped(png.begin(), png.end());
    flipped[45] ^= 0x55; // inside the image data: the chunk's CRC no longer matches
    std::vector<std::uint8_t> wide_header(png.begin(), png.end());
    wide_header[16] = 0x7f; // IHDR width 0x7f000005, CRC made right: refused before any allocation
    wide_header = with_fixed_crc(wide_header, 8);
    std::vector<std::uint8_t> ico_far(ico.begin(), ico.end());
    ico_far[6 + 12 + 3] = 0x40; // the entry's data offset beyond the file
    std::vector<std::uint8_t> huge(k_max_image_file_bytes + 1, 0);
    std::copy(png.begin(), png.end(), huge.begin());

    struct Case {
        const char* name;
        std::span<const std::uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"png cut in the header", png.first(20), "truncated PNG image"},
        {"png cut in the data", png.first(png.size() - 30), "truncated PNG image"},
        {"png without its end chunk", png.first(png.size() - 12), "truncated PNG image"},
        {"png with a flipped byte", flipped, "PNG image: a chunk's checksum does not match"},
        {"png claiming a huge width", wide_header,
         "image size 2130706437 x 3 is outside 1..8192 per side or above 16777216 pixels"},
        {"9000 wide", bytes_of(k_too_wide_png),
         "image size 9000 x 1 is outside 1..8192 per side or above 16777216 pixels"},
        {"4200 x 4200", bytes_of(k_too_many_pixels_png),
         "image size 4200 x 4200 is outside 1..8192 per side or above 16777216 pixels"},
        {"over 16 MiB", huge, "PNG image: larger than 16 MiB"},
        {"ico cut in its directory", ico.first(10), "truncated ICO image"},
        {"ico cut in its entry", ico.first(ico.size() - 100), "truncated ICO image"},
        {"ico pointing past its end", ico_far, "truncated ICO image"},
        {"text", std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("GIF89a...."), 10),
         "not a PNG or ICO image"},
        {"nothing", {}, "not a PNG or ICO image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.bytes);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), c.error);
    }
}

TEST(ImageDecode, RawRgbaMustMatchItsDimensions) {
    std::vector<std::uint8_t> two_by_one(8, 7);
    auto image = image_from_rgba(two_by_one, 2, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, two_by_one);
    EXPECT_EQ(image_from_rgba(two_by_one, 1, 1).error(), "expected 4 bytes of RGBA for 1 x 1, got 8");
    EXPECT_FALSE(image_from_rgba({}, 0, 0));
    EXPECT_FALSE(image_from_rgba(two_by_one, 8193, 1));
}

} // namespace
} // namespace hub
