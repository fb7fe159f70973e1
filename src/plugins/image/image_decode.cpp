#include "plugins/image/image_decode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <zlib.h>

namespace hub {
namespace {

constexpr std::array<std::uint8_t, 8> k_png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool starts_with_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= k_png_signature.size() &&
           std::equal(k_png_signature.begin(), k_png_signature.end(), bytes.begin());
}

Result<RgbaImage> png_error(std::string_view what) {
    return fail("PNG image: " + std::string(what));
}

// ---- PNG ----

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colour = 0;
    bool interlaced = false;

    int channels() const {
        switch (colour) {
        case 0:
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        default:
            return 4;
        }
    }
    std::size_t bits_per_pixel() const {
        return static_cast<std::size_t>(channels()) * static_cast<std::size_t>(depth);
    }
    std::size_t row_bytes(std::uint32_t w) const { return (w * bits_per_pixel() + 7) / 8; }
    // Filter distance: bytes per complete pixel, at least 1.
    std::size_t filter_step() const { return std::max<std::size_t>(1, bits_per_pixel() / 8); }
};

bool valid_depth(int colour, int depth) {
    switch (colour) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Pass k_whole{0, 0, 1, 1};
constexpr std::array<Pass, 7> k_adam7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// The filtered bytes the image data must inflate to.
std::size_t raw_size(const PngHeader& h) {
    auto pass_bytes = [&](const Pass& p) -> std::size_t {
        auto w = pass_extent(h.width, p.x0, p.dx);
        auto rows = pass_extent(h.height, p.y0, p.dy);
        return w == 0 ? 0 : rows * (1 + h.row_bytes(w));
    };
    if (!h.interlaced) {
        return pass_bytes(k_whole);
    }
    std::size_t total = 0;
    for (const auto& p : k_adam7) {
        total += pass_bytes(p);
    }
    return total;
}

std::uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<std::uint8_t>(a);
    }
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Reverses the row filters in place; rows are 1 + row_bytes long, the first byte the filter type.
Result<void> unfilter(std::uint8_t* data, std::size_t rows, std::size_t row_bytes, std::size_t step) {
    const std::uint8_t* previous = nullptr;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* row = data + r * (row_bytes + 1);
        std::uint8_t type = row[0];
        std::uint8_t* x = row + 1;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            int a = i >= step ? x[i - step] : 0;
            int b = previous ? previous[i] : 0;
            int c = (previous && i >= step) ? previous[i - step] : 0;
            switch (type) {
            case 0:
                break;
            case 1:
                x[i] = static_cast<std::uint8_t>(x[i] + a);
                break;
            case 2:
                x[i] = static_cast<std::uint8_t>(x[i] + b);
                break;
            case 3:
                x[i] = static_cast<std::uint8_t>(x[i] + (a + b) / 2);
                break;
            case 4:
                x[i] = static_cast<std::uint8_t>(x[i] + paeth(a, b, c));
                break;
            default:
                return fail("PNG image: unknown row filter " + std::to_string(type));
            }
        }
        previous = x;
    }
    return {};
}

struct Palette {
    std::vector<std::array<std::uint8_t, 4>> entries;
};

// The sample at index i of a row, at full precision.
unsigned sample(const std::uint8_t* row, std::size_t i, int depth) {
    switch (depth) {
    case 16:
        return (unsigned{row[2 * i]} << 8) | row[2 * i + 1];
    case 8:
        return row[i];
    default: {
        std::size_t bit = i * static_cast<std::size_t>(depth);
        unsigned byte = row[bit / 8];
        unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
        return (byte >> shift) & ((1u << depth) - 1);
    }
    }
}

std::uint8_t to8(unsigned value, int depth) {
    if (depth == 16) {
        return static_cast<std::uint8_t>(value >> 8);
    }
    return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));
}

struct Transparency {
    bool keyed = false;
    std::array<unsigned, 3> key{}; // grey in [0], or RGB
};

