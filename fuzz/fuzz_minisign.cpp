// Minisign public keys and signatures, as files and wrapped in base64, and verification of whatever
// parses: nothing a download website publishes may crash the reader or pass for a valid signature.

#include "fuzz_input.hpp"
#include "minisign/minisign.hpp"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    // The input is a key file and a signature file, cut at the first NUL.
    const std::size_t cut = input.find('\0');
    const std::string_view key_text = input.substr(0, cut);
    const std::string_view signature_text = cut == std::string_view::npos ? input : input.substr(cut + 1);

    auto key = minisign::parse_public_key(key_text);
    auto signature = minisign::parse_signature(signature_text);
    (void)minisign::parse_public_key_base64(key_text);
    (void)minisign::parse_signature_base64(signature_text);
    if (key && signature) {
        const std::uint8_t message[] = {'n', 'o', 't', ' ', 's', 'i', 'g', 'n', 'e', 'd'};
        // The seeds sign other bytes, and random ones never make a valid Ed25519 signature.
        HUB_FUZZ_CHECK(!minisign::verify(*key, *signature, message).has_value());
        HUB_FUZZ_CHECK(
            !minisign::verify_digest(*key, *signature, minisign::blake2b_512(message)).has_value());
    }
    return 0;
}
