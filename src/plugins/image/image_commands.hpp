#pragma once
// The image group: images made from encoded bytes, a file or raw RGBA, kept in the resource table,
// and their size and pixels. Decoding and file reading run on the runtime, off the main thread.

#include "common/json.hpp"
#include "common/result.hpp"
#include "plugins/image/image.hpp"

#include <cstdint>
#include <vector>

namespace hub {

class PluginRegistry;
class ResourceTable;

// Images whose pixels "rgba" answers: larger ones would make an answer of hundreds of megabytes.
inline constexpr std::uint64_t k_max_rgba_answer_pixels = std::uint64_t{512} * 512;

// A byte array argument: a JSON array of whole numbers 0..255, at most max_bytes long.
Result<std::vector<std::uint8_t>> byte_array(const Json& value, std::size_t max_bytes);

void register_image_commands(PluginRegistry& registry, ResourceTable& resources);

} // namespace hub
