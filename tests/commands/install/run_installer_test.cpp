// The run step with small shell-script installers in a temporary folder of the test's own.

#include "commands/install/install.hpp"
#include "install_harness.hpp"
#include "platform/files.hpp"

#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hub {
namespace {

using test::InstallHarness;

TEST(RunInstaller, OutcomesAndWhatIsLeftBehind) {
    struct Case {
        std::string name;
        std::string body;
        std::string failure;
        bool file_left;
    } cases[] = {
        {"exit 0", "exit 0", "", false},
        {"exit 2", "exit 2", "Installer exited with: exit code: 2", false},
        {"killed", "kill -9 $$", "Installer exited with: terminated by signal 9 (Killed)", false},
        // Standard error first: a runner that read standard output to its end first would never return.
        {"megabytes on both streams",
         "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 0",
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallHarness h;
        const std::string script = test::installer_script(h.record(), c.body);
        auto result = run_installer("Talvex", test::as_bytes(script));
        EXPECT_EQ(result.has_value() ? std::string() : result.error(), c.failure);
        EXPECT_EQ(test::read_text_file(h.record()), "args=/S input=\n"); // one run, "/S" only, empty input
        EXPECT_EQ(test::files_under(h.temp()).size(), c.file_left ? 1u : 0u);
    }
}

TEST(RunInstaller, SavesInAFolderOfItsOwnWhateverIsPlantedInTheSharedOne) {
    // Another user of the machine may create entries under the installer's name in the shared
    // temporary folder first: a link to a file of ours, or a folder.
    InstallHarness h;
    const auto victim = h.folder() / "victim.txt";
    test::write_text_file(victim, "keep me");
    std::filesystem::create_symlink(victim, h.temp() / "Talvex QA-Setup.exe");
    std::filesystem::create_directory(h.temp() / "Talvex-Setup.exe");
    for (const char* app : {"Talvex QA", "Talvex"}) {
        SCOPED_TRACE(app);
        auto result = run_installer(app, test::as_bytes(test::installer_script(h.record())));
        EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(test::split_lines(test::read_text_file(h.record())).size(), 2u);
    EXPECT_EQ(test::read_text_file(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(h.temp() / "Talvex-Setup.exe"));

    // A leftover at a file's name is replaced, and the new file is private to the user.
    const auto target = h.folder() / "leftover-Setup.exe";
    test::write_text_file(target, "#!/bin/sh\nexit 9\n");
    ::chmod(target.c_str(), 0777);
    ASSERT_TRUE(platform::write_new_file(target, test::as_bytes("new")).has_value());
    EXPECT_EQ(test::read_text_file(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(RunInstaller, SaveAndStartFailures) {
    InstallHarness h;
    ::setenv("TMPDIR", (h.folder() / "no-such-folder").c_str(), 1);
    auto result = run_installer("Talvex", test::as_bytes(test::installer_script(h.record())));
    EXPECT_TRUE(
        result.error().starts_with("Failed to save installer: Could not create a temporary folder in "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(": No such file or directory (os error 2)")) << result.error();
    EXPECT_FALSE(std::filesystem::exists(h.record())); // nothing ran

    if (::geteuid() != 0) { // root writes anywhere
        ::setenv("TMPDIR", h.temp().c_str(), 1);
        std::filesystem::permissions(h.temp(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        result = run_installer("Talvex", test::as_bytes(test::installer_script(h.record())));
        EXPECT_TRUE(result.error().ends_with(": Permission denied (os error 13)")) << result.error();
        std::filesystem::permissions(h.temp(), std::filesystem::perms::owner_all);
    }

    ::setenv("TMPDIR", h.temp().c_str(), 1);
    result = run_installer("Talvex", test::as_bytes("not a program"));
    EXPECT_EQ(result.error(), "Installer failed to start: Exec format error (os error 8)");
    EXPECT_EQ(test::files_under(h.temp()), std::vector<std::string>{"Talvex-Setup.exe"}); // kept for a look
}

TEST(RunInstaller, InstallationsOfTheSameAppTakeTurns) {
    InstallHarness h;
    const auto busy = h.folder() / "busy";
    // Fails when another copy of the installer is running at the same time.
    const std::string script = test::installer_script(
        h.record(), "mkdir '" + busy.string() + "' || exit 7\nsleep 0.3\nrmdir '" + busy.string() + "'");
    std::vector<std::future<Result<void>>> runs;
    runs.reserve(3);
    for (int i = 0; i < 3; ++i) {
        runs.push_back(
            std::async(std::launch::async, [&] { return run_installer("Talvex", test::as_bytes(script)); }));
    }
    for (auto& run : runs) {
        auto result = run.get();
        EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(test::split_lines(test::read_text_file(h.record())).size(), 3u);
    EXPECT_TRUE(test::files_under(h.temp()).empty());
}

TEST(RunInstaller, ExitStatusTexts) {
    struct Case {
        platform::ExitStatus status;
        std::string text;
    } cases[] = {
        {{0u, std::nullopt}, "exit code: 0"},
        {{2u, std::nullopt}, "exit code: 2"},
        {{0x7fffffffu, std::nullopt}, "exit code: 2147483647"},
        {{0xC0000005u, std::nullopt}, "exit code: 0xc0000005"},
        {{0x80000000u, std::nullopt}, "exit code: 0x80000000"},
        {{std::nullopt, 15}, "terminated by signal 15 (Terminated)"},
        {{std::nullopt, 64}, "terminated by signal 64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

} // namespace
} // namespace hub
