#include "common/task_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace hub {
namespace {

// A one-shot meeting point for a number of threads. Not std::latch: MinGW-w64's GCC 12 library builds
// it on an atomic wait without a futex, and under Wine this test was seen to hang in it.
class Meeting {
public:
    explicit Meeting(int expected) : m_waiting(expected) {}
    void arrive_and_wait() {
        std::unique_lock lock(m_mutex);
        if (--m_waiting == 0) {
            m_all_here.notify_all();
        }
        m_all_here.wait(lock, [this] { return m_waiting == 0; });
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_all_here.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all_here;
    int m_waiting;
};

TEST(TaskPool, BlockedTasksDoNotStarveNewOnes) {
    // Three tasks wait for a fourth: with a fixed pool of one they would deadlock. The pool is declared
    // last so that it is destroyed first: its destructor waits for the tasks, which still use the
    // meeting point and the counter on their way out.
    Meeting all_started(4);
    std::atomic<int> done{0};
    TaskPool pool(8);
    for (int i = 0; i < 4; ++i) {
        pool.spawn([&] {
            all_started.arrive_and_wait();
            ++done;
        });
    }
    auto finished = pool.submit([&] { return 7; });
    EXPECT_EQ(finished.get(), 7);
    all_started.wait();
}

TEST(TaskPool, SubmitCarriesExceptions) {
    TaskPool pool(2);
    auto failed = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
    pool.spawn([] { throw 1; }); // swallowed, the pool keeps working
    EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
}

} // namespace
} // namespace hub
