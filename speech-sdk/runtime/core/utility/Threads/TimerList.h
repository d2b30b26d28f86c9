#pragma once
// The machinery shared by Timer and RefreshTimer: one list of armed timers under one lock,
// serviced by a loop that is a task on the global pool while the list holds timers. Each
// kind of timer has its own process-wide list.
//
// Lock order: a list's lock ranks before every lock of the global pool (the loop hands due
// tasks over while holding it), so no code holding a pool lock arms or cancels a timer.
//
// A loop whose pool is stopping steps aside, its timers left armed: a reset of the global pool
// waits for its running tasks, and a loop of armed timers would be one for as long as they
// stay armed (for ever once a due task is refused by the stopping pool and tried again). The
// reset starts a new loop on the new pool for each list that stepped aside.
#include <cstdint>
#include <list>

#include "core/utility/Threads/ASRDispatchTask.h"

namespace zqs {
namespace Threads {

class TimerList;

// Time source of a list, in milliseconds of a monotonic clock. Tests replace it to step time
// by hand.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual uint64_t nowMs() = 0;
    // Called by the service loop with no lock held.
    virtual void sleepMs(uint64_t milliseconds) = 0;
};

Memory::zqs_shared_ptr<TimerClock> monotonicTimerClock();

// Hands a due task to the threads that run it (the global pool unless a test says otherwise).
typedef bool (*TimerTaskSubmitter)(const TaskPtr& task);
bool submitToGlobalPool(const TaskPtr& task);

// The fields every armed timer has; dueTime is guarded by its list's lock.
class TimerEntry {
public:
    virtual ~TimerEntry() = default;
    // Due time in the list's milliseconds (read under the list's lock).
    uint64_t getDueTime() const;
    int32_t getIntervalMs() const { return intervalMs; }

protected:
    friend class TimerList;
    bool oneShot = true;
    int32_t intervalMs = 0;
    uint64_t dueTime = 0;
    uint64_t startTime = 0;
    TaskPtr task;
    Memory::zqs_shared_ptr<TimerList> list;  // set while armed or once armed
};

typedef Memory::zqs_shared_ptr<TimerEntry> TimerEntryPtr;

class TimerList {
public:
    // The longest the loop sleeps while timers exist.
    static constexpr uint64_t kMaxSleepMs = 500;

    static Memory::zqs_shared_ptr<TimerList> alloc(const Memory::zqs_shared_ptr<TimerClock>& clock,
                                                   TimerTaskSubmitter submitter = &submitToGlobalPool);

    // Arms a new entry due intervalMs from now (at once for 0 or less); false, with the
    // task's resource released, when the service loop cannot be started.
    bool arm(const TimerEntryPtr& entry, const TaskPtr& task, int32_t intervalMs, bool repeat);
    // True when the entry was listed.
    bool remove(const TimerEntry* entry);
    // Restarts an entry's countdown without moving it in the list.
    void restart(TimerEntry* entry);
    uint64_t dueTimeOf(const TimerEntry* entry);

    // Observations for tests: whether a service loop exists, and how many timers are armed.
    bool loopRunning();
    size_t size();
    uint64_t now() { return clock->nowMs(); }

    // A new loop for every list whose loop stepped aside with timers armed; called once a
    // new global pool is in place. A list whose loop cannot be had now gets one at its next
    // arming.
    static void resumeSteppedAside();

private:
    TimerList(const Memory::zqs_shared_ptr<TimerClock>& clock, TimerTaskSubmitter submitter);
    static void timerMain(Memory::zqs_shared_ptr_base* argument);
    // One pass; false when the list was empty and the loop has ended.
    bool servicePass();
    // With the list's lock held: notes the list for resumeSteppedAside.
    void stepAside();
    // Moves the lone entry of `node` (or the entry at `entry` of iTimers) to its place from
    // `from` on. Node moves allocate nothing: done with the lock held, they cannot throw.
    void insertSorted(std::list<TimerEntryPtr>::iterator from, std::list<TimerEntryPtr>& node);
    void moveSorted(std::list<TimerEntryPtr>::iterator from, std::list<TimerEntryPtr>::iterator entry);

    Memory::zqs_weak_ptr<TimerList> selfWeak;
    Memory::zqs_shared_ptr<TimerClock> clock;
    TimerTaskSubmitter submitter;
    std::list<TimerEntryPtr> iTimers;
    Synchronization::AppConditionMutex TimerThreadState{0};  // value 1 while a loop exists
    // While stepped aside (guarded by the process-wide mutex of such lists): the next such
    // list, and the list itself, kept alive until its loop is resumed.
    TimerList* steppedAsideNext = nullptr;
    Memory::zqs_shared_ptr<TimerList> steppedAsideSelf;
};

}  // namespace Threads
}  // namespace zqs
