#include "log/log.hpp"
#include "log/log_files.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace hub {
namespace {

// A folder of its own under the temporary folder, removed with everything in it (both systems).
class Folder {
public:
    Folder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("hub-log-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LogLine, TimePidLevelAreaTextOnOneLine) {
    using namespace std::chrono;
    const auto time =
        sys_days(year(2026) / June / 17) + hours(21) + minutes(4) + seconds(5) + milliseconds(7);
    EXPECT_EQ(Log::format_line(time, 4242, LogLevel::Warning, "install", "first\nsecond\r\tthird\x01"),
              "2026-06-17T21:04:05.007Z 4242 WARN install first\\nsecond\\r third\\x01");
}

TEST(Log, WritesRedactedLinesWithTheCallsHiddenValues) {
    Folder folder;
    {
        Log log(folder.path() / "logs"); // made on first write
        {
            auto hidden = log.hide({"s3cret-value"});
            log.info("command", "install_app failed: the server echoed s3cret-value");
        }
        log.error("install", "talvex: Download returned 401 Unauthorized: Authorization: Bearer abc");
        log.info("command", "after the call: s3cret-value is no longer hidden");
        ASSERT_TRUE(log.flush());
        EXPECT_EQ(log.failed_writes(), 0u);
    }
    const auto lines = lines_of(read_file(folder.path() / "logs" / "hub.log"));
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ (INFO|ERROR) (command|install) .*)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_NE(lines[0].find("the server echoed [redacted]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Authorization: [redacted]"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("abc"), std::string::npos);
    EXPECT_NE(lines[2].find("s3cret-value"), std::string::npos);
}

TEST(Log, RotatesAtTheLimitKeepingThreeOlderFiles) {
    Folder folder;
    const std::string padding(200, 'x');
    constexpr int k_entries = 25000; // about 5.5 MiB: enough to fill every file and drop the oldest
    {
        Log log(folder.path(), LogOptions{.max_queued = k_entries + 1});
        for (int i = 0; i < k_entries; ++i) {
            log.info("test", "entry " + std::to_string(i) + " " + padding);
        }
        ASSERT_TRUE(log.flush(std::chrono::seconds(30)));
        EXPECT_EQ(log.dropped(), 0u);
    }
    const LogFiles files(folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "hub.4.log"));
    // Newest last: hub.3.log, hub.2.log, hub.1.log, hub.log hold consecutive entries, each under the limit.
    int expected = -1;
    for (int age = 3; age >= 0; --age) {
        SCOPED_TRACE(age);
        const auto path = files.file(age);
        ASSERT_TRUE(std::filesystem::exists(path));
        const auto size = std::filesystem::file_size(path);
        EXPECT_LE(size, k_log_max_file_bytes);
        if (age > 0) {
            EXPECT_GT(size, k_log_max_file_bytes - std::uint64_t{64} * 1024)
                << "rotated well before the limit";
        }
        for (const auto& line : lines_of(read_file(path))) {
            const auto at = line.find(" entry ");
            ASSERT_NE(at, std::string::npos) << line;
            const int number = std::stoi(line.substr(at + 7));
            if (expected >= 0) {
                ASSERT_EQ(number, expected) << "lines lost or torn at a rotation";
            }
            expected = number + 1;
            EXPECT_TRUE(line.ends_with(padding));
        }
    }
    EXPECT_EQ(expected, k_entries);

    // The report's view: the last lines, reaching back over a rotation.
    const std::size_t in_newest = lines_of(read_file(files.file(0))).size();
    const auto last = last_log_lines(folder.path(), in_newest + 5);
    ASSERT_EQ(last.size(), in_newest + 5);
    EXPECT_NE(last.front().find(" entry " + std::to_string(k_entries - in_newest - 5) + " "),
              std::string::npos);
    EXPECT_NE(last.back().find(" entry " + std::to_string(k_entries - 1) + " "), std::string::npos);
}

TEST(Log, AFolderThatCannotBeWrittenChangesNothingElse) {
    Folder folder;
    std::vector<std::pair<std::string, std::filesystem::path>> cases;
    // A file where the folder should be: nothing can be made under it, on any system.
    std::ofstream(folder.path() / "plain-file") << "x";
    cases.emplace_back("under a file", folder.path() / "plain-file" / "logs");
#ifndef _WIN32
    // (The superuser writes where the permissions say no: that case means nothing for it.)
    if (::geteuid() != 0) {
        std::filesystem::create_directory(folder.path() / "read-only");
        std::filesystem::permissions(folder.path() / "read-only",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.emplace_back("read-only folder", folder.path() / "read-only" / "logs");
    }
#endif
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        Log log(path);
        for (int i = 0; i < 100; ++i) {
            log.error("install", "talvex: failed " + std::to_string(i));
        }
        EXPECT_TRUE(log.flush()); // the writer went on: nothing hangs on the refused folder
        EXPECT_GT(log.failed_writes(), 0u);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(Log, NoLogWithoutAFolder) {
    Log log;
    log.info("startup", "nothing happens");
    EXPECT_TRUE(log.flush());
    EXPECT_FALSE(log.folder());
    EXPECT_TRUE(last_log_lines(std::filesystem::temp_directory_path() / "hub-no-such-folder", 200).empty());
}

} // namespace
} // namespace hub
