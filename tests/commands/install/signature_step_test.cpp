// The signature step against a download website double, with signatures made by minisign.

#include "commands/install/install.hpp"
#include "install_harness.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::InstallHarness;
using test::RecordedRequest;

constexpr CatalogueApp k_optional{"talvex", "talvex", "Talvex", false, true};
constexpr CatalogueApp k_required{"talvex", "talvex", "Talvex", true, true};

const std::string k_tolerated_line = "[install] No signature published for Talvex. Refusing to install "
                                     "unverified bytes. (tolerated: signing_required = false)\n";
const std::string k_refusal = "No signature published for Talvex. Refusing to install unverified bytes.";
const std::string k_malformed = "Installer signature is malformed: Invalid encoding in minisign data";
const std::string k_mismatch = "Installer signature does not match the downloaded bytes: ";

TEST(SignatureStep, EveryPublishedAndMissingCase) {
    InstallHarness h;
    const std::string installer = "#!/bin/sh\n# a small installer\nexit 0\n";
    std::string flipped = installer;
    flipped[12] ^= 0x20;
    const std::string valid = h.sign(installer);
    auto lines = test::split_lines(valid);
    auto tampered = lines;
    tampered[2] += " (edited)";
    const std::string by_other = h.sign_with(h.other_key(), installer);

    using Serve = std::function<void(Connection&)>;
    auto body = [](const std::string& text) {
        return Serve([text](Connection& c) { c.respond(200, "OK", text); });
    };
    struct Case {
        std::string name;
        Serve serve;
        const CatalogueApp* app;
        std::string bytes;
        std::string failure; // "" to proceed
        std::string stderr_line;
    } cases[] = {
        {"valid", body(valid), &k_required, installer, "", ""},
        {"trailing blank lines", body(valid + "\n\n\n"), &k_optional, installer, "", ""},
        {"CRLF line ends", body(test::join_lines(lines, "\r\n")), &k_optional, installer, "", ""},
        {"404 tolerated", [](Connection& c) { c.respond(404, "Not Found", "nothing"); }, &k_optional,
         installer, "", k_tolerated_line},
        {"404 refused when required", [](Connection& c) { c.respond(404, "Not Found", "nothing"); },
         &k_required, installer, k_refusal, ""},
        {"white space only", body(" \n\r\n\t \n"), &k_optional, installer, "", k_tolerated_line},
        {"connection dropped",
         [](Connection& c) {
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nuntrusted");
         },
         &k_optional, installer, "", k_tolerated_line},
        {"HTML", body("<!doctype html><html><body>Sign in</body></html>"), &k_optional, installer,
         k_malformed, ""},
        {"endless body",
         [](Connection& c) {
             c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
             const std::string block(std::size_t{64} * 1024, 'A');
             while (c.write(block)) {
             }
         },
         &k_optional, installer, k_malformed, ""},
        {"legacy Ed", body(h.sign(installer, true)), &k_optional, installer,
         k_mismatch + "Unexpected signature algorithm", ""},
        {"ED relabelled Ed", body(test::relabel_signature(valid, "Ed")), &k_optional, installer,
         k_mismatch + "Unexpected signature algorithm", ""},
        {"another key", body(by_other), &k_optional, installer,
         k_mismatch + "The signature was created with a different key than the one provided", ""},
        {"one byte flipped", body(valid), &k_optional, flipped,
         k_mismatch + "The signature verification failed", ""},
        {"tampered trusted comment", body(test::join_lines(tampered)), &k_optional, installer,
         k_mismatch + "The signature verification failed", ""},
    };
    auto client = build_install_client();
    ASSERT_TRUE(client.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server may still be writing after the client has given up: the handler owns what it uses.
        h.server.route("/download/talvex/windows",
                       [serve = c.serve](const RecordedRequest& r, Connection& conn) {
                           EXPECT_EQ(r.target, "/download/talvex/windows?format=signature");
                           serve(conn);
                       });
        testing::internal::CaptureStderr();
        auto result = check_installer_signature(*c.app, h.download_url(), *client, SiteCredentials{},
                                                minisign::blake2b_512(test::as_bytes(c.bytes)),
                                                h.app().config().installer_pubkey);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.has_value() ? std::string() : result.error(), c.failure);
        EXPECT_EQ(written, c.stderr_line);
    }
} // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the std::function in the case table is freed with it

TEST(SignatureStep, VerifyInstallerNamesTheBrokenPart) {
    InstallHarness h;
    const std::string installer = "bytes";
    const std::string signature = h.sign(installer);
    const std::string& key = h.app().config().installer_pubkey;
    EXPECT_TRUE(verify_installer(test::as_bytes(installer), signature, key).has_value());
    EXPECT_EQ(verify_installer(test::as_bytes(installer), signature, "!!not base64!!").error(),
              "Installer public key is malformed: Invalid encoding in minisign data");
    EXPECT_EQ(
        verify_installer(test::as_bytes(installer), signature, test::base64_encode("comment only\n")).error(),
        "Installer public key is malformed: Invalid encoding in minisign data");
    EXPECT_EQ(verify_installer(test::as_bytes(installer), "garbage", key).error(), k_malformed);
    EXPECT_EQ(verify_installer(test::as_bytes("bytez"), signature, key).error(),
              k_mismatch + "The signature verification failed");
}

TEST(SignatureStep, AFailedSignatureEndsTheInstallAfterVerifying) {
    InstallHarness h;
    h.publish("talvex", "#!/bin/sh\n", "<html>login</html>");
    auto answer = h.install({{"appId", "talvex"}, {"token", "t0ken"}});
    EXPECT_EQ(answer.value, k_malformed);
    EXPECT_EQ(test::stages(h.events()),
              (std::vector<std::string>{"downloading 0", "downloading 1", "verifying 1", "error 0"}));
    EXPECT_EQ(h.events().back().payload.at("message"), k_malformed);
    EXPECT_TRUE(std::filesystem::is_empty(h.temp()));
}

} // namespace
} // namespace hub
