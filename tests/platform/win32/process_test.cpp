#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows_command_line.hpp"
#include "win32_test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace hub::platform {
namespace {

using test::child_program;
using test::ends_with;

ExitStatus run_child(std::vector<std::string> args) {
    auto status = run_and_wait(child_program(), args);
    EXPECT_TRUE(status.has_value()) << status.error();
    return status.value_or(ExitStatus{});
}

TEST(ProcessWin32, ReportsExitCodes) {
    EXPECT_EQ(run_child({"exit", "0"}).code, 0U);
    EXPECT_EQ(run_child({"exit", "2"}).code, 2U);
    EXPECT_EQ(run_child({"crash"}).code, 0xC0000005U);
    EXPECT_EQ(run_child({"crash"}).signal, std::nullopt);
}

// A child starts with the environment the Hub was started with: what the Hub set for itself stays out
// (whatever the letter case asked for), a value the user had set stays in.
TEST(ProcessWin32, TheChildGetsTheEnvironmentTheHubWasStartedWith) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"HUB_TEST_USER_SET", L"mine"));
    SetEnvironmentVariableW(L"HUB_TEST_HUB_SET", nullptr);
    set_own_environment_variable("HUB_TEST_USER_SET", "the Hub's");
    set_own_environment_variable("HUB_TEST_HUB_SET", "1");
    EXPECT_EQ(environment_variable("HUB_TEST_HUB_SET"), "1"); // the Hub itself has it
    EXPECT_EQ(run_child({"variable", "hub_test_hub_set", "1"}).code, 0U);
    EXPECT_EQ(run_child({"variable", "HUB_TEST_USER_SET", "mine"}).code, 1U);
    EXPECT_EQ(run_child({"variable", "SYSTEMROOT", "?"}).code, 2U); // the rest goes along
    SetEnvironmentVariableW(L"HUB_TEST_USER_SET", nullptr);
    SetEnvironmentVariableW(L"HUB_TEST_HUB_SET", nullptr);
}

TEST(ProcessWin32, InputIsEmptyAndBothOutputsAreDrained) {
    EXPECT_EQ(run_child({"stdin"}).code, 0U);
    // Far more than a pipe holds, on both streams at once: reading one after the other would stall.
    EXPECT_EQ(run_child({"flood", "4194304"}).code, 0U);
}

TEST(ProcessWin32, ArgumentsReachTheProgramUnchanged) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / L"args dir");
    const std::string file = path_to_utf8(dir.path() / L"args dir" / L"args.txt");
    const std::vector<std::string> args = {
        "/S",         "two words", "", "quote\"inside", "trailing\\", "C:\\Program Files\\Talvex QA\\",
        "caf\xC3\xA9"};
    std::vector<std::string> command = {"record", file};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_EQ(run_child(command).code, 0U);
    std::string expected;
    for (const auto& arg : args) {
        expected += arg + "\n";
    }
    EXPECT_EQ(test::read_file(path_from_utf8(file)), expected);
}

TEST(ProcessWin32, FailureToStartGivesTheSystemError) {
    test::ScratchDir dir;
    auto status = run_and_wait(dir.path() / L"missing-Setup.exe", std::vector<std::string>{"/S"});
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(ends_with(status.error(), " (os error 2)")) << status.error();

    auto launched = launch_detached(dir.path() / L"Talvex.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_TRUE(ends_with(launched.error(), " (os error 2)")) << launched.error();

    // Not a program at all.
    const auto text_file = dir.path() / L"notes.exe";
    const std::vector<std::uint8_t> bytes = {'h', 'i'};
    ASSERT_TRUE(write_new_file(text_file, bytes).has_value());
    status = run_and_wait(text_file, {});
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(ends_with(status.error(), " (os error 193)")) << status.error();
}

// A program started while an installer runs must not inherit the installer's pipes, or the wait for
// the installer's output to close would last as long as that program runs.
TEST(ProcessWin32, LaunchedProgramsDoNotHoldTheInstallersPipes) {
    // The launched children (started without arguments) run until this event is set.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\CorvaneHubTestRelease");
    ASSERT_NE(release, nullptr);
    struct Release {
        HANDLE event;
        ~Release() {
            SetEvent(event);
            CloseHandle(event);
        }
    } release_at_end{release};

    auto installer = std::async(std::launch::async, [] {
        return run_and_wait(child_program(), std::vector<std::string>{"flood", "1048576"});
    });
    for (int i = 0; i < 4; ++i) {
        auto launched = launch_detached(child_program()); // returns at once
        EXPECT_TRUE(launched.has_value()) << launched.error();
    }
    ASSERT_EQ(installer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = installer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->code, 0U);
}

TEST(ProcessWin32, ShellOpenHandsOverEveryArgument) {
    test::ScratchDir dir;
    const std::string file = path_to_utf8(dir.path() / L"shell args.txt");
    const std::vector<std::string> args = {"record",  file,    "/P",         "/R",
                                           "/UPDATE", "/ARGS", "with space", "q\"uote"};
    ASSERT_TRUE(shell_open({child_program(), args, join_windows_arguments(args)}).has_value());
    const auto recorded = test::wait_for_file(path_from_utf8(file));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, "/P\n/R\n/UPDATE\n/ARGS\nwith space\nq\"uote\n");

    auto missing = shell_open({dir.path() / L"missing.exe", args, join_windows_arguments(args)});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("Failed to start ", 0), 0U) << missing.error();
    EXPECT_TRUE(ends_with(missing.error(), " (os error 2)")) << missing.error();
}

} // namespace
} // namespace hub::platform
