/*
 * Keeps armed timers in a list sorted by due time and stopped ones in a second list, and fires the
 * armed ones from one detached thread. The public calls and the loop share both lists under one
 * mutex, which the loop lets go while a listener runs. A call for the timer being fired therefore
 * only leaves a pending request, and the loop carries it out once the listener is back. One-shot
 * timers are deleted after firing unless such a request says otherwise, so their pointer must not
 * be used after that.
 */
#include "lumo_timer.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/utility/Threads/ThreadName.h"
#include "lumo_log.h"

namespace {
// Upper bound of one wait while a timer is armed: one due in 120 ms is looked at again after about
// 50 and 100 ms.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);
// A timer this close to its due time fires now rather than after another very short wait.
constexpr auto kEarlyFire = std::chrono::microseconds(500);
}  // namespace

// Splits the length into whole seconds and microseconds: 1.25 becomes 1 and 250000. The upper
// clamp keeps the cast to int32_t in range.
void LumoTimer::set_interval(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // negative and NaN lengths fire at once
    if (seconds > 2147483647.0) seconds = 2147483647.0;
    double whole = std::floor(seconds);
    m_seconds = static_cast<int32_t>(whole);
    m_microseconds = static_cast<int32_t>((seconds - whole) * 1000000.0);
    if (m_microseconds > 999999) m_microseconds = 999999;
}

LumoTimerManager* LumoTimerManager::get_instance() {
    static LumoTimerManager* instance = [] {
        LumoTimerManager* manager = new LumoTimerManager();
        std::lock_guard<std::mutex> lock(manager->m_timer_mutex);
        // The new thread blocks on this mutex in timer_loop until the lock is released here.
        manager->start_thread_locked();
        return manager;
    }();
    return instance;
}

void LumoTimerManager::start_thread_locked() {
    if (m_thread_started) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Never joined: started detached rather than detached while it may already be ending.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int result = pthread_create(&thread, &attr, &LumoTimerManager::timer_thread, this);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        // Often memory that ran out: the line is made without allocating.
        char line[96];
        snprintf(line, sizeof line, "error in [timer]:create thread fail, err is:%d", result);
        zlumo::LumoLog::log_unallocated(zlumo::LumoLog::LOG_LEVEL_ERROR, line);
        return;
    }
    m_thread_started = true;
}

void* LumoTimerManager::timer_thread(void* self) {
    zqs::Threads::setCurrentThreadName("zlumo-timer");
    // Only a failed allocation can throw here; it ends the timers, never the host.
    zlumo::run_guarded("the timer thread", [self] { static_cast<LumoTimerManager*>(self)->timer_loop(); });
    return nullptr;
}

// Counts from now, so a repeating timer's next round starts after its listener has returned: a 1 s
// timer whose listener takes 200 ms fires about every 1.2 s. The timer must be in neither list,
// and the mutex held.
void LumoTimerManager::timer_insert(LumoTimer* timer) {
    timer->m_due = Clock::now() + std::chrono::seconds(timer->m_seconds) +
                   std::chrono::microseconds(timer->m_microseconds);
    // Passing equal due times too keeps timers due together in the order they were armed.
    auto it = m_start_list.begin();
    while (it != m_start_list.end() && (*it)->m_due <= timer->m_due) ++it;
    m_start_list.insert(it, timer);
    start_thread_locked();
    // The thread may be waiting without limit, or for longer than this timer has left.
    m_wake.notify_one();
}

// Only compares pointers, so null or a timer in neither list gives false and the callers then do
// nothing.
bool LumoTimerManager::timer_remove(LumoTimer* timer) {
    for (auto* list : {&m_start_list, &m_stop_list}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (*it == timer) {
                list->erase(it);
                return true;
            }
        }
    }
    return false;
}

LumoTimer* LumoTimerManager::timer_create(double seconds, LumoTimerNotify* notify, bool repeat, bool start) {
    LumoTimer* timer = new LumoTimer();
    timer->set_interval(seconds);
    timer->m_repeat = repeat;
    timer->m_notify = notify;
    // A timer without a listener still counts down and is deleted or re-armed, with tag 0.
    timer->m_tag = notify ? notify->m_tag : 0;
    std::lock_guard<std::mutex> lock(m_timer_mutex);
    if (start) {
        timer_insert(timer);
    } else {
        m_stop_list.push_back(timer);
    }
    return timer;
}