void expand_row(const PngHeader& h, const Palette& palette, const Transparency& tr, const std::uint8_t* row,
                std::uint32_t width, RgbaImage& out, std::uint32_t y, const Pass& pass) {
    for (std::size_t i = 0; i < width; ++i) {
        std::array<std::uint8_t, 4> px{};
        switch (h.colour) {
        case 0: {
            unsigned g = sample(row, i, h.depth);
            std::uint8_t v = to8(g, h.depth);
            px = {v, v, v, static_cast<std::uint8_t>(tr.keyed && g == tr.key[0] ? 0 : 255)};
            break;
        }
        case 2: {
            unsigned r = sample(row, 3 * i, h.depth);
            unsigned g = sample(row, 3 * i + 1, h.depth);
            unsigned b = sample(row, 3 * i + 2, h.depth);
            bool clear = tr.keyed && r == tr.key[0] && g == tr.key[1] && b == tr.key[2];
            px = {to8(r, h.depth), to8(g, h.depth), to8(b, h.depth),
                  static_cast<std::uint8_t>(clear ? 0 : 255)};
            break;
        }
        case 3: {
            unsigned index = sample(row, i, h.depth);
            px = index < palette.entries.size() ? palette.entries[index]
                                                : std::array<std::uint8_t, 4>{0, 0, 0, 0};
            break;
        }
        case 4: {
            std::uint8_t v = to8(sample(row, 2 * i, h.depth), h.depth);
            px = {v, v, v, to8(sample(row, 2 * i + 1, h.depth), h.depth)};
            break;
        }
        default:
            for (std::size_t c = 0; c < 4; ++c) {
                px[c] = to8(sample(row, 4 * i + c, h.depth), h.depth);
            }
            break;
        }
        std::size_t x = pass.x0 + std::size_t{i} * pass.dx;
        std::size_t at = (std::size_t{y} * out.width + x) * 4;
        std::memcpy(out.rgba.data() + at, px.data(), 4);
    }
}

// Inflates the concatenated IDAT data into exactly `expected` bytes.
Result<std::vector<std::uint8_t>> inflate_exactly(const std::vector<std::uint8_t>& compressed,
                                                  std::size_t expected) {
    std::vector<std::uint8_t> out(expected);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return fail("PNG image: cannot start decompression");
    }
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&stream, Z_FINISH);
    std::size_t produced = expected - stream.avail_out;
    // A stream that still had output to give when the buffer filled holds more than the image.
    bool overflow = status == Z_BUF_ERROR && stream.avail_out == 0;
    if (status == Z_OK && stream.avail_out == 0) {
        std::uint8_t extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
        overflow = stream.avail_out == 0;
    }
    inflateEnd(&stream);
    if (overflow) {
        return fail("PNG image: the image data is longer than its dimensions");
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR) {
        return fail("PNG image: corrupt image data");
    }
    if (status != Z_STREAM_END || produced != expected) {
        return fail("truncated PNG image");
    }
    return out;
}

} // namespace

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > k_max_image_side || height > k_max_image_side ||
        width * height > k_max_image_pixels) {
        return fail("image size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is outside 1.." + std::to_string(k_max_image_side) + " per side or above " +
                    std::to_string(k_max_image_pixels) + " pixels");
    }
    return {};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, const ImageReserve& reserve) {
    if (bytes.size() > k_max_image_file_bytes) {
        return png_error("larger than " + std::to_string(k_max_image_file_bytes >> 20) + " MiB");
    }
    if (!starts_with_png(bytes)) {
        return png_error("no PNG signature");
    }
    PngHeader header;
    Palette palette;
    Transparency transparency;
    std::vector<std::uint8_t> compressed;
    bool have_header = false;
    bool ended = false;
    std::size_t at = k_png_signature.size();
    while (!ended) {
        if (bytes.size() - at < 12) {
            return fail("truncated PNG image");
        }
        std::uint32_t length = be32(&bytes[at]);
        const std::uint8_t* type = &bytes[at + 4];
        if (length > bytes.size() - at - 12) {
            return fail("truncated PNG image");
        }
        const std::uint8_t* data = &bytes[at + 8];
        std::uint32_t crc = be32(data + length);
        if (crc32(crc32(0, type, 4), data, length) != crc) {
            return png_error("a chunk's checksum does not match");
        }
        at += 12 + std::size_t{length};
        std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (!have_header) {
            if (name != "IHDR" || length != 13) {
                return png_error("the header chunk is missing");
            }
            header.width = be32(data);
            header.height = be32(data + 4);
            header.depth = data[8];
            header.colour = data[9];
            if (auto size = check_image_size(header.width, header.height); !size) {
                return fail(size.error());
            }
            if (!valid_depth(header.colour, header.depth) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
                return png_error("unsupported colour type, bit depth or method");
            }
            header.interlaced = data[12] == 1;
            have_header = true;
            // The image data gathered (at most the input, twice while its buffer grows), inflated,
            // and the image.
            if (reserve) {
                auto working =
                    2 * bytes.size() + raw_size(header) + std::size_t{header.width} * header.height * 4;
                if (auto reserved = reserve(working); !reserved) {
                    return fail(reserved.error());
                }
            }
            continue;
        }
        if (name == "PLTE") {
            if (length % 3 != 0 || length / 3 > 256 || length == 0) {
                return png_error("bad palette");
            }
            palette.entries.clear();
            for (std::size_t i = 0; i < length / 3; ++i) {
                palette.entries.push_back({data[3 * i], data[3 * i + 1], data[3 * i + 2], 255});
            }
        } else if (name == "tRNS") {
            if (header.colour == 3) {
                for (std::uint32_t i = 0; i < length && i < palette.entries.size(); ++i) {
                    palette.entries[i][3] = data[i];
                }
            } else if (header.colour == 0 && length == 2) {
                transparency.keyed = true;
                transparency.key[0] = (unsigned{data[0]} << 8) | data[1];
            } else if (header.colour == 2 && length == 6) {
                transparency.keyed = true;
                for (std::size_t c = 0; c < 3; ++c) {
                    transparency.key[c] = (unsigned{data[2 * c]} << 8) | data[2 * c + 1];
                }
            }
        } else if (name == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        } else if (name == "IEND") {
            ended = true;
        } else if ((type[0] & 0x20) == 0) {
            return png_error("unknown critical chunk " + std::string(name));
        }
    }
    if (header.colour == 3 && palette.entries.empty()) {
        return png_error("the palette is missing");
    }
    if (compressed.empty()) {
        return png_error("no image data");
    }
    auto raw = inflate_exactly(compressed, raw_size(header));
    if (!raw) {
        return fail(raw.error());
    }

    RgbaImage image;
    image.width = header.width;
    image.height = header.height;
    image.rgba.assign(std::size_t{header.width} * header.height * 4, 0);
    std::size_t offset = 0;
    auto decode_pass = [&](const Pass& pass) -> Result<void> {
        auto w = pass_extent(header.width, pass.x0, pass.dx);
        auto rows = pass_extent(header.height, pass.y0, pass.dy);
        if (w == 0 || rows == 0) {
            return {};
        }
        std::size_t row_bytes = header.row_bytes(w);
        std::uint8_t* data = raw->data() + offset;
        if (auto ok = unfilter(data, rows, row_bytes, header.filter_step()); !ok) {
            return ok;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            expand_row(header, palette, transparency, data + r * (row_bytes + 1) + 1, w, image,
                       pass.y0 + r * pass.dy, pass);
        }
        offset += rows * (row_bytes + 1);
        return {};
    };
    if (header.interlaced) {
        for (const auto& pass : k_adam7) {
            if (auto ok = decode_pass(pass); !ok) {
                return fail(ok.error());
            }
        }
    } else if (auto ok = decode_pass(k_whole); !ok) {
        return fail(ok.error());
    }
    return image;
}

