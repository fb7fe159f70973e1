// What a child started by run_and_wait inherits: only the standard streams, and no blocked or ignored
// signals, whatever the calling thread and the process had.

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/minisign_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hub {
namespace {

TEST(RunAndWait, TheChildSeesOnlyTheStandardStreamsAndNoSignalState) {
    // What a worker thread of the window program may hold: descriptors without close-on-exec (as
    // libcurl's sockets are), a blocked signal, an ignored one.
    int file = ::open("/dev/null", O_RDONLY);
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 3);
    ASSERT_GE(socket, 3);
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    auto* previous = std::signal(SIGUSR2, SIG_IGN);

    const test::TempFolder temp("hub-child-");
    const auto& folder = temp.path();
    // ls reports its descriptors (one of them its own listing of /proc/self/fd); cp copies its own
    // status, with the signal state it was started with (a shell would change that).
    auto listed = platform::run_and_wait(
        "/bin/sh",
        std::vector<std::string>{"-c", "ls -l /proc/self/fd > '" + (folder / "fds").string() + "'"});
    auto copied = platform::run_and_wait(
        "/bin/cp", std::vector<std::string>{"/proc/self/status", (folder / "status").string()});

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::signal(SIGUSR2, previous);
    ::close(file);
    ::close(socket);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(listed->code, 0u);
    EXPECT_EQ(copied->code, 0u);
    std::vector<std::string> descriptors;
    std::vector<std::string> signals;
    for (const auto& line : test::split_lines(test::read_text_file(folder / "status"))) {
        if (line.starts_with("SigBlk") || line.starts_with("SigIgn")) {
            signals.push_back(line);
        }
    }
    for (const auto& line : test::split_lines(test::read_text_file(folder / "fds"))) {
        if (auto arrow = line.find(" -> "); arrow != std::string::npos && !line.ends_with("/fd")) {
            descriptors.push_back(
                line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1));
        }
    }
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0], "SigBlk:\t0000000000000000");
    // Signals 32 and 33 are glibc's own; its posix_spawn leaves them ignored in every child.
    const std::uint64_t glibc_own = (1ULL << 31) | (1ULL << 32);
    EXPECT_EQ(std::stoull(signals[1].substr(8), nullptr, 16) & ~glibc_own, 0u) << signals[1];
}

// What the Hub sets for itself (a setting for its web engine) stays with it: a child starts with the
// environment the Hub was started with, where a value the user had set is kept.
TEST(RunAndWait, TheChildGetsTheEnvironmentTheHubWasStartedWith) {
    const test::ScopedEnv user_set("HUB_TEST_USER_SET", "mine");
    const test::ScopedEnv hub_set("HUB_TEST_HUB_SET", std::nullopt);
    platform::set_own_environment_variable("HUB_TEST_USER_SET", "the Hub's");
    platform::set_own_environment_variable("HUB_TEST_HUB_SET", "1");
    EXPECT_EQ(platform::environment_variable("HUB_TEST_USER_SET"), "mine");
    EXPECT_EQ(platform::environment_variable("HUB_TEST_HUB_SET"), "1"); // the Hub itself has it

    const test::TempFolder temp("hub-child-");
    const auto listing = temp.path() / "environment";
    auto listed =
        platform::run_and_wait("/bin/sh", std::vector<std::string>{"-c", "env > '" + listing.string() + "'"});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->code, 0u);
    std::vector<std::string> ours;
    bool has_path = false;
    for (const auto& line : test::split_lines(test::read_text_file(listing))) {
        if (line.starts_with("HUB_TEST_")) {
            ours.push_back(line);
        }
        has_path = has_path || line.starts_with("PATH=");
    }
    EXPECT_EQ(ours, std::vector<std::string>{"HUB_TEST_USER_SET=mine"});
    EXPECT_TRUE(has_path); // the rest of the environment goes along
}

} // namespace
} // namespace hub
