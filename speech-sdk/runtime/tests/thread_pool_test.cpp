#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <set>
#include <string>

#include "core/utility/Threads/ThreadName.h"
#include "core/utility/Threads/RefreshTimer.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/Threads/TimerList.h"
#include "core/utility/log.h"
#include "temp_dir.h"
#include "thread_test_support.h"
#include "thread_names.h"
#include "thread_start_failure.h"
#include "core/utility/Threads/AppThread.h"

using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqstest::Gate;
using zqstest::lambdaTask;
using zqstest::waitFor;

namespace {

std::atomic<uint64_t> g_poolNow{1000000000ull};
uint64_t fakePoolClock() { return g_poolNow.load(); }

// Runs one short task and waits until every thread is idle again.
void runShortTask(ThreadPool& pool, int threads) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.runTaskAsync(lambdaTask([&] { done = true; })));
    ASSERT_TRUE(waitFor([&] { return done && pool.getIdleThreadCount() == threads; }));
}

}  // namespace

TEST(ThreadPool, GrowsPerTaskAndReapsLongIdleThreadsDownToTheMinimum) {
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(3, &fakePoolClock);
    EXPECT_EQ(pool->getThreadCount(), 3);
    EXPECT_EQ(pool->getIdleThreadCount(), 3);

    Gate gate;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 5; }));
    EXPECT_EQ(pool->getThreadCount(), 5);
    EXPECT_EQ(pool->getIdleThreadCount(), 0);
    gate.open();
    ASSERT_TRUE(waitFor([&] { return pool->getIdleThreadCount() == 5; }));
    EXPECT_EQ(pool->getThreadCount(), 5);  // idle for no time at all

    // Exactly the limit stays; one microsecond more is stopped, longest idle first, never
    // below the minimum (the thread that ran the short task has just become idle).
    g_poolNow += kPoolThreadIdleLimitUs;
    runShortTask(*pool, 5);
    EXPECT_EQ(pool->getThreadCount(), 5);
    g_poolNow += 1;
    runShortTask(*pool, 3);
    EXPECT_EQ(pool->getThreadCount(), 3);
    g_poolNow += 10 * kPoolThreadIdleLimitUs;
    runShortTask(*pool, 3);
    EXPECT_EQ(pool->getThreadCount(), 3);
    pool->stop_sync();
    EXPECT_EQ(pool->getThreadCount(), 0);
}

// A task of a pool that can start no thread sees for how long work queued behind the busy
// threads has waited (the oldest first), and nothing once a thread has taken it; outside a
// pool's task there is nothing to see.
TEST(ThreadPool, ATaskSeesHowLongWorkHasWaitedForABusyThread) {
    EXPECT_EQ(ThreadPool::currentTaskPoolStarvedMs(), 0u);
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1, &fakePoolClock);
    std::atomic<int> step{0}, ran{0};
    std::atomic<uint64_t> seen[4]{};
    ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(waitFor([&] { return step.load() == 2 * i + 1; }));
            seen[i] = ThreadPool::currentTaskPoolStarvedMs();
            ++step;
        }
    })));
    zltest::failThreadStart(1, 1000);
    step = 1;  // nothing waits yet
    ASSERT_TRUE(waitFor([&] { return step.load() == 2; }));
    ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { ++ran; })));
    g_poolNow += 3000 * 1000;
    ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { ++ran; })));
    g_poolNow += 2500 * 1000;
    step = 3;
    ASSERT_TRUE(waitFor([&] { return step.load() == 4; }));
    g_poolNow += 500 * 1000;
    step = 5;
    ASSERT_TRUE(waitFor([&] { return step.load() == 6; }));
    zltest::stopFailingThreadStarts();
    step = 7;
    ASSERT_TRUE(waitFor([&] { return step.load() == 8 && ran.load() == 2; }));
    EXPECT_EQ(seen[0].load(), 0u);
    EXPECT_EQ(seen[1].load(), 5500u);  // the first queued, not the newest
    EXPECT_EQ(seen[2].load(), 6000u);
    EXPECT_EQ(seen[3].load(), 6000u);  // still queued: a thread comes only with the next task
    pool->cancel_sync();
}

