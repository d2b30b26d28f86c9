#pragma once
// An engine's state lock as held by one scope: whatever leaves the scope while it is held (a
// return, or a failed allocation thrown out of the code under it) unlocks it, so that no
// engine thread is left waiting for a lock nobody holds. The condition mutex's own unlocking
// forms (a new value, flags set or cleared) end the hold; the scope may take it again.
#include <cstdint>

#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

class TTSStateLock {
public:
    enum Deferred { kDeferred };
    explicit TTSStateLock(Threads::Synchronization::AppConditionMutex* mutex) : mutex_(mutex) { lock(); }
    TTSStateLock(Threads::Synchronization::AppConditionMutex* mutex, Deferred) : mutex_(mutex) {}
    ~TTSStateLock() {
        if (held_) mutex_->Unlock();
    }
    TTSStateLock(const TTSStateLock&) = delete;
    TTSStateLock& operator=(const TTSStateLock&) = delete;

    void lock() {
        mutex_->Lock();
        held_ = true;
    }
    void lockWhenNotFlags(int32_t flags) {
        mutex_->lockWhenNotFlags(flags);
        held_ = true;
    }
    void unlock() {
        held_ = false;
        mutex_->Unlock();
    }
    void unlockWithCondition(int32_t value) {
        held_ = false;
        mutex_->unlockWithCondition(value);
    }
    void unlockSettingFlags(int32_t flags) {
        held_ = false;
        mutex_->unlockSettingFlags(flags);
    }
    void unlockClearingFlags(int32_t flags) {
        held_ = false;
        mutex_->unlockClearingFlags(flags);
    }
    void unlockWithFlags(int32_t setFlags, int32_t clearFlags) {
        held_ = false;
        mutex_->unlockWithFlags(setFlags, clearFlags);
    }
    bool held() const { return held_; }

private:
    Threads::Synchronization::AppConditionMutex* mutex_;
    bool held_ = false;
};

}  // namespace zqs
