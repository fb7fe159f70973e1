// The update feed's release manifest: any body, then the pick of this build's download from it.

#include "commands/selfupdate/release_manifest.hpp"
#include "fuzz_input.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    (void)check_rfc3339(input);
    auto manifest = parse_release_manifest(input);
    if (!manifest) {
        HUB_FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    // A manifest that is read has a version that reads the same on its own, and one download entry
    // or a table of them.
    auto version = parse_semver(manifest->version_text);
    HUB_FUZZ_CHECK(version.has_value() && *version == manifest->version);
    HUB_FUZZ_CHECK(manifest->platforms.has_value() || manifest->single.has_value());
    for (const auto& keys :
         {platform_keys("linux", "x86_64", "unknown"), platform_keys("windows", "x86_64", "nsis"),
          platform_keys("windows", "x86_64", "msi")}) {
        (void)pick_asset(*manifest, keys);
    }
    return 0;
}
