#include "commands/apps/discovery.hpp"
#include "support/local_apps.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hub {
namespace {

const std::string k_header = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string k_hkcu =
    R"([HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvex])";
const std::string k_hklm32 =
    R"([HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Talvex])";
const std::string k_hklm64 =
    R"([HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Talvex])";

std::string entry(const std::string& key, const std::string& location, const std::string& binary,
                  const std::string& version_line = "") {
    return key + "\r\n\"InstallLocation\"=\"" + location + "\"\r\n\"MainBinaryName\"=\"" + binary + "\"\r\n" +
           version_line + "\r\n";
}

// "1.2.3" as REG_SZ stored in hex(1), the way regedit exports a string with unusual characters.
std::string utf16_hex(std::string_view ascii) {
    std::string out;
    char buffer[8];
    for (char c : ascii) {
        std::snprintf(buffer, sizeof buffer, "%02x,00,", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

struct Case {
    const char* name;
    std::string registry;              // without the header; empty: no registry file
    std::vector<std::string> programs; // files made under the root ("/" at the end: a folder)
    std::vector<std::pair<const char*, const char*>> folders; // variable -> folder under the root
    bool qa;
    std::optional<std::string> expected_path; // under the root, or absolute when it starts with "/"
    std::string expected_version;
};

class Discovery : public ::testing::TestWithParam<Case> {};

TEST_P(Discovery, FindsTalvexWhereTheSearchOrderSays) {
    const Case& c = GetParam();
    test::LocalApps computer;
    if (!c.registry.empty()) {
        std::string registry = c.registry;
        // "$ROOT" inside hex data stands for the folder as well.
        const std::string hex_marker = utf16_hex("$ROOT");
        for (auto at = registry.find(hex_marker); at != std::string::npos; at = registry.find(hex_marker)) {
            registry.replace(at, hex_marker.size(), utf16_hex(computer.root().string()));
        }
        computer.write_registry(k_header + registry);
    }
    for (const auto& program : c.programs) {
        if (program.ends_with("/")) {
            computer.make_folder(program);
        } else {
            computer.make_program(program);
        }
    }
    for (auto [variable, folder] : c.folders) {
        computer.set_folder(variable, folder);
    }
    HubState state;
    state.set_hub_page_address(c.qa ? "https://qa.corvane.example/hub" : "https://corvane.example/hub");

    auto found = find_installation(active_catalogue(state)[0]);
    if (!c.expected_path) {
        // The message is only built when the check fails, that is when `found` holds a value.
        EXPECT_FALSE(found.has_value()) << found->exe_path; // NOLINT(bugprone-unchecked-optional-access)
        return;
    }
    ASSERT_TRUE(found.has_value());
    auto expected = c.expected_path->starts_with("/") ? std::filesystem::path(*c.expected_path)
                                                      : computer.root() / *c.expected_path;
    // NOLINTBEGIN(bugprone-unchecked-optional-access): ASSERT_TRUE above returns when empty
    EXPECT_EQ(found->exe_path.lexically_normal(), expected.lexically_normal());
    EXPECT_EQ(found->version, c.expected_version);
    // NOLINTEND(bugprone-unchecked-optional-access)
}

const std::string k_version = "\"DisplayVersion\"=\"2.4.1\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Discovery,
    ::testing::Values(
        Case{"NothingAnywhere", "", {}, {{"ProgramFiles", "pf"}}, false, std::nullopt, ""},
        Case{"CurrentUserEntry",
             entry(k_hkcu, "$ROOT/a", "Talvex.exe", k_version),
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "2.4.1"},
        Case{"MissingProgramFallsToTheThirtyTwoBitView",
             entry(k_hkcu, "$ROOT/gone", "Talvex.exe", k_version) +
                 entry(k_hklm32, "$ROOT/b", "Talvex.exe", "\"DisplayVersion\"=\"1.0.0\"\r\n"),
             {"b/Talvex.exe"},
             {},
             false,
             "b/Talvex.exe",
             "1.0.0"},
        Case{"ThenTheSixtyFourBitView",
             entry(k_hkcu, "$ROOT/gone", "Talvex.exe") + entry(k_hklm32, "$ROOT/gone", "Talvex.exe") +
                 entry(k_hklm64, "$ROOT/c", "Talvex.exe", "\"DisplayVersion\"=\"3.0\"\r\n"),
             {"c/Talvex.exe"},
             {},
             false,
             "c/Talvex.exe",
             "3.0"},
        Case{"ThirtyTwoBitViewBeforeSixtyFour",
             entry(k_hklm64, "$ROOT/c", "Talvex.exe", "\"DisplayVersion\"=\"64\"\r\n") +
                 entry(k_hklm32, "$ROOT/b", "Talvex.exe", "\"DisplayVersion\"=\"32\"\r\n"),
             {"b/Talvex.exe", "c/Talvex.exe"},
             {},
             false,
             "b/Talvex.exe",
             "32"},
        Case{"ThenTheProgramFolders",
             entry(k_hkcu, "$ROOT/gone", "Talvex.exe") + entry(k_hklm64, "$ROOT/gone", "Talvex.exe"),
             {"pf/Talvex/Talvex.exe"},
             {{"ProgramFiles", "pf"}},
             false,
             "pf/Talvex/Talvex.exe",
             "0.0.0"},
        Case{"QuotedInstallLocation",
             entry(k_hkcu, R"(\"\"$ROOT/q dir\")", "Talvex.exe", k_version),
             {"q dir/Talvex.exe"},
             {},
             false,
             "q dir/Talvex.exe",
             "2.4.1"},
        Case{"QuotesInsideTheLocationStay",
             entry(k_hkcu, R"(\"$ROOT/x\"y\")", "Talvex.exe"),
             {"x\"y/Talvex.exe"},
             {},
             false,
             "x\"y/Talvex.exe",
             "0.0.0"},
        Case{"NoDisplayVersion",
             entry(k_hkcu, "$ROOT/a", "Talvex.exe"),
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "0.0.0"},
        Case{"AbsoluteBinaryNameReplacesTheFolder",
             entry(k_hkcu, "$ROOT/ignored", "$ROOT/elsewhere/run.bin"),
             {"elsewhere/run.bin"},
             {},
             false,
             "elsewhere/run.bin",
             "0.0.0"},
        Case{"TrailingSeparatorIsNotDoubled",
             entry(k_hkcu, "$ROOT/a/", "Talvex.exe"),
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "0.0.0"},
        Case{"FolderNamedLikeTheProgram",
             "",
             {"pf/Talvex/Talvex.exe/"},
             {{"ProgramFiles", "pf"}},
             false,
             "pf/Talvex/Talvex.exe",
             "0.0.0"},
        Case{"FolderVariablesInOrder",
             "",
             {"x86/Talvex/Talvex.exe", "local/Talvex/Talvex.exe"},
             {{"ProgramFiles", "pf"}, {"ProgramFiles(x86)", "x86"}, {"LOCALAPPDATA", "local"}},
             false,
             "x86/Talvex/Talvex.exe",
             "0.0.0"},
        Case{"LocalAppDataSearchedDirectly",
             "",
             {"local/Talvex/Talvex.exe"},
             {{"LOCALAPPDATA", "local"}},
             false,
             "local/Talvex/Talvex.exe",
             "0.0.0"},
        Case{"NotInAProgramsSubfolder",
             "",
             {"local/Programs/Talvex/Talvex.exe"},
             {{"LOCALAPPDATA", "local"}},
             false,
             std::nullopt,
             ""},
        Case{"QaUsesTheQaKey",
             entry(k_hkcu, "$ROOT/prod", "Talvex.exe") +
                 entry(R"([HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvex QA])",
                       "$ROOT/qa", "Talvex QA.exe", "\"DisplayVersion\"=\"9.9.9-qa\"\r\n"),
             {"prod/Talvex.exe", "qa/Talvex QA.exe"},
             {},
             true,
             "qa/Talvex QA.exe",
             "9.9.9-qa"},
        Case{"QaUsesTheQaFolderAndProgramName",
             "",
             {"pf/Talvex/Talvex.exe", "pf/Talvex QA/Talvex QA.exe"},
             {{"ProgramFiles", "pf"}},
             true,
             "pf/Talvex QA/Talvex QA.exe",
             "0.0.0"},
        Case{"QaIgnoresTheProductionEntry",
             entry(k_hkcu, "$ROOT/prod", "Talvex.exe"),
             {"prod/Talvex.exe"},
             {},
             true,
             std::nullopt,
             ""},
        Case{"InstallLocationOfWrongTypeIsAbsent",
             k_hkcu + "\r\n\"InstallLocation\"=dword:00000001\r\n\"MainBinaryName\"=\"Talvex.exe\"\r\n\r\n" +
                 entry(k_hklm64, "$ROOT/c", "Talvex.exe"),
             {"c/Talvex.exe"},
             {},
             false,
             "c/Talvex.exe",
             "0.0.0"},
        Case{"BinaryMainBinaryNameIsAbsent",
             k_hkcu + "\r\n\"InstallLocation\"=\"$ROOT/a\"\r\n\"MainBinaryName\"=hex:" +
                 utf16_hex("Talvex.exe") + "00,00\r\n",
             {"a/Talvex.exe"},
             {},
             false,
             std::nullopt,
             ""},
        Case{"DisplayVersionOfWrongTypeIsAbsent",
             entry(k_hkcu, "$ROOT/a", "Talvex.exe", "\"DisplayVersion\"=dword:00000002\r\n"),
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "0.0.0"},
        Case{"ExpandStringTakenLiterally",
             k_hkcu + "\r\n\"InstallLocation\"=hex(2):" + utf16_hex("$ROOT/%APP%") + "00,00\r\n" +
                 "\"MainBinaryName\"=\"Talvex.exe\"\r\n",
             {"%APP%/Talvex.exe"},
             {},
             false,
             "%APP%/Talvex.exe",
             "0.0.0"},
        Case{"MultiStringVersionJoinedWithLineBreaks",
             entry(k_hkcu, "$ROOT/a", "Talvex.exe",
                   "\"DisplayVersion\"=hex(7):" + utf16_hex("1.0") + "00,00," + utf16_hex("beta") +
                       "00,00,00,00\r\n"),
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "1.0\nbeta"},
        Case{"StringInHexWithTrailingNulsAndContinuation",
             k_hkcu + "\r\n\"InstallLocation\"=\"$ROOT/a\"\r\n\"MainBinaryName\"=hex(1):" +
                 utf16_hex("Talv") + "\\\r\n  " + utf16_hex("ex.exe") + "00,00,00,00\r\n",
             {"a/Talvex.exe"},
             {},
             false,
             "a/Talvex.exe",
             "0.0.0"},
        Case{"DeletedKeyIsGone",
             entry(k_hkcu, "$ROOT/a", "Talvex.exe") + "[-" + k_hkcu.substr(1) + "\r\n",
             {"a/Talvex.exe"},
             {},
             false,
             std::nullopt,
             ""}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Files that are not well-formed registry exports hold no keys, and discovery goes on to the folders.
TEST(DiscoveryBadRegistry, NeverStopsTheSearch) {
    const std::string good = k_header + entry(k_hkcu, "$ROOT/a", "Talvex.exe", k_version);
    std::string huge = k_header;
    while (huge.size() < std::size_t{70} * 1024 * 1024) {
        huge += std::string(1 << 20, ';') + "\r\n";
    }
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>((i * 7919) & 0xFF);
    }
    const std::vector<std::pair<const char*, std::string>> files = {
        {"no header", entry(k_hkcu, "$ROOT/a", "Talvex.exe")},
        {"truncated in a value", good.substr(0, good.size() - 30)},
        {"truncated in the key", good.substr(0, k_header.size() + 20)},
        {"binary", binary},
        {"huge", huge},
        {"unterminated strings",
         k_header + k_hkcu + "\r\n\"InstallLocation\"=\"$ROOT/a\r\n\"MainBinaryName\r\n"},
        {"bad hex",
         k_header + k_hkcu + "\r\n\"InstallLocation\"=hex(2):zz,00\r\n\"MainBinaryName\"=hex(7\r\n"},
        {"endless continuation", k_header + k_hkcu + "\r\n\"InstallLocation\"=hex(2):41,00,\\"},
        {"nul bytes", k_header + std::string(100, '\0') + k_hkcu},
    };
    for (const auto& [label, content] : files) {
        SCOPED_TRACE(label);
        test::LocalApps computer;
        computer.write_registry(content);
        computer.make_program("a/Talvex.exe");
        computer.make_program("pf/Talvex/Talvex.exe");
        computer.set_folder("ProgramFiles", "pf");
        HubState state;
        auto found = find_installation(active_catalogue(state)[0]);
        ASSERT_TRUE(found.has_value());
        // "truncated in a value" keeps the key and InstallLocation, but loses MainBinaryName's end.
        EXPECT_EQ(found->version, "0.0.0"); // NOLINT(bugprone-unchecked-optional-access): asserted above
    }
}

TEST(DiscoveryRegistryFile, Utf16WithByteOrderMarkAsRegeditWritesIt) {
    test::LocalApps computer;
    computer.make_program("a/Tälvex.exe");
    std::string text = k_header + entry(k_hkcu, computer.root().string() + "/a", "Tälvex.exe", k_version);
    std::u16string units;
    // Decode the UTF-8 text (ASCII plus "ä") into UTF-16 code units.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            units += static_cast<char16_t>(c);
        } else {
            units +=
                static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
    }
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    test::LocalApps::write_bytes(computer.registry_file(), bytes);
    HubState state;
    auto found = find_installation(active_catalogue(state)[0]);
    ASSERT_TRUE(found.has_value());
    // NOLINTBEGIN(bugprone-unchecked-optional-access): ASSERT_TRUE above returns when empty
    EXPECT_EQ(found->exe_path, computer.root() / "a" / "Tälvex.exe");
    EXPECT_EQ(found->version, "2.4.1");
    // NOLINTEND(bugprone-unchecked-optional-access)
}

TEST(DiscoveryLists, InstalledAndLauncherShapes) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    HubState state;
    state.set_hub_page_address("https://corvane.example/hub");

    // Nothing installed: no installed apps, but the announced Talvex is still on the launcher.
    EXPECT_EQ(to_json(installed_apps(state)).dump(), "[]");
    EXPECT_EQ(to_json(launcher_apps(state)).dump(),
              R"([{"id":"talvex","name":"Talvex","installed":false,"version":null}])");

    // Both installed: Talvex with the version "0.0.0" (null on the launcher), Orrin with a real one.
    computer.make_program("pf/Talvex/Talvex.exe");
    computer.make_program("o/Orrin.exe");
    computer.write_registry(
        k_header +
        entry(R"([HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orrin])", "$ROOT/o",
              "Orrin.exe", "\"DisplayVersion\"=\"1.2.0\"\r\n") +
        entry(k_hkcu, "$ROOT/pf/Talvex", "Talvex.exe", "\"DisplayVersion\"=\"0.0.0\"\r\n"));
    const std::string root = computer.root().string();
    EXPECT_EQ(to_json(installed_apps(state)).dump(),
              R"([{"id":"talvex","version":"0.0.0","path":")" + root +
                  R"(/pf/Talvex/Talvex.exe","latestVersion":null},{"id":"orrin","version":"1.2.0","path":")" +
                  root + R"(/o/Orrin.exe","latestVersion":null}])");
    EXPECT_EQ(to_json(launcher_apps(state)).dump(),
              R"([{"id":"talvex","name":"Talvex","installed":true,"version":null},)"
              R"({"id":"orrin","name":"Orrin","installed":true,"version":"1.2.0"}])");
}

} // namespace
} // namespace hub
