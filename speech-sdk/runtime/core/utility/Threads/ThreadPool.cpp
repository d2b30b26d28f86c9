#include "core/utility/Threads/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <openssl/crypto.h>

#include "core/utility/Threads/AppThread.h"
#include "core/utility/Threads/ThreadName.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {
namespace Threads {

using Memory::zqs_shared_ptr;
using Memory::zqs_weak_ptr;

namespace {
typedef zqs_shared_ptr<PoolThreadListNode> NodePtr;
typedef zqs_shared_ptr<Timer> TimerPtr;

// Stops a node's thread and drops the pool's hold on the node. The hold is moved out first:
// releasing the node's own member in place would free it while it is being released.
void retireNode(PoolThreadListNode* node) {
    node->runloop->stopRunloop();
    NodePtr doomed = node->self;
    node->self.releaseManagedPointer();
}

// The pool whose task this thread is running.
thread_local ThreadPool* t_currentPool = nullptr;

void cancelTimers(TimerPtr& first, TimerPtr& second) {
    if (first) first->cancel();
    if (second) second->cancel();
}
}  // namespace

ThreadPool::ThreadPool(int minThreads, PoolClock clock, const char* name)
    : minThreads(minThreads), clock(clock ? clock : &get_monotonic_time), name(name ? name : "") {}

using Synchronization::AppConditionLock;
using Synchronization::AppLock;

// Every lock of the pool is held by a guard: memory may run out between (a thread's name, its
// run loop, a task's wrapper), and a throw must never leave the pool locked.

ThreadPool::~ThreadPool() {
    // A pool that goes leaves no reaper armed, which would keep the timer loop busy for its
    // whole period. Not under poolLock: the timers' lock ranks before it.
    if (reapTimer) reapTimer->cancel();
    AppLock lock(&poolLock);
    stopThreads();
    pendingTasks.clear();
}

zqs_shared_ptr<ThreadPool> ThreadPool::alloc(int minThreads, PoolClock clock, const char* name) {
    zqs_shared_ptr<ThreadPool> pool(new ThreadPool(minThreads, clock, name));
    pool->selfWeak = pool;
    AppLock lock(&pool->poolLock);
    for (int i = 0; i < minThreads; ++i) pool->addThread();
    return pool;
}

void ThreadPool::unlinkNode(PoolThreadListNode*& head, PoolThreadListNode* node) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (head == node) head = node->next;
    node->next = node->prev = nullptr;
}

void ThreadPool::pushFront(PoolThreadListNode*& head, PoolThreadListNode* node) {
    node->prev = nullptr;
    node->next = head;
    if (head) head->prev = node;
    head = node;
}

void ThreadPool::addThread() {
    // A thread that cannot be had (or its name, loop or node) leaves the pool a thread short:
    // the next task tries again.
    zqs_shared_ptr<AppRunloop> loop;
    try {
        const std::string threadName = makeThreadName("zqs", name, ++threadsMade);
        loop = AppRunloop::alloc(0, nullptr, threadName.c_str());
        if (!loop) return;
        NodePtr node(new PoolThreadListNode());
        node->runloop = loop;
        node->self = node;
        ++threadCount;
        pushFront(idleHead, node.getPTR());
        if (!idleTail) idleTail = node.getPTR();
    } catch (...) {
        logCaughtException("starting a thread pool's thread");
        if (loop) loop->stopRunloop();
    }
}

PoolThreadListNode* ThreadPool::dequeIdleThreadForWork() {
    if (!idleHead) addThread();
    PoolThreadListNode* node = idleHead;
    if (!node) return nullptr;
    if (idleTail == node) idleTail = node->prev;  // the head has no prev: the list empties
    unlinkNode(idleHead, node);
    pushFront(busyHead, node);
    return node;
}

void ThreadPool::launchOn(PoolThreadListNode* node, const zqs_shared_ptr<ThreadPoolTask>& task) {
    node->task = task;
    ++node->useCount;
    node->runloop->runTaskAsync(&ThreadPool::TaskLauncher, &node->self, 0);
}

