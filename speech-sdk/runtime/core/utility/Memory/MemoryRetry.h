#pragma once
// What must not be lost when memory is short for a moment (the end of a sentence, the message
// that tells it) is tried again instead of dropped.
#include <chrono>
#include <new>
#include <thread>

namespace zqs {
namespace Memory {

// Runs f until it returns without std::bad_alloc: at once the first times, then a millisecond
// apart, about a second in all. False when memory never came back; f must not have told
// anything when it throws.
template <typename F>
bool retryWhileMemoryShort(F&& f) {
    constexpr int kAttempts = 1000;
    for (int attempt = 1;; ++attempt) {
        try {
            f();
            return true;
        } catch (const std::bad_alloc&) {
            if (attempt >= kAttempts) return false;
            if (attempt >= 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace Memory
}  // namespace zqs
