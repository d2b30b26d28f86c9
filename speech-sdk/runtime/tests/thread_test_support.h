#pragma once
// Helpers of the threaded runtime's tests: waiting on conditions (never on fixed sleeps for
// correctness), gates that hold tasks, and clocks that tests step by hand.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/EventManager.h"
#include "core/utility/log.h"
#include "core/utility/Threads/TimerList.h"

namespace zqstest {

// Polls a condition until it holds; false after a generous deadline, so a broken build
// fails instead of hanging.
inline bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Tasks wait at a gate until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        cv_.wait(lock, [&] { return open_; });
    }
    int waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// An ordered record of events from many threads.
class Journal {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A task that runs a std::function; the runtime's tasks take plain functions, so the
// closure rides in a subclass.
class LambdaTask : public zqs::Threads::ASRDispatchTaskBase {
public:
    explicit LambdaTask(std::function<void()> body) : body_(std::move(body)) {}
    void execute() override { body_(); }

private:
    std::function<void()> body_;
};

inline zqs::Threads::TaskPtr lambdaTask(std::function<void()> body) {
    return zqs::Threads::TaskPtr(new LambdaTask(std::move(body)));
}

// Captures the speech log from construction until text() at the given level.
class LogCapture {
public:
    explicit LogCapture(int level) {
        zqs::LogFile::open_log_file(dir_.file("speechsdk.log").c_str(), 0);
        zqs::set_log_level(level);
    }
    // What was written so far, the capture going on (each line is flushed as it is written).
    std::string sofar() const { return zltest::read_file(dir_.file("speechsdk.log")); }
    std::string text() {
        zqs::set_log_level(0);
        zqs::LogFile::close_log_file();
        return zltest::read_file(dir_.file("speechsdk.log"));
    }

private:
    zltest::TempDir dir_;
};

// An event manager whose every delivery waits at a gate.
class GateManager : public zqs::EventManager {
public:
    GateManager(zqs::ContextWeak& context, Gate& gate) : EventManager(context), gate_(gate) {}
    void send(zqs::MessagePtr&) override { gate_.pass(); }

private:
    Gate& gate_;
};

inline std::string threadName() { return std::to_string(static_cast<unsigned long>(pthread_self())); }

// A timer clock that moves only when the test says so. The service loop's sleep returns as
// soon as time has moved since the loop last looked at it.
class FakeTimerClock : public zqs::Threads::TimerClock {
public:
    explicit FakeTimerClock(uint64_t start) : now_(start) {}
    uint64_t nowMs() override {
        std::lock_guard<std::mutex> lock(mutex_);
        lastRead() = generation_;
        return now_;
    }
    void sleepMs(uint64_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (lastRead() != generation_) return;
        sleepingAt_ = generation_;
        cv_.wait(lock, [&] { return generation_ != sleepingAt_; });
    }
    void advance(uint64_t milliseconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += milliseconds;
        ++generation_;
        cv_.notify_all();
    }
    // The loop has looked at the current time and gone to sleep.
    bool asleepAtCurrentTime() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleepingAt_ == generation_;
    }
    uint64_t now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

private:
    static uint64_t& lastRead() {
        static thread_local uint64_t generation = ~0ull;
        return generation;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t now_;
    uint64_t generation_ = 0;
    uint64_t sleepingAt_ = ~0ull;
};

}  // namespace zqstest
