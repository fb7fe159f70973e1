#include "bridge/origin.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Origin, ParsesAndNormalises) {
    struct Case {
        const char* address;
        std::optional<Origin> origin;
    } cases[] = {
        {"https://corvane.com/hub", Origin{"https", "corvane.com", 443}},
        {"HTTPS://Corvane.COM:443/x", Origin{"https", "corvane.com", 443}},
        {"http://localhost:5174/hub?x=1#y", Origin{"http", "localhost", 5174}},
        {"http://localhost:5174@evil.example/hub", Origin{"http", "evil.example", 80}},
        {"loader://localhost/index", Origin{"loader", "localhost", -1}},
        {"http://[::1]:8080/", Origin{"http", "[::1]", 8080}},
        {"http://loader.localhost/index", Origin{"http", "loader.localhost", 80}},
        {"mailto:someone@corvane.com", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
        {"http://host:99999/", std::nullopt},
        {"http:///nohost", std::nullopt},
        {"http://bad host/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(parse_origin(c.address), c.origin);
    }
}

} // namespace
} // namespace hub
