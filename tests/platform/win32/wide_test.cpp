#include "platform/win32/wide.hpp"
#include "platform/windows_command_line.hpp"

// <windows.h> must come before the other Win32 headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>
#include <vector>

namespace hub::platform::win32 {
namespace {

TEST(Wide, ConvertsBothWaysAndReplacesIllFormedUnits) {
    EXPECT_EQ(to_wide("Talvex QA \xC3\xA9\xF0\x9F\x98\x80"), L"Talvex QA \u00E9\U0001F600");
    EXPECT_EQ(from_wide(L"Talvex QA \u00E9\U0001F600"), "Talvex QA \xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(to_wide("a\xFF"
                      "b"),
              L"a\uFFFDb");

    const std::wstring lone = {L'a', wchar_t(0xD800), L'b', wchar_t(0xDC00)};
    EXPECT_EQ(from_wide(lone), "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD");
    EXPECT_FALSE(is_valid_utf16(lone));
    EXPECT_FALSE(is_valid_utf16(std::wstring(1, wchar_t(0xD800))));
    EXPECT_TRUE(is_valid_utf16(L"\U0001F600"));
    EXPECT_EQ(from_wide(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
}

// The quoting the process calls use, checked against the system's own command-line splitter.
TEST(Wide, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::string> args = {
        "/S",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"",
        "trailing\\",
        "trailing space\\",
        "back\\\\\"slash",
        "C:\\Program Files\\Talvex QA\\",
        "/ARGS",
        "caf\xC3\xA9",
        "new\nline",
    };
    const std::wstring line = to_wide("prog.exe " + join_windows_arguments(args));
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        SCOPED_TRACE(args[i]);
        EXPECT_EQ(from_wide(split[i + 1]), args[i]);
    }
    LocalFree(split);
}

} // namespace
} // namespace hub::platform::win32
