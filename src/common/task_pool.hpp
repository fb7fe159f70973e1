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

// The async runtime: a pool for command tasks and a separate pool for blocking work. Threads are
// started only on demand, so a cap costs nothing until calls need it.
struct Runtime {
    // A command task holds its worker while it blocks: an install holds one until its installer
    // exits, which can take minutes. The cap is far above what a page calls at once, so a few
    // running installs never leave a quick call queued behind them, yet a runaway page cannot
    // start threads without bound.
    TaskPool tasks{64};
    // Blocking work here is short (gathering workstation facts): a smaller cap is enough, and it
    // bounds the threads when overlapping calls pile up.
    TaskPool blocking{16};
};

} // namespace hub
