/*
 * Starts one-shot countdowns on a shared TimerList and passes restarts and cancels back to the
 * list that holds the timer.
 */
#include "core/utility/Threads/RefreshTimer.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;

const zqs_shared_ptr<TimerList>& RefreshTimer::defaultList() {
    // Never destroyed: pool threads may still reach it while the process exits.
    static zqs_shared_ptr<TimerList>* list = new zqs_shared_ptr<TimerList>(TimerList::alloc(monotonicTimerClock()));
    return *list;
}

zqs_shared_ptr<RefreshTimer> RefreshTimer::createTimerWithTask(const TaskPtr& task, int32_t intervalMs) {
    return createTimerWithTask(task, intervalMs, defaultList());
}

zqs_shared_ptr<RefreshTimer> RefreshTimer::createTimerWithTask(const TaskPtr& task, int32_t intervalMs,
                                                               const zqs_shared_ptr<TimerList>& list) {
    zqs_shared_ptr<RefreshTimer> timer(new RefreshTimer());
    // A list that refuses the timer gives the caller an empty pointer, so test the result before
    // using it.
    if (!list->arm(TimerEntryPtr(timer), task, intervalMs, false)) return zqs_shared_ptr<RefreshTimer>();
    return timer;
}

bool RefreshTimer::refresh() {
    // Without a list nothing is restarted, yet the result is still true.
    if (list) list->restart(this);
    return true;
}

bool RefreshTimer::cancel() { return list && list->remove(this); }

}  // namespace Threads
}  // namespace zqs
