#pragma once
// The notices an application listener received, for tests that check that an exchange ends
// exactly once: wait for its end, then a little longer for a second end that must not come.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zltest {

template <typename Notice>
class NoticeLog {
public:
    void add(const Notice& notice) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(notice);
        changed_.notify_all();
    }
    // True once a notice that `ends` picks has arrived within the hang guard; false without one.
    bool waitForEnd(int seconds, const std::function<bool(const Notice&)>& ends) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended = changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const Notice& n : notices_) {
                if (ends(n)) return true;
            }
            return false;
        });
        if (ended) changed_.wait_for(lock, std::chrono::milliseconds(700), [] { return false; });
        return ended;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.clear();
    }
    std::vector<Notice> matching(const std::function<bool(const Notice&)>& picked) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Notice> out;
        for (const Notice& n : notices_) {
            if (picked(n)) out.push_back(n);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

}  // namespace zltest
