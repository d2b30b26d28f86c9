// Priority queues, lazily made workers, idle time-outs and the named pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <set>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "lumo_thread_pool.h"
#include "lumo_timer.h"
#include "thread_names.h"
#include "thread_start_failure.h"

namespace {

using namespace std::chrono_literals;
using zlumo::ThreadPool;

using zltest::eventually;

class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Waits (bounded) until n tasks stand at the gate: the worker has really taken them, which
    // a worker that has not yet looked at its queue (not idle either) does not show.
    bool reached(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

class FnTask : public zlumo::Task {
public:
    explicit FnTask(std::function<void()> fn, std::atomic<int>* deleted = nullptr) : fn_(std::move(fn)), deleted_(deleted) {}
    ~FnTask() override {
        if (deleted_) ++*deleted_;
    }
    void run() override { fn_(); }

private:
    std::function<void()> fn_;
    std::atomic<int>* deleted_;
};

FnTask* task_with(int priority, std::function<void()> fn, int sequence = 0) {
    FnTask* task = new FnTask(std::move(fn));
    task->set_priority(static_cast<zlumo::Priority>(priority));
    task->set_sequence(sequence);
    return task;
}

// Records the order of runs and the most tasks ever running at once.
struct Recorder {
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::function<void()> job(int id) {
        return [this, id] {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(id);
            }
            --running;
        };
    }
    size_t done() {
        std::lock_guard<std::mutex> lock(m);
        return order.size();
    }
};

TEST(Compare, OrdersByPriorityThenSequence) {
    FnTask a([] {}), b([] {});
    const struct { int pa, sa, pb, sb; bool a_after_b; } cases[] = {
        {1, 0, 3, 0, true}, {3, 0, 1, 0, false}, {2, 5, 2, 2, true}, {2, 2, 2, 5, false}, {2, 4, 2, 4, false},
    };
    for (const auto& c : cases) {
        a.set_priority(static_cast<zlumo::Priority>(c.pa));
        a.set_sequence(c.sa);
        b.set_priority(static_cast<zlumo::Priority>(c.pb));
        b.set_sequence(c.sb);
        EXPECT_EQ(zlumo::compare()(&a, &b), c.a_after_b);
    }
}

TEST(ThreadPool, BusySerialPoolRunsHigherPrioritiesFirst) {
    ThreadPool pool;
    pool.set_max_pool_size(1);
    Gate gate;
    Recorder rec;
    pool.add_task(task_with(1, [&] { gate.wait(); }));
    ASSERT_TRUE(gate.reached(1));
    pool.add_task(task_with(1, rec.job(1)));
    pool.add_task(task_with(3, rec.job(3)));
    pool.add_task(task_with(2, rec.job(2)));
    pool.add_task(task_with(2, rec.job(25), 5));
    pool.add_task(task_with(2, rec.job(22), 2));
    EXPECT_EQ(pool.worker_count(), 1u);
    gate.open();
    ASSERT_TRUE(eventually([&] { return rec.done() == 5; }));
    std::lock_guard<std::mutex> lock(rec.m);
    ASSERT_EQ(rec.order.size(), 5u);
    EXPECT_EQ(rec.order[0], 3);
    // Equal priority 2: sequence 2 before sequence 5; the default sequence 0 goes first.
    EXPECT_EQ(rec.order[1], 2);
    EXPECT_EQ(rec.order[2], 22);
    EXPECT_EQ(rec.order[3], 25);
    EXPECT_EQ(rec.order[4], 1);
}

TEST(ThreadPool, OneWorkerPoolNeverRunsTwoTasksAtOnce) {
    ThreadPool pool;
    pool.set_max_pool_size(1);
    Recorder rec;
    for (int i = 0; i < 40; ++i) {
        pool.add_task(task_with(1 + i % 3, rec.job(i)));
        EXPECT_LE(pool.worker_count(), 1u);
    }
    ASSERT_TRUE(eventually([&] { return rec.done() == 40; }));
    EXPECT_EQ(rec.most.load(), 1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(ThreadPool, WorkersAreMadeOnlyWhenNoneIsIdleAndBelowTheMaximum) {
    ThreadPool pool;
    Gate gate;
    std::atomic<int> started{0};
    auto blocker = [&] { ++started; gate.wait(); };
    pool.add_task(task_with(1, blocker));
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    pool.add_task(task_with(1, blocker));
    EXPECT_EQ(pool.worker_count(), 2u);  // the first was busy, none idle
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    for (int i = 3; i <= 4; ++i) {
        pool.add_task(task_with(1, blocker));
        ASSERT_TRUE(eventually([&] { return started == i; }));  // every worker busy again
    }
    EXPECT_EQ(pool.worker_count(), 4u);
    pool.add_task(task_with(1, blocker));
    pool.add_task(task_with(1, blocker));
    EXPECT_EQ(pool.worker_count(), 4u);  // capped at the default maximum
    gate.open();
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 4; }));
    std::atomic<int> ran{0};
    pool.add_task(task_with(1, [&] { ++ran; }));
    EXPECT_EQ(pool.worker_count(), 4u);
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
}

