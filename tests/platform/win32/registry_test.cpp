#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace hub::platform {
namespace {

// A key of our own under HKEY_CURRENT_USER, filled with raw values and removed afterwards.
class RegistryWin32 : public ::testing::Test {
protected:
    static constexpr const wchar_t* kKey = L"Software\\CorvaneHubTests\\Values";

    void SetUp() override {
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
            ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CorvaneHubTests");
    }
    void set(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetValueExW(m_key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    // UTF-16LE bytes of the units, exactly as given (no terminator added).
    static std::vector<BYTE> units(const std::wstring& text) {
        std::vector<BYTE> bytes;
        for (wchar_t unit : text) {
            bytes.push_back(static_cast<BYTE>(unit & 0xFF));
            bytes.push_back(static_cast<BYTE>(unit >> 8));
        }
        return bytes;
    }
    static std::optional<std::string> read(std::string_view name) {
        auto key = RegistryKey::open(RegistryRoot::CurrentUser, RegistryView::Default,
                                     "Software\\CorvaneHubTests\\Values");
        EXPECT_TRUE(key.has_value());
        return key ? key->read_text(name) : std::nullopt;
    }

    HKEY m_key = nullptr;
};

TEST_F(RegistryWin32, ReadsStringTypesAsText) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::wstring data;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {L"Sz", REG_SZ, std::wstring(L"C:\\Apps\\Talvex\0", 15), "C:\\Apps\\Talvex"},
        {L"NoTerminator", REG_SZ, L"1.2.3", "1.2.3"},
        {L"ManyNuls", REG_SZ, std::wstring(L"1.2.3\0\0\0", 8), "1.2.3"},
        {L"Expand", REG_EXPAND_SZ, std::wstring(L"%LOCALAPPDATA%\\Talvex\0", 22), "%LOCALAPPDATA%\\Talvex"},
        {L"Multi", REG_MULTI_SZ, std::wstring(L"one\0two\0\0", 9), "one\ntwo"},
        {L"Lone", REG_SZ, std::wstring{L'a', wchar_t(0xD800), L'b', L'\0'},
         "a\xEF\xBF\xBD"
         "b"},
        {L"Empty", REG_SZ, std::wstring(), ""},
        {L"Unicode", REG_SZ, std::wstring(L"Talvex QA \u00E9\0", 12), "Talvex QA \xC3\xA9"},
    };
    for (const auto& c : cases) {
        set(c.name, c.type, units(c.data));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ(read(std::string(c.name, c.name + wcslen(c.name))), c.expected);
    }
}

TEST_F(RegistryWin32, OtherTypesAndMissingValuesAreAbsent) {
    set(L"Dword", REG_DWORD, {1, 0, 0, 0});
    set(L"Binary", REG_BINARY, units(L"1.2.3"));
    EXPECT_EQ(read("Dword"), std::nullopt);
    EXPECT_EQ(read("Binary"), std::nullopt);
    EXPECT_EQ(read("Missing"), std::nullopt);
}

TEST_F(RegistryWin32, OddLengthAndHugeValues) {
    auto odd = units(L"1.2");
    odd.push_back('3'); // half a code unit at the end is dropped
    set(L"Odd", REG_SZ, odd);
    EXPECT_EQ(read("Odd"), "1.2");

    const std::wstring huge(512 * 1024, L'h');
    set(L"Huge", REG_SZ, units(huge));
    EXPECT_EQ(read("Huge"), std::string(huge.size(), 'h'));
}

TEST(RegistryWin32Keys, MissingKeyCannotBeOpened) {
    EXPECT_FALSE(RegistryKey::open(RegistryRoot::CurrentUser, RegistryView::Default,
                                   "Software\\CorvaneHubTests\\NoSuchKey")
                     .has_value());
}

// The 32-bit view of HKEY_LOCAL_MACHINE\Software is its own tree (WOW6432Node) for a 64-bit program.
TEST(RegistryWin32Keys, ThirtyTwoAndSixtyFourBitViewsAreSeparate) {
    const wchar_t* key_path = L"Software\\CorvaneHubTests\\View";
    for (auto [flag, text] : {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS | flag, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"Bits", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6);
        RegCloseKey(key);
    }
    auto bits = [](RegistryView view) {
        auto key = RegistryKey::open(RegistryRoot::LocalMachine, view, "Software\\CorvaneHubTests\\View");
        return key ? key->read_text("Bits") : std::nullopt;
    };
    EXPECT_EQ(bits(RegistryView::Wow64_32Key), "32");
    EXPECT_EQ(bits(RegistryView::Wow64_64Key), "64");
    EXPECT_EQ(bits(RegistryView::Default), "64"); // a 64-bit program's own view
    EXPECT_FALSE(
        RegistryKey::open(RegistryRoot::CurrentUser, RegistryView::Default, "Software\\CorvaneHubTests\\View")
            .has_value());

    for (REGSAM flag : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path, flag, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\CorvaneHubTests", flag, 0);
    }
}

} // namespace
} // namespace hub::platform