// A pool that can start no thread refuses the task while no thread of it runs, and queues it
// behind a busy one; once threads are back it grows again.
TEST(ThreadPool, ThreadThatCannotStartRefusesOrQueuesTheTaskAndThePoolGrowsOnceThreadsAreBack) {
    for (long count : {1L, 1000L}) {
        SCOPED_TRACE("starts failing: " + std::to_string(count));
        zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(0);
        std::atomic<int> ran{0};
        zltest::failThreadStart(1, count);
        const bool taken = pool->runTaskAsync(lambdaTask([&] { ++ran; }));
        zltest::stopFailingThreadStarts();
        EXPECT_EQ(pool->getThreadCount(), 0);
        EXPECT_FALSE(taken);

        Gate gate;
        ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { gate.pass(); })));
        ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
        zltest::failThreadStart(1, count);
        bool queued = false;
        EXPECT_TRUE(pool->runTaskAsync(lambdaTask([&] { ++ran; }), &queued));  // waits for the busy thread
        EXPECT_TRUE(queued);
        const long failed = zltest::failedThreadStarts();
        zltest::stopFailingThreadStarts();
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(pool->getThreadCount(), 1);
        std::atomic<bool> beside{false};
        ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { beside = true; }), &queued));
        EXPECT_FALSE(queued);  // a thread of its own
        EXPECT_TRUE(waitFor([&] { return beside.load(); }));
        EXPECT_EQ(pool->getThreadCount(), 2);
        gate.open();
        EXPECT_TRUE(waitFor([&] { return ran.load() == 1; }));
        pool->cancel_sync();
    }
}

TEST(ThreadPool, ReusesTheMostRecentlyIdleThread) {
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(3, &fakePoolClock);
    std::set<std::string> threads;
    std::string first;
    for (int i = 0; i < 4; ++i) {
        std::string name;
        std::atomic<bool> done{false};
        ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] {
            name = zqstest::threadName();
            done = true;
        })));
        ASSERT_TRUE(waitFor([&] { return done && pool->getIdleThreadCount() == 3; }));
        threads.insert(name);
    }
    EXPECT_EQ(threads.size(), 1u);
    pool->cancel_sync();
}

TEST(ThreadPool, StopAndCancelWhileATaskRuns) {
    for (bool useCancel : {false, true}) {
        zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1, &fakePoolClock);
        Gate gate;
        std::atomic<bool> finished{false};
        ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] {
            gate.pass();
            finished = true;
        })));
        ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
        if (useCancel) {
            pool->cancel();
        } else {
            pool->stop();
        }
        EXPECT_EQ(pool->getState(), ThreadPool::kStopping);
        pool->stop();  // already stopping: nothing changes
        EXPECT_EQ(pool->getState(), ThreadPool::kStopping);
        EXPECT_FALSE(pool->runTaskAsync(lambdaTask([] {})));
        std::thread opener([&] { gate.open(); });
        pool->stop_sync();  // returns once the running task has finished
        opener.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(pool->getState(), ThreadPool::kStopped);
        EXPECT_EQ(pool->getThreadCount(), 0);
    }
    zqs_shared_ptr<ThreadPool> idle = ThreadPool::alloc(2, &fakePoolClock);
    idle->cancel();
    EXPECT_EQ(idle->getState(), ThreadPool::kStopped);
}

TEST(ThreadPool, SynchronousCompletionAndFunctionTasks) {
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1, &fakePoolClock);
    zqs::Threads::Synchronization::AppConditionMutex done(kTaskPending);
    TaskPtr task = lambdaTask([] {});
    task->completion = &done;
    ASSERT_TRUE(pool->runTaskAsync(task));
    done.lockWhenNotFlags(kTaskPending);
    EXPECT_EQ(done.value(), kTaskDone);
    done.Unlock();
    EXPECT_TRUE(pool->runTaskAsync(nullptr, nullptr));
    pool->stop_sync();
}

