#include "commands/selfupdate/release_manifest.hpp"

#include "common/json.hpp"
#include "common/text.hpp"

namespace hub {
namespace {

void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>();
    }
    if (!it->is_string()) {
        return fail("invalid type for `" + std::string(key) + "`: expected a string");
    }
    return std::optional<std::string>(it->get<std::string>());
}

Result<ReleaseAsset> platform_entry(std::string_view key, const Json& entry) {
    if (!entry.is_object()) {
        return fail("invalid type for `platforms`: the entry `" + std::string(key) + "` is not an object");
    }
    ReleaseAsset asset;
    for (auto [field, target] : {std::pair{"url", &asset.url}, std::pair{"signature", &asset.signature}}) {
        auto value = optional_string(entry, field);
        if (!value) {
            return fail("invalid value for `platforms`: the entry `" + std::string(key) +
                        "`: " + value.error());
        }
        auto& text = *value;
        if (!text) {
            return fail("invalid value for `platforms`: the entry `" + std::string(key) + "` has no `" +
                        field + "`");
        }
        *target = std::move(*text);
    }
    return asset;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : k_days[month - 1];
}

} // namespace

std::string fill_endpoint(std::string_view endpoint, const FeedPlaceholders& values) {
    std::string out(endpoint);
    replace_placeholder(out, "current_version", values.current_version);
    replace_placeholder(out, "target", values.target);
    replace_placeholder(out, "arch", values.arch);
    replace_placeholder(out, "bundle_type", values.bundle_type);
    return out;
}

Result<void> check_rfc3339(std::string_view t) {
    const auto shape = fail("expected an RFC 3339 date-time such as 2026-06-17T21:04:05Z");
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
        t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
        return shape;
    }
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        std::size_t start = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            ++at;
        }
        if (at == start) {
            return shape;
        }
    }
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int offset_hour = 0, offset_minute = 0;
        if (!digits(t, at + 1, 2, offset_hour) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !digits(t, at + 4, 2, offset_minute)) {
            return shape;
        }
        if (offset_hour > 23 || offset_minute > 59) {
            return fail("the time zone offset is out of range");
        }
        at += 6;
    } else {
        return fail("the time zone is missing (expected Z or an offset such as +02:00)");
    }
    if (at != t.size()) {
        return fail("unexpected text after the date-time");
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return fail("the date is out of range");
    }
    if (hour > 23 || minute > 59 || second > 60) {
        return fail("the time is out of range");
    }
    return {};
}

Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
    auto read = parse_json_within(body, {k_max_manifest_bytes, k_max_manifest_depth});
    if (!read) {
        switch (read.error().kind) {
        case JsonRefusal::Kind::TooLarge:
            return fail("the release JSON is larger than " + std::to_string(k_max_manifest_bytes >> 20) +
                        " MiB");
        case JsonRefusal::Kind::TooDeep:
            return fail("the release JSON is nested deeper than " + std::to_string(k_max_manifest_depth) +
                        " levels");
        case JsonRefusal::Kind::Invalid:
            break;
        }
        return fail("the release JSON could not be read: " + read.error().detail);
    }
    const Json& json = *read;
    if (!json.is_object()) {
        return fail("the release JSON is not an object");
    }

    ReleaseManifest manifest;
    auto version = json.find("version");
    if (version == json.end()) {
        return fail("missing field `version`");
    }
    if (!version->is_string()) {
        return fail("invalid type for `version`: expected a string");
    }
    manifest.version_text = version->get<std::string>();
    auto parsed = parse_semver(manifest.version_text);
    if (!parsed) {
        return fail("invalid value for `version`: " + parsed.error());
    }
    manifest.version = std::move(*parsed);

    auto notes = optional_string(json, "notes");
    if (!notes) {
        return fail(notes.error());
    }
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(json, "pub_date");
    if (!pub_date) {
        return fail(pub_date.error());
    }
    if (const auto& date = *pub_date) {
        if (auto valid = check_rfc3339(*date); !valid) {
            return fail("invalid value for `pub_date`: " + valid.error());
        }
    }
    manifest.pub_date = std::move(*pub_date);

    if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return fail("invalid type for `platforms`: expected an object");
        }
        manifest.platforms.emplace();
        for (auto it = platforms->begin(); it != platforms->end(); ++it) {
            auto asset = platform_entry(it.key(), it.value());
            if (!asset) {
                return fail(asset.error());
            }
            manifest.platforms->emplace(it.key(), std::move(*asset));
        }
        return manifest;
    }

    auto url = optional_string(json, "url");
    if (!url) {
        return fail(url.error());
    }
    auto signature = optional_string(json, "signature");
    if (!signature) {
        return fail(signature.error());
    }
    auto& url_text = *url;
    auto& signature_text = *signature;
    if (!url_text || !signature_text) {
        return fail(!url_text ? "the `url` field was not set on the updater response"
                              : "the `signature` field was not set on the updater response");
    }
    manifest.single = ReleaseAsset{std::move(*url_text), std::move(*signature_text)};
    return manifest;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
    std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle_type == "nsis" || bundle_type == "msi") {
        keys.push_back(base + "-" + std::string(bundle_type));
    }
    keys.push_back(base);
    return keys;
}

Result<ReleaseAsset> pick_asset(const ReleaseManifest& manifest, std::span<const std::string> keys) {
    if (manifest.single) {
        return *manifest.single;
    }
    if (manifest.platforms) {
        for (const auto& key : keys) {
            if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
                return it->second;
            }
        }
    }
    std::string list;
    for (const auto& key : keys) {
        list += (list.empty() ? "\"" : ", \"") + key + "\"";
    }
    return fail("None of the fallback platforms `[" + list +
                "]` were found in the response `platforms` object");
}

} // namespace hub
