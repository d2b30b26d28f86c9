#include "core/utility/Threads/TimerList.h"

#include <mutex>

#include "core/utility/Threads/AppThread.h"
#include "core/utility/Threads/ThreadName.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;

namespace {
class MonotonicTimerClock : public TimerClock {
public:
    uint64_t nowMs() override { return get_monotonic_time() / 1000; }
    void sleepMs(uint64_t milliseconds) override { AppThread::sleep(static_cast<int>(milliseconds)); }
};

// How soon a due timer whose task the pool refused is tried again.
constexpr uint64_t kSubmitRetryMs = 10;

// The lists whose loop stepped aside for a stopping pool; a plain mutex, so that taking it
// allocates nothing.
std::mutex g_steppedAsideMutex;
TimerList* g_steppedAsideHead = nullptr;

// A due time that never lies before the start, also for intervals of 0 or less.
uint64_t dueAfter(uint64_t start, int32_t intervalMs) {
    return intervalMs > 0 ? start + static_cast<uint64_t>(intervalMs) : start;
}
}  // namespace

zqs_shared_ptr<TimerClock> monotonicTimerClock() {
    static zqs_shared_ptr<TimerClock>* clock = new zqs_shared_ptr<TimerClock>(new MonotonicTimerClock());
    return *clock;
}

bool submitToGlobalPool(const TaskPtr& task) { return GlobalThreadPool::instance()->runTaskAsync(task); }

uint64_t TimerEntry::getDueTime() const { return list ? list->dueTimeOf(this) : dueTime; }

TimerList::TimerList(const zqs_shared_ptr<TimerClock>& clock, TimerTaskSubmitter submitter)
    : clock(clock), submitter(submitter ? submitter : &submitToGlobalPool) {}

zqs_shared_ptr<TimerList> TimerList::alloc(const zqs_shared_ptr<TimerClock>& clock, TimerTaskSubmitter submitter) {
    zqs_shared_ptr<TimerList> list(new TimerList(clock, submitter));
    list->selfWeak = list;
    return list;
}

void TimerList::insertSorted(std::list<TimerEntryPtr>::iterator from, std::list<TimerEntryPtr>& node) {
    // Before the first entry due at the same time or later: the newer of equal timers first.
    const uint64_t due = node.front()->dueTime;
    while (from != iTimers.end() && (*from)->dueTime < due) ++from;
    iTimers.splice(from, node);
}

void TimerList::moveSorted(std::list<TimerEntryPtr>::iterator from, std::list<TimerEntryPtr>::iterator entry) {
    const uint64_t due = (*entry)->dueTime;
    while (from != iTimers.end() && (*from)->dueTime < due) ++from;
    iTimers.splice(from, iTimers, entry);
}

bool TimerList::arm(const TimerEntryPtr& entry, const TaskPtr& task, int32_t intervalMs, bool repeat) {
    entry->task = task;
    entry->list = selfWeak;
    // What allocates is made before the lock is taken (the list's node, the loop's task): a
    // failed allocation arms nothing and leaves the list as it was.
    std::list<TimerEntryPtr> node(1, entry);
    zqs_shared_ptr<TimerList> self(selfWeak);
    TaskPtr loop = makeFunctionTask(&TimerList::timerMain, &self);
    Synchronization::AppConditionLock lock(&TimerThreadState);
    entry->startTime = clock->nowMs();
    // A repeating timer of 0 ms would stay due for ever and spin the loop.
    entry->intervalMs = (repeat && intervalMs < 1) ? 1 : intervalMs;
    entry->oneShot = !repeat;
    entry->dueTime = dueAfter(entry->startTime, entry->intervalMs);
    if (task) {
        task->releaseAfterRun = entry->oneShot;
    } else {
        ZQS_LOG_WARN("NULL task to timer");
    }
    insertSorted(iTimers.begin(), node);
    if (TimerThreadState.value() == 1) {
        lock.unlockWithCondition(1);
        return true;
    }
    bool started = false;
    try {
        started = submitter(loop);
    } catch (...) {
        logCaughtException("starting the timer loop");
    }
    if (started) {
        lock.unlockWithCondition(1);
        return true;
    }
    for (auto it = iTimers.begin(); it != iTimers.end(); ++it) {
        if (it->getPTR() == entry.getPTR()) {
            iTimers.erase(it);
            break;
        }
    }
    if (task) task->releaseResource();
    lock.unlockWithCondition(0);
    return false;
}

