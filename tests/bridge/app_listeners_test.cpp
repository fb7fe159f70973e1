#include "bridge/events.hpp"
#include "bridge/router.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(AppListeners, RegisterAndRemoveShareTheEventGroupsListeners) {
    PageListeners listeners;
    PluginRegistry registry;
    register_app_listener_commands(registry, listeners);
    test::TestApp app;
    auto call = [&](const char* name, const Json& payload) {
        return test::call_and_wait(
            [&](CommandCall& c) {
                (*registry.find(name))(app.app(), Caller{"main", "app://localhost/", "doc"}, c);
            },
            name, payload);
    };
    auto id = call("plugin:app|register_listener", {{"event", "install-progress"}});
    ASSERT_TRUE(id.ok);
    auto delivery = listeners.delivery({{"install-progress", 1}, {"other", 2}});
    ASSERT_TRUE(delivery);
    EXPECT_EQ(*delivery, R"({"document":"doc","events":[{"event":"install-progress","payload":1}]})");

    struct Case {
        Json payload;
        std::string error;
    } refused[] = {
        {{{"event", "other"}, {"id", id.value}}, "no listener " + id.value.dump() + " for event other"},
        {{{"event", "install-progress"}, {"id", "1"}},
         "invalid args `id` for command `remove_listener`: expected a listener id"},
        {{{"id", id.value}},
         "invalid args `event` for command `remove_listener`: expected a non-empty string"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        auto answer = call("plugin:app|remove_listener", c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    EXPECT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(call("plugin:app|remove_listener", {{"event", "install-progress"}, {"id", id.value}}).ok);
    EXPECT_EQ(listeners.size(), 0u);
    EXPECT_FALSE(call("plugin:app|remove_listener", {{"event", "install-progress"}, {"id", id.value}}).ok);
    EXPECT_FALSE(call("plugin:app|register_listener", {{"event", ""}}).ok);
}

} // namespace
} // namespace hub
