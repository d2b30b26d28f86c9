#pragma once
// A one-shot time-out whose countdown can be restarted (for example by every block of
// received data); when it runs out, its task is handed to the global thread pool. These
// timers have their own list, lock and loop, apart from Timer's.
#include "core/utility/Threads/TimerList.h"

namespace zqs {
namespace Threads {

class RefreshTimer : public TimerEntry {
public:
    static Memory::zqs_shared_ptr<RefreshTimer> createTimerWithTask(const TaskPtr& task, int32_t intervalMs);
    static Memory::zqs_shared_ptr<RefreshTimer> createTimerWithTask(const TaskPtr& task, int32_t intervalMs,
                                                                     const Memory::zqs_shared_ptr<TimerList>& list);
    // Due time becomes now plus the interval; constant time. Always true.
    bool refresh();
    bool cancel();

    static const Memory::zqs_shared_ptr<TimerList>& defaultList();
};

}  // namespace Threads
}  // namespace zqs
