// Command dispatch: argument extraction, failures as rejections, exactly one answer per call.

#include "commands/dispatch.hpp"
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

} // namespace
} // namespace hub
