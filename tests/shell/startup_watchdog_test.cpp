#include "shell/startup_watchdog.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(StartupWatchdog, GoesToTheHubPageOnlyWhenTheLauncherNeverLoaded) {
    struct Case {
        std::optional<std::string_view> address; // the window's address when the watchdog wakes
        bool served;                             // the launcher page was served at least once
        bool expected;
    };
    const Case cases[] = {
        {"http://loader.localhost/index", false, true},     // stuck on the loader address
        {"loader://localhost/index", false, true},          // the same, in the custom-scheme form
        {"http://loader.localhost/index", true, false},     // the launcher is showing: it decides
        {"https://corvane.example/hub", false, false},      // already moved on
        {"about:blank", false, false},                      // not a loader address
        {"http://loader.localhost.example/", false, false}, // a look-alike host
        {std::nullopt, false, false},                       // the window has gone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watchdog_goes_to_hub_page(c.address, c.served), c.expected)
            << (c.address ? *c.address : "(no window)") << " served=" << c.served;
    }
}

TEST(SiteHandover, OnlyFromTheLauncherToTheHubPageOrigin) {
    const std::optional<std::string_view> hub_page = "https://corvane.example/hub";
    struct Case {
        std::string_view from;
        std::string_view to;
        bool expected;
    };
    const Case cases[] = {
        {"loader://localhost/index", "https://corvane.example/hub", true},
        {"http://loader.localhost/index?return=x", "https://corvane.example/apps/talvex",
         true},                                                                          // a "return" page
        {"loader://localhost/index", "https://corvane.example:8443/hub", false},         // another port
        {"loader://localhost/index", "http://corvane.example/hub", false},               // another scheme
        {"loader://localhost/index", "https://evil.example/hub", false},                 // another site
        {"loader://localhost/index", "https://corvane.example.evil.example/hub", false}, // a look-alike host
        {"loader://localhost/index", "loader://localhost/index", false},                 // a reload
        {"https://corvane.example/hub", "https://corvane.example/hub", false}, // not from the launcher
        {"https://evil.example/", "https://corvane.example/hub", false},
        {"", "https://corvane.example/hub", false}, // the first load
        {"loader://localhost/index", "not an address", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_site_handover(c.from, c.to, hub_page), c.expected) << c.from << " -> " << c.to;
    }
    EXPECT_FALSE(is_site_handover("loader://localhost/index", "https://corvane.example/hub", std::nullopt));
}

} // namespace
} // namespace hub
