#include "bridge/router.hpp"
#include "platform/files.hpp"
#include "plugins/path/path_commands.hpp"
#include "plugins/path/path_rules.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

class PathCommands : public ::testing::Test {
protected:
    PathCommands() { register_path_commands(m_registry); }

    test::Answer call(const std::string& name, const Json& payload) {
        const auto* command = m_registry.find(name);
        if (command == nullptr) {
            ADD_FAILURE() << name << " is not registered";
            return {};
        }
        return test::call_and_wait(
            [&](CommandCall& c) {
                (*command)(m_app.app(), Caller{"main", "app://localhost/", "doc"}, c);
            },
            name, payload);
    }

    test::TestApp m_app;
    PluginRegistry m_registry;
};

TEST_F(PathCommands, AnswerWithThisPlatformsRulesAndRefuseBadArguments) {
    const auto style = paths::native_style();
    EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", "b", "../c.txt"}}}).value,
              paths::join(style, {"a", "b", "../c.txt"}));
    EXPECT_EQ(call("plugin:path|basename", {{"path", "x/setup.exe"}, {"ext", ".exe"}}).value, "setup");
    EXPECT_EQ(call("plugin:path|basename", {{"path", "x/setup.exe"}, {"ext", nullptr}}).value, "setup.exe");
    EXPECT_EQ(call("plugin:path|extname", {{"path", "x/setup.exe"}}).value, ".exe");
    auto resolved = call("plugin:path|resolve", {{"paths", {"a"}}});
    ASSERT_TRUE(resolved.ok);
    EXPECT_TRUE(paths::is_absolute(style, resolved.value.get<std::string>()));

    struct Case {
        const char* command;
        Json payload;
        const char* error;
    } refused[] = {
        {"plugin:path|normalize", Json::object(),
         "invalid args `path` for command `normalize`: expected a string"},
        {"plugin:path|dirname",
         {{"path", 5}},
         "invalid args `path` for command `dirname`: expected a string"},
        {"plugin:path|is_absolute",
         {{"path", std::string("a\0b", 3)}},
         "invalid args `path` for command `is_absolute`: expected a path of at most 32 KiB without NUL "
         "characters"},
        {"plugin:path|extname",
         {{"path", std::string(40000, 'a')}},
         "invalid args `path` for command `extname`: expected a path of at most 32 KiB without NUL "
         "characters"},
        {"plugin:path|join",
         {{"paths", "a"}},
         "invalid args `paths` for command `join`: expected an array of at most 256 strings"},
        {"plugin:path|resolve",
         {{"paths", {"a", 1}}},
         "invalid args `paths` for command `resolve`: expected an array of at most 256 strings"},
        {"plugin:path|join",
         {{"paths", Json(std::vector<std::string>(257, "a"))}},
         "invalid args `paths` for command `join`: expected an array of at most 256 strings"},
        {"plugin:path|resolve_directory", Json::object(),
         "invalid args `directory` for command `resolve_directory`: expected a directory name such as "
         "\"appData\""},
        {"plugin:path|resolve_directory", {{"directory", "nowhere"}}, "unknown directory nowhere"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        auto answer = call(c.command, c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
}

TEST_F(PathCommands, ResolveDirectoryUsesTheProgramsOwnFolders) {
    const auto style = paths::native_style();
    auto app_data = m_app.app().app_data_dir();
    ASSERT_TRUE(app_data);
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appData"}}).value,
              paths::normalize(style, platform::path_to_utf8(*app_data)));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appData"}, {"path", "device/id"}}).value,
              paths::join(style, {platform::path_to_utf8(*app_data), "device/id"}));
    auto temp = platform::temp_dir();
    ASSERT_TRUE(temp);
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "temp"}}).value,
              paths::normalize(style, platform::path_to_utf8(*temp)));
    // Each of the other names answers an absolute path under the identifier where it is the app's.
    for (const char* name : {"home", "desktop", "documents", "downloads", "data", "localData", "config",
                             "cache", "appConfig", "appLocalData", "appCache", "appLog"}) {
        SCOPED_TRACE(name);
        auto answer = call("plugin:path|resolve_directory", {{"directory", name}});
        ASSERT_TRUE(answer.ok) << answer.value;
        auto path = answer.value.get<std::string>();
        EXPECT_TRUE(paths::is_absolute(style, path)) << path;
        if (std::string_view(name).starts_with("app")) {
            EXPECT_NE(path.find("com.corvane.hub"), std::string::npos) << path;
        }
    }
}

} // namespace
} // namespace hub
