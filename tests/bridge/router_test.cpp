#include "bridge/router.hpp"
#include "commands/dispatch.hpp"
#include "plugins/plugins.hpp"
#include "shell/scheme.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace hub {
namespace {

TEST(Router, AnswersRefusesOrDoesNotFind) {
    test::TestApp app;
    const auto& frontend = app.app().config().frontend_location;
    auto policy = window_access_policy(frontend, {"loader"});
    PluginRegistry plugins;
    register_portable_plugins(plugins);
    auto route = [&](const std::string& window, const std::string& page) {
        return [&, window, page](CommandCall& call) {
            route_call(app.app(), policy, plugins, Caller{window, page}, std::move(call));
        };
    };
    struct Case {
        const char* window;
        std::string page;
        const char* command;
        bool ok;
        Json value;
    } cases[] = {
        {"main", frontend, "get_build_id", true, Json(app.app().config().build_id)},
        {"main", private_scheme_base("loader") + "index", "get_build_id", true,
         Json(app.app().config().build_id)},
        {"main", "https://elsewhere.example/", "get_build_id", false,
         "Command get_build_id not allowed by ACL"},
        {"other", frontend, "get_build_id", false, "Command get_build_id not allowed by ACL"},
        {"main", frontend, "get_hub_versions", false, "Command get_hub_versions not found"},
        {"main", frontend, "Get_build_id", false, "Command Get_build_id not found"},
        {"main", frontend, "plugin:app|version", true, "0.1.4"},
        {"main", frontend, "plugin:window|set_title", false,
         "Command plugin:window|set_title not allowed by ACL"},
        {"main", frontend, "plugin:nope|nothing", false, "Command plugin:nope|nothing not allowed by ACL"},
        {"main", frontend, "plugin:menu|new", false,
         "Command plugin:menu|new not found"}, // granted, not offered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.page + " " + c.command);
        auto answer = test::call_and_wait(route(c.window, c.page), c.command, Json::object());
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

TEST(Router, BuildIdIsVersionBarHour) {
    test::TestApp app;
    const auto& id = app.app().config().build_id;
    ASSERT_EQ(id.size(), std::string("0.1.4|2026-06-17T21").size());
    EXPECT_TRUE(id.starts_with("0.1.4|"));
    EXPECT_EQ(id[10], '-');
    EXPECT_EQ(id[16], 'T');
}

} // namespace
} // namespace hub
