#pragma once
// A decoded image as the window shell's image group makes it and the menu and tray groups use it:
// straight (not premultiplied) 8-bit RGBA, rows from top to bottom, no padding.

#include "plugins/resources.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

// No image is wider or taller than this, and none holds more pixels: 64 MiB of RGBA at most.
inline constexpr std::uint32_t k_max_image_side = 8192;
inline constexpr std::uint64_t k_max_image_pixels = std::uint64_t{4096} * 4096;
// No encoded image (a page's bytes, a file) is longer than this.
inline constexpr std::size_t k_max_image_file_bytes = std::size_t{16} << 20;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

// An image in the resource table. Immutable once made, so other threads may read it. Its pixels are
// charged to the page's memory account for as long as it lives: holders of its pixels (a menu item's
// or a tray icon's icon) share the resource, so the charge stays while any of them does.
class ImageResource final : public Resource {
public:
    static constexpr std::string_view k_kind = "image";
    explicit ImageResource(RgbaImage image, MemoryCharge charge = {})
        : m_image(std::move(image)), m_charge(std::move(charge)) {}
    std::string_view kind() const override { return k_kind; }
    const RgbaImage& image() const { return m_image; }

private:
    RgbaImage m_image;
    MemoryCharge m_charge;
};

} // namespace hub