bool ThreadPool::runTaskAsync(const TaskPtr& task, bool* queued) {
    if (queued) *queued = false;
    AppLock lock(&poolLock);
    if (poolLock.value() != kRunning) return false;
    // Memory or a thread may be missing here: the task is refused (never left queued with no
    // thread to run it).
    bool taken = false;
    try {
        zqs_shared_ptr<ThreadPoolTask> wrapper(new ThreadPoolTask());
        wrapper->pool = selfWeak;
        wrapper->task = task;
        PoolThreadListNode* node = dequeIdleThreadForWork();
        if (node) {
            try {
                launchOn(node, wrapper);
            } catch (...) {
                // The thread never got the task: it is idle again, not busy for ever.
                node->task.releaseManagedPointer();
                unlinkNode(busyHead, node);
                pushFront(idleHead, node);
                if (!idleTail) idleTail = node;
                throw;
            }
            taken = true;
        } else if (busyHead) {
            // A busy thread takes it when it is done.
            wrapper->queuedAt = clock();
            pendingTasks.push_back(wrapper);
            taken = true;
            if (queued) *queued = true;
        } else {
            ZQS_LOG_ERROR("thread pool: no thread could be started, the task is refused");
        }
    } catch (...) {
        logCaughtException("a thread pool's runTaskAsync");
    }
    return taken;
}

bool ThreadPool::runTaskAsync(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return runTaskAsync(makeFunctionTask(function, argument));
}

void ThreadPool::TaskLauncher(Memory::zqs_shared_ptr_base* argument) {
    PoolThreadListNode* node = static_cast<NodePtr*>(argument)->getPTR();
    zqs_shared_ptr<ThreadPool> pool;
    zqs_shared_ptr<ThreadPoolTask> wrapper = node->task;
    while (wrapper) {
        pool = wrapper->pool;
        if (wrapper->task) {
            // A task that throws leaves its thread to the pool all the same.
            t_currentPool = pool.getPTR();
            executeGuarded(*wrapper->task, "a thread pool task");
            t_currentPool = nullptr;
            wrapper->task->complete(kTaskDone);
        }
        wrapper.releaseManagedPointer();
        wrapper = pool->threadBecameIdle(node);
    }
}

zqs_shared_ptr<ThreadPoolTask> ThreadPool::threadBecameIdle(PoolThreadListNode* node) {
    node->task.releaseManagedPointer();
    TimerPtr asideOld, asideNew;
    zqs_shared_ptr<ThreadPoolTask> runHere;
    {
        AppConditionLock lock(&poolLock);
        runHere = settleIdleThread(node, lock, asideOld, asideNew);
    }
    cancelTimers(asideOld, asideNew);
    return runHere;
}

zqs_shared_ptr<ThreadPoolTask> ThreadPool::settleIdleThread(PoolThreadListNode* node, AppConditionLock& lock,
                                                             TimerPtr& asideOld, TimerPtr& asideNew) {
    if (!pendingTasks.empty()) {
        zqs_shared_ptr<ThreadPoolTask> next = pendingTasks.front();
        pendingTasks.pop_front();
        try {
            launchOn(node, next);
            return zqs_shared_ptr<ThreadPoolTask>();
        } catch (...) {
            // Its run loop could not take the launch: this thread, still busy, runs it itself.
            logCaughtException("handing a queued task to a pool thread");
            node->task = next;
            return next;
        }
    }
    unlinkNode(busyHead, node);
    pushFront(idleHead, node);
    if (!idleTail) idleTail = node;
    node->idleSince = clock();
    asideOld = reapTimer;
    reapTimer.releaseManagedPointer();

    if (busyHead) return zqs_shared_ptr<ThreadPoolTask>();
    if (poolLock.value() != kRunning) {
        stopThreads();
        lock.setExitValue(kStopped);
        return zqs_shared_ptr<ThreadPoolTask>();
    }
    removeUnusedThreads(node->idleSince);
    if (threadCount > minThreads) {
        lock.unlock();
        TimerPtr timer;
        try {
            zqs_weak_ptr<ThreadPool> weakSelf = selfWeak;
            TaskPtr reap = makeFunctionTask(&ThreadPool::removeUnusedThreadsTimerCallback, &weakSelf);
            timer = Timer::createTimerWithTask(reap, kPoolReapTimerMs, false);
        } catch (...) {
            // The threads left over go at the next moment all are idle.
            logCaughtException("arming a thread pool's reaper");
        }
        lock.lock();
        if (poolLock.value() != kRunning || reapTimer) {
            asideNew = timer;
        } else {
            reapTimer = timer;
        }
        if (!busyHead && poolLock.value() != kRunning && threadCount > 0) {
            stopThreads();
            lock.setExitValue(kStopped);
        }
    }
    return zqs_shared_ptr<ThreadPoolTask>();
}