bool TimerList::remove(const TimerEntry* entry) {
    Synchronization::AppLock lock(&TimerThreadState);
    for (auto it = iTimers.begin(); it != iTimers.end(); ++it) {
        if (it->getPTR() == entry) {
            iTimers.erase(it);
            return true;
        }
    }
    return false;
}

void TimerList::restart(TimerEntry* entry) {
    Synchronization::AppLock lock(&TimerThreadState);
    entry->dueTime = dueAfter(clock->nowMs(), entry->intervalMs);
}

uint64_t TimerList::dueTimeOf(const TimerEntry* entry) {
    Synchronization::AppLock lock(&TimerThreadState);
    return entry->dueTime;
}

bool TimerList::loopRunning() {
    Synchronization::AppLock lock(&TimerThreadState);
    return TimerThreadState.value() == 1;
}

size_t TimerList::size() {
    Synchronization::AppLock lock(&TimerThreadState);
    return iTimers.size();
}

bool TimerList::servicePass() {
    // The loop ends however a pass ends (a submitter that throws included), and a pass that
    // finds nothing armed ends it with condition 0, so the next arming starts a new loop.
    Synchronization::AppConditionLock lock(&TimerThreadState);
    lock.setExitValue(0);
    if (iTimers.empty()) return false;
    if (ThreadPool::currentTaskPoolStopping()) {
        stepAside();
        return false;
    }
    const uint64_t now = clock->nowMs();
    // A refreshed entry may sit ahead of entries due earlier: every entry counts, so one
    // live countdown never holds back another that has run out.
    uint64_t earliest = iTimers.front()->dueTime;
    for (const TimerEntryPtr& entry : iTimers) earliest = entry->dueTime < earliest ? entry->dueTime : earliest;
    if (now < earliest) {
        lock.unlockWithCondition(1);
        uint64_t wait = earliest - now;
        clock->sleepMs(wait < kMaxSleepMs ? wait : kMaxSleepMs);
        return true;
    }
    auto it = iTimers.begin();
    while (it != iTimers.end()) {
        TimerEntryPtr entry = *it;
        auto next = std::next(it);
        if (now >= entry->dueTime) {
            if (entry->task && !submitter(entry->task)) {
                // The pool could not take it (no thread or no memory for it this moment): it is
                // due again shortly, rather than lost.
                entry->dueTime = now + kSubmitRetryMs;
                moveSorted(next, it);
                it = next;
                continue;
            }
            if (entry->oneShot) {
                iTimers.erase(it);
            } else {
                // From the previous due time, so a repeating timer does not drift.
                entry->dueTime += static_cast<uint64_t>(entry->intervalMs);
                moveSorted(next, it);
            }
        }
        it = next;
    }
    lock.unlockWithCondition(1);
    return true;
}

void TimerList::stepAside() {
    std::lock_guard<std::mutex> guard(g_steppedAsideMutex);
    if (steppedAsideSelf) return;
    steppedAsideSelf = zqs_shared_ptr<TimerList>(selfWeak);
    if (!steppedAsideSelf) return;
    steppedAsideNext = g_steppedAsideHead;
    g_steppedAsideHead = this;
}

void TimerList::resumeSteppedAside() {
    for (;;) {
        zqs_shared_ptr<TimerList> list;
        {
            std::lock_guard<std::mutex> guard(g_steppedAsideMutex);
            if (!g_steppedAsideHead) return;
            TimerList* head = g_steppedAsideHead;
            g_steppedAsideHead = head->steppedAsideNext;
            head->steppedAsideNext = nullptr;
            list = head->steppedAsideSelf;
            head->steppedAsideSelf.releaseManagedPointer();
        }
        bool started = true;
        try {
            zqs_shared_ptr<TimerList> self(list);
            TaskPtr loop = makeFunctionTask(&TimerList::timerMain, &self);
            Synchronization::AppConditionLock lock(&list->TimerThreadState);
            if (list->TimerThreadState.value() == 1 || list->iTimers.empty()) continue;
            started = list->submitter(loop);
            lock.unlockWithCondition(started ? 1 : 0);
        } catch (...) {
            logCaughtException("resuming a timer loop");
            started = false;
        }
        if (!started) ZQS_LOG_ERROR("no thread for the timers' loop: its timers wait for the next arming");
    }
}

void TimerList::timerMain(Memory::zqs_shared_ptr_base* argument) {
    // The argument keeps the list alive while its loop runs.
    TimerList* list = static_cast<zqs_shared_ptr<TimerList>*>(argument)->getPTR();
    // The pool's thread is the timers' while they are armed.
    ScopedThreadName named("zqs-timer");
    while (list->servicePass()) {
    }
}

}  // namespace Threads
}  // namespace zqs
