#pragma once

#include <condition_variable>
#include <mutex>

namespace zqsbench {

// Counts finished tasks and lets a benchmark wait for a number of them.
class Done {
public:
    void add() {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
        cv_.notify_all();
    }
    void waitFor(long n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return count_ >= n; });
    }
    void reset() {
        std::lock_guard<std::mutex> lock(m_);
        count_ = 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    long count_ = 0;
};

}  // namespace zqsbench
