#pragma once
// The update feed's wire format: the request address and the release manifest.
//
// A manifest is a JSON object with "version" (a semantic version, required), "notes" (text, optional),
// "pub_date" (an RFC 3339 date-time, optional) and either "platforms" (platform key -> {"url",
// "signature"}) or, for a feed serving one platform, "url" and "signature" at the top.

#include "common/result.hpp"
#include "common/semver.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

inline constexpr std::size_t k_max_manifest_bytes = 1u << 20;
inline constexpr int k_max_manifest_depth = 32;

struct ReleaseAsset {
    std::string url;
    std::string signature; // base64 of a minisign signature file
};

struct ReleaseManifest {
    Semver version;
    std::string version_text; // as the feed wrote it
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Either the per-platform entries or the single top-level one.
    std::optional<std::map<std::string, ReleaseAsset, std::less<>>> platforms;
    std::optional<ReleaseAsset> single;
};

struct FeedPlaceholders {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" in an endpoint
// template, both as written and in their percent-encoded form ("%7B%7Btarget%7D%7D").
std::string fill_endpoint(std::string_view endpoint, const FeedPlaceholders& values);

// Decodes a manifest body; fails with the reason the manifest cannot be used.
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

// Checks an RFC 3339 date-time ("2026-06-17T21:04:05Z", "2026-06-17T21:04:05.5+02:00"); fails with
// the reason.
Result<void> check_rfc3339(std::string_view text);

// The platform keys looked up in "platforms", first present wins: target-arch-bundle (when the
// bundle type is known), then target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

// The entry for this platform: from "platforms" by the keys in order, or the top-level one. Fails with
// "None of the fallback platforms `[...]` were found in the response `platforms` object".
Result<ReleaseAsset> pick_asset(const ReleaseManifest& manifest, std::span<const std::string> keys);

} // namespace hub
