#pragma once
// Waiting in tests for something another process or thread does.
#include <chrono>
#include <thread>

namespace tarvio::test {

// Polls until the condition holds or the limit runs out; answers the last result.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Lets time pass where its passing is what the test checks: that nothing happens during a quiet
// spell, that a timer or a deadline fires, that a rate holds, or that a program sees a pause a
// person would make. Never a stand-in for waiting on something another thread or process does:
// wait on that with eventually().
inline void let_time_pass(std::chrono::steady_clock::duration span) { std::this_thread::sleep_for(span); }

// As let_time_pass(), up to a point in time.
inline void let_time_pass_until(std::chrono::steady_clock::time_point when) { std::this_thread::sleep_until(when); }

}  // namespace tarvio::test
