#include "core/utility/Threads/DispatchQueue.h"

#include <utility>

#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;

DispatchQueue::DispatchQueue(int concurrentThreadCount)
    : availableSlots(concurrentThreadCount), concurrentThreadCount(concurrentThreadCount) {}

DispatchQueue::~DispatchQueue() = default;

zqs_shared_ptr<DispatchQueue> DispatchQueue::alloc(int concurrentThreadCount) {
    if (concurrentThreadCount < 1) {
        ZQS_LOG_ERROR("%s", "concurrentThreadCount > 0");
        return zqs_shared_ptr<DispatchQueue>();
    }
    zqs_shared_ptr<DispatchQueue> queue(new DispatchQueue(concurrentThreadCount));
    queue->selfWeak = queue;
    return queue;
}

// A waiting task is held as it is (the caller's reference moves into the queue); only a
// launch on the pool needs a wrapper, and then the caller keeps its own reference.
void DispatchQueue::enqueueLocked(TaskPtr& task) {
    if (availableSlots > 0) {
        launchTask(task);
    } else {
        pendingTasks.push_back(std::move(task));
    }
}

// The caller's hold on the task outlives the lock, so a task dropped on the way is freed unlocked.
bool DispatchQueue::submit(TaskPtr task) {
    Synchronization::AppLock lock(&queueLock);
    if (queueLock.value() != kRunning) return false;
    enqueueLocked(task);
    return true;
}

bool DispatchQueue::runTaskAsync(ASRDispatchTaskBase* task) {
    TaskPtr held;
    {
        Synchronization::AppLock lock(&queueLock);
        // Refused before the queue takes the task, so the caller still owns it.
        if (!task || queueLock.value() != kRunning) return false;
        held = TaskPtr(task);
        enqueueLocked(held);
    }
    return true;
}

bool DispatchQueue::runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return submit(makeFunctionTask(function, argument));
}

bool DispatchQueue::submitSync(const TaskPtr& task) {
    return runAndWait(task, [this](const TaskPtr& queued) { return submit(queued); });
}

bool DispatchQueue::runTaskSync(ASRDispatchTaskBase* task) { return task && submitSync(TaskPtr(task)); }

bool DispatchQueue::runTaskSync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return submitSync(makeFunctionTask(function, argument));
}

void DispatchQueue::launchTask(const TaskPtr& task) {
    --availableSlots;
    WrapperPtr wrapper(new DispatchQueueTask());
    wrapper->queue = selfWeak;
    wrapper->task = task;
    if (GlobalThreadPool::instance()->runTaskAsync(&DispatchQueue::TaskLauncher, &wrapper)) return;
    // Only while the global pool is being reset: give the slot back and complete the task as
    // dropped, so a serial queue goes on and a synchronous caller returns.
    ++availableSlots;
    task->complete(kTaskRemoved);
    finishStopIfIdle();
}

void DispatchQueue::TaskLauncher(Memory::zqs_shared_ptr_base* argument) {
    zqs_shared_ptr<DispatchQueue> queue;
    TaskPtr task;
    {
        WrapperPtr wrapper = *static_cast<WrapperPtr*>(argument);
        queue = wrapper->queue;
        task = wrapper->task;
    }
    // The finished task is let go after the next is taken, outside the queue's lock.
    while (task) {
        task->execute();
        task->complete(kTaskDone);
        task = queue->dispatchQueueTaskFinished();
    }
}

TaskPtr DispatchQueue::dispatchQueueTaskFinished() {
    Synchronization::AppLock lock(&queueLock);
    ++availableSlots;
    if (!pendingTasks.empty()) {
        TaskPtr next = std::move(pendingTasks.front());
        pendingTasks.pop_front();
        --availableSlots;
        return next;
    }
    finishStopIfIdle();
    return TaskPtr();
}

void DispatchQueue::finishStopIfIdle() {
    if (availableSlots == concurrentThreadCount && pendingTasks.empty() && queueLock.value() != kRunning) {
        queueLock.setValue(kStopped);
        queueLock.broadcast();
    }
}

int DispatchQueue::stop(bool dropWaiting, bool wait) {
    // Dropped tasks are freed after unlocking: the last hold on a context may go with them.
    std::deque<TaskPtr> droppedTasks;
    queueLock.Lock();
    int dropped = 0;
    if (dropWaiting) {
        droppedTasks.swap(pendingTasks);
        for (TaskPtr& task : droppedTasks) {
            task->complete(kTaskRemoved);
            ++dropped;
        }
    }
    if (queueLock.value() == kRunning) queueLock.setValue(kStopping);
    finishStopIfIdle();
    if (wait) {
        while (queueLock.value() != kStopped) queueLock.wait();
    }
    queueLock.Unlock();
    return dropped;
}

void DispatchQueue::stopQueue() { stop(false, false); }
void DispatchQueue::stopQueue_sync() { stop(false, true); }
int DispatchQueue::cancel() { return stop(true, false); }
int DispatchQueue::cancel_sync() { return stop(true, true); }

int32_t DispatchQueue::getState() {
    Synchronization::AppLock lock(&queueLock);
    return queueLock.value();
}

}  // namespace Threads
}  // namespace zqs

namespace zqs {
namespace Threads {

size_t DispatchQueue::getWaitingTaskCount() {
    Synchronization::AppLock lock(&queueLock);
    return pendingTasks.size();
}

}  // namespace Threads
}  // namespace zqs
