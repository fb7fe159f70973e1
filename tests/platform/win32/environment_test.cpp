#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace hub::platform {
namespace {

TEST(EnvironmentWin32, UnsetOrIllFormedIsNothing) {
    const wchar_t* name = L"HUB_TEST_VARIABLE";
    SetEnvironmentVariableW(name, nullptr);
    EXPECT_EQ(environment_variable("HUB_TEST_VARIABLE"), std::nullopt);

    SetEnvironmentVariableW(name, L"C:\\Program Files (x86)\\Talvex QA \u00E9");
    EXPECT_EQ(environment_variable("HUB_TEST_VARIABLE"), "C:\\Program Files (x86)\\Talvex QA \xC3\xA9");

    SetEnvironmentVariableW(name, L"");
    EXPECT_EQ(environment_variable("HUB_TEST_VARIABLE"), "");

    const std::wstring lone = {L'C', L':', wchar_t(0xDC00)};
    SetEnvironmentVariableW(name, lone.c_str());
    EXPECT_EQ(environment_variable("HUB_TEST_VARIABLE"), std::nullopt);

    // Longer than any first guess at the size (the system's limit is 32767 characters).
    const std::wstring long_value(32000, L'v');
    ASSERT_TRUE(SetEnvironmentVariableW(name, long_value.c_str()));
    const auto read = environment_variable("HUB_TEST_VARIABLE");
    EXPECT_TRUE(read == std::string(32000, 'v')) << (read ? read->size() : 0);
    SetEnvironmentVariableW(name, nullptr);
}

TEST(EnvironmentWin32, ReadsTheVariablesDiscoveryUses) {
    // Wine sets these as Windows does.
    for (const char* name : {"ProgramFiles", "LOCALAPPDATA", "SYSTEMROOT"}) {
        SCOPED_TRACE(name);
        const auto value = environment_variable(name);
        ASSERT_TRUE(value.has_value());
        EXPECT_FALSE(value->empty());
    }
}

} // namespace
} // namespace hub::platform
