#include "plugins/path/path_rules.hpp"

#include <gtest/gtest.h>

namespace hub::paths {
namespace {

// One row per input: what each rule answers for it.
struct Row {
    const char* path;
    const char* normalized;
    const char* dir;
    const char* base;
    const char* ext;
    bool absolute;
};

void check_rows(Style style, std::initializer_list<Row> rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("path: \"") + row.path + "\"");
        EXPECT_EQ(normalize(style, row.path), row.normalized);
        EXPECT_EQ(dirname(style, row.path), row.dir);
        EXPECT_EQ(basename(style, row.path), row.base);
        EXPECT_EQ(extname(style, row.path), row.ext);
        EXPECT_EQ(is_absolute(style, row.path), row.absolute);
    }
}

TEST(PathRules, PosixTable) {
    check_rows(Style::Posix, {
                                 // path            normalized   dirname   basename     extname  absolute
                                 {"", ".", ".", "", "", false},
                                 {"/", "/", "/", "", "", true},
                                 {"//", "/", "/", "", "", true},
                                 {"a", "a", ".", "a", "", false},
                                 {"a/", "a", ".", "a", "", false},
                                 {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
                                 {"/a//b///", "/a/b", "/a", "b", "", true},
                                 {"/a/./b/../c", "/a/c", "/a/./b/..", "c", "", true},
                                 {"/../..//x", "/x", "/../..", "x", "", true},
                                 {"../../x", "../../x", "../..", "x", "", false},
                                 {"a/../..", "..", "a/..", "..", "", false},
                                 {"./", ".", ".", ".", "", false},
                                 {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz", false},
                                 {"/home/.profile", "/home/.profile", "/home", ".profile", "", true},
                                 {"name.", "name.", ".", "name.", ".", false},
                                 {"a\\b", "a\\b", ".", "a\\b", "", false}, // a backslash is a name's
                                 {"C:/x", "C:/x", "C:", "x", "", false},
                             });
    EXPECT_EQ(basename(Style::Posix, "/a/b.txt", ".txt"), "b");
    EXPECT_EQ(basename(Style::Posix, "/a/.txt", ".txt"), ".txt");
    EXPECT_EQ(join(Style::Posix, {"/a", "b/", "../c", "", "d.txt"}), "/a/c/d.txt");
    EXPECT_EQ(join(Style::Posix, {"a", "/b"}), "a/b");
    EXPECT_EQ(join(Style::Posix, {}), ".");
    EXPECT_EQ(join(Style::Posix, {"", ""}), ".");
    EXPECT_EQ(resolve(Style::Posix, {"x", "../y"}, "/home/me"), "/home/me/y");
    EXPECT_EQ(resolve(Style::Posix, {"x", "/etc", "hosts"}, "/home/me"), "/etc/hosts");
    EXPECT_EQ(resolve(Style::Posix, {}, "/home/me/"), "/home/me");
    EXPECT_EQ(resolve(Style::Posix, {"../../../.."}, "/home/me"), "/");
}

TEST(PathRules, WindowsTable) {
    check_rows(Style::Windows,
               {
                   // path                 normalized          dirname  basename ext absolute
                   {"", ".", ".", "", "", false},
                   {"C:\\", "C:\\", "C:\\", "", "", true},
                   {"c:/", "c:\\", "c:\\", "", "", true},
                   {"C:", "C:", "C:", "", "", false},
                   {"C:x\\..\\..\\y", "C:..\\y", "C:x\\..\\..", "y", "", false},
                   {"C:\\a\\b\\c.TXT", "C:\\a\\b\\c.TXT", "C:\\a\\b", "c.TXT", ".TXT", true},
                   {"C:/a//b/", "C:\\a\\b", "C:\\a", "b", "", true},
                   {"C:\\a\\..\\..\\b", "C:\\b", "C:\\a\\..\\..", "b", "", true},
                   {"\\a\\b", "\\a\\b", "\\a", "b", "", false},
                   {"\\", "\\", "\\", "", "", false},
                   {"a\\b/c", "a\\b\\c", "a\\b", "c", "", false},
                   {"..\\a", "..\\a", "..", "a", "", false},
                   {"\\\\srv\\share", "\\\\srv\\share\\", "\\\\srv\\share\\", "", "", true},
                   {"\\\\srv\\share\\d\\f.ico", "\\\\srv\\share\\d\\f.ico", "\\\\srv\\share\\d", "f.ico",
                    ".ico", true},
                   {"//srv/share/../x", "\\\\srv\\share\\x", "\\\\srv\\share\\..", "x", "", true},
                   {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\x\\y", "\\\\?\\C:\\x", "y", "", true},
                   {"\\\\srv", "\\srv", "\\", "srv", "", false}, // no share: not UNC
                   {"dir\\.hidden", "dir\\.hidden", "dir", ".hidden", "", false},
               });
    EXPECT_EQ(basename(Style::Windows, "C:\\a\\setup.exe", ".exe"), "setup");
    EXPECT_EQ(join(Style::Windows, {"C:\\a", "b/", "..\\c", "d.txt"}), "C:\\a\\c\\d.txt");
    EXPECT_EQ(join(Style::Windows, {"\\\\srv\\share", "x"}), "\\\\srv\\share\\x");
    struct Resolve {
        std::vector<std::string> parts;
        const char* base;
        const char* expected;
    } resolves[] = {
        {{"x", "..\\y"}, "C:\\Users\\me", "C:\\Users\\me\\y"},
        {{"D:\\data", "f"}, "C:\\Users\\me", "D:\\data\\f"},
        {{"\\Windows"}, "C:\\Users\\me", "C:\\Windows"},
        {{"\\x"}, "\\\\srv\\share\\dir", "\\\\srv\\share\\x"},
        {{"c:sub"}, "C:\\Users\\me", "C:\\Users\\me\\sub"},
        {{"D:sub"}, "C:\\Users\\me", "D:\\sub"},
        {{"\\\\srv\\share", "..\\.."}, "C:\\", "\\\\srv\\share\\"},
        {{}, "C:\\Users\\me\\", "C:\\Users\\me"},
    };
    for (const auto& r : resolves) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(resolve(Style::Windows, r.parts, r.base), r.expected);
    }
}

// Paths that would make Windows leave this computer's drives (a host named is a host connected to, with
// the user's login), next to local paths that look alike.
TEST(PathRules, WindowsSharesAndDevices) {
    struct Case {
        const char* path;
        bool refused;
    } cases[] = {
        {R"(\\host\share\x.png)", true},
        {"//host/share/x.png", true},
        {R"(\/host/share/x.png)", true},
        {R"(/\host\share)", true},
        {R"(\\host)", true}, // no share: still a host to connect to
        {R"(\\host@SSL\DavWWWRoot\x.png)", true},
        {R"(\\?\UNC\host\share\x.png)", true},
        {"//?/UNC/host/share/x.png", true},
        {R"(\\?\C:\icons\x.png)", true},
        {R"(\\.\C:\icons\x.png)", true},
        {R"(\\.\pipe\name)", true},
        {R"(\\?\GLOBALROOT\Device\Mup\host\share)", true},
        {R"(\??\UNC\host\share\x.png)", true},
        {R"(/??/C:/x.png)", true},
        {"CON", true},
        {R"(C:\icons\nul.png)", true},
        {"aux .txt", true},
        {"com1", true},
        {"LPT9.ico", true},
        {"COM\xC2\xB9", true},
        {"conout$", true},
        {R"(C:\icons\x.png)", false},
        {"C:/icons/x.png", false},
        {R"(C:\\host\share\x.png)", false}, // the folder "host" on drive C:
        {R"(\icons\x.png)", false},
        {R"(icons\x.png)", false},
        {R"(\?\x.png)", false},
        {R"(C:\con\x.png)", false}, // a device only as the file's own name
        {"console.png", false},
        {"COM10", false},
        {"nully.ico", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names_share_or_device(Style::Windows, c.path), c.refused);
    }
    // POSIX has no such forms: these are plain names there.
    EXPECT_FALSE(names_share_or_device(Style::Posix, "//host/share/x.png"));
    EXPECT_FALSE(names_share_or_device(Style::Posix, "/dev/CON"));
}

} // namespace
} // namespace hub::paths