TEST(ThreadPool, UsageStatsListIdleThreadsBeforeBusyOnes) {
    zltest::TempDir dir;
    std::string path = dir.file("speechsdk.log");
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(3, &fakePoolClock);
    Gate gate;
    ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    zqs::LogFile::open_log_file(path.c_str(), 0);
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_DEBUG);
    pool->printThreadUsageStats();
    zqs::set_log_level(0);
    zqs::LogFile::close_log_file();
    gate.open();
    pool->stop_sync();

    std::string log = zltest::read_file(path);
    size_t header = log.find("]===== THREAD POOL THREAD USAGE STATS ===== \n");
    size_t idle1 = log.find("]POOL_THREAD: used 0 times, last used ", header);
    size_t idle2 = log.find("]POOL_THREAD: used 0 times, last used ", idle1 + 1);
    size_t busy = log.find("]POOL_THREAD: used 1 times, last used ");
    ASSERT_NE(header, std::string::npos) << log;
    ASSERT_NE(idle2, std::string::npos) << log;
    ASSERT_NE(busy, std::string::npos) << log;
    EXPECT_LT(idle2, busy);
}

TEST(GlobalThreadPool, StartsWithThreeThreadsAndResetReplacesThePool) {
    zqs_shared_ptr<GlobalThreadPool> global = GlobalThreadPool::instance();
    EXPECT_EQ(global.getPTR(), GlobalThreadPool::instance().getPTR());
    zqs_shared_ptr<ThreadPool> before = global->getPool();
    EXPECT_GE(before->getThreadCount(), 3);  // the timer loop may hold one more
    global->reset();
    EXPECT_EQ(before->getState(), ThreadPool::kStopped);
    EXPECT_FALSE(before->runTaskAsync(lambdaTask([] {})));
    zqs_shared_ptr<ThreadPool> after = global->getPool();
    EXPECT_NE(before.getPTR(), after.getPTR());
    EXPECT_GE(after->getThreadCount(), 3);
    std::atomic<bool> ran{false};
    EXPECT_TRUE(global->runTaskAsync(lambdaTask([&] { ran = true; })));
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
}

