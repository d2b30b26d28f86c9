/*
 * Builds timers and arms them on a list whose loop submits due tasks; cancelling searches that
 * same list.
 */
#include "core/utility/Threads/Timer.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;

const zqs_shared_ptr<TimerList>& Timer::defaultList() {
    // Never destroyed: pool threads may still reach it while the process exits.
    static zqs_shared_ptr<TimerList>* list = new zqs_shared_ptr<TimerList>(TimerList::alloc(monotonicTimerClock()));
    return *list;
}

zqs_shared_ptr<Timer> Timer::createTimerWithTask(const TaskPtr& task, int32_t intervalMs, bool repeat) {
    return createTimerWithTask(task, intervalMs, repeat, defaultList());
}

zqs_shared_ptr<Timer> Timer::createTimerWithTask(const TaskPtr& task, int32_t intervalMs, bool repeat,
                                                 const zqs_shared_ptr<TimerList>& list) {
    zqs_shared_ptr<Timer> timer(new Timer());
    // A failed arm has already unlinked the entry and released the task's resource, so nothing is
    // left to undo.
    if (!list->arm(TimerEntryPtr(timer), task, intervalMs, repeat)) return zqs_shared_ptr<Timer>();
    return timer;
}

// The list pointer stays set after firing, so a second cancel searches, finds nothing and returns
// false.
bool Timer::cancel() { return list && list->remove(this); }

}  // namespace Threads
}  // namespace zqs
