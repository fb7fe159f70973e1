#pragma once
// The log's files in its folder: "hub.log" is written; when the next write would take it past the
// size limit it becomes "hub.1.log", "hub.1.log" becomes "hub.2.log" and so on, and the oldest beyond
// the kept count is replaced. Every process of the Hub (the window program, hubctl) appends to the
// same files.

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

namespace config {
struct AppConfig;
}

inline constexpr std::uint64_t k_log_max_file_bytes = std::uint64_t{1} << 20;
inline constexpr int k_log_kept_files = 3;

// The log folder: the per-user local application-data folder, the application identifier, "logs"
// (the appLog folder of resolve_directory). Nothing when the system cannot tell where it is.
std::optional<std::filesystem::path> log_folder(std::string_view identifier);

class LogFiles {
public:
    explicit LogFiles(std::filesystem::path folder, std::uint64_t max_file_bytes = k_log_max_file_bytes,
                      int kept_files = k_log_kept_files)
        : m_folder(std::move(folder)), m_max_file_bytes(max_file_bytes), m_kept_files(kept_files) {}

    const std::filesystem::path& folder() const { return m_folder; }
    // "hub.log", then "hub.1.log" (newest older file) up to "hub.<kept>.log".
    std::filesystem::path file(int age) const;

    // Appends whole lines in one write, rotating first when they would take the file past the limit.
    // Makes the folder when it is missing. Failure: the system error text.
    Result<void> append(std::string_view lines);

private:
    void rotate() const;

    std::filesystem::path m_folder;
    std::uint64_t m_max_file_bytes;
    int m_kept_files;
};

// The last count lines of the log, oldest first, reaching back into older files while the newest has
// fewer. Empty when there is no log.
std::vector<std::string> last_log_lines(const std::filesystem::path& folder, std::size_t count,
                                        int kept_files = k_log_kept_files);

} // namespace hub
