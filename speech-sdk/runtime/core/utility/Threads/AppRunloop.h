#pragma once
// A thread that runs queued tasks one at a time from a fixed number of priority levels
// (level 0 first, FIFO within a level), asynchronously or with the caller waiting.
#include <cstdint>
#include <list>
#include <vector>

#include "core/utility/Threads/AppThread.h"

namespace zqs {
namespace Threads {

class AppRunloop : public AppThread {
public:
    // Creates and starts a run loop with maxPriority + 1 levels; empty on failure. The name
    // is not copied and must outlive the run loop. The thread's name is threadName (copied),
    // or else "zqs-" and the name.
    static Memory::zqs_shared_ptr<AppRunloop> alloc(uint8_t maxPriority, const char* name,
                                                    const char* threadName = nullptr);
    ~AppRunloop() override;

    // False when the priority is out of range or the run loop is stopped.
    bool pushTask(const TaskPtr& task, uint8_t priority);
    bool runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument,
                      uint8_t priority);
    bool runTaskAsync(const TaskPtr& task, uint8_t priority);
    // True when the task was executed. From the run loop's own thread the task runs at once.
    bool runTaskSync(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument,
                     uint8_t priority);
    bool runTaskSync(const TaskPtr& task, uint8_t priority);

    // Drops every queued task; synchronous callers waiting on them return false.
    void removeTasks();
    // Stop after the queued tasks (stopRunloop) or drop them first (cancel); the _sync forms
    // wait for the thread and must not be called from it.
    void stopRunloop();
    void stopRunloop_sync();
    void cancel();
    void cancel_sync();

    const char* getName() const { return name; }
    // Tasks queued and not yet taken, for monitoring and tests.
    size_t getQueuedTaskCount();

protected:
    void threadMain() override;

private:
    AppRunloop(uint8_t maxPriority, const char* name);
    // The next task, or null once the loop is to end.
    TaskPtr popTask();
    // Refuses new tasks and asks the loop to end: behind every queued task, or at once after
    // dropping them. Allocates nothing, so a stop always happens.
    void stop(bool dropQueued, bool wait);
    // Moves every queued task into removed (nothing allocated), each told it was dropped.
    void removeTasksLocked(std::list<TaskPtr>& removed);

    const char* name;
    bool stopped = true;
    // Set by stop: the loop ends once no task is queued.
    bool ending = false;
    Synchronization::AppConditionMutex taskLock{0};  // value 1 while any task is queued, or the loop is to end
    uint16_t priorityCount;
    // Lists: their tasks move between them without allocating.
    std::vector<std::list<TaskPtr>> taskQueues;
};

}  // namespace Threads
}  // namespace zqs
