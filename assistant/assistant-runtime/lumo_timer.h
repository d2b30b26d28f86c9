#pragma once
// One-shot and repeating timers served by one dedicated thread, on the monotonic clock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

class LumoTimer;

// Called on the timer thread, without the manager's lock held.
class LumoTimerNotify {
public:
    virtual void time_is_up(LumoTimer* timer) = 0;
    // Copied into every timer made for this listener so it can tell its timers apart.
    int32_t m_tag;

protected:
    ~LumoTimerNotify() = default;
};

class LumoTimer {
public:
    int32_t get_tag() const { return m_tag; }
    bool get_repeat() const { return m_repeat; }

private:
    friend class LumoTimerManager;
    using Clock = std::chrono::steady_clock;
    void set_interval(double seconds);

    int32_t m_seconds = 0;
    int32_t m_microseconds = 0;
    Clock::time_point m_due;
    bool m_repeat = false;
    LumoTimerNotify* m_notify = nullptr;
    int32_t m_tag = 0;
    // The timer thread's pass in which it last fired; it fires at most once per pass.
    uint64_t m_fired_pass = 0;
};

class LumoTimerManager {
public:
    static LumoTimerManager* get_instance();

    LumoTimer* timer_create(double seconds, LumoTimerNotify* notify, bool repeat, bool start);
    // Restarts the countdown from now (a stopped timer starts).
    void timer_start(LumoTimer* timer);
    void timer_stop(LumoTimer* timer);
    // New interval, armed from now.
    void timer_modify(LumoTimer* timer, double seconds);
    void timer_delete(LumoTimer* timer);

private:
    using Clock = LumoTimer::Clock;
    // What a call made for the timer whose listener is running asks for once it returns.
    enum class Pending { none, start, stop, remove };

    LumoTimerManager() = default;
    // Starts the timer thread unless it runs; with m_timer_mutex held.
    void start_thread_locked();
    static void* timer_thread(void* self);
    void timer_loop();
    void timer_insert(LumoTimer* timer);
    bool timer_remove(LumoTimer* timer);
    bool is_firing(LumoTimer* timer) const { return timer && timer == m_firing; }

    // Members of the never-destroyed manager rather than statics: the timer thread still
    // waits on them while the process runs its exit handlers.
    std::list<LumoTimer*> m_start_list;
    std::list<LumoTimer*> m_stop_list;
    std::mutex m_timer_mutex;
    std::condition_variable m_wake;

    // The timer whose listener runs now; it is in neither list meanwhile.
    LumoTimer* m_firing = nullptr;
    Pending m_pending = Pending::none;
    uint64_t m_pass = 0;
    // False until the timer thread has started: a start that failed (no thread to be had) is
    // tried again whenever a timer is armed, and the timers armed meanwhile fire once it runs.
    bool m_thread_started = false;
};
