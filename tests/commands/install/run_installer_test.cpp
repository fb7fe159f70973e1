// The run step with small shell-script installers saved in private folders of the test's own.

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

// Saves an installer as the download step does: "<name>-Setup.exe" in a private folder of its own.
struct SavedScript {
    platform::PrivateTempDir folder;
    std::filesystem::path file;
};
SavedScript save_script(const std::string& display_name, const std::string& script) {
    auto folder = platform::PrivateTempDir::create("corvane-install-");
    if (!folder) {
        throw std::runtime_error(folder.error());
    }
    auto file = folder->path() / (display_name + "-Setup.exe");
    if (auto written = platform::write_new_file(file, test::as_bytes(script)); !written) {
        throw std::runtime_error(written.error());
    }
    return {std::move(*folder), file};
}

TEST(RunInstaller, Outcomes) {
    struct Case {
        std::string name;
        std::string body;
        std::string failure;
    } cases[] = {
        {"exit 0", "exit 0", ""},
        {"exit 2", "exit 2", "Installer exited with: exit code: 2"},
        {"killed", "kill -9 $$", "Installer exited with: terminated by signal 9 (Killed)"},
        // Standard error first: a runner that read standard output to its end first would never return.
        {"megabytes on both streams",
         "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 0",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallHarness h;
        auto saved = save_script("Talvex", test::installer_script(h.record(), c.body));
        auto result = run_installer(saved.file);
        EXPECT_EQ(result.has_value() ? std::string() : result.error(), c.failure);
        EXPECT_EQ(test::read_text_file(h.record()), "args=/S input=\n"); // one run, "/S" only, empty input
    }

    InstallHarness h;
    auto not_a_program = save_script("Talvex", "not a program");
    EXPECT_EQ(run_installer(not_a_program.file).error(),
              "Installer failed to start: Exec format error (os error 8)");
}

TEST(RunInstaller, NewFilesNeverFollowAPlantedLink) {
    InstallHarness h;
    const auto target = h.temp() / "Talvex QA-Setup.exe";
    const auto victim = h.folder() / "victim.txt";
    test::write_text_file(victim, "keep me");
    std::filesystem::create_symlink(victim, target);
    EXPECT_EQ(platform::NewFile::create(target).error(), "File exists (os error 17)");

    // write_new_file removes what is at the name first, then creates the file exclusively.
    ASSERT_TRUE(platform::write_new_file(target, test::as_bytes("new")).has_value());
    EXPECT_EQ(test::read_text_file(victim), "keep me");
    EXPECT_EQ(test::read_text_file(target), "new");
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u); // private to the user
}

TEST(RunInstaller, InstallationsOfTheSameAppTakeTurns) {
    InstallHarness h;
    const auto busy = h.folder() / "busy";
    // Fails when another copy of the installer is running at the same time.
    const std::string script = test::installer_script(
        h.record(), "mkdir '" + busy.string() + "' || exit 7\nsleep 0.3\nrmdir '" + busy.string() + "'");
    std::vector<SavedScript> saved;
    for (int i = 0; i < 3; ++i) {
        saved.push_back(save_script("Talvex", script)); // each in a folder of its own
    }
    std::vector<std::future<Result<void>>> runs;
    runs.reserve(saved.size());
    for (const auto& one : saved) {
        runs.push_back(std::async(std::launch::async, [&one] { return run_installer(one.file); }));
    }
    for (auto& run : runs) {
        auto result = run.get();
        EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(test::split_lines(test::read_text_file(h.record())).size(), 3u);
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
