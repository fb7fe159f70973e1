#pragma once
// Minisign public keys and signatures, and their verification (Ed25519 over BLAKE2b-512).
//
// Parsing and verification return the bare reason text on failure (the k_reason_* texts below);
// callers add their own prefix, for example "Installer signature is malformed: ". Verification runs
// its checks in a fixed order: key id, prehashed algorithm ("ED"; legacy "Ed" signatures are
// refused), the signature over the BLAKE2b-512 digest of the data, then the global signature over
// the signature bytes followed by the trusted comment.
//
// A download can be hashed as it arrives with `Hasher` and checked afterwards with
// `verify_digest`, which then costs one Ed25519 check per signature; the digest is the same as
// `blake2b_512` over the whole data.

#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hub::minisign {

inline constexpr std::string_view k_reason_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view k_reason_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view k_reason_key_id =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view k_reason_legacy = "Unexpected signature algorithm";
inline constexpr std::string_view k_reason_verification = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{}; // "Ed" (or "ED")
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{}; // "ED" prehashed, "Ed" legacy
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the third line without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public-key file's text: an untrusted comment line, then the base64 key line (42 bytes).
Result<PublicKey> parse_public_key(std::string_view file_text);

// Reads a public key given as the base64 text of a whole .pub file (as built into the program):
// white space around it is trimmed, the outer base64 layer decoded, then parse_public_key.
Result<PublicKey> parse_public_key_base64(std::string_view base64_file);

// Reads a signature file: the text is trimmed of white space, then four lines (untrusted comment,
// base64 signature of 74 bytes, "trusted comment: " line, base64 global signature of 64 bytes),
// each ending in "\n" or "\r\n". Lines after the fourth are ignored.
Result<Signature> parse_signature(std::string_view file_text);

// Reads a signature given as the base64 text of a whole signature file (as a Hub update manifest
// carries it): white space around it is trimmed, the outer base64 layer decoded, then parse_signature.
Result<Signature> parse_signature_base64(std::string_view base64_file);

// Incremental BLAKE2b-512.
class Hasher {
public:
    Hasher();
    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

private:
    alignas(64) std::array<unsigned char, 384> m_state{}; // crypto_generichash_state
};

Digest blake2b_512(std::span<const std::uint8_t> bytes);

// Checks a signature against the BLAKE2b-512 digest of the data.
Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// Checks a signature against the data itself.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

} // namespace hub::minisign
