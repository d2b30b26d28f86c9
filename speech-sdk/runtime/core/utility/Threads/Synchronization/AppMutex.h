#pragma once
// The speech SDK's locks: a pthread mutex (optionally recursive), a scoped lock, and a
// mutex with an integer condition value so a thread can wait for a state and set a new
// state in one step.
#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "zqs/zqs_export.h"

namespace zqs {
namespace Threads {
namespace Synchronization {

class ZQS_EXPORT AppMutex {
public:
    explicit AppMutex(bool recursive = false);
    virtual ~AppMutex();
    AppMutex(const AppMutex&) = delete;
    AppMutex& operator=(const AppMutex&) = delete;

    virtual void Lock();
    virtual void Unlock();
    // True when acquired without blocking.
    virtual bool tryLock();

protected:
    pthread_mutex_t mutex_;
};

// Locks on construction, unlocks on destruction; a null mutex does nothing.
class ZQS_EXPORT AppLock {
public:
    explicit AppLock(AppMutex* mutex);
    ~AppLock();
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

    // Forgets the mutex without unlocking it: the caller has taken over the unlock.
    void ReleaseMutex() { mutex_ = nullptr; }

private:
    AppMutex* mutex_;
};

// Every value change wakes all waiters, since waiters on one value may test different
// predicates.
class ZQS_EXPORT AppConditionMutex : public AppMutex {
public:
    explicit AppConditionMutex(int32_t initialValue);
    ~AppConditionMutex() override;

    void lockWhenCondition(int32_t value);
    void lockWhenFlags(int32_t flags);
    void lockWhenNotFlags(int32_t flags);
    void unlockWithCondition(int32_t value);
    void unlockSettingFlags(int32_t flags);
    void unlockClearingFlags(int32_t flags);
    // value = (value | setFlags) & ~clearFlags
    void unlockWithFlags(int32_t setFlags, int32_t clearFlags);

    // The caller holds the lock.
    void wait();
    // As wait, but back after about `milliseconds` at the latest (on the monotonic clock, or
    // the wall clock where the system cannot give a condition the monotonic one).
    void waitAtMostMs(int milliseconds);
    void broadcast();
    void signal();

    // The condition value; read or change it only with the lock held.
    int32_t value() const { return value_; }
    void setValue(int32_t v) { value_ = v; }

private:
    int32_t value_;
    pthread_cond_t cond_;
    clockid_t clock_ = CLOCK_REALTIME;  // the clock the condition's timed waits count on
};

// Holds an AppConditionMutex for a scope and lets it go however the scope ends (a throw
// included): with the exit value when one is set (every waiter woken), as it was otherwise.
class ZQS_EXPORT AppConditionLock {
public:
    // Locks at once.
    explicit AppConditionLock(AppConditionMutex* mutex);
    // Locks once the condition holds the value.
    AppConditionLock(AppConditionMutex* mutex, int32_t whenValue);
    // Locks once none of the flags is set.
    struct WhenNotFlags {
        int32_t flags;
    };
    AppConditionLock(AppConditionMutex* mutex, WhenNotFlags when);
    ~AppConditionLock();
    AppConditionLock(const AppConditionLock&) = delete;
    AppConditionLock& operator=(const AppConditionLock&) = delete;

    // The value the condition takes when the lock is let go.
    void setExitValue(int32_t value) {
        exitValue_ = value;
        hasExitValue_ = true;
    }
    // Lets go now (with the exit value, when set); the scope's end then does nothing.
    void unlock();
    void unlockWithCondition(int32_t value) {
        setExitValue(value);
        unlock();
    }
    // Takes the lock again after an unlock; no exit value is set then.
    void lock();

private:
    AppConditionMutex* mutex_;
    bool held_ = false;
    bool hasExitValue_ = false;
    int32_t exitValue_ = 0;
};

}  // namespace Synchronization
}  // namespace Threads
}  // namespace zqs
