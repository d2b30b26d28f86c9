#include "core/utility/Threads/AppRunloop.h"

#include "core/utility/Threads/ThreadName.h"
#include "core/utility/log.h"

namespace zqs {
namespace Threads {

AppRunloop::AppRunloop(uint8_t maxPriority, const char* name)
    : name(name), priorityCount(static_cast<uint16_t>(maxPriority + 1)), taskQueues(priorityCount) {}

AppRunloop::~AppRunloop() {
    if (name) ZQS_LOG_DEBUG("Deleted runloop %s", name);
}

Memory::zqs_shared_ptr<AppRunloop> AppRunloop::alloc(uint8_t maxPriority, const char* name, const char* threadName) {
    Memory::zqs_shared_ptr<AppRunloop> loop(new AppRunloop(maxPriority, name));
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
    loop->taskLock.Lock();
    loop->stopped = false;
    loop->taskLock.Unlock();
    return loop;
}

bool AppRunloop::pushTask(const TaskPtr& task, uint8_t priority) {
    if (priority >= priorityCount) return false;
    taskLock.Lock();
    if (stopped) {
        taskLock.Unlock();
        return false;
    }
    try {
        taskQueues[priority].push_back(task);
    } catch (...) {
        // Memory ran out: the task is refused by the throw, and the lock is let go.
        taskLock.Unlock();
        throw;
    }
    taskLock.unlockWithCondition(1);
    return true;
}

bool AppRunloop::runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument,
                              uint8_t priority) {
    return pushTask(makeFunctionTask(function, argument), priority);
}

bool AppRunloop::runTaskAsync(const TaskPtr& task, uint8_t priority) { return pushTask(task, priority); }

bool AppRunloop::runTaskSync(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument,
                             uint8_t priority) {
    if (isCurrentThread()) {
        taskLock.Lock();
        bool refused = stopped;
        taskLock.Unlock();
        if (refused) return false;
        callGuarded(function, argument, "a run loop task");
        return true;
    }
    return runTaskSync(makeFunctionTask(function, argument), priority);
}

bool AppRunloop::runTaskSync(const TaskPtr& task, uint8_t priority) {
    if (isCurrentThread()) {
        taskLock.Lock();
        bool refused = stopped;
        taskLock.Unlock();
        if (refused) return false;
        executeGuarded(*task, "a run loop task");
        task->complete(kTaskDone);
        return true;
    }
    return runAndWait(task, [&](const TaskPtr& queued) { return pushTask(queued, priority); });
}

TaskPtr AppRunloop::popTask() {
    for (;;) {
        taskLock.lockWhenCondition(1);
        for (uint16_t level = 0; level < priorityCount; ++level) {
            std::deque<TaskPtr>& queue = taskQueues[level];
            if (queue.empty()) continue;
            TaskPtr task = queue.front();
            queue.pop_front();
            int32_t more = 0;
            for (uint16_t rest = level; rest < priorityCount && !more; ++rest) more = !taskQueues[rest].empty();
            taskLock.unlockWithCondition(more);
            return task;
        }
        taskLock.unlockWithCondition(0);
    }
}

void AppRunloop::threadMain() {
    for (;;) {
        TaskPtr task = popTask();
        if (task->stopsRunloop) return;
        executeGuarded(*task, "a run loop task");
        task->complete(kTaskDone);
    }
}

void AppRunloop::removeTasksLocked(std::vector<TaskPtr>& removed) {
    for (std::deque<TaskPtr>& queue : taskQueues) {
        while (!queue.empty()) {
            removed.push_back(queue.front());
            queue.pop_front();
            removed.back()->complete(kTaskRemoved);
        }
    }
}

void AppRunloop::removeTasks() {
    std::vector<TaskPtr> removed;  // freed after unlocking: their destructors may take locks
    taskLock.Lock();
    removeTasksLocked(removed);
    taskLock.unlockWithCondition(0);
}

size_t AppRunloop::getQueuedTaskCount() {
    Synchronization::AppLock lock(&taskLock);
    size_t count = 0;
    for (const std::deque<TaskPtr>& queue : taskQueues) count += queue.size();
    return count;
}

void AppRunloop::stop(bool dropQueued, bool wait) {
    std::vector<TaskPtr> removed;  // freed after unlocking: their destructors may take locks
    taskLock.Lock();
    stopped = true;
    if (dropQueued) removeTasksLocked(removed);
    // Appended directly: the stopped loop would refuse it through pushTask.
    TaskPtr marker(new ASRDispatchTaskBase());
    marker->stopsRunloop = true;
    taskQueues[dropQueued ? 0 : priorityCount - 1].push_back(marker);
    taskLock.unlockWithCondition(1);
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
