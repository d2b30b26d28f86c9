/*
 * Wraps a pthread mutex and pairs it with a condition variable and an integer, so that threads can
 * wait for a state. The lockWhen calls return with the mutex held and the value matching; the
 * unlocks that change the value store it, wake the waiters and then release the mutex. The scoped
 * locks pair these calls, and a primitive that cannot be created ends the process.
 */
#include "core/utility/Threads/Synchronization/AppMutex.h"

#include <cstdlib>
#include <ctime>

#include "core/utility/log.h"

namespace zqs {
namespace Threads {
namespace Synchronization {

// A lock that cannot be created leaves the runtime unable to work at all.
[[noreturn]] static void fatal_lock_failure(const char* function, const char* text) {
    ZQS_LOG_FATAL("%s, %s\n", function, text);
    exit(-1);
}

AppMutex::AppMutex(bool recursive) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) fatal_lock_failure("AppMutex", "Error: mutexattr_init failed");
    if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&mutex_, &attr) != 0) {
        pthread_mutexattr_destroy(&attr);
        fatal_lock_failure("AppMutex", "Error: mutex_init failed");
    }
    pthread_mutexattr_destroy(&attr);
}

AppMutex::~AppMutex() { pthread_mutex_destroy(&mutex_); }

void AppMutex::Lock() { pthread_mutex_lock(&mutex_); }

void AppMutex::Unlock() { pthread_mutex_unlock(&mutex_); }

bool AppMutex::tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

AppLock::AppLock(AppMutex* mutex) : mutex_(mutex) {
    if (mutex_) mutex_->Lock();
}

AppLock::~AppLock() {
    if (mutex_) mutex_->Unlock();
}

AppConditionMutex::AppConditionMutex(int32_t initialValue) : AppMutex(false), value_(initialValue) {
    // Timed waits count on the monotonic clock, so that setting the wall clock cannot stretch them.
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        fatal_lock_failure("AppConditionMutex", "Error: pthread_condattr_init failed");
    // clock_ changes only once the condition has accepted the monotonic clock, so waitAtMostMs
    // reads the same clock that its deadline is measured against.
    if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0) clock_ = CLOCK_MONOTONIC;
    const int rc = pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) fatal_lock_failure("AppConditionMutex", "Error: pthread_cond_init failed");
}

AppConditionMutex::~AppConditionMutex() { pthread_cond_destroy(&cond_); }

// The waits and unlocks below hold the lock only around pthread calls and an integer: nothing
// between a Lock and its Unlock here can throw, so they need no guard of their own.
void AppConditionMutex::lockWhenCondition(int32_t value) {
    // The value is tested again after each wake-up, since a wake-up may be spurious or another
    // thread may have changed the value first.
    Lock();
    while (value_ != value) wait();
}

void AppConditionMutex::lockWhenFlags(int32_t flags) {
    // All the bits must be set: flags 6 keeps waiting on value 2 and passes on 7. Flags 0 passes
    // at once.
    Lock();
    while ((value_ & flags) != flags) wait();
}

void AppConditionMutex::lockWhenNotFlags(int32_t flags) {
    Lock();
    while ((value_ & flags) != 0) wait();
}

void AppConditionMutex::unlockWithCondition(int32_t value) {
    value_ = value;
    broadcast();
    Unlock();
}

void AppConditionMutex::unlockSettingFlags(int32_t flags) { unlockWithFlags(flags, 0); }

void AppConditionMutex::unlockClearingFlags(int32_t flags) { unlockWithFlags(0, flags); }

void AppConditionMutex::unlockWithFlags(int32_t setFlags, int32_t clearFlags) {
    // Clearing wins over setting: value 5, set 2 and clear 3 give 7, then 4.
    value_ = (value_ | setFlags) & ~clearFlags;
    broadcast();
    Unlock();
}

void AppConditionMutex::wait() { pthread_cond_wait(&cond_, &mutex_); }

void AppConditionMutex::waitAtMostMs(int milliseconds) {
    struct timespec until;
    clock_gettime(clock_, &until);
    const long ms = milliseconds > 0 ? milliseconds : 0;
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    // tv_nsec must stay below one second or the wait is refused: 900000000 plus 250 ms gives
    // 1150000000, carried as one second and 150000000.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // The result is dropped, so a time-out looks like a wake-up: the caller tests its state again,
    // with the lock held either way.
    pthread_cond_timedwait(&cond_, &mutex_, &until);
}

void AppConditionMutex::broadcast() { pthread_cond_broadcast(&cond_); }

void AppConditionMutex::signal() { pthread_cond_signal(&cond_); }

AppConditionLock::AppConditionLock(AppConditionMutex* mutex) : mutex_(mutex) { lock(); }

AppConditionLock::AppConditionLock(AppConditionMutex* mutex, int32_t whenValue) : mutex_(mutex) {
    if (!mutex_) return;
    mutex_->lockWhenCondition(whenValue);
    held_ = true;
}

AppConditionLock::AppConditionLock(AppConditionMutex* mutex, WhenNotFlags when) : mutex_(mutex) {
    if (!mutex_) return;
    mutex_->lockWhenNotFlags(when.flags);
    held_ = true;
}

AppConditionLock::~AppConditionLock() { unlock(); }

void AppConditionLock::unlock() {
    if (!mutex_ || !held_) return;
    held_ = false;
    // An exit value serves one unlock only; without one the value stays and nobody is woken.
    if (hasExitValue_) {
        hasExitValue_ = false;
        mutex_->unlockWithCondition(exitValue_);
    } else {
        mutex_->Unlock();
    }
}

void AppConditionLock::lock() {
    if (!mutex_ || held_) return;
    mutex_->Lock();
    held_ = true;
    // Drops an exit value set while the lock was not held, so it cannot be published by the next
    // unlock.
    hasExitValue_ = false;
}

}  // namespace Synchronization
}  // namespace Threads
}  // namespace zqs
