#include "commands/dispatch.hpp"
#include "platform/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/test_app.hpp"
#include "workstation/device_id.hpp"
#include "workstation/workstation.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace hub {
namespace {

constexpr std::string_view k_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Points the roaming folder (XDG_CONFIG_HOME) at a private temporary folder for the test's life.
class AppDataFolder {
public:
    static std::filesystem::path data_dir(const AppHandle& app) {
        auto dir = app.app_data_dir();
        if (!dir) {
            throw std::runtime_error("the test app has no app-data folder");
        }
        return *dir;
    }
    std::filesystem::path device_id_file(const AppHandle& app) const { return data_dir(app) / "device-id"; }
    void write_device_id(const AppHandle& app, std::string_view bytes) const {
        std::filesystem::create_directories(data_dir(app));
        std::ofstream out(device_id_file(app), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    test::TempFolder m_root{"hub-workstation-test-"};
    test::ScopedEnv m_config_home{"XDG_CONFIG_HOME", m_root.path().string()};
};

std::string utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(DeviceId, ReadsTheFileAndKeepsOnlyAWellFormedId) {
    const std::string id(k_id);
    struct Case {
        const char* what;
        std::optional<std::string> content; // nothing: no file at all
        std::optional<std::string> expected;
    } cases[] = {
        {"plain id", id, id},
        {"trailing newline", id + "\n", id},
        {"surrounding spaces, tabs and CR LF", "  \t" + id + " \r\n", id},
        {"Unicode white space (no-break space, line separator)", "\xC2\xA0" + id + "\xE2\x80\xA8", id},
        {"upper case kept", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"mixed case kept", "0f8FAD5b-D9cb-469F-a165-70867728950E", "0f8FAD5b-D9cb-469F-a165-70867728950E"},
        {"32 characters without hyphens", "0f8fad5bd9cb469fa16570867728950e", std::nullopt},
        {"braces", "{" + id + "}", std::nullopt},
        {"hyphen moved", "0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
        {"non-hex letter", "0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + id, std::nullopt},
        {"UTF-16", utf16le(id), std::nullopt},
        {"invalid UTF-8 after the id", id + "\xFF", std::nullopt},
        {"two ids", id + "\n" + id, std::nullopt},
        {"empty file", "", std::nullopt},
        {"missing file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppDataFolder folder;
        test::TestApp app;
        if (c.content) {
            folder.write_device_id(app.app(), *c.content);
        }
        EXPECT_EQ(read_device_id(app.app().app_data_dir()), c.expected);
    }
}

TEST(DeviceId, FollowsTheFileBetweenCallsAndNeverWritesIt) {
    AppDataFolder folder;
    test::TestApp app;
    folder.write_device_id(app.app(), std::string(k_id) + "\n");
    EXPECT_EQ(read_device_id(app.app().app_data_dir()), std::string(k_id));
    std::filesystem::remove(folder.device_id_file(app.app()));
    EXPECT_EQ(read_device_id(app.app().app_data_dir()), std::nullopt);
    EXPECT_EQ(read_device_id(app.app().app_data_dir()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder.device_id_file(app.app())));
}

std::string expected_report(std::string_view device_id) {
    return R"({"deviceId":)" + std::string(device_id) + R"(,"platform":")" +
           std::string(workstation_platform()) +
           R"(","supported":false,"appVersion":"0.1.4","facts":{"osVersion":null,"osBuild":null,)"
           R"("fileVault":null,"gatekeeper":null,"systemIntegrityProtection":null,"firewall":null,)"
           R"("xprotectPresent":null,"xprotectVersion":null,"automaticUpdates":{"automaticCheckEnabled":null,)"
           R"("automaticDownload":null,"criticalUpdateInstall":null,"configDataInstall":null,)"
           R"("automaticallyInstallMacOsUpdates":null},"pendingUpdates":null}})";
}

test::Answer call_workstation_check(test::TestApp& app) {
    return test::call_and_wait([&](CommandCall& call) { ASSERT_TRUE(handle_command(app.app(), call)); },
                               "workstation_check", Json::object());
}

TEST(WorkstationCheck, AnswersTheWholeReportWithEveryKeyAndNulls) {
    AppDataFolder folder;
    test::TestApp app;
    auto without = call_workstation_check(app);
    ASSERT_TRUE(without.ok) << without.value;
    EXPECT_EQ(without.value.dump(), expected_report("null"));

    folder.write_device_id(app.app(), "  " + std::string(k_id) + "\n");
    auto with = call_workstation_check(app);
    ASSERT_TRUE(with.ok) << with.value;
    EXPECT_EQ(with.value.dump(), expected_report("\"" + std::string(k_id) + "\""));
}

TEST(WorkstationCheck, PlatformTagMatchesTheBuild) {
#ifdef _WIN32
    EXPECT_EQ(workstation_platform(), "windows");
#else
    EXPECT_EQ(workstation_platform(), "linux");
#endif
}

TEST(WorkstationCheck, GathersOnTheBlockingPoolAndReportsItsFailure) {
    AppDataFolder folder;
    test::TestApp app;
    auto check = [&app](const std::function<WorkstationFacts()>& gather) {
        return workstation_check(app.app().app_data_dir(), app.app().config().version_text,
                                 app.app().runtime().blocking, gather);
    };
    std::thread::id gathered_on;
    auto ok = check([&] {
        gathered_on = std::this_thread::get_id();
        return gather_facts();
    });
    ASSERT_TRUE(ok);
    EXPECT_NE(gathered_on, std::this_thread::get_id());

    auto failed = check([]() -> WorkstationFacts { throw std::runtime_error("task panicked"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The check could not run: task panicked");
}

TEST(WorkstationCheck, WritesFactsWhenAPlatformGathersThem) {
    // The shapes bind even where facts are gathered: setting states as text, pending updates as objects.
    WorkstationReport report;
    report.platform = "macos";
    report.supported = true;
    report.app_version = "0.1.4";
    report.facts.firewall = true;
    report.facts.automatic_updates.automatic_download = SettingState::Off;
    report.facts.automatic_updates.critical_update_install = SettingState::Unset;
    report.facts.pending_updates = std::vector<PendingUpdate>{{"Safari", std::nullopt, "18.1"}};
    auto json = to_json(report);
    EXPECT_EQ(json["facts"]["firewall"], true);
    EXPECT_EQ(json["facts"]["automaticUpdates"].dump(),
              R"({"automaticCheckEnabled":null,"automaticDownload":"off","criticalUpdateInstall":"unset",)"
              R"("configDataInstall":null,"automaticallyInstallMacOsUpdates":null})");
    EXPECT_EQ(json["facts"]["pendingUpdates"].dump(),
              R"([{"label":"Safari","title":null,"version":"18.1"}])");
}

} // namespace
} // namespace hub
