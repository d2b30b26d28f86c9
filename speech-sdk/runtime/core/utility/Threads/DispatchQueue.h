#pragma once
// Runs tasks on the global thread pool with at most concurrentThreadCount of them at once,
// started in submission order; with a count of 1 it is a serial queue. A queue owns no
// thread: a pool thread that finishes a queue task goes on with the queue's next one.
//
// Lock order: queueLock, then the global pool's locks (a launch happens under queueLock).
#include <cstdint>
#include <deque>

#include "core/utility/Threads/ASRDispatchTask.h"

namespace zqs {
namespace Threads {

class DispatchQueue;

// What a pool thread starts a run of the queue's tasks with (one per launch, not per task).
struct DispatchQueueTask {
    Memory::zqs_shared_ptr<DispatchQueue> queue;  // the queue lives while any task waits or runs
    TaskPtr task;
};

class DispatchQueue {
public:
    enum State : int32_t { kRunning = 0, kStopping = 1, kStopped = 2 };

    // Empty when concurrentThreadCount is below 1.
    static Memory::zqs_shared_ptr<DispatchQueue> alloc(int concurrentThreadCount);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // False when the queue is not running; the caller then still owns the task. When true
    // the queue owns it.
    bool runTaskAsync(ASRDispatchTaskBase* task);
    bool runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument);
    // Always takes the task; true when it was executed, false when refused or dropped.
    // Never call it from a task of the same queue while all its slots are taken.
    bool runTaskSync(ASRDispatchTaskBase* task);
    bool runTaskSync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument);

    // Stop after the running and waiting tasks; the queue never reopens.
    void stopQueue();
    void stopQueue_sync();
    // Drop the waiting tasks and stop after the running ones; the number dropped.
    int cancel();
    int cancel_sync();

    int32_t getState();
    // Tasks waiting for a slot, for monitoring and tests.
    size_t getWaitingTaskCount();

private:
    explicit DispatchQueue(int concurrentThreadCount);
    typedef Memory::zqs_shared_ptr<DispatchQueueTask> WrapperPtr;
    bool submit(TaskPtr task);
    void enqueueLocked(TaskPtr& task);
    bool submitSync(const TaskPtr& task);
    void launchTask(const TaskPtr& task);
    static void TaskLauncher(Memory::zqs_shared_ptr_base* argument);
    // The next waiting task for the thread that finished one, or none (queueLock taken).
    TaskPtr dispatchQueueTaskFinished();
    // Sets the stopped state once nothing runs or waits (queueLock held).
    void finishStopIfIdle();
    int stop(bool dropWaiting, bool wait);

    std::deque<TaskPtr> pendingTasks;
    Memory::zqs_weak_ptr<DispatchQueue> selfWeak;
    int32_t availableSlots;
    int32_t concurrentThreadCount;
    Synchronization::AppConditionMutex queueLock{kRunning};
};

}  // namespace Threads
}  // namespace zqs
