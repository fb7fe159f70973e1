#include "common/task_pool.hpp"

namespace hub {

TaskPool::TaskPool(std::size_t max_threads) : m_max_threads(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    // A task may block for minutes (an installer run), so an idle worker is preferred and a new one
    // is started whenever none is free, up to the cap; past it, tasks wait their turn.
    if (m_queue.size() > m_idle && m_threads.size() < m_max_threads) {
        m_threads.emplace_back([this] { work(); });
    } else {
        lock.unlock();
        m_wake.notify_one();
    }
}

void TaskPool::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) {
            return; // stopping
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        try {
            task();
        } catch (...) { // NOLINT(bugprone-empty-catch)
            // Independent task: nobody is there to receive the exception.
        }
        task = nullptr;
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0) {
            m_drained.notify_all();
        }
    }
}

} // namespace hub
