#include "common/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

namespace hub {
namespace {

TEST(TaskPool, BlockedTasksDoNotStarveNewOnes) {
    // Three tasks wait for a fourth: with a fixed pool of one they would deadlock.
    TaskPool pool(8);
    std::latch all_started(4);
    std::atomic<int> done{0};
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
    pool.spawn([] { throw 1; });  // swallowed, the pool keeps working
    EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
}

} // namespace
} // namespace hub
