#include "commands/dispatch.hpp"
#include "shell/router.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace hub {
namespace {

CommandResult echo_body(AppHandle&, const CommandArgs& args) {
    Json out = Json::object();
    out["appId"] = args.text("appId");
    auto token = args.optional_text("token");
    out["token"] = token ? Json(*token) : Json(nullptr);
    return out;
}
constexpr ArgSpec k_args[] = {{"appId", true}, {"token", false}};
constexpr CommandSpec k_echo{"install_app", RunsOn::MainThread, k_args, &echo_body};

TEST(Dispatch, ExtractsArgumentsOrRejectsWithTheDecoderText) {
    const std::string prefix_app = "invalid args `appId` for command `install_app`: ";
    const std::string prefix_token = "invalid args `token` for command `install_app`: ";
    struct Case {
        const char* payload;
        std::string expected; // the answer's JSON, or the rejection text
        bool ok;
    } cases[] = {
        {R"({"appId":"talvex"})", R"({"appId":"talvex","token":null})", true},
        {R"({"appId":"talvex","token":null})", R"({"appId":"talvex","token":null})", true},
        {R"({"appId":"","token":""})", R"({"appId":"","token":""})", true},
        {R"({"appId":"talvex","7":1,"extra":[1]})", R"({"appId":"talvex","token":null})", true},
        {R"({})", prefix_app + "command install_app missing required key appId", false},
        {R"({"appId":null})", prefix_app + "invalid type: null, expected a string", false},
        {R"({"appId":5})", prefix_app + "invalid type: integer `5`, expected a string", false},
        {R"({"appId":true})", prefix_app + "invalid type: boolean `true`, expected a string", false},
        {R"({"appId":1.5})", prefix_app + "invalid type: floating point `1.5`, expected a string", false},
        {R"({"appId":["talvex"]})", prefix_app + "invalid type: sequence, expected a string", false},
        {R"({"appId":{}})", prefix_app + "invalid type: map, expected a string", false},
        {R"({"appId":"talvex","token":5})", prefix_token + "invalid type: integer `5`, expected a string",
         false},
        {R"([])", prefix_app + "command install_app missing required key appId", false},
        {R"("talvex")", prefix_app + "command install_app missing required key appId", false},
    };
    test::TestApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto answer = test::call_and_wait(
            [&](CommandCall& call) { run_command(app.app(), k_echo, call.payload, *call.answer); },
            "install_app", Json::parse(c.payload));
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(c.ok ? answer.value.dump() : answer.value.get<std::string>(), c.expected);
    }
    Payload bytes = BytesPayload{{1, 2, 3}};
    auto extracted = extract_args(k_echo, bytes);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(),
              "command install_app expected a value for key appId but the IPC call used a bytes payload");
}

CommandResult throwing_body(AppHandle&, const CommandArgs&) {
    throw std::runtime_error("disk on fire");
}
constexpr CommandSpec k_throwing{"get_build_id", RunsOn::MainThread, {}, &throwing_body};

TEST(Dispatch, ABodyThatThrowsIsRejectedNotFatal) {
    test::TestApp app;
    auto answer = test::call_and_wait(
        [&](CommandCall& call) { run_command(app.app(), k_throwing, call.payload, *call.answer); },
        "get_build_id", Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "command get_build_id failed unexpectedly: disk on fire");
}

TEST(Dispatch, CallsAreAnsweredExactlyOnce) {
    int answers = 0;
    {
        CallAnswer answer([&](bool, const Json&) { ++answers; });
        answer.resolve(1);
        answer.reject("late");
    }
    EXPECT_EQ(answers, 1);
    Json dropped;
    {
        CallAnswer answer([&](bool ok, const Json& v) { dropped = Json{ok, v}; });
    }
    EXPECT_EQ(dropped, Json({false, "the command ended without an answer"}));
}

TEST(Router, AnswersRefusesOrDoesNotFind) {
    test::TestApp app;
    const auto& frontend = app.app().config().frontend_location;
    auto policy = AccessPolicy::for_frontend(frontend, {"loader"});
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
