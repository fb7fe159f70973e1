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

} // namespace
} // namespace hub
