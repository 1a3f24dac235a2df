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

}  // namespace tarvio::test