// Tasks queued in a row while one worker waits idle: each gets a worker of its own up to the
// maximum, none waits behind a task that runs (the idle worker had not yet taken the first).
TEST(ThreadPool, TasksQueuedInARowNeverWaitBehindARunningOneBelowTheMaximum) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Gate gate;  // outlives the pool, whose end waits for the tasks at the gate
        ThreadPool pool;
        std::atomic<int> warm{0};
        pool.add_task(task_with(1, [&] { ++warm; }));
        ASSERT_TRUE(eventually([&] { return warm == 1 && pool.idle_count() == 1; }));
        for (int i = 0; i < 4; ++i) pool.add_task(task_with(1, [&] { gate.wait(); }));
        EXPECT_TRUE(gate.reached(4));
        gate.open();
    }
}

// A pool that cannot start a worker: with none running the task is refused (told, deleted,
// never run); with one running it waits for that one. Once threads are back, the pool grows.
TEST(ThreadPool, WorkerThatCannotStartRefusesOrQueuesTheTaskAndThePoolGrowsOnceThreadsAreBack) {
    class Told : public FnTask {
    public:
        Told(std::function<void()> fn, std::atomic<int>* deleted, std::atomic<int>* refused)
            : FnTask(std::move(fn), deleted), refused_(refused) {}
        void refuse() override { ++*refused_; }

    private:
        std::atomic<int>* refused_;
    };
    for (long count : {1L, 1000L}) {
        SCOPED_TRACE("starts failing: " + std::to_string(count));
        Gate gate;
        ThreadPool pool;
        std::atomic<int> ran{0}, deleted{0}, refused{0};
        // No worker yet.
        zltest::failThreadStart(1, count);
        EXPECT_FALSE(pool.add_task(new Told([&] { ++ran; }, &deleted, &refused)));
        zltest::stopFailingThreadStarts();
        EXPECT_EQ(refused.load(), 1);
        EXPECT_EQ(deleted.load(), 1);
        EXPECT_EQ(pool.worker_count(), 0u);
        // One worker, busy: the next task waits for it.
        ASSERT_TRUE(pool.add_task(task_with(1, [&] { gate.wait(); })));
        ASSERT_TRUE(gate.reached(1));
        zltest::failThreadStart(1, count);
        EXPECT_TRUE(pool.add_task(new Told([&] { ++ran; }, &deleted, &refused)));
        const long failed = zltest::failedThreadStarts();
        zltest::stopFailingThreadStarts();
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(pool.worker_count(), 1u);
        EXPECT_EQ(refused.load(), 1);
        // Threads back: a task beside the busy worker gets a worker of its own at once (which
        // may take the waiting task first).
        std::atomic<bool> beside{false};
        ASSERT_TRUE(pool.add_task(task_with(1, [&] { beside = true; })));
        EXPECT_TRUE(eventually([&] { return beside.load(); }));
        gate.open();
        EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
        EXPECT_EQ(refused.load(), 1);
    }
}

TEST(ThreadPool, IdleWorkersLeaveAfterTheAliveTimeAndComeBack) {
    ThreadPool pool;
    pool.set_thread_pool_alive_time(1);
    std::atomic<int> ran{0};
    pool.add_task(task_with(1, [&] { ++ran; }));
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    ASSERT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
    pool.add_task(task_with(1, [&] { ++ran; }));
    EXPECT_EQ(pool.worker_count(), 1u);
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
}