// ---- ICO ----

namespace {

Result<RgbaImage> ico_error(std::string_view what) {
    return fail("ICO image: " + std::string(what));
}

// A BMP entry: BITMAPINFOHEADER, palette, colour rows bottom-up, then the 1-bit AND mask.
Result<RgbaImage> decode_dib(std::span<const std::uint8_t> dib, const ImageReserve& reserve) {
    if (dib.size() < 40) {
        return fail("truncated ICO image");
    }
    std::uint32_t header_size = le32(&dib[0]);
    auto width = static_cast<std::int32_t>(le32(&dib[4]));
    auto double_height = static_cast<std::int32_t>(le32(&dib[8]));
    std::uint16_t bits = le16(&dib[14]);
    std::uint32_t compression = le32(&dib[16]);
    std::uint32_t colours_used = le32(&dib[32]);
    if (header_size < 40 || header_size > dib.size()) {
        return ico_error("bad bitmap header");
    }
    if (width <= 0 || double_height <= 0 || double_height % 2 != 0) {
        return ico_error("bad bitmap dimensions");
    }
    auto w = static_cast<std::uint32_t>(width);
    auto h = static_cast<std::uint32_t>(double_height / 2);
    if (auto size = check_image_size(w, h); !size) {
        return fail(size.error());
    }
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || compression != 0) {
        return ico_error("unsupported bitmap format");
    }
    std::size_t palette_size = 0;
    if (bits <= 8) {
        palette_size = colours_used == 0 ? (std::size_t{1} << bits) : colours_used;
        if (palette_size > (std::size_t{1} << bits)) {
            return ico_error("bad palette");
        }
    }
    std::size_t palette_at = header_size;
    std::size_t pixels_at = palette_at + palette_size * 4;
    std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
    std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
    std::size_t mask_at = pixels_at + stride * h;
    if (mask_at > dib.size()) {
        return fail("truncated ICO image");
    }
    bool has_mask = mask_at + mask_stride * h <= dib.size();
    if (reserve) {
        if (auto reserved = reserve(std::size_t{w} * h * 4); !reserved) {
            return fail(reserved.error());
        }
    }

