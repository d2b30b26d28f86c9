/*
 * Feeds one worker thread from an array of lists, one per priority level. Callers append under
 * taskLock and set its value to 1; threadMain loops on popTask, which sleeps until that value is
 * 1, takes the front of the lowest-numbered non-empty level and runs it with the lock released. A
 * synchronous call queues its task and waits for completion, except on the worker itself, where it
 * runs in place. Stopping sets flags under the same lock, then joins or detaches the thread.
 */
#include "core/utility/Threads/AppRunloop.h"

#include "core/utility/Threads/ThreadName.h"
#include "core/utility/log.h"

namespace zqs {
namespace Threads {

// The count is 16 bits wide because maxPriority 255 gives 256 levels, which would wrap to 0 in a
// uint8_t. taskQueues is sized from priorityCount, so that field must stay declared before it.
AppRunloop::AppRunloop(uint8_t maxPriority, const char* name)
    : name(name), priorityCount(static_cast<uint16_t>(maxPriority + 1)), taskQueues(priorityCount) {}

AppRunloop::~AppRunloop() {
    if (name) ZQS_LOG_DEBUG("Deleted runloop %s", name);
}

Memory::zqs_shared_ptr<AppRunloop> AppRunloop::alloc(uint8_t maxPriority, const char* name, const char* threadName) {
    Memory::zqs_shared_ptr<AppRunloop> loop(new AppRunloop(maxPriority, name));
    // Must precede run(), which turns this weak reference into the strong one that keeps the
    // object alive for its thread.
    loop->setSelf(Memory::zqs_shared_ptr<AppThread>(loop));
    if (threadName) {
        loop->setThreadName(threadName);
    } else if (name) {
        loop->setThreadName(makeThreadName("zqs", name));
    }
    if (name) ZQS_LOG_DEBUG("Created runloop %s", name);
    if (!loop->run()) {
        loop.releaseManagedPointer();
        ZQS_LOG_FATAL("%s, Error: Failed to start run loop\n", "alloc");
        return Memory::zqs_shared_ptr<AppRunloop>();
    }
    Synchronization::AppLock lock(&loop->taskLock);
    // Until here pushTask refuses everything; the new thread meanwhile sleeps in popTask, since
    // taskLock starts at 0.
    loop->stopped = false;
    return loop;
}

// Each lock below is held by a guard: a queue that cannot grow throws with the lock held.
bool AppRunloop::pushTask(const TaskPtr& task, uint8_t priority) {
    if (priority >= priorityCount) return false;
    Synchronization::AppConditionLock lock(&taskLock);
    if (stopped) return false;
    // Memory may run out here: the task is refused by the throw, and the lock is let go.
    taskQueues[priority].push_back(task);
    lock.unlockWithCondition(1);
    return true;
}

bool AppRunloop::runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument,
                              uint8_t priority) {
    return pushTask(makeFunctionTask(function, argument), priority);
}

bool AppRunloop::runTaskAsync(const TaskPtr& task, uint8_t priority) { return pushTask(task, priority); }

bool AppRunloop::runTaskSync(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument,
                             uint8_t priority) {
    // The worker cannot wait for itself: a task queued from here would never be reached, so it
    // runs now, ahead of anything queued.
    if (isCurrentThread()) {
        {
            Synchronization::AppLock lock(&taskLock);
            if (stopped) return false;
        }
        callGuarded(function, argument, "a run loop task");
        return true;
    }
    return runTaskSync(makeFunctionTask(function, argument), priority);
}

bool AppRunloop::runTaskSync(const TaskPtr& task, uint8_t priority) {
    if (isCurrentThread()) {
        {
            Synchronization::AppLock lock(&taskLock);
            if (stopped) return false;
        }
        executeGuarded(*task, "a run loop task");
        task->complete(kTaskDone);
        return true;
    }
    return runAndWait(task, [&](const TaskPtr& queued) { return pushTask(queued, priority); });
}

TaskPtr AppRunloop::popTask() {
    // Only list moves and counts under the lock: nothing there allocates.
    for (;;) {
        Synchronization::AppConditionLock lock(&taskLock, 1);
        for (uint16_t level = 0; level < priorityCount; ++level) {
            std::list<TaskPtr>& queue = taskQueues[level];
            if (queue.empty()) continue;
            TaskPtr task = queue.front();
            queue.pop_front();
            int32_t more = ending ? 1 : 0;
            // Levels before this one were just found empty, so the scan starts here. With two
            // tasks in level 1, taking the first leaves the value at 1; with one and nothing
            // lower, it becomes 0 and the next call sleeps.
            for (uint16_t rest = level; rest < priorityCount && !more; ++rest) more = !taskQueues[rest].empty();
            lock.setExitValue(more);
            return task;
        }
        // Reached only when all levels are empty, so queued tasks still run after a plain stop.
        if (ending) return TaskPtr();
        lock.setExitValue(0);
    }
}

void AppRunloop::threadMain() {
    for (;;) {
        TaskPtr task = popTask();
        if (!task) return;
        executeGuarded(*task, "a run loop task");
        task->complete(kTaskDone);
    }
}

void AppRunloop::removeTasksLocked(std::list<TaskPtr>& removed) {
    for (std::list<TaskPtr>& queue : taskQueues) {
        for (TaskPtr& task : queue) task->complete(kTaskRemoved);
        removed.splice(removed.end(), queue);
    }
}

void AppRunloop::removeTasks() {
    std::list<TaskPtr> removed;  // freed after unlocking: their destructors may take locks
    Synchronization::AppConditionLock lock(&taskLock);
    removeTasksLocked(removed);
    // While ending, the value must stay 1, or the worker would sleep for good and a join would
    // hang.
    lock.setExitValue(ending ? 1 : 0);
}

size_t AppRunloop::getQueuedTaskCount() {
    Synchronization::AppLock lock(&taskLock);
    size_t count = 0;
    for (const std::list<TaskPtr>& queue : taskQueues) count += queue.size();
    return count;
}

void AppRunloop::stop(bool dropQueued, bool wait) {
    std::list<TaskPtr> removed;  // freed after unlocking: their destructors may take locks
    {
        Synchronization::AppConditionLock lock(&taskLock);
        stopped = true;
        ending = true;
        if (dropQueued) removeTasksLocked(removed);
        // Wakes the worker even when nothing is queued. The block then frees the lock before join,
        // because the worker needs it to finish.
        lock.setExitValue(1);
    }
    if (wait) {
        join();
    } else {
        detach();
    }
}

void AppRunloop::stopRunloop() { stop(false, false); }
void AppRunloop::stopRunloop_sync() { stop(false, true); }
void AppRunloop::cancel() { stop(true, false); }
void AppRunloop::cancel_sync() { stop(true, true); }

}  // namespace Threads
}  // namespace zqs
