// The image decoder: whatever a page sends, it answers an image within the bounds, whose pixel buffer
// matches its dimensions and was reserved before it was made, or one error text.
//
// Random bytes rarely pass a PNG chunk's checksum or inflate, so the mutator knows the format: after
// a mutation it writes every chunk's checksum again (in a PNG, and in the PNG entries of an ICO), and
// half the time it mutates the inflated image data instead and deflates it again, so the filters, bit
// depths, palettes and interlacing are reached. A few inputs keep their broken checksums, so the
// checksum check itself stays covered.

#include "fuzz_input.hpp"
#include "plugins/image/image_decode.hpp"

#include <array>
#include <cstring>
#include <vector>
#include <zlib.h>

using namespace hub;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

constexpr std::array<std::uint8_t, 8> k_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool is_png(const std::uint8_t* data, std::size_t size) {
    return size >= k_signature.size() && std::memcmp(data, k_signature.data(), k_signature.size()) == 0;
}

// Writes the checksum of every whole chunk of the PNG at data.
void fix_png_checksums(std::uint8_t* data, std::size_t size) {
    for (std::size_t at = k_signature.size(); size - at >= 12;) {
        std::uint32_t length = be32(data + at);
        if (length > size - at - 12) {
            return;
        }
        auto crc = crc32(0, data + at + 4, 4 + length);
        put_be32(data + at + 8 + length, static_cast<std::uint32_t>(crc));
        at += 12 + std::size_t{length};
    }
}

void fix_checksums(std::uint8_t* data, std::size_t size) {
    if (is_png(data, size)) {
        fix_png_checksums(data, size);
        return;
    }
    if (size < 6 || data[0] != 0 || data[1] != 0) {
        return;
    }
    std::size_t count = data[4] | (std::size_t{data[5]} << 8);
    for (std::size_t i = 0; i < count && 6 + i * 16 + 16 <= size; ++i) {
        const std::uint8_t* entry = data + 6 + i * 16;
        std::uint32_t length = le32(entry + 8);
        std::uint32_t offset = le32(entry + 12);
        if (offset <= size && length <= size - offset && is_png(data + offset, length)) {
            fix_png_checksums(data + offset, length);
        }
    }
}

// The PNG with its image data inflated, mutated and deflated again, as one IDAT chunk after the other
// chunks; nothing when it has no image data that inflates.
std::vector<std::uint8_t> mutate_image_data(const std::uint8_t* data, std::size_t size,
                                            std::size_t max_size) {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> compressed;
    std::vector<std::uint8_t> after;
    std::size_t at = k_signature.size();
    bool seen_data = false;
    while (size - at >= 12) {
        std::uint32_t length = be32(data + at);
        if (length > size - at - 12) {
            break;
        }
        const std::uint8_t* chunk = data + at;
        bool image_data = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (image_data) {
            compressed.insert(compressed.end(), chunk + 8, chunk + 8 + length);
            seen_data = true;
        } else {
            auto& out = seen_data ? after : before;
            out.insert(out.end(), chunk, chunk + 12 + length);
        }
        at += 12 + std::size_t{length};
    }
    if (compressed.empty()) {
        return {};
    }
    std::vector<std::uint8_t> raw(std::max<std::size_t>(max_size, 1) * 4);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK) {
        return {};
    }
    raw_size = LLVMFuzzerMutate(raw.data(), raw_size, raw.size());
    std::vector<std::uint8_t> packed(compressBound(raw_size));
    uLongf packed_size = packed.size();
    if (compress2(packed.data(), &packed_size, raw.data(), raw_size, Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    std::vector<std::uint8_t> out(k_signature.begin(), k_signature.end());
    out.insert(out.end(), before.begin(), before.end());
    std::array<std::uint8_t, 8> head{};
    put_be32(head.data(), static_cast<std::uint32_t>(packed_size));
    std::memcpy(head.data() + 4, "IDAT", 4);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    out.insert(out.end(), 4, 0); // its checksum, written below
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    if (seed % 2 == 0 && is_png(data, size)) {
        auto rebuilt = mutate_image_data(data, size, max_size);
        if (!rebuilt.empty() && rebuilt.size() <= max_size) {
            std::memcpy(data, rebuilt.data(), rebuilt.size());
            fix_checksums(data, rebuilt.size());
            return rebuilt.size();
        }
    }
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 16 != 1) {
        fix_checksums(data, size);
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t reserved = 0;
    auto image = decode_image({data, size}, [&reserved](std::size_t bytes) -> Result<void> {
        reserved += bytes;
        return {};
    });
    if (!image) {
        HUB_FUZZ_CHECK(!image.error().empty());
        return 0;
    }
    HUB_FUZZ_CHECK(check_image_size(image->width, image->height).has_value());
    HUB_FUZZ_CHECK(image->rgba.size() == std::size_t{image->width} * image->height * 4);
    HUB_FUZZ_CHECK(image->rgba.size() <= reserved);
    return 0;
}