    RgbaImage image;
    image.width = w;
    image.height = h;
    image.rgba.resize(std::size_t{w} * h * 4);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = &dib[pixels_at + std::size_t{h - 1 - y} * stride];
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &image.rgba[(std::size_t{y} * w + x) * 4];
            if (bits == 32 || bits == 24) {
                const std::uint8_t* s = row + std::size_t{x} * (bits / 8);
                px[0] = s[2];
                px[1] = s[1];
                px[2] = s[0];
                px[3] = bits == 32 ? s[3] : 255;
                any_alpha = any_alpha || (bits == 32 && s[3] != 0);
            } else {
                unsigned index = sample(row, x, bits);
                if (index >= palette_size) {
                    return ico_error("a pixel names a colour the palette lacks");
                }
                const std::uint8_t* c = &dib[palette_at + std::size_t{index} * 4];
                px[0] = c[2];
                px[1] = c[1];
                px[2] = c[0];
                px[3] = 255;
            }
        }
    }
    // 32-bit entries carry their own alpha; the rest (and 32-bit ones whose alpha is all zero, as old
    // tools wrote them) are shaped by the AND mask, where a set bit is a transparent pixel.
    if (has_mask && !(bits == 32 && any_alpha)) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = &dib[mask_at + std::size_t{h - 1 - y} * mask_stride];
            for (std::uint32_t x = 0; x < w; ++x) {
                bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
                image.rgba[(std::size_t{y} * w + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return image;
}

} // namespace

Result<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes, const ImageReserve& reserve) {
    if (bytes.size() > k_max_image_file_bytes) {
        return ico_error("larger than " + std::to_string(k_max_image_file_bytes >> 20) + " MiB");
    }
    if (bytes.size() < 6) {
        return fail("truncated ICO image");
    }
    std::uint16_t kind = le16(&bytes[2]);
    std::uint16_t count = le16(&bytes[4]);
    if (le16(&bytes[0]) != 0 || (kind != 1 && kind != 2) || count == 0) {
        return ico_error("no icon directory");
    }
    if (bytes.size() < 6 + std::size_t{count} * 16) {
        return fail("truncated ICO image");
    }
    // The largest entry (by the directory's sizes, 0 meaning 256), the deepest among equals.
    std::size_t best = 0;
    std::uint64_t best_score = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &bytes[6 + i * 16];
        std::uint64_t w = entry[0] == 0 ? 256 : entry[0];
        std::uint64_t h = entry[1] == 0 ? 256 : entry[1];
        std::uint64_t score = (w * h << 8) | std::min<std::uint16_t>(le16(entry + 6), 255);
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    const std::uint8_t* entry = &bytes[6 + best * 16];
    std::uint32_t size = le32(entry + 8);
    std::uint32_t offset = le32(entry + 12);
    if (offset > bytes.size() || size > bytes.size() - offset) {
        return fail("truncated ICO image");
    }
    auto data = bytes.subspan(offset, size);
    if (starts_with_png(data)) {
        return decode_png(data, reserve);
    }
    return decode_dib(data, reserve);
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const ImageReserve& reserve) {
    if (starts_with_png(bytes)) {
        return decode_png(bytes, reserve);
    }
    if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
        bytes[3] == 0) {
        return decode_ico(bytes, reserve);
    }
    return fail("not a PNG or ICO image");
}

Result<RgbaImage> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                                  std::uint64_t height) {
    if (auto size = check_image_size(width, height); !size) {
        return fail(size.error());
    }
    if (rgba.size() != width * height * 4) {
        return fail("expected " + std::to_string(width * height * 4) + " bytes of RGBA for " +
                    std::to_string(width) + " x " + std::to_string(height) + ", got " +
                    std::to_string(rgba.size()));
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.assign(rgba.begin(), rgba.end());
    return image;
}

} // namespace hub