// While a timer's listener runs the timer is in neither list; calls made for it then
// (from the listener itself or another thread) are recorded and applied when it returns.
void LumoTimerManager::timer_start(LumoTimer* timer) {
    std::lock_guard<std::mutex> lock(m_timer_mutex);
    if (is_firing(timer)) {
        // A requested removal is final; otherwise the last request made during the listener wins.
        if (m_pending != Pending::remove) m_pending = Pending::start;
    } else if (timer_remove(timer)) {
        timer_insert(timer);
    }
}

void LumoTimerManager::timer_stop(LumoTimer* timer) {
    std::lock_guard<std::mutex> lock(m_timer_mutex);
    if (is_firing(timer)) {
        if (m_pending != Pending::remove) m_pending = Pending::stop;
    } else if (timer_remove(timer)) {
        m_stop_list.push_back(timer);
    }
}

void LumoTimerManager::timer_modify(LumoTimer* timer, double seconds) {
    std::lock_guard<std::mutex> lock(m_timer_mutex);
    if (is_firing(timer)) {
        if (m_pending == Pending::remove) return;
        // The loop reads the interval again only when it re-arms the timer, so it can be changed
        // while the listener runs.
        timer->set_interval(seconds);
        m_pending = Pending::start;
    } else if (timer_remove(timer)) {
        timer->set_interval(seconds);
        timer_insert(timer);
    }
}

// Does not wait for a running listener: the timer is then deleted after the listener returns, and
// the listener object must live until that point.
void LumoTimerManager::timer_delete(LumoTimer* timer) {
    std::lock_guard<std::mutex> lock(m_timer_mutex);
    if (is_firing(timer)) {
        m_pending = Pending::remove;
    } else if (timer_remove(timer)) {
        delete timer;
    }
}

void LumoTimerManager::timer_loop() {
    std::unique_lock<std::mutex> lock(m_timer_mutex);
    for (;;) {
        // Passes count from 1 while a new timer's m_fired_pass is 0, so a new timer never looks as
        // if it had already fired.
        ++m_pass;
        bool wait_long = true;
        Clock::duration sleep = kLongestSleep;
        // The list is sorted, so the first timer that is not due ends the pass.
        while (!m_start_list.empty()) {
            LumoTimer* timer = m_start_list.front();
            Clock::duration left = timer->m_due - Clock::now();
            if (left > kEarlyFire || timer->m_fired_pass == m_pass) {
                // A timer re-armed due at once (a zero interval) waits for the next pass.
                if (left > kEarlyFire) sleep = std::min<Clock::duration>(left, kLongestSleep);
                wait_long = false;
                break;
            }
            m_start_list.pop_front();
            timer->m_fired_pass = m_pass;
            // Set before unlocking, so that calls made from now on see the timer as firing instead
            // of searching the lists for it.
            m_firing = timer;
            m_pending = Pending::none;
            lock.unlock();
            // A listener that throws does not end the timer thread: the other timers still fire.
            if (timer->m_notify) zlumo::run_guarded("a timer's listener", [timer] { timer->m_notify->time_is_up(timer); });
            lock.lock();
            m_firing = nullptr;
            // A request outranks m_repeat: a one-shot timer restarted by its listener is armed
            // again, and a stopped one is kept in the stop list.
            switch (m_pending) {
                case Pending::remove: delete timer; break;
                case Pending::stop: m_stop_list.push_back(timer); break;
                case Pending::start: timer_insert(timer); break;
                case Pending::none:
                    if (timer->m_repeat) {
                        timer_insert(timer);
                    } else {
                        delete timer;
                    }
                    break;
            }
        }
        if (wait_long) {
            // Nothing armed: sleep until a timer is armed.
            m_wake.wait(lock);
        } else {
            // After a zero-interval timer has fired, sleep is still the full 50 ms, so a repeating
            // one fires about every 50 ms unless another call wakes the loop.
            m_wake.wait_for(lock, sleep);
        }
    }
}
