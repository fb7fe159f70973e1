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
#include <cstddef>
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

// The format's fields, in bytes. A public key's base64 line decodes to algorithm tag, key id and
// Ed25519 key; a signature's to algorithm tag, key id and Ed25519 signature; the global signature
// line is one more Ed25519 signature, over the signature and the trusted comment.
inline constexpr std::size_t k_algorithm_size = 2; // "Ed" or "ED"
inline constexpr std::size_t k_key_id_size = 8;
inline constexpr std::size_t k_ed25519_key_size = 32;
inline constexpr std::size_t k_ed25519_signature_size = 64;
inline constexpr std::size_t k_digest_size = 64; // BLAKE2b-512
inline constexpr std::size_t k_public_key_line_size = k_algorithm_size + k_key_id_size + k_ed25519_key_size;
inline constexpr std::size_t k_signature_line_size =
    k_algorithm_size + k_key_id_size + k_ed25519_signature_size;
inline constexpr std::string_view k_trusted_comment_prefix = "trusted comment: ";

using AlgorithmTag = std::array<std::uint8_t, k_algorithm_size>;
using KeyId = std::array<std::uint8_t, k_key_id_size>;
using Digest = std::array<std::uint8_t, k_digest_size>;

struct PublicKey {
    AlgorithmTag algorithm{}; // "Ed" (or "ED")
    KeyId key_id{};
    std::array<std::uint8_t, k_ed25519_key_size> key{};
};

struct Signature {
    AlgorithmTag algorithm{}; // "ED" prehashed, "Ed" legacy
    KeyId key_id{};
    std::array<std::uint8_t, k_ed25519_signature_size> signature{};
    std::string trusted_comment; // the third line without k_trusted_comment_prefix
    std::array<std::uint8_t, k_ed25519_signature_size> global_signature{};
};

// Reads a public-key file's text: an untrusted comment line, then the base64 key line
// (k_public_key_line_size bytes).
Result<PublicKey> parse_public_key(std::string_view file_text);

// Reads a public key given as the base64 text of a whole .pub file (as built into the program):
// white space around it is trimmed, the outer base64 layer decoded, then parse_public_key.
Result<PublicKey> parse_public_key_base64(std::string_view base64_file);

// Reads a signature file: the text is trimmed of white space, then four lines (untrusted comment,
// base64 signature of k_signature_line_size bytes, trusted comment line, base64 global signature),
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
    // Room for libsodium's crypto_generichash_state, which this header does not include (the
    // implementation checks that it fits).
    static constexpr std::size_t k_state_size = 384;
    static constexpr std::size_t k_state_alignment = 64;
    alignas(k_state_alignment) std::array<unsigned char, k_state_size> m_state{};
};

Digest blake2b_512(std::span<const std::uint8_t> bytes);

// Checks a signature against the BLAKE2b-512 digest of the data.
Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// Checks a signature against the data itself.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

} // namespace hub::minisign