void ThreadPool::removeUnusedThreads(uint64_t now) {
    while (threadCount > minThreads && idleTail) {
        PoolThreadListNode* oldest = idleTail;
        if (now - oldest->idleSince <= kPoolThreadIdleLimitUs) break;
        idleTail = oldest->prev;
        unlinkNode(idleHead, oldest);
        --threadCount;
        retireNode(oldest);
    }
}

void ThreadPool::removeUnusedThreadsTimerCallback(Memory::zqs_shared_ptr_base* argument) {
    // Threads left over after a burst go once they are idle long enough, even when no
    // all-idle moment follows.
    if (!argument) return;
    zqs_shared_ptr<ThreadPool> pool = *static_cast<zqs_weak_ptr<ThreadPool>*>(argument);
    if (!pool) return;
    AppLock lock(&pool->poolLock);
    if (pool->poolLock.value() == kRunning) pool->removeUnusedThreads(pool->clock());
}

void ThreadPool::stopThreads() {
    for (PoolThreadListNode** head : {&idleHead, &busyHead}) {
        while (*head) {
            PoolThreadListNode* node = *head;
            unlinkNode(*head, node);
            retireNode(node);
        }
    }
    idleTail = nullptr;
    threadCount = 0;
}

void ThreadPool::stopPool(bool dropPending, bool wait) {
    std::list<zqs_shared_ptr<ThreadPoolTask>> dropped;  // freed after unlocking
    TimerPtr reaper;
    {
        AppConditionLock lock(&poolLock);
        if (dropPending) dropped.swap(pendingTasks);
        const int32_t state = poolLock.value();
        if (state == kStopped || (state == kStopping && !wait)) return;
        if (!busyHead) {
            stopThreads();
            lock.setExitValue(kStopped);
            return;
        }
        poolLock.setValue(kStopping);
        // A stopping pool reaps nothing; its timer would keep the timer loop, a task of the
        // global pool, busy for its whole period and hold up a reset.
        reaper = reapTimer;
        reapTimer.releaseManagedPointer();
    }
    if (reaper) reaper->cancel();
    if (wait) {
        AppConditionLock stopped(&poolLock, kStopped);
    }
}

void ThreadPool::stop() { stopPool(false, false); }
void ThreadPool::stop_sync() { stopPool(false, true); }
void ThreadPool::cancel() { stopPool(true, false); }
void ThreadPool::cancel_sync() { stopPool(true, true); }

void ThreadPool::printThreadUsageStats() {
    AppLock lock(&poolLock);
    uint64_t now = clock();
    ZQS_LOG_DEBUG("===== THREAD POOL THREAD USAGE STATS ===== \n");
    for (PoolThreadListNode* head : {idleHead, busyHead}) {
        for (PoolThreadListNode* node = head; node; node = node->next) {
            ZQS_LOG_DEBUG("POOL_THREAD: used %u times, last used %.4f seconds ago\n", node->useCount,
                          static_cast<double>(now - node->idleSince) / 1000000.0);
        }
    }
}

int32_t ThreadPool::getThreadCount() {
    Synchronization::AppLock lock(&poolLock);
    return threadCount;
}

int32_t ThreadPool::getIdleThreadCount() {
    Synchronization::AppLock lock(&poolLock);
    int32_t count = 0;
    for (PoolThreadListNode* node = idleHead; node; node = node->next) ++count;
    return count;
}

bool ThreadPool::currentTaskPoolStopping() {
    // The running task's wrapper keeps its pool alive.
    ThreadPool* pool = t_currentPool;
    if (!pool) return false;
    AppLock lock(&pool->poolLock);
    return pool->poolLock.value() != kRunning;
}

uint64_t ThreadPool::currentTaskPoolStarvedMs() {
    ThreadPool* pool = t_currentPool;
    if (!pool) return 0;
    AppLock lock(&pool->poolLock);
    if (pool->pendingTasks.empty()) return 0;
    const uint64_t since = pool->pendingTasks.front()->queuedAt;
    const uint64_t now = pool->clock();
    return now > since ? (now - since) / 1000 : 0;
}

int32_t ThreadPool::getState() {
    Synchronization::AppLock lock(&poolLock);
    return poolLock.value();
}

