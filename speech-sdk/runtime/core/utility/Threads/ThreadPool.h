#pragma once
// A pool of run-loop threads in which every task gets a whole thread: idle threads are
// reused most-recently-idle first, a thread is added whenever none is idle, and threads idle
// for longer than kPoolThreadIdleLimitUs are stopped again, down to the minimum, at the
// moments when every thread is idle. GlobalThreadPool is the process-wide pool (3 threads).
//
// Lock order: GlobalThreadPool's singleton mutex or its poolMutex (never nested), then a
// pool's poolLock, then a run loop's taskLock. No timer is created or cancelled under
// poolLock, since timers reach the global pool while holding their own lock.
#include <cstdint>
#include <list>
#include <string>

#include "core/utility/Memory/Singleton.h"
#include "core/utility/Threads/AppRunloop.h"

namespace zqs {
namespace Threads {

class ThreadPool;
class Timer;

// A thread that stayed idle longer than this (in microseconds) may be stopped.
constexpr uint64_t kPoolThreadIdleLimitUs = 29999999;
// Period of the timer armed when surplus threads remain at an all-idle moment.
constexpr int32_t kPoolReapTimerMs = 30000;

// Microseconds of a monotonic clock; tests pass their own to step idle time by hand.
typedef uint64_t (*PoolClock)();

struct ThreadPoolTask {
    Memory::zqs_shared_ptr<ThreadPool> pool;  // the pool lives while any of its tasks does
    TaskPtr task;
    uint64_t queuedAt = 0;  // the pool's clock when it had to wait for a busy thread
};

struct PoolThreadListNode {
    Memory::zqs_shared_ptr<PoolThreadListNode> self;  // held while the node belongs to the pool
    Memory::zqs_shared_ptr<ThreadPoolTask> task;
    Memory::zqs_shared_ptr<AppRunloop> runloop;
    PoolThreadListNode* next = nullptr;
    PoolThreadListNode* prev = nullptr;
    uint64_t idleSince = 0;
    uint32_t useCount = 0;
};

class ThreadPool {
public:
    enum State : int32_t { kRunning = 0, kStopping = 1, kStopped = 2 };

    // The pool's threads are named "zqs-", the name and an index that no other thread of the
    // pool has had ("zqs-pool-1"); the name is copied.
    static Memory::zqs_shared_ptr<ThreadPool> alloc(int minThreads, PoolClock clock = nullptr,
                                                   const char* name = "pool");
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False when the pool is not running; otherwise the task runs (now or once a thread can
    // be had) on a thread of its own. `queued`, when given, tells whether it waits for a busy
    // thread, as no thread could be started for it.
    bool runTaskAsync(const TaskPtr& task, bool* queued = nullptr);
    bool runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument);

    // Stop once the running tasks finish: stop keeps the waiting tasks, cancel drops them.
    // The _sync forms wait for the end and must not be called from a task of this pool.
    void stop();
    void stop_sync();
    void cancel();
    void cancel_sync();

    void printThreadUsageStats();

    // True on a thread running a task of a pool that is stopping, so that a task that would
    // run on (a loop) can step aside and not hold up the stop.
    static bool currentTaskPoolStopping();
    // On a thread running a task of a pool: for how long (in milliseconds) the oldest of the
    // tasks that wait for a busy thread has waited; 0 when none waits. Tasks wait only when
    // no thread could be started, so a long wait means the busy threads wait too, perhaps
    // for the waiting tasks: a task that waits on others (a stream for its data) ends itself
    // once this grows long.
    static uint64_t currentTaskPoolStarvedMs();

    // Observations for monitoring and tests.
    int32_t getThreadCount();
    int32_t getIdleThreadCount();
    int32_t getState();

private:
    ThreadPool(int minThreads, PoolClock clock, const char* name);

    void addThread();
    PoolThreadListNode* dequeIdleThreadForWork();
    void launchOn(PoolThreadListNode* node, const Memory::zqs_shared_ptr<ThreadPoolTask>& task);
    static void TaskLauncher(Memory::zqs_shared_ptr_base* argument);
    // A queued task the thread could not be handed (memory ran out) comes back: the thread
    // runs it at once and then becomes idle again.
    Memory::zqs_shared_ptr<ThreadPoolTask> threadBecameIdle(PoolThreadListNode* node);
    Memory::zqs_shared_ptr<ThreadPoolTask> settleIdleThread(PoolThreadListNode* node,
                                                            Synchronization::AppConditionLock& lock,
                                                            Memory::zqs_shared_ptr<Timer>& asideOld,
                                                            Memory::zqs_shared_ptr<Timer>& asideNew);
    void removeUnusedThreads(uint64_t now);
    static void removeUnusedThreadsTimerCallback(Memory::zqs_shared_ptr_base* argument);
    void stopThreads();
    void stopPool(bool dropPending, bool wait);

    static void unlinkNode(PoolThreadListNode*& head, PoolThreadListNode* node);
    static void pushFront(PoolThreadListNode*& head, PoolThreadListNode* node);

    Memory::zqs_weak_ptr<ThreadPool> selfWeak;
    Synchronization::AppConditionMutex poolLock{kRunning};
    PoolThreadListNode* idleHead = nullptr;
    PoolThreadListNode* idleTail = nullptr;
    PoolThreadListNode* busyHead = nullptr;
    int32_t minThreads;
    int32_t threadCount = 0;
    Memory::zqs_shared_ptr<Timer> reapTimer;
    // A list: emptied into a local one by a swap that allocates nothing.
    std::list<Memory::zqs_shared_ptr<ThreadPoolTask>> pendingTasks;
    PoolClock clock;
    std::string name;
    long threadsMade = 0;  // with poolLock held
};

class GlobalThreadPool : public Memory::Singleton<GlobalThreadPool> {
public:
    bool runTaskAsync(const TaskPtr& task, bool* queued = nullptr);
    bool runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument);
    void printThreadUsageStats();
    // Cancels the current pool, waits for its running tasks and puts a new pool in its
    // place. Must not be called from a pool task.
    void reset();
    Memory::zqs_shared_ptr<ThreadPool> getPool();

    // Counts the resets (and the process's exit): a transfer running on a pool thread notes
    // it at its start and aborts at its next progress call once it has changed, so a reset
    // never waits for a slow server.
    static uint64_t abortEpoch();

private:
    friend class Memory::Singleton<GlobalThreadPool>;
    GlobalThreadPool();
    static Synchronization::AppMutex& poolMutex();

    Memory::zqs_shared_ptr<ThreadPool> pool;
};

}  // namespace Threads
}  // namespace zqs