TEST(ThreadPool, AliveTimesAreClampedToWholeSecondsThatFitAWait) {
    const struct { long given, kept; } cases[] = {
        {LONG_MAX, zlumo::kMaxAliveSeconds},
        // one above the largest where long is wider than 32 bits (on the board it is the largest)
        {static_cast<long>(std::min<long long>(LONG_MAX, zlumo::kMaxAliveSeconds + 1LL)), zlumo::kMaxAliveSeconds},
        {LONG_MIN, 0}, {-1, 0}, {0, 0}, {600, 600},
    };
    for (const auto& c : cases) {
        ThreadPool pool;
        pool.set_thread_pool_alive_time(c.given);
        EXPECT_EQ(pool.get_alive_time(), c.kept) << c.given;
    }
    // A worker given the longest alive time waits for work instead of leaving at once, as it
    // did when the deadline overflowed into the past.
    ThreadPool pool;
    pool.set_thread_pool_alive_time(LONG_MAX);
    std::atomic<int> ran{0};
    pool.add_task(task_with(1, [&] { ++ran; }));
    ASSERT_TRUE(eventually([&] { return ran == 1 && pool.idle_count() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pool.worker_count(), 1u);
    pool.set_thread_pool_alive_time(LONG_MIN);  // and one made to leave at once still leaves
    pool.add_task(task_with(1, [&] { ++ran; }));
    ASSERT_TRUE(eventually([&] { return ran == 2 && pool.worker_count() == 0; }));
}

TEST(ThreadPool, TaskQueuedWhileTheLastWorkerLeavesStillRuns) {
    // An alive time of 0 makes every worker leave the moment its queue is empty, so tasks
    // keep arriving exactly while workers are on their way out.
    for (int max : {1, 4}) {
        ThreadPool pool;
        pool.set_max_pool_size(max);
        pool.set_thread_pool_alive_time(0);
        Recorder rec;
        const int kTasks = 300;
        for (int i = 0; i < kTasks; ++i) {
            pool.add_task(task_with(1, [&rec, i] {
                std::lock_guard<std::mutex> lock(rec.m);
                rec.order.push_back(i);
            }));
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
            EXPECT_LE(pool.worker_count(), static_cast<size_t>(max));
        }
        EXPECT_TRUE(eventually([&] { return rec.done() == kTasks; })) << "max " << max << " ran " << rec.done();
    }
}

TEST(ThreadPool, DestructionDropsQueuedTasksAndWaitsForTheRunningOne) {
    std::atomic<int> deleted{0}, ran{0};
    Gate gate;
    std::atomic<bool> running{false};
    std::thread opener;
    {
        ThreadPool pool;
        pool.set_max_pool_size(1);
        pool.add_task(new FnTask([&] { running = true; gate.wait(); ++ran; }, &deleted));
        ASSERT_TRUE(eventually([&] { return running.load(); }));
        for (int i = 0; i < 3; ++i) pool.add_task(new FnTask([&] { ++ran; }, &deleted));
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.open();
        });
    }
    // Read before the opener is joined: the destructor itself must have waited for the gate
    // and the running task's end (the gate opens only 50 ms after it began to wait).
    const int ran_at_end = ran.load(), deleted_at_end = deleted.load();
    opener.join();
    EXPECT_EQ(ran_at_end, 1);
    EXPECT_EQ(deleted_at_end, 4);
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, CancelMarksTasksThatStillRun) {
    ThreadPool pool;
    pool.set_max_pool_size(1);
    Gate gate;
    pool.add_task(task_with(1, [&] { gate.wait(); }));
    // Until the worker stands at the gate it could take the high-priority task below first,
    // run and delete it while the test still reads it.
    ASSERT_TRUE(gate.reached(1));
    std::atomic<int> ran{0};
    FnTask* top = task_with(3, [&] { ++ran; });
    FnTask* low = task_with(1, [&] { ++ran; });
    pool.add_task(top);
    pool.add_task(low);
    pool.cancel_all_tasks();
    EXPECT_TRUE(top->get_canceled());
    EXPECT_FALSE(low->get_canceled());
    pool.cancel_task(low);
    pool.cancel_task(nullptr);
    EXPECT_TRUE(low->get_canceled());
    gate.open();
    ASSERT_TRUE(eventually([&] { return ran == 2; }));  // the flag is the task's to check
}

