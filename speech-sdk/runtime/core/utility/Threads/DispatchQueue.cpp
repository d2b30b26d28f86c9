#include "core/utility/Threads/DispatchQueue.h"

#include <memory>
#include <new>
#include <utility>

#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;

DispatchQueue::DispatchQueue(int concurrentThreadCount)
    : availableSlots(concurrentThreadCount), concurrentThreadCount(concurrentThreadCount) {}

// Nothing waits once the last hold on the queue goes (a waiting task implies a running one,
// which holds the queue); a task left over all the same is freed, not leaked.
DispatchQueue::~DispatchQueue() {
    for (QueuedTask& queued : pendingTasks) release(queued);
}

zqs_shared_ptr<DispatchQueue> DispatchQueue::alloc(int concurrentThreadCount) {
    if (concurrentThreadCount < 1) {
        ZQS_LOG_ERROR("%s", "concurrentThreadCount > 0");
        return zqs_shared_ptr<DispatchQueue>();
    }
    zqs_shared_ptr<DispatchQueue> queue(new DispatchQueue(concurrentThreadCount));
    queue->selfWeak = queue;
    return queue;
}

void DispatchQueue::release(QueuedTask& queued) {
    if (queued.holder) {
        delete queued.holder;
    } else {
        delete queued.task;
    }
    queued = QueuedTask{nullptr, nullptr};
}

struct DispatchQueue::Handoff {
    TaskPtr launch;
    QueuedTask dropped{nullptr, nullptr};
    ~Handoff() { release(dropped); }
};

class DispatchQueue::Launcher : public ASRDispatchTaskBase {
public:
    Launcher(const Memory::zqs_weak_ptr<DispatchQueue>& queue, QueuedTask first) : queue(queue), first(first) {}
    // A launch the pool dropped unrun (a pool cancelled while it could start no thread for
    // it): the queue hears of it, or a serial queue would wait for it for ever.
    ~Launcher() override {
        if (!first.task) return;
        if (queue) {
            queue->launchDropped(first);
        } else {
            first.task->complete(kTaskRemoved);
            release(first);
        }
    }

    void execute() override {
        // The queue lives while its tasks run; this hold goes with the run, not with the launch.
        zqs_shared_ptr<DispatchQueue> running = std::move(queue);
        QueuedTask task = first;
        first = QueuedTask{nullptr, nullptr};
        if (running) {
            running->runTasks(task);
        } else {
            release(task);
        }
    }

    zqs_shared_ptr<DispatchQueue> queue;
    QueuedTask first;
};

// Only a launch on the pool builds anything; a waiting task is kept as it came.
void DispatchQueue::enqueueLocked(QueuedTask task, Handoff& handoff) {
    if (availableSlots <= 0) {
        pendingTasks.push_back(task);
        return;
    }
    --availableSlots;
    // The launcher takes the task only once it is held: a failed allocation leaves the queue as
    // it was and the task its caller's.
    try {
        handoff.launch = TaskPtr(new Launcher(selfWeak, QueuedTask{nullptr, nullptr}));
    } catch (...) {
        ++availableSlots;
        throw;
    }
    Launcher* launcher = static_cast<Launcher*>(handoff.launch.getPTR());
    launcher->first = task;
    if (GlobalThreadPool::instance()->runTaskAsync(handoff.launch)) return;
    ++availableSlots;
    Memory::zqs_shared_ptr<ThreadPool> pool = GlobalThreadPool::instance()->getPool();
    if (pool && pool->getState() == ThreadPool::kRunning) {
        // Refused for want of memory or a thread, not for a reset: as when the launcher itself
        // could not be had, the queue stays as it was and the task its caller's, whose post
        // fails, instead of a task dropped while its post says it was taken.
        launcher->first = QueuedTask{nullptr, nullptr};
        throw PoolRefusal();
    }
    // Only while the global pool is being reset: complete the task as dropped, so a serial
    // queue goes on and a synchronous caller returns.
    handoff.dropped = launcher->first;
    launcher->first = QueuedTask{nullptr, nullptr};
    handoff.dropped.task->complete(kTaskRemoved);
    finishStopIfIdle();
}

