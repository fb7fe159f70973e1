// Minisign keys, signatures and verification, with keys and signatures made by the minisign tool.

#include "minisign/minisign.hpp"
#include "support/minisign_tool.hpp"

#include <gtest/gtest.h>
#include <random>

namespace hub::minisign {
namespace {

using test::KeyPair;
using namespace std::string_literals;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One small fixture: two key pairs, a data file and its signatures, made once for the suite.
class MinisignTool : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new test::TempFolder();
        s_key = test::make_key_pair(s_folder->path(), "right");
        s_other = test::make_key_pair(s_folder->path(), "other");
        s_data = "installer bytes \x00\x01\x02 and more"s;
        test::write_text_file(s_folder->path() / "data", s_data);
        s_prehashed = test::sign_file(s_key, s_folder->path() / "data");
        s_legacy = test::sign_file(s_key, s_folder->path() / "data", true);
        s_by_other = test::sign_file(s_other, s_folder->path() / "data");
    }
    static void TearDownTestSuite() { delete s_folder; }

    static Result<void> check(std::string_view signature_text, std::string_view data,
                              const KeyPair& key = s_key) {
        auto public_key = parse_public_key_base64(key.public_base64());
        if (!public_key) {
            return fail("key: " + public_key.error());
        }
        auto signature = parse_signature(signature_text);
        if (!signature) {
            return fail("signature: " + signature.error());
        }
        return verify(*public_key, *signature, as_bytes(data));
    }

    static inline test::TempFolder* s_folder = nullptr;
    static inline KeyPair s_key, s_other;
    static inline std::string s_data, s_prehashed, s_legacy, s_by_other;
};

TEST_F(MinisignTool, VerifiesInTheFixedOrderWithTheReasonTexts) {
    auto lines = test::split_lines(s_prehashed);
    auto tampered_comment = lines;
    tampered_comment[2] += "x";
    auto no_prefix = lines;
    no_prefix[2] = "trusted: " + no_prefix[2].substr(17);
    auto short_global = lines;
    short_global[3] = test::base64_encode(test::base64_decode(lines[3]).substr(0, 63));
    std::string flipped = s_data;
    flipped[3] ^= 0x01;

    struct Case {
        std::string name;
        std::string signature;
        std::string data;
        std::string expected; // "" for success
    } cases[] = {
        {"prehashed", s_prehashed, s_data, ""},
        {"trailing blank lines", s_prehashed + "\n\n  \n", s_data, ""},
        {"CRLF line ends", test::join_lines(lines, "\r\n"), s_data, ""},
        {"one byte of the data flipped", s_prehashed, flipped, "The signature verification failed"},
        {"tampered trusted comment", test::join_lines(tampered_comment), s_data,
         "The signature verification failed"},
        {"legacy signature", s_legacy, s_data, "Unexpected signature algorithm"},
        {"prehashed relabelled legacy", test::relabel_signature(s_prehashed, "Ed"), s_data,
         "Unexpected signature algorithm"},
        {"legacy relabelled prehashed", test::relabel_signature(s_legacy, "ED"), s_data,
         "The signature verification failed"},
        {"another key", s_by_other, s_data,
         "The signature was created with a different key than the one provided"},
        // The key id is checked before the algorithm.
        {"another key, legacy tag", test::relabel_signature(s_by_other, "Ed"), s_data,
         "The signature was created with a different key than the one provided"},
        {"unknown algorithm", test::relabel_signature(s_prehashed, "Xx"), s_data,
         "signature: This signature algorithm is not supported by this implementation"},
        {"HTML", "<html><body>Not here</body></html>\n", s_data,
         "signature: Invalid encoding in minisign data"},
        {"white space only", " \n\t\n", s_data, "signature: Invalid encoding in minisign data"},
        {"three lines", test::join_lines({lines[0], lines[1], lines[2]}), s_data,
         "signature: Invalid encoding in minisign data"},
        {"no trusted comment prefix", test::join_lines(no_prefix), s_data,
         "signature: Invalid encoding in minisign data"},
        {"short global signature", test::join_lines(short_global), s_data,
         "signature: Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check(c.signature, c.data);
        EXPECT_EQ(result.has_value() ? std::string() : result.error(), c.expected);
    }
}

TEST_F(MinisignTool, ReadsPublicKeysAndRejectsMalformedOnes) {
    auto pub = test::read_text_file(s_key.public_file);
    auto lines = test::split_lines(pub);
    auto key = parse_public_key(pub);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->algorithm[0], 'E');
    EXPECT_EQ(key->algorithm[1], 'd');
    EXPECT_TRUE(parse_public_key(test::join_lines(lines, "\r\n")).has_value());
    EXPECT_TRUE(parse_public_key_base64("  " + s_key.public_base64() + "\n").has_value());

    std::string wrong_tag = test::base64_decode(lines[1]);
    wrong_tag[1] = 'x';
    std::string short_key = test::base64_decode(lines[1]).substr(0, 41);
    struct Case {
        std::string name;
        std::string file;
        std::string reason;
    } cases[] = {
        {"comment only", lines[0] + "\n", "Invalid encoding in minisign data"},
        {"key line not base64", lines[0] + "\n#not base64#\n", "Invalid encoding in minisign data"},
        {"41 bytes", lines[0] + "\n" + test::base64_encode(short_key) + "\n",
         "Invalid encoding in minisign data"},
        {"unknown algorithm", lines[0] + "\n" + test::base64_encode(wrong_tag) + "\n",
         "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_public_key(c.file);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.reason);
        EXPECT_EQ(parse_public_key_base64(test::base64_encode(c.file)).error(), c.reason);
    }
    EXPECT_EQ(parse_public_key_base64("not base64 at all!").error(), "Invalid encoding in minisign data");
}

TEST_F(MinisignTool, IncrementalDigestEqualsTheWholeBufferDigest) {
    std::mt19937 random(7);
    std::string data(300000, '\0');
    for (auto& c : data) {
        c = static_cast<char>(random());
    }
    test::write_text_file(s_folder->path() / "big", data);
    auto signature = parse_signature(test::sign_file(s_key, s_folder->path() / "big"));
    auto key = parse_public_key_base64(s_key.public_base64());
    ASSERT_TRUE(signature && key);

    Hasher hasher;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t size = std::min<std::size_t>(random() % 20000, data.size() - at); // includes empty chunks
        hasher.update(as_bytes(std::string_view(data).substr(at, size)));
        at += size;
    }
    Digest digest = hasher.finish();
    EXPECT_EQ(digest, blake2b_512(as_bytes(data)));
    EXPECT_TRUE(verify_digest(*key, *signature, digest).has_value());
    EXPECT_TRUE(verify(*key, *signature, as_bytes(data)).has_value());
    digest[0] ^= 1;
    EXPECT_EQ(verify_digest(*key, *signature, digest).error(), "The signature verification failed");
}

} // namespace
} // namespace hub::minisign