TEST(ThreadPoolDispatcher, NamedPoolsAndTheirLimits) {
    // The registry is process-wide: start from a fresh one, so an earlier run of this test (or
    // of any other) has left no pool behind whose limits it changed.
    zlumo::ThreadPoolDispatcher::destory();
    auto* dispatcher = zlumo::ThreadPoolDispatcher::get_instance();
    EXPECT_EQ(dispatcher, zlumo::ThreadPoolDispatcher::get_instance());
    dispatcher->set_thread_pool_size("never-requested", 9);
    dispatcher->set_thread_pool_alive_time("never-requested", 1);
    ThreadPool* fresh = dispatcher->get_thread_pool("never-requested");
    EXPECT_EQ(fresh->get_max_pool_size(), 4);
    EXPECT_EQ(dispatcher->get_thread_pool("SERIAL_HTTP")->get_max_pool_size(), 1);
    EXPECT_EQ(dispatcher->get_thread_pool("HTTP")->get_max_pool_size(), 4);
    EXPECT_EQ(dispatcher->get_thread_pool("PRIOR_HTTP")->get_max_pool_size(), 4);
    EXPECT_EQ(dispatcher->get_thread_pool("HTTP"), dispatcher->get_thread_pool("HTTP"));
    dispatcher->set_thread_pool_size("never-requested", 2);
    EXPECT_EQ(fresh->get_max_pool_size(), 2);
    EXPECT_NE(dispatcher->get_thread_pool(nullptr), nullptr);
}

TEST(ThreadPoolDispatcher, DestoryDeletesThePoolsAndStartsAfresh) {
    std::atomic<int> ran{0};
    auto* dispatcher = zlumo::ThreadPoolDispatcher::get_instance();
    dispatcher->get_thread_pool("destory-test")->set_max_pool_size(3);
    dispatcher->get_thread_pool("destory-test")->add_task(task_with(1, [&] { ++ran; }));
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    zlumo::ThreadPoolDispatcher::destory();
    dispatcher = zlumo::ThreadPoolDispatcher::get_instance();
    EXPECT_EQ(dispatcher->get_thread_pool("destory-test")->get_max_pool_size(), 4);
}

// A delivery that asked for the registry just before the client was released still asks it for
// a pool afterwards: it gets one of the current registry, and nothing of the deleted one is read.
TEST(ThreadPoolDispatcher, ARegistryHeldAcrossAStopServesFromTheCurrentOne) {
    std::atomic<int> ran{0};
    auto* stale = zlumo::ThreadPoolDispatcher::get_instance();
    stale->get_thread_pool("held-across-stop");
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(2000));
    ThreadPool* pool = stale->get_thread_pool("held-across-stop");
    auto* current = zlumo::ThreadPoolDispatcher::get_instance();
    EXPECT_EQ(pool, current->get_thread_pool("held-across-stop"));
    pool->add_task(task_with(1, [&] { ++ran; }));
    EXPECT_TRUE(eventually([&] { return ran == 1; }));
}

// A task that runs until it is canceled, as a transfer does until its next progress call.
class UntilCanceled : public zlumo::Task {
public:
    UntilCanceled(std::atomic<int>* running, std::atomic<int>* deleted) : running_(running), deleted_(deleted) {}
    ~UntilCanceled() override { ++*deleted_; }
    void run() override {
        ++*running_;
        while (!get_canceled()) std::this_thread::sleep_for(2ms);
    }

private:
    std::atomic<int>* running_;
    std::atomic<int>* deleted_;
};

