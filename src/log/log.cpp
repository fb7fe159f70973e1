#include "log/log.hpp"

#include "common/text.hpp"
#include "log/redact.hpp"
#include "platform/os.hpp"

#include <cstdio>

namespace hub {
namespace {

// Lines go to the files in pieces of at most this size, each checked against the size limit.
constexpr std::size_t k_max_piece_bytes = std::size_t{64} * 1024;

std::string_view level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARN";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Fatal:
        return "FATAL";
    }
    return "INFO";
}

// One line per entry: line breaks and other control characters are written as escapes.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += ' ';
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    const std::size_t more = text.size() - limit;
    text.resize(limit);
    // Not in the middle of a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) {
        text.pop_back();
    }
    return text + "\u2026 (" + std::to_string(more) + " bytes more)";
}

} // namespace

Log::Log(std::filesystem::path folder, LogOptions options)
    : m_folder(std::move(folder)), m_options(options), m_writer([this] { run_writer(); }) {}

Log::~Log() {
    if (!m_writer.joinable()) {
        return;
    }
    (void)flush(std::chrono::seconds(1));
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

std::string Log::format_line(std::chrono::system_clock::time_point time, std::uint32_t pid, LogLevel level,
                             std::string_view area, std::string_view text) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss clock(ms - day);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    std::string line = stamp;
    line += ' ';
    line += std::to_string(pid);
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += area.empty() ? std::string("-") : one_line(area);
    line += ' ';
    line += one_line(text);
    return line;
}

void Log::write(LogLevel level, std::string_view area, std::string_view text) {
    if (!m_folder) {
        return;
    }
    std::string hidden_text;
    {
        std::lock_guard lock(m_hidden_mutex);
        std::vector<std::string> known;
        for (const auto& values : m_hidden) {
            known.insert(known.end(), values.begin(), values.end());
        }
        hidden_text = redact(text, known);
    }
    // Cut after hiding, so that a secret is never cut into a part the rule no longer recognises.
    std::string line = format_line(std::chrono::system_clock::now(), platform::current_process_id(), level,
                                   area, cut(std::move(hidden_text), m_options.max_text_bytes));
    line += '\n';
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= m_options.max_queued) {
            ++m_dropped;
            ++m_dropped_unreported;
            return;
        }
        m_queue.push_back(std::move(line));
        ++m_queued_total;
    }
    m_wake.notify_one();
}

bool Log::flush(std::chrono::milliseconds limit) {
    if (!m_folder) {
        return true;
    }
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_queued_total;
    return m_written.wait_for(lock, limit, [&] { return m_written_total >= target; });
}

std::uint64_t Log::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::uint64_t Log::failed_writes() const {
    std::lock_guard lock(m_mutex);
    return m_failed_writes;
}

Log::Hidden Log::hide(std::vector<std::string> values) {
    std::lock_guard lock(m_hidden_mutex);
    m_hidden.push_front(std::move(values));
    return Hidden(this, m_hidden.begin());
}

Log::Hidden::~Hidden() {
    if (m_log != nullptr) {
        std::lock_guard lock(m_log->m_hidden_mutex);
        m_log->m_hidden.erase(m_entry);
    }
}

void Log::run_writer() {
    // Started only by the constructor that sets the folder.
    LogFiles files(m_folder.value_or(std::filesystem::path()), m_options.max_file_bytes,
                   m_options.kept_files);
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping, and everything written
        }
        std::vector<std::string> batch;
        batch.swap(m_queue);
        const std::uint64_t dropped = m_dropped_unreported;
        m_dropped_unreported = 0;
        lock.unlock();

        if (dropped > 0) {
            batch.push_back(
                format_line(std::chrono::system_clock::now(), platform::current_process_id(),
                            LogLevel::Warning, "log",
                            std::to_string(dropped) + " entries dropped: the log could not keep up") +
                "\n");
        }
        std::uint64_t failures = 0;
        std::string piece;
        auto write_piece = [&] {
            if (!piece.empty() && !files.append(piece)) {
                ++failures;
            }
            piece.clear();
        };
        for (const auto& line : batch) {
            if (piece.size() + line.size() > k_max_piece_bytes) {
                write_piece();
            }
            piece += line;
        }
        write_piece();

        lock.lock();
        m_failed_writes += failures;
        m_written_total += batch.size() - (dropped > 0 ? 1 : 0);
        m_written.notify_all();
    }
}

} // namespace hub