// Timers armed across a reset of the global pool: the reset waits for the running tasks,
// and the timers' loop must not be one of them, not even while a timer comes due and the
// stopping pool refuses its task. Afterwards every timer fires on the new pool.
TEST(GlobalThreadPool, ResetNeverWaitsForArmedTimersAndTheyFireOnTheNewPool) {
    zqs_shared_ptr<GlobalThreadPool> global = GlobalThreadPool::instance();
    // Held by the tasks too: a repeat already handed to the pool may run after the test.
    struct Counts {
        std::atomic<int> dueDuringReset{0}, repeats{0}, late{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::atomic<int>& dueDuringReset = counts->dueDuringReset;
    std::atomic<int>& repeats = counts->repeats;
    std::atomic<int>& late = counts->late;
    zqs_shared_ptr<Timer> longOne = Timer::createTimerWithTask(lambdaTask([counts] { ++counts->late; }), 3600 * 1000, false);
    zqs_shared_ptr<Timer> repeating = Timer::createTimerWithTask(lambdaTask([counts] { ++counts->repeats; }), 5, true);
    zqs_shared_ptr<RefreshTimer> refreshed = RefreshTimer::createTimerWithTask(lambdaTask([] {}), 3600 * 1000);
    ASSERT_TRUE(longOne && repeating && refreshed);
    ASSERT_TRUE(waitFor([&] { return repeats > 0; }));

    zqs_shared_ptr<ThreadPool> old = global->getPool();
    Gate gate;
    ASSERT_TRUE(global->runTaskAsync(lambdaTask([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    std::future<void> reset = std::async(std::launch::async, [&] { global->reset(); });
    ASSERT_TRUE(waitFor([&] { return old->getState() == ThreadPool::kStopping; }));
    // Armed while the loop still runs on the stopping pool, or refused once it stepped aside.
    zqs_shared_ptr<Timer> due = Timer::createTimerWithTask(lambdaTask([counts] { ++counts->dueDuringReset; }), 1, false);
    gate.open();
    if (reset.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the reset waits for the timers' loop";
        std::abort();  // it would hold the test program for ever
    }
    EXPECT_EQ(old->getState(), ThreadPool::kStopped);
    if (due) EXPECT_TRUE(waitFor([&] { return dueDuringReset == 1; }));
    const int before = repeats.load();
    EXPECT_TRUE(waitFor([&] { return repeats > before + 2; })) << "the repeating timer stopped with the old pool";
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(longOne->cancel());
    EXPECT_TRUE(repeating->cancel());
    EXPECT_TRUE(refreshed->cancel());
}

namespace {

std::atomic<int> g_exitTaskEnded{0};

// Runs after the pool's exit hook (registered before it): what the hook left behind.
void reportExit() {
    std::fprintf(stderr, "exit stop: starts refused %ld, task ended %d, threads ended %d\n",
                 zltest::failedThreadStarts(), g_exitTaskEnded.load(), AppThread::waitForAllEnded(0) ? 1 : 0);
}

// A process that exits while a pool task runs and no thread can be started any more, not
// even the one the exit's stop would run on.
[[noreturn]] void exitWhileATaskRunsWithoutThreads(long refused) {
    std::atexit(&reportExit);
    zqs_shared_ptr<GlobalThreadPool> global = GlobalThreadPool::instance();
    const uint64_t epoch = GlobalThreadPool::abortEpoch();
    static std::atomic<bool> started{false};
    // A transfer's way of ending: it stops once the exit has raised the abort epoch.
    global->runTaskAsync(lambdaTask([epoch] {
        started = true;
        while (GlobalThreadPool::abortEpoch() == epoch) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_exitTaskEnded = 1;
    }));
    if (!waitFor([] { return started.load(); })) std::_Exit(3);
    global.releaseManagedPointer();
    if (refused > 0) zltest::failThreadStart(1, refused);
    std::exit(0);
}

}  // namespace

// The exit's stop runs on a thread of its own; when none can be started it is done on the
// exiting thread all the same, within the same bound: the running task is told to end, every
// pool thread ends before the statics go, and nothing is thrown (or leaked) on the way out.
TEST(GlobalThreadPool, ExitThatCanStartNoThreadStillEndsThePoolsThreads) {
#if defined(__arm__)
    GTEST_SKIP() << "the process of its own is the program run again, which qemu-arm's child cannot do";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (long refused : {1L, 1000L}) {
        EXPECT_EXIT(exitWhileATaskRunsWithoutThreads(refused), testing::ExitedWithCode(0),
                    "exit stop: starts refused 1, task ended 1, threads ended 1")
            << refused;
    }
    // Threads to be had again: the same exit runs its stop on its thread.
    EXPECT_EXIT(exitWhileATaskRunsWithoutThreads(0), testing::ExitedWithCode(0),
                "exit stop: starts refused 0, task ended 1, threads ended 1");
}

TEST(ThreadNames, FitTheSystemsLimitTheSameWayEveryTime) {
    struct Case {
        const char* owner;
        const char* name;
        long index;
        const char* expected;
    } cases[] = {
        {"zqs", "pool", 1, "zqs-pool-1"},
        {"zqs", "asr", -1, "zqs-asr"},
        {"zlumo", "HTTP", 1, "zlumo-http-1"},
        {"zlumo", "PRIOR_HTTP", 2, "zlumo-prior-h-2"},
        {"zlumo", "SERIAL_HTTP", 12, "zlumo-seri-h-12"},
        {"zlumo", "SPEECH", 1, "zlumo-speech-1"},
        {"zlumo", "SPEECH_COMMANDS", 1, "zlumo-speec-c-1"},  // apart from "SPEECH"
        {"zlumo", "LOGIN_HTTP", 1, "zlumo-login-h-1"},
        {"zqs", "__asr__", 2, "zqs-asr-2"},
        {"zlumo", "A_B_C_D_E", 12, "zlumo-a-b-c-12"},  // initials too long: cut, no dash left dangling
        {"zlumo", "", 3, "zlumo-3"},
        {"zlumo", "HTTP", 123456789, "zlumo-123456789"},  // the index wins over the name
        {"zlumo-a-very-long-owner", "x", 1, "zlumo-a-very-lo"},
    };
    for (const Case& c : cases) {
        const std::string name = makeThreadName(c.owner, c.name, c.index);
        EXPECT_EQ(name, c.expected) << c.owner << " " << c.name << " " << c.index;
        EXPECT_LE(name.size(), kThreadNameMax);
    }
}

TEST(ThreadNames, EveryRuntimeThreadCarriesItsPoolsNameAndADistinctIndex) {
    // The global pool (and the timers' loop on one of its threads) beside a named pool.
    ASSERT_TRUE(GlobalThreadPool::instance()->getPool());
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(3, nullptr, "ASR");
    Gate gate;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->runTaskAsync(lambdaTask([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 5; }));

    std::set<std::string> named;
    ASSERT_TRUE(waitFor([&] {
        named.clear();
        for (const std::string& name : zltest::threadNames())
            if (name.compare(0, 8, "zqs-asr-") == 0) named.insert(name);
        return named.size() == 5;
    })) << named.size();
    // Distinct indices: five names for five threads.
    EXPECT_EQ(named, (std::set<std::string>{"zqs-asr-1", "zqs-asr-2", "zqs-asr-3", "zqs-asr-4", "zqs-asr-5"}));
    // The global pool's three, one of which may be running the timers meanwhile.
    ASSERT_TRUE(waitFor([] {
        int global = 0;
        for (const std::string& name : zltest::threadNames())
            global += name.compare(0, 9, "zqs-pool-") == 0 || name == "zqs-timer";
        return global >= 3;
    }));
    EXPECT_EQ(zltest::foreignThreadNames({"zqs-"}), std::vector<std::string>{});
    gate.open();
    pool->cancel_sync();
}

namespace {
// The timers of the naming test run on a pool of their own, so no timer of another test keeps
// the loop going.
std::atomic<ThreadPool*> g_timerPool{nullptr};
bool submitToTimerPool(const TaskPtr& task) {
    ThreadPool* pool = g_timerPool.load();
    return pool && pool->runTaskAsync(task);
}

int threadsNamed(const std::string& name) {
    int count = 0;
    for (const std::string& seen : zltest::threadNames()) count += seen == name;
    return count;
}
}  // namespace

TEST(ThreadNames, ThePoolThreadRunningTheTimersIsNamedSoWhileTheyAreArmed) {
    zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1, nullptr, "tl");
    g_timerPool = pool.getPTR();
    zqs_shared_ptr<TimerList> list = TimerList::alloc(monotonicTimerClock(), &submitToTimerPool);
    ASSERT_TRUE(waitFor([] { return threadsNamed("zqs-tl-1") == 1; }));
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(lambdaTask([] {}), 3600 * 1000, false, list);
    ASSERT_TRUE(timer);
    EXPECT_TRUE(waitFor([] { return threadsNamed("zqs-timer") >= 1 && threadsNamed("zqs-tl-1") == 0; }));
    // Once no timer is left, the loop ends and its thread has its pool's name again.
    timer->cancel();
    EXPECT_TRUE(waitFor([] { return threadsNamed("zqs-tl-1") == 1; }));
    EXPECT_EQ(zltest::foreignThreadNames({"zqs-"}), std::vector<std::string>{});
    pool->cancel_sync();
    g_timerPool = nullptr;
}
