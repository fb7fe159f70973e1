#include "commands/apps/launch.hpp"
#include "support/local_apps.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace hub {
namespace {

using namespace std::chrono_literals;

// The report once it is complete (it ends with a newline), or nothing.
std::string wait_for_file(const std::filesystem::path& path) {
    std::string text;
    test::wait_until([&] {
        std::ifstream in(path);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        return text.ends_with("\n");
    });
    return text.ends_with("\n") ? text : std::string();
}

// The launched program reports its arguments, its session and its working folder, then exits.
TEST(OpenApp, StartsTheProgramDetachedWithNoArguments) {
    test::LocalApps computer;
    auto report = computer.root() / "report.txt";
    computer.make_program("pf/Talvex/Talvex.exe",
                          "#!/bin/sh\n"
                          "echo \"$# $(cut -d' ' -f6 /proc/$$/stat) $$ $(pwd) $HUB_TEST_MARK\" > '" +
                              report.string() +
                              ".tmp'\n"
                              "mv '" +
                              report.string() + ".tmp' '" + report.string() + "'\n");
    computer.set_folder("ProgramFiles", "pf");
    const test::ScopedEnv inherited_mark("HUB_TEST_MARK", "inherited");
    HubState state;

    ASSERT_TRUE(open_app(state, "talvex").has_value());
    std::istringstream fields(wait_for_file(report));
    int arguments = -1;
    long session = 0;
    long pid = 0;
    std::string folder;
    std::string mark;
    fields >> arguments >> session >> pid >> folder >> mark;
    EXPECT_EQ(arguments, 0);
    EXPECT_EQ(session, pid); // a session of its own
    EXPECT_EQ(folder, std::filesystem::current_path().string());
    EXPECT_EQ(mark, "inherited");

    // Once it has exited it is reaped: no zombie is left behind under our name.
    auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(proc); }));
}

TEST(OpenApp, FailureTexts) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    HubState state;
    EXPECT_EQ(open_app(state, "Talvex").error(), "Unknown app: Talvex");
    EXPECT_EQ(open_app(state, "").error(), "Unknown app: ");
    EXPECT_EQ(open_app(state, "talvex").error(), "Talvex is not installed");
    EXPECT_EQ(open_app(state, "orrin").error(), "Orrin is not installed");

    computer.make_program("pf/Talvex/Talvex.exe", "#!/bin/sh\n", false);
    EXPECT_EQ(open_app(state, "talvex").error(), "Failed to launch: Permission denied (os error 13)");
    computer.make_folder("pf/Orrin/Orrin.exe");
    EXPECT_EQ(open_app(state, "orrin").error(), "Failed to launch: Permission denied (os error 13)");

    HubState qa;
    qa.set_hub_page_address("https://qa.corvane.example/hub");
    EXPECT_EQ(open_app(qa, "talvex").error(), "Talvex QA is not installed");
}

TEST(LaunchApp, CommandAnswersNullOrTheFailureText) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    computer.make_program("pf/Talvex/Talvex.exe");
    test::TestApp app;
    auto route = [&app](CommandCall& call) { handle_command(app.app(), call); };

    auto ok = test::call_and_wait(route, "launch_app", Json{{"appId", "talvex"}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, Json(nullptr));
    auto missing = test::call_and_wait(route, "launch_app", Json{{"appId", "orrin"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, Json("Orrin is not installed"));
}

TEST(GetInstalledApps, CommandAnswersTheArray) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    computer.make_program("pf/Orrin/Orrin.exe");
    test::TestApp app;
    auto route = [&app](CommandCall& call) { handle_command(app.app(), call); };
    auto answer = test::call_and_wait(route, "get_installed_apps", Json::object());
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value.dump(), R"([{"id":"orrin","version":"0.0.0","path":")" + computer.root().string() +
                                       R"(/pf/Orrin/Orrin.exe","latestVersion":null}])");
}

} // namespace
} // namespace hub
