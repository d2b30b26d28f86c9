#pragma once
// One-shot and repeating millisecond timers: when due, the timer's task is handed to the
// global thread pool. All timers share one list, one lock and one service loop.
#include "core/utility/Threads/TimerList.h"

namespace zqs {
namespace Threads {

class Timer : public TimerEntry {
public:
    // Arms a timer due intervalMs from now; a repeating one fires every intervalMs (at least
    // 1 ms) without drift. Empty when the service loop cannot be started. An empty task is
    // allowed (with a warning) and does nothing when due.
    static Memory::zqs_shared_ptr<Timer> createTimerWithTask(const TaskPtr& task, int32_t intervalMs, bool repeat);
    // The same on another list (tests use their own clock).
    static Memory::zqs_shared_ptr<Timer> createTimerWithTask(const TaskPtr& task, int32_t intervalMs, bool repeat,
                                                              const Memory::zqs_shared_ptr<TimerList>& list);
    // Takes the timer out of its list; false when it was not listed (fired or cancelled).
    // A task already handed over still runs.
    bool cancel();
    bool isOneShot() const { return oneShot; }

    static const Memory::zqs_shared_ptr<TimerList>& defaultList();
};

}  // namespace Threads
}  // namespace zqs
