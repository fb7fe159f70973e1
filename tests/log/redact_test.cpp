#include "log/redact.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hub {
namespace {

TEST(Redact, HidesSecretsWhateverTextTheyComeIn) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text stays", "Download returned 404 Not Found: missing",
         "Download returned 404 Not Found: missing"},
        {"a refusal's reason phrase is no key", "Download returned 401 Unauthorized: sign in first",
         "Download returned 401 Unauthorized: sign in first"},
        {"authorization header echoed",
         "Download returned 400 Bad Request: got Authorization: Bearer abc.def-1\nnext line",
         "Download returned 400 Bad Request: got Authorization: [redacted]\nnext line"},
        {"cookie header, every cookie", "Cookie: CF_Authorization=c00kie; theme=dark", "Cookie: [redacted]"},
        {"access gateway headers", "cf-access-token: xyz\r\nCf-Access-Jwt-Assertion: eyJ.x.y",
         "cf-access-token: [redacted]\r\nCf-Access-Jwt-Assertion: [redacted]"},
        {"proxy authorization", "Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: [redacted]"},
        {"bearer without its header", "the server said: Bearer t0ken is expired",
         "the server said: Bearer [redacted] is expired"},
        {"JSON keys", R"({"appId":"talvex","token":"t0k\"en","cfAccessToken": "c00kie"})",
         R"({"appId":"talvex","token":"[redacted]","cfAccessToken": "[redacted]"})"},
        {"JSON non-string value", R"({"token":12345,"x":1})", R"({"token":[redacted],"x":1})"},
        {"cookie assignment in text", "sent CF_Authorization=c00kie; and more",
         "sent CF_Authorization=[redacted]; and more"},
        {"address with a query",
         "Download failed: error sending request for url (https://dl.example/a/b?X-Sig=abc&token=t)",
         "Download failed: error sending request for url (https://dl.example/a/b?[redacted])"},
        {"address with user information", "proxy http://user:pa55@proxy.example:3128/ refused",
         "proxy http://[redacted]@proxy.example:3128/ refused"},
        {"user information and query", "https://u:p@h.example?q=1#frag",
         "https://[redacted]@h.example?[redacted]"},
        {"fragment", "https://h.example/hub#access_token=zzz", "https://h.example/hub#[redacted]"},
        {"address without query stays", "downloading http://127.0.0.1:5175/download/talvex/windows",
         "downloading http://127.0.0.1:5175/download/talvex/windows"},
        {"words that only look alike stay", "the author wrote tokens and cookies",
         "the author wrote tokens and cookies"},
        {"query style pairs", "password=hunter2&user=me api_key=k1 X-Api-Key: k2",
         "password=[redacted]&user=me api_key=[redacted] X-Api-Key: [redacted]"},
        {"hidden already stays as it is", "token=[redacted] Bearer [redacted]",
         "token=[redacted] Bearer [redacted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact(c.text), c.expected);
    }
}

TEST(Redact, HidesKnownValuesAnywhere) {
    const std::vector<std::string> known = {"t0ken-1", "c00kie-2", ""};
    EXPECT_EQ(redact("echo: t0ken-1/c00kie-2 (t0ken-1)", known), "echo: [redacted]/[redacted] ([redacted])");
    // A value that contains another is hidden whole.
    const std::vector<std::string> nested = {"abc", "abcdef"};
    EXPECT_EQ(redact("x abcdef y abc", nested), "x [redacted] y [redacted]");
    EXPECT_EQ(redact("nothing here", known), "nothing here");
}

} // namespace
} // namespace hub