TEST(ThreadPool, StopDropsQueuedCancelsRunningAndEndsEveryWorker) {
    std::atomic<int> running{0}, deleted{0}, queued_ran{0};
    ThreadPool pool;
    pool.set_max_pool_size(2);
    // The second once the first runs, so that it gets a worker of its own.
    pool.add_task(new UntilCanceled(&running, &deleted));
    ASSERT_TRUE(eventually([&] { return running == 1; }));
    pool.add_task(new UntilCanceled(&running, &deleted));
    ASSERT_TRUE(eventually([&] { return running == 2; }));
    for (int i = 0; i < 3; ++i) pool.add_task(new FnTask([&] { ++queued_ran; }, &deleted));
    EXPECT_TRUE(pool.stop(3000));
    EXPECT_EQ(queued_ran.load(), 0);
    EXPECT_EQ(deleted.load(), 5);  // the running ones too, once they returned
    EXPECT_EQ(pool.worker_count(), 0u);
    // Nothing starts afterwards: the task is dropped at once.
    pool.add_task(new FnTask([&] { ++queued_ran; }, &deleted));
    EXPECT_EQ(deleted.load(), 6);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued_ran.load(), 0);
    // A second stop, and one of a pool that never ran anything, end at once.
    EXPECT_TRUE(pool.stop(0));
    ThreadPool idle;
    EXPECT_TRUE(idle.stop(0));
}

TEST(ThreadPool, StopOfATaskThatIgnoresItIsBoundedAndKeepsThePool) {
    Gate gate;
    std::atomic<bool> done{false};
    auto* pool = new ThreadPool();
    pool->add_task(task_with(1, [&] {
        gate.wait();
        done = true;
    }));
    ASSERT_TRUE(gate.reached(1));
    EXPECT_FALSE(pool->stop(50));
    // The late worker still has its pool: it ends normally once its task returns.
    gate.open();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    delete pool;
}

// The registry keeps a pool whose stop ran out of time and never frees it, so nothing would
// join its late worker: the worker lets itself go when it ends, and no thread is left behind
// (nor its stack). A stop asked by the pool's own task is late for that task in the same way.
TEST(ThreadPool, AWorkerLaterThanItsStopLeavesNoThreadBehindInAPoolThatIsKept) {
    // As the registry keeps them: never freed (a new pair each run of the test).
    static std::vector<ThreadPool*>* keptPools = new std::vector<ThreadPool*>();
    ThreadPool* kept = new ThreadPool();
    ThreadPool* ownStop = new ThreadPool();
    keptPools->push_back(kept);
    keptPools->push_back(ownStop);
    Gate gate;
    std::atomic<bool> done{false};
    kept->add_task(task_with(1, [&] {
        gate.wait();
        done = true;
    }));
    ASSERT_TRUE(gate.reached(1));
    EXPECT_FALSE(kept->stop(50));
    EXPECT_EQ(kept->threads_held(), 1u);
    gate.open();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_TRUE(eventually([&] { return kept->threads_held() == 0; })) << "the late worker waits to be joined";

    std::atomic<int> result{-1};
    ownStop->add_task(task_with(1, [&] { result = ownStop->stop(5000) ? 1 : 0; }));
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(eventually([&] { return ownStop->threads_held() == 0; })) << "its own worker waits to be joined";
}

TEST(ThreadPool, StopFromTheirOwnTaskDoesNotWaitForItself) {
    std::atomic<int> result{-1};
    auto* pool = new ThreadPool();
    pool->add_task(task_with(1, [&] { result = pool->stop(5000) ? 1 : 0; }));
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);  // its own worker is still running: the pool must be kept
    delete pool;                  // waits for that worker
}

TEST(ThreadPool, WorkersThatLeftAreJoinedNotLeftBehind) {
    // Workers end after their alive time; the pool joins them, so repeated rounds leave no
    // thread behind (a stop with nothing running ends at once).
    ThreadPool pool;
    pool.set_thread_pool_alive_time(0);
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        pool.add_task(task_with(1, [&] { ++ran; }));
        ASSERT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
    }
    EXPECT_EQ(ran.load(), 20);
    EXPECT_TRUE(pool.stop(0));
}

