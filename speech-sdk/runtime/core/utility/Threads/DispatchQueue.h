#pragma once
// Runs tasks on the global thread pool with at most concurrentThreadCount of them at once,
// started in submission order; with a count of 1 it is a serial queue. A queue owns no
// thread: a pool thread that finishes a queue task goes on with the queue's next one.
//
// Lock order: queueLock, then the global pool's locks (a launch happens under queueLock).
#include <cstdint>
#include <list>
#include <new>

#include "core/utility/Threads/ASRDispatchTask.h"

namespace zqs {
namespace Threads {

// What a post meets when the pool refuses its task for want of a thread or memory (the pool
// cannot tell which): a bad_alloc to those who only handle that, its own cause to the facade.
class PoolRefusal : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "the thread pool took no task: no thread or memory for it"; }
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
    // A task in the queue's hands. A task posted asynchronously is the queue's alone and is
    // freed straight after its run, with no shared pointer of its own (the one posting lets
    // go at once); a synchronous caller holds the task too, so then holder keeps the queue's
    // reference.
    struct QueuedTask {
        ASRDispatchTaskBase* task;
        TaskPtr* holder;
    };
    // What a post leaves to free once queueLock is let go: a task dropped on the way may
    // hold the last reference to something whose destruction takes locks.
    struct Handoff;
    // Runs on a pool thread: the queue's tasks from the one it was launched with.
    class Launcher;

    explicit DispatchQueue(int concurrentThreadCount);
    static void release(QueuedTask& queued);
    bool submit(const TaskPtr& task);
    void enqueueLocked(QueuedTask task, Handoff& handoff);
    bool submitSync(const TaskPtr& task);
    void runTasks(QueuedTask task);
    // The next waiting task for the thread that finished one, or none (queueLock taken).
    QueuedTask dispatchQueueTaskFinished();
    // A launch the pool dropped unrun: its slot back, its task (and, if nothing else runs,
    // those waiting) completed as removed.
    void launchDropped(QueuedTask first);
    // Sets the stopped state once nothing runs or waits (queueLock held).
    void finishStopIfIdle();
    int stop(bool dropWaiting, bool wait);

    // A list: emptied into a local one by a swap that allocates nothing, so a stop cannot fail.
    std::list<QueuedTask> pendingTasks;
    Memory::zqs_weak_ptr<DispatchQueue> selfWeak;
    int32_t availableSlots;
    int32_t concurrentThreadCount;
    Synchronization::AppConditionMutex queueLock{kRunning};
};

}  // namespace Threads
}  // namespace zqs
