#pragma once
// Waiting for something another process or thread does (a started program writes its report, a
// connection arrives). The bound is generous: on a loaded machine (CI, tests running side by side)
// starting a process can take seconds, and a test that passes waits only as long as it must. The
// bound only turns a broken start into a failure instead of a hang.

#include <chrono>
#include <thread>

namespace hub::test {

inline constexpr std::chrono::seconds k_wait_limit{30};

// Polls done() until it holds or the limit passes; returns its last answer.
template <class Done> bool wait_until(Done done, std::chrono::milliseconds limit = k_wait_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace hub::test
