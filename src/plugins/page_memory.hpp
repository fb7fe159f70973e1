#pragma once
// What one page can make the Hub keep in memory, counted in one account, and the work it can have
// under way, queued in bounded lanes.
//
// A charge is taken before the memory is: a decode reserves its input, its working buffers and its
// image before it allocates them, and keeps only the image's share once done; an answer of pixels
// reserves what building it takes. The charge goes back when its holder is freed, whoever that is:
// an image's pixels stay charged while a menu item, a tray icon or an answer still uses them, also
// after the page has closed the image. A page's account outlives the page as long as charges do, so
// late work gives back to the page it was charged to, never to the next one.
//
// Thread-safe: charges are taken and given back on worker threads as well as the main thread.

#include "common/result.hpp"
#include "common/task_pool.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace hub {

// What one page may hold at once; past it, new charges are refused.
inline constexpr std::size_t k_page_memory_budget = std::size_t{512} << 20;

class MemoryAccount;

// Some of an account's budget, given back when destroyed. Move-only.
class MemoryCharge {
public:
    MemoryCharge() = default;
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;
    MemoryCharge(MemoryCharge&& other) noexcept
        : m_account(std::move(other.m_account)), m_bytes(std::exchange(other.m_bytes, 0)) {}
    MemoryCharge& operator=(MemoryCharge&& other) noexcept;
    ~MemoryCharge() { release(); }

    std::size_t bytes() const { return m_bytes; }
    // Takes more from the account; refused (the charge unchanged) past its budget.
    Result<void> grow(std::size_t more);
    // Gives back everything above bytes.
    void shrink_to(std::size_t bytes);

private:
    friend class MemoryAccount;
    MemoryCharge(std::shared_ptr<MemoryAccount> account, std::size_t bytes)
        : m_account(std::move(account)), m_bytes(bytes) {}
    void release();

    std::shared_ptr<MemoryAccount> m_account;
    std::size_t m_bytes = 0;
};

class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
public:
    explicit MemoryAccount(std::size_t budget) : m_budget(budget) {}
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    // Refused with "resources hold too much memory: close some first" past the budget.
    Result<MemoryCharge> charge(std::size_t bytes);
    std::size_t used() const;
    std::size_t budget() const { return m_budget; }

private:
    friend class MemoryCharge;
    Result<void> take(std::size_t bytes);
    void give_back(std::size_t bytes);

    mutable std::mutex m_mutex;
    std::size_t m_budget;
    std::size_t m_used = 0;
};

// Tasks of one kind for one page: at most `running` on the pool at once, at most `waiting` more queued
// behind them in order, and the rest refused with the lane's text. The lane lives as long as its tasks.
class WorkLane : public std::enable_shared_from_this<WorkLane> {
public:
    WorkLane(std::size_t running, std::size_t waiting, std::string busy_text)
        : m_max_running(running), m_max_waiting(waiting), m_busy_text(std::move(busy_text)) {}
    WorkLane(const WorkLane&) = delete;
    WorkLane& operator=(const WorkLane&) = delete;

    Result<void> submit(TaskPool& pool, std::function<void()> task);
    // Tasks running and waiting.
    std::size_t pending() const;

private:
    void start(TaskPool& pool, std::function<void()> task);
    void finished(TaskPool& pool);

    mutable std::mutex m_mutex;
    std::size_t m_max_running;
    std::size_t m_max_waiting;
    std::string m_busy_text;
    std::size_t m_running = 0;
    std::deque<std::function<void()>> m_waiting;
};

// Decodes of a page running at once, and queued behind them.
inline constexpr std::size_t k_max_decodes_running = 2;
inline constexpr std::size_t k_max_decodes_waiting = 14;
// Pixel answers ("rgba") of a page being built at once, and queued behind them.
inline constexpr std::size_t k_max_pixel_answers_running = 2;
inline constexpr std::size_t k_max_pixel_answers_waiting = 14;

// One page's account and lanes.
struct PageMemory {
    std::shared_ptr<MemoryAccount> account = std::make_shared<MemoryAccount>(k_page_memory_budget);
    std::shared_ptr<WorkLane> decodes = std::make_shared<WorkLane>(
        k_max_decodes_running, k_max_decodes_waiting, "too many images being made: wait for some first");
    std::shared_ptr<WorkLane> pixel_answers =
        std::make_shared<WorkLane>(k_max_pixel_answers_running, k_max_pixel_answers_waiting,
                                   "too many image pixels being answered: wait for some first");
};

} // namespace hub