namespace {

std::atomic<uint64_t> g_abort_epoch{0};

// A process that exits with speech work still running: the pool's threads end (their
// transfers aborted) before the static objects they use are destroyed. Registered on the
// pool's first use, during main, so it runs before the destructors of the library's statics;
// bounded, so that a task stuck elsewhere cannot hold the exit.
constexpr int kExitStopBoundMs = 3000;

struct ExitWait {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
};

ExitWait* exit_wait() {
    // Shared with the stopping thread, which may outlive the bound: never freed.
    static ExitWait* wait = new (std::nothrow) ExitWait();
    return wait;
}

void* exit_stop_thread(void*) {
    setCurrentThreadName("zqs-exit");
    try {
        GlobalThreadPool::instance()->getPool()->cancel_sync();
    } catch (...) {
        logCaughtException("the exit's pool stop");
    }
    ExitWait* wait = exit_wait();
    std::lock_guard<std::mutex> g(wait->lock);
    wait->done = true;
    wait->done_changed.notify_all();
    return nullptr;
}

// The cancel and its wait for the busy tasks run on a thread of their own, so that a task
// stuck elsewhere cannot hold the exit past the bound. True when that thread ran (or ran
// out the bound); false when no thread, or no memory for its state, could be had.
bool cancel_on_exit_thread(std::chrono::steady_clock::time_point deadline) {
    ExitWait* wait = exit_wait();
    if (!wait) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &exit_stop_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        ZQS_LOG_ERROR("the exit's stopping thread could not start (%d): the pool is stopped on the exiting thread", rc);
        return false;
    }
    std::unique_lock<std::mutex> g(wait->lock);
    wait->done_changed.wait_until(g, deadline, [wait] { return wait->done; });
    return true;
}

void stop_pool_at_exit() {
    g_abort_epoch.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitStopBoundMs);
    if (!cancel_on_exit_thread(deadline)) {
        // The same stop without the thread: the pool drops its queued tasks and ends each
        // thread once its task has let go (the epoch aborts their transfers); the wait below
        // keeps the bound. A throw in an exit handler would end the process with terminate.
        try {
            GlobalThreadPool::instance()->getPool()->cancel();
        } catch (...) {
            logCaughtException("the exit's pool stop");
        }
    }
    // The stopped run loops end their threads on their own: wait for the last of them.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    AppThread::waitForAllEnded(left.count() > 0 ? static_cast<int>(left.count()) : 0);
}

}  // namespace

GlobalThreadPool::GlobalThreadPool() : pool(ThreadPool::alloc(3)) {
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        // OpenSSL's own exit-time clean-up is registered first, so it runs after this hook and
        // the threads free their OpenSSL state while OpenSSL still keeps it; its configuration
        // is read here too, so that no pool thread holds state from that read past the exit.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        atexit(&stop_pool_at_exit);
    });
}

uint64_t GlobalThreadPool::abortEpoch() { return g_abort_epoch.load(); }

Synchronization::AppMutex& GlobalThreadPool::poolMutex() {
    // Never destroyed: pool threads may still reach it while the process exits.
    static Synchronization::AppMutex* mutex = new Synchronization::AppMutex(false);
    return *mutex;
}

zqs_shared_ptr<ThreadPool> GlobalThreadPool::getPool() {
    Synchronization::AppLock lock(&poolMutex());
    return pool;
}

bool GlobalThreadPool::runTaskAsync(const TaskPtr& task, bool* queued) {
    Synchronization::AppLock lock(&poolMutex());
    return pool->runTaskAsync(task, queued);
}

bool GlobalThreadPool::runTaskAsync(ASRDispatchTaskBase::TaskFunction function,
                                    const Memory::zqs_shared_ptr_base* argument) {
    Synchronization::AppLock lock(&poolMutex());
    return pool->runTaskAsync(function, argument);
}

void GlobalThreadPool::printThreadUsageStats() {
    Synchronization::AppLock lock(&poolMutex());
    pool->printThreadUsageStats();
}

void GlobalThreadPool::reset() {
    g_abort_epoch.fetch_add(1);
    getPool()->cancel_sync();
    zqs_shared_ptr<ThreadPool> fresh = ThreadPool::alloc(3);
    zqs_shared_ptr<ThreadPool> old;
    {
        Synchronization::AppLock lock(&poolMutex());
        old = pool;
        pool = fresh;
    }
    TimerList::resumeSteppedAside();
    // The old pool goes (outside the mutex) when its last task lets go.
}

}  // namespace Threads
}  // namespace zqs