// The queue's reference to a task a synchronous caller holds is made before locking (it
// takes the task's own lock); a refused one is let go unlocked.
bool DispatchQueue::submit(const TaskPtr& task) {
    Handoff handoff;
    QueuedTask queued{task.getPTR(), new TaskPtr(task)};
    Synchronization::AppLock lock(&queueLock);
    if (queueLock.value() != kRunning) {
        handoff.dropped = queued;
        return false;
    }
    try {
        enqueueLocked(queued, handoff);
    } catch (...) {
        handoff.dropped = queued;  // only the queue's own reference goes, once unlocked
        throw;
    }
    return true;
}

bool DispatchQueue::runTaskAsync(ASRDispatchTaskBase* task) {
    if (!task) return false;
    Handoff handoff;  // declared first, so freed after unlocking
    Synchronization::AppLock lock(&queueLock);
    // Refused before the queue takes the task, so the caller still owns it.
    if (queueLock.value() != kRunning) return false;
    enqueueLocked(QueuedTask{task, nullptr}, handoff);
    return true;
}

bool DispatchQueue::runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    // The argument's copy is made before locking, as for any task built by the caller.
    std::unique_ptr<ASRDispatchTaskBase> task(new ASRDispatchTaskBase(function, argument ? argument->getRefPtr() : nullptr));
    if (!runTaskAsync(task.get())) return false;
    task.release();  // the queue's now
    return true;
}

bool DispatchQueue::submitSync(const TaskPtr& task) {
    return runAndWait(task, [this](const TaskPtr& queued) { return submit(queued); });
}

bool DispatchQueue::runTaskSync(ASRDispatchTaskBase* task) { return task && submitSync(TaskPtr(task)); }

bool DispatchQueue::runTaskSync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return submitSync(makeFunctionTask(function, argument));
}

void DispatchQueue::runTasks(QueuedTask task) {
    // The finished task is freed after the next is taken, outside the queue's lock.
    while (task.task) {
        // A task that throws is over: a serial queue goes on with the next one.
        executeGuarded(*task.task, "a dispatch queue task");
        task.task->complete(kTaskDone);
        QueuedTask finished = task;
        task = dispatchQueueTaskFinished();
        release(finished);
    }
}

void DispatchQueue::launchDropped(QueuedTask first) {
    std::list<QueuedTask> dropped;  // freed after unlocking, as in stop()
    {
        Synchronization::AppLock lock(&queueLock);
        first.task->complete(kTaskRemoved);
        ++availableSlots;
        // With no other launch running nothing would take what waits, and the pool that dropped
        // this one refuses a new launch: those tasks are dropped too, each with its notice.
        if (availableSlots == concurrentThreadCount) {
            dropped.swap(pendingTasks);
            for (QueuedTask& queued : dropped) queued.task->complete(kTaskRemoved);
        }
        finishStopIfIdle();
    }
    release(first);
    for (QueuedTask& queued : dropped) release(queued);
}

DispatchQueue::QueuedTask DispatchQueue::dispatchQueueTaskFinished() {
    Synchronization::AppLock lock(&queueLock);
    ++availableSlots;
    if (!pendingTasks.empty()) {
        QueuedTask next = pendingTasks.front();
        pendingTasks.pop_front();
        --availableSlots;
        return next;
    }
    finishStopIfIdle();
    return QueuedTask{nullptr, nullptr};
}

void DispatchQueue::finishStopIfIdle() {
    if (availableSlots == concurrentThreadCount && pendingTasks.empty() && queueLock.value() != kRunning) {
        queueLock.setValue(kStopped);
        queueLock.broadcast();
    }
}

int DispatchQueue::stop(bool dropWaiting, bool wait) {
    // Dropped tasks are freed after unlocking: the last hold on a context may go with them.
    std::list<QueuedTask> droppedTasks;
    // Between this Lock and its Unlock only a swap, completions and counts: nothing allocates
    // (an empty list holds no memory), so nothing can throw with the lock held, nor before it.
    queueLock.Lock();
    int dropped = 0;
    if (dropWaiting) {
        droppedTasks.swap(pendingTasks);
        for (QueuedTask& queued : droppedTasks) {
            queued.task->complete(kTaskRemoved);
            ++dropped;
        }
    }
    if (queueLock.value() == kRunning) queueLock.setValue(kStopping);
    finishStopIfIdle();
    if (wait) {
        while (queueLock.value() != kStopped) queueLock.wait();
    }
    queueLock.Unlock();
    for (QueuedTask& queued : droppedTasks) release(queued);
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
