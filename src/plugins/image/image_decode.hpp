#pragma once
// Decoding the images pages hand to the shell: PNG (every colour type and bit depth, interlaced or
// not) and ICO (PNG or BMP entries; the largest is taken), into straight RGBA.
//
// Input comes from pages, so everything is bounded before memory is taken: the encoded size
// (k_max_image_file_bytes), the dimensions (k_max_image_side, k_max_image_pixels), and zlib's output,
// which may never exceed what the header's dimensions need. Chunk CRCs are checked. The decoder is
// our own on zlib rather than a general image library: it reads only these two formats, is the same
// code on both platforms (zlib cross-builds everywhere), and every length it reads is checked here.

#include "common/result.hpp"
#include "plugins/image/image.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace hub {

// Asked, once the dimensions are known and before the buffers are taken, for all the memory a decode
// will use beyond its input: its working buffers and the image. An error stops the decode with it.
using ImageReserve = std::function<Result<void>(std::size_t bytes)>;

// PNG or ICO, told by the first bytes. Errors name the format and what is wrong ("truncated PNG
// image", "not a PNG or ICO image", ...).
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const ImageReserve& reserve = {});

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, const ImageReserve& reserve = {});
Result<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes, const ImageReserve& reserve = {});

// Checks that the dimensions are within the bounds: "image size W x H is outside 1..8192 per side or
// above 16777216 pixels".
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// An image from raw RGBA bytes: width * height * 4 of them, exactly.
Result<RgbaImage> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                                  std::uint64_t height);

} // namespace hub
