#include "minisign/minisign.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <vector>

namespace hub::minisign {
namespace {

static_assert(sizeof(crypto_generichash_state) <= sizeof(Hasher) &&
              alignof(crypto_generichash_state) <= alignof(Hasher));
static_assert(k_digest_size <= crypto_generichash_BYTES_MAX);
static_assert(k_ed25519_key_size == crypto_sign_PUBLICKEYBYTES);
static_assert(k_ed25519_signature_size == crypto_sign_BYTES);

constexpr AlgorithmTag k_legacy_tag{'E', 'd'};    // Ed25519 over the data itself
constexpr AlgorithmTag k_prehashed_tag{'E', 'D'}; // Ed25519 over the data's BLAKE2b-512 digest

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails only when no random source exists, which verification does not need.
        if (sodium_init() < 0) {
            return;
        }
    });
}

std::unexpected<std::string> failure(std::string_view reason) {
    return fail(std::string(reason));
}

// Standard base64 (with padding) of the whole text, nothing ignored.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    ensure_sodium();
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Splits off the next line, without its "\n" or "\r\n"; nothing when no text is left.
std::optional<std::string_view> next_line(std::string_view& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Copies the next field of a decoded line, which the caller has checked is long enough, and moves
// past it.
template <std::size_t N>
void take_field(std::span<const std::uint8_t>& bytes, std::array<std::uint8_t, N>& field) {
    std::copy_n(bytes.begin(), N, field.begin());
    bytes = bytes.subspan(N);
}

bool is_known_tag(std::span<const std::uint8_t> tag) {
    return std::equal(tag.begin(), tag.end(), k_legacy_tag.begin()) ||
           std::equal(tag.begin(), tag.end(), k_prehashed_tag.begin());
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
    std::string_view rest = file_text;
    auto comment = next_line(rest);
    auto key_line = next_line(rest);
    if (!comment || !key_line) {
        return failure(k_reason_encoding);
    }
    auto bytes = decode_base64(*key_line);
    if (!bytes || bytes->size() != k_public_key_line_size) {
        return failure(k_reason_encoding);
    }
    PublicKey key;
    std::span<const std::uint8_t> fields(*bytes);
    take_field(fields, key.algorithm);
    take_field(fields, key.key_id);
    take_field(fields, key.key);
    if (!is_known_tag(key.algorithm)) {
        return failure(k_reason_algorithm);
    }
    return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_file) {
    auto file = decode_base64(trim_unicode_whitespace(base64_file));
    if (!file) {
        return failure(k_reason_encoding);
    }
    return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature_base64(std::string_view base64_file) {
    auto file = decode_base64(trim_unicode_whitespace(base64_file));
    if (!file) {
        return failure(k_reason_encoding);
    }
    return parse_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view file_text) {
    std::string_view rest = trim_unicode_whitespace(file_text);
    auto comment = next_line(rest);
    auto signature_line = next_line(rest);
    auto trusted_line = next_line(rest);
    auto global_line = next_line(rest);
    if (!comment || !signature_line || !trusted_line || !global_line) {
        return failure(k_reason_encoding);
    }
    auto signature_bytes = decode_base64(*signature_line);
    if (!signature_bytes || signature_bytes->size() != k_signature_line_size ||
        !trusted_line->starts_with(k_trusted_comment_prefix)) {
        return failure(k_reason_encoding);
    }
    auto global_bytes = decode_base64(*global_line);
    if (!global_bytes || global_bytes->size() != k_ed25519_signature_size) {
        return failure(k_reason_encoding);
    }
    Signature signature;
    std::span<const std::uint8_t> fields(*signature_bytes);
    take_field(fields, signature.algorithm);
    take_field(fields, signature.key_id);
    take_field(fields, signature.signature);
    signature.trusted_comment = std::string(trusted_line->substr(k_trusted_comment_prefix.size()));
    std::span<const std::uint8_t> global_field(*global_bytes);
    take_field(global_field, signature.global_signature);
    if (!is_known_tag(signature.algorithm)) {
        return failure(k_reason_algorithm);
    }
    return signature;
}

Hasher::Hasher() {
    ensure_sodium();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0,
                            k_digest_size);
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()), bytes.data(),
                              bytes.size());
}

Digest Hasher::finish() {
    Digest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()), digest.data(),
                             digest.size());
    return digest;
}

Digest blake2b_512(std::span<const std::uint8_t> bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
    ensure_sodium();
    if (signature.key_id != key.key_id) {
        return failure(k_reason_key_id);
    }
    if (signature.algorithm != k_prehashed_tag) {
        return failure(k_reason_legacy);
    }
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
        return failure(k_reason_verification);
    }
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return failure(k_reason_verification);
    }
    return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
    // The key id and algorithm checks come before the digest, so a wrong key costs no hashing.
    if (signature.key_id != key.key_id) {
        return failure(k_reason_key_id);
    }
    if (signature.algorithm != k_prehashed_tag) {
        return failure(k_reason_legacy);
    }
    return verify_digest(key, signature, blake2b_512(data));
}

} // namespace hub::minisign
