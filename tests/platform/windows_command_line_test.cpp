#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hub::platform {
namespace {

// How a Windows program's start-up code (CommandLineToArgvW, the C runtime since 2008) splits the
// arguments after the program name.
std::vector<std::string> split_like_windows(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            return out;
        }
        std::string arg;
        bool quoted = false;
        while (i < n) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"'; // "" inside quotes is a literal quote
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            if (i >= n || (!quoted && (line[i] == ' ' || line[i] == '\t'))) {
                break;
            }
            arg += line[i++];
        }
        out.push_back(std::move(arg));
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string arg;
        std::string quoted;
    } cases[] = {
        {"/P", "/P"},
        {R"(C:\Users\Ann\AppData\Local\Temp\x\setup.exe)", R"(C:\Users\Ann\AppData\Local\Temp\x\setup.exe)"},
        {"", R"("")"},
        {R"(C:\Program Files\Corvane\setup.exe)", R"("C:\Program Files\Corvane\setup.exe")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(ends with\)", R"("ends with\\")"},
        {R"(ends with\\)", R"("ends with\\\\")"},
        {R"(LAUNCHAPPARGS="")", R"("LAUNCHAPPARGS=\"\"")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
    }
}

TEST(WindowsCommandLine, EveryArgumentSurvivesTheRoundTrip) {
    const std::vector<std::string> args = {
        "/i",
        R"(C:\Temp\Corvane update\setup.msi)",
        "",
        R"(LAUNCHAPPARGS="--flag "quoted value" C:\dir\")",
        R"(\\server\share\)",
        R"(\"already escaped\")",
        "  leading and trailing  ",
        "\"",
        "\\",
        "ünïcödé ✓",
        "a\tb\nc\vd",
    };
    auto line = join_windows_arguments(args);
    EXPECT_EQ(split_like_windows(line), args) << line;
    EXPECT_EQ(join_windows_arguments(std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}),
              "/P /R /UPDATE /ARGS");
}

TEST(WindowsCommandLine, MsiPropertiesAreWrittenTheWayMsiexecReadsThem) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"", R"(LAUNCHAPPARGS="")"},
        {"--x", R"(LAUNCHAPPARGS="--x")"},
        {"--profile Work Space", R"(LAUNCHAPPARGS="--profile Work Space")"},
        {R"(say "hi")", R"(LAUNCHAPPARGS="say ""hi""")"},
        {R"(C:\dir\)", R"(LAUNCHAPPARGS="C:\dir\")"}, // backslashes mean nothing to msiexec
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(msi_property_argument("LAUNCHAPPARGS", c.value), c.expected);
    }
}

} // namespace
} // namespace hub::platform
