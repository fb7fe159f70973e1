#include "platform/system_error.hpp"
#include "win32_test_support.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace hub::platform {
namespace {

// Only our own parts are compared: the message itself depends on the Windows version and language.
TEST(SystemErrorWin32, MessageWithoutLineBreakThenCode) {
    for (int code : {2, 5, 740}) { // file not found, access denied, elevation required
        SCOPED_TRACE(code);
        const std::string text = system_error_text(code);
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(test::ends_with(text, tail)) << text;
        EXPECT_GT(text.size(), tail.size());
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(SystemErrorWin32, UnknownCodeStillNamesTheCode) {
    EXPECT_EQ(system_error_text(0x2FFFFFF0), "Unknown error (os error 805306352)");
}

TEST(SystemErrorWin32, LastErrorIsTheThreadsLastError) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(last_system_error(), ERROR_PATH_NOT_FOUND);
    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(test::ends_with(last_system_error_text(), " (os error 3)"));
}

} // namespace
} // namespace hub::platform