TEST(ThreadPoolDispatcher, StopAllEndsEveryPoolAndStartsAfresh) {
    std::atomic<int> running{0}, deleted{0}, after{0};
    auto* dispatcher = zlumo::ThreadPoolDispatcher::get_instance();
    for (const char* name : {"HTTP", "PRIOR_HTTP", "SERIAL_HTTP"}) {
        dispatcher->get_thread_pool(name)->add_task(new UntilCanceled(&running, &deleted));
    }
    ASSERT_TRUE(eventually([&] { return running == 3; }));
    dispatcher->get_thread_pool("SERIAL_HTTP")->add_task(new UntilCanceled(&running, &deleted));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(3000));
    EXPECT_EQ(deleted.load(), 4);
    EXPECT_EQ(running.load(), 3);  // the queued one never ran
    // A fresh registry takes work again.
    zlumo::ThreadPoolDispatcher::get_instance()->get_thread_pool("HTTP")->add_task(task_with(1, [&] { ++after; }));
    ASSERT_TRUE(eventually([&] { return after == 1; }));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(3000));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(0));  // none left
}

// A released client closes the pools: whatever a layer below still posts is deleted unrun at
// once, no pool takes work, until a client is made again.
TEST(ThreadPoolDispatcher, ClosedPoolsDropEveryPostUntilReopened) {
    std::atomic<int> running{0}, deleted{0}, ran{0};
    ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("HTTP", new UntilCanceled(&running, &deleted)));
    ASSERT_TRUE(eventually([&] { return running == 1; }));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::close(3000));
    EXPECT_EQ(deleted.load(), 1);
    for (const char* name : {"HTTP", "PRIOR_HTTP", "SERIAL_HTTP", "never-requested"}) {
        EXPECT_FALSE(zlumo::ThreadPoolDispatcher::post(name, new FnTask([&] { ++ran; }, &deleted), 1)) << name;
    }
    EXPECT_EQ(deleted.load(), 5);
    // A pool asked for by name takes nothing either, and makes no worker.
    ThreadPool* pool = zlumo::ThreadPoolDispatcher::get_instance()->get_thread_pool("HTTP");
    EXPECT_FALSE(pool->add_task(new FnTask([&] { ++ran; }, &deleted)));
    EXPECT_EQ(pool->worker_count(), 0u);
    EXPECT_EQ(deleted.load(), 6);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 0);

    // Reopened, fresh pools serve (not the stopped one asked for while closed).
    zlumo::ThreadPoolDispatcher::reopen();
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::post("HTTP", task_with(1, [&] { ++ran; })));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::post("SPEECH", task_with(1, [&] { ++ran; }), 1));
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
    EXPECT_EQ(zlumo::ThreadPoolDispatcher::get_instance()->get_thread_pool("SPEECH")->get_max_pool_size(), 1);
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(3000));
}

// A task still running while its registry is deleted posts again as it ends (a completion that
// queues the next request): destory waits for it without holding the lock a post takes, and the
// post goes to a fresh registry.
class PostsOnceCanceled : public zlumo::Task {
public:
    PostsOnceCanceled(std::atomic<int>* running, std::atomic<int>* posted, std::atomic<int>* ran)
        : running_(running), posted_(posted), ran_(ran) {}
    void run() override {
        ++*running_;
        // The destruction cancels it, then waits for its end.
        while (!get_canceled()) std::this_thread::sleep_for(1ms);
        std::atomic<int>* ran = ran_;
        *posted_ = zlumo::ThreadPoolDispatcher::post("HTTP", task_with(1, [ran] { ++*ran; })) ? 1 : 0;
    }

private:
    std::atomic<int>* running_;
    std::atomic<int>* posted_;
    std::atomic<int>* ran_;
};

TEST(ThreadPoolDispatcher, ATaskEndingUnderDestructionStillPosts) {
    std::atomic<int> running{0}, ran{0}, posted{-1};
    ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("PRIOR_HTTP", new PostsOnceCanceled(&running, &posted, &ran)));
    ASSERT_TRUE(eventually([&] { return running == 1; }));
    zlumo::ThreadPoolDispatcher::destory();
    EXPECT_EQ(posted.load(), 1);
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(3000));
}

