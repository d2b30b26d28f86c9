#pragma once
// Waits, within a bound, for a condition that another thread makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace zltest {

// True as soon as condition() holds; false if it still does not after bound_ms.
inline bool eventually(const std::function<bool()>& condition, int bound_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace zltest
