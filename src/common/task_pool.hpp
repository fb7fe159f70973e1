#pragma once
// A pool of worker threads that grows on demand up to a cap. Tasks are independent: nobody holds a
// handle to a running task. Destruction waits for every queued and running task.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace hub {

class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs the task on a worker. An exception escaping the task is swallowed: callers that care
    // catch their own (the command dispatcher turns them into failure texts).
    void spawn(std::function<void()> task);

    // Runs f on a worker and hands back its result, or the exception it threw, through a future.
    template <class F> auto submit(F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        spawn([task] { (*task)(); });
        return future;
    }

private:
    void work();

    std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_running = 0;
    bool m_stopping = false;
};

// The async runtime: a pool for command tasks and a separate pool for blocking work.
struct Runtime {
    TaskPool tasks{64};
    TaskPool blocking{16};
};

} // namespace hub