// Deliveries of many threads post while the registry is stopped, destroyed, closed and opened
// again under them: each task either runs or is deleted unrun, exactly once, and no post
// touches a pool that went (the sanitizers watch).
TEST(ThreadPoolDispatcher, PostsRacingTheEndOfTheirPoolsTouchNoFreedPool) {
    std::atomic<int> made{0}, deleted{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            const char* names[] = {"HTTP", "PRIOR_HTTP", "SERIAL_HTTP", "SPEECH_COMMANDS"};
            for (int i = 0; !done.load(); ++i) {
                ++made;
                zlumo::ThreadPoolDispatcher::post(names[(t + i) % 4], new FnTask([] {}, &deleted), (i % 3) == 0 ? 1 : 0);
                if (i % 16 == 0) std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        switch (round % 4) {
            case 0: zlumo::ThreadPoolDispatcher::destory(); break;
            case 1: zlumo::ThreadPoolDispatcher::stop_all(3000); break;
            case 2: zlumo::ThreadPoolDispatcher::close(3000); break;
            default: zlumo::ThreadPoolDispatcher::reopen(); break;
        }
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    for (std::thread& poster : posters) poster.join();
    zlumo::ThreadPoolDispatcher::reopen();
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(3000));
    EXPECT_EQ(deleted.load(), made.load());
}

}  // namespace

namespace {

TEST(Thread, RunsJoinsAndDeletesItselfWhenAsked) {
    struct Runner : zlumo::Thread {
        Runner(std::atomic<int>* r, std::atomic<int>* d) : ran(r), deleted(d) {}
        ~Runner() override { ++*deleted; }
        void run() override { ++*ran; }
        std::atomic<int>* ran;
        std::atomic<int>* deleted;
    };
    std::atomic<int> ran{0}, deleted{0};
    {
        Runner joined(&ran, &deleted);
        ASSERT_EQ(joined.start(), 0);
        joined.join();
        joined.join();  // no thread any more: nothing happens
        EXPECT_EQ(ran.load(), 1);
        EXPECT_EQ(deleted.load(), 0);
    }
    Runner* self_deleting = new Runner(&ran, &deleted);
    self_deleting->set_auto_delete(true);
    ASSERT_EQ(self_deleting->start(), 0);
    EXPECT_TRUE(eventually([&] { return deleted.load() == 2; }));
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace

namespace {

std::set<std::string> names_starting(const std::string& prefix) {
    std::set<std::string> found;
    for (const std::string& name : zltest::threadNames())
        if (name.compare(0, prefix.size(), prefix) == 0) found.insert(name);
    return found;
}

// What top -H shows of a client at work: the named pools' workers with their pool's name and
// distinct indices, the timer thread, and no thread of the library without a name of its own.
TEST(ThreadNames, NamedPoolsWorkersAndTheTimerThreadSayWhoseTheyAre) {
    zlumo::ThreadPoolDispatcher::destory();
    ASSERT_NE(LumoTimerManager::get_instance(), nullptr);
    Gate gate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("HTTP", task_with(1, [&] { gate.wait(); })));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("PRIOR_HTTP", task_with(1, [&] { gate.wait(); })));
    ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post(nullptr, task_with(1, [&] { gate.wait(); })));
    ASSERT_TRUE(gate.reached(6));

    const std::set<std::string> http{"zlumo-http-1", "zlumo-http-2", "zlumo-http-3"};
    const std::set<std::string> prior{"zlumo-prior-h-1", "zlumo-prior-h-2"};
    EXPECT_TRUE(eventually([&] { return names_starting("zlumo-http-") == http; }));
    EXPECT_TRUE(eventually([&] { return names_starting("zlumo-prior-h-") == prior; }));
    EXPECT_TRUE(eventually([&] { return names_starting("zlumo-pool-").size() == 1; }));
    EXPECT_TRUE(eventually([&] { return names_starting("zlumo-timer").size() == 1; }));
    EXPECT_EQ(zltest::foreignThreadNames({"zlumo-", "zqs-"}), std::vector<std::string>{});
    gate.open();
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(5000));
}

TEST(ThreadNames, AThreadGivesItselfItsNameBeforeItRuns) {
    struct Runner : zlumo::Thread {
        void run() override {
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        }
        std::string seen;
    };
    Runner named;
    named.set_thread_name("zlumo-link-srv");
    ASSERT_EQ(named.start(), 0);
    named.join();
    EXPECT_EQ(named.seen, "zlumo-link-srv");
}

}  // namespace
