#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/Threads/AppRunloop.h"
#include "core/utility/log.h"
#include "temp_dir.h"
#include "thread_test_support.h"

using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqstest::Gate;
using zqstest::Journal;
using zqstest::lambdaTask;
using zqstest::waitFor;

namespace {

// Occupies a run loop until the gate opens, so tests can queue behind it.
void blockLoop(AppRunloop& loop, Gate& gate) {
    ASSERT_TRUE(loop.runTaskAsync(lambdaTask([&gate] { gate.pass(); }), 0));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
}

std::atomic<int> g_functionRuns{0};
void countRun(zqs::Memory::zqs_shared_ptr_base* argument) {
    if (argument) {
        auto* value = static_cast<zqs_shared_ptr<int>*>(argument);
        g_functionRuns += **value;
    } else {
        ++g_functionRuns;
    }
}

}  // namespace

TEST(AppRunloop, PriorityLevelsAndRangeCheck) {
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(1, "priorities");
    ASSERT_TRUE(loop);
    Gate gate;
    blockLoop(*loop, gate);
    Journal order;
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { order.add("A"); }), 1));
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { order.add("B"); }), 0));
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { order.add("C"); }), 1));
    EXPECT_FALSE(loop->runTaskAsync(lambdaTask([&] { order.add("refused"); }), 2));
    gate.open();
    EXPECT_TRUE(loop->runTaskSync(lambdaTask([&] { order.add("end"); }), 1));
    EXPECT_EQ(order.events(), (std::vector<std::string>{"B", "A", "C", "end"}));
    loop->stopRunloop_sync();

    zqs_shared_ptr<AppRunloop> single = AppRunloop::alloc(0, nullptr);
    EXPECT_TRUE(single->runTaskSync(lambdaTask([] {}), 0));
    EXPECT_FALSE(single->runTaskAsync(lambdaTask([] {}), 1));
    single->stopRunloop_sync();
}

TEST(AppRunloop, SynchronousCalls) {
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, "sync");
    g_functionRuns = 0;
    zqs_shared_ptr<int> seven(new int(7));
    // The function form passes a copy of the argument and frees it after the run.
    EXPECT_TRUE(loop->runTaskSync(&countRun, &seven, 0));
    EXPECT_EQ(g_functionRuns.load(), 7);
    // A null function executes nothing and still completes.
    EXPECT_TRUE(loop->runTaskSync(nullptr, nullptr, 0));
    EXPECT_TRUE(loop->runTaskAsync(nullptr, nullptr, 0));

    // From the loop's own thread a synchronous call runs at once, whatever is queued.
    bool innerResult = false;
    std::string outerThread, innerThread;
    EXPECT_TRUE(loop->runTaskSync(lambdaTask([&] {
                                      outerThread = zqstest::threadName();
                                      innerResult = loop->runTaskSync(
                                          lambdaTask([&] { innerThread = zqstest::threadName(); }), 0);
                                  }),
                                  0));
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(innerThread, outerThread);
    EXPECT_NE(outerThread, zqstest::threadName());
    loop->stopRunloop_sync();
    EXPECT_FALSE(loop->runTaskSync(&countRun, nullptr, 0));
}

TEST(AppRunloop, CancelDropsQueuedTasksAndReleasesWaiters) {
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, "cancel");
    Gate gate;
    blockLoop(*loop, gate);
    std::atomic<int> ran{0};
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { ++ran; }), 0));
    std::atomic<int> syncResult{-1};
    std::thread waiter([&] { syncResult = loop->runTaskSync(lambdaTask([&] { ++ran; }), 0) ? 1 : 0; });
    ASSERT_TRUE(waitFor([&] { return loop->getQueuedTaskCount() == 2; }));
    // The cancel drops both at once, then waits for the task at the gate.
    std::thread canceller([&] { loop->cancel_sync(); });
    waiter.join();
    EXPECT_EQ(syncResult.load(), 0);
    EXPECT_TRUE(waitFor([&] { return !loop->runTaskAsync(lambdaTask([] {}), 0); }));
    gate.open();
    canceller.join();
    EXPECT_EQ(ran.load(), 0);
}

TEST(AppRunloop, RemoveTasksKeepsTheLoopOpen) {
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, nullptr);
    Gate gate;
    blockLoop(*loop, gate);
    std::atomic<int> ran{0};
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { ++ran; }), 0));
    loop->removeTasks();
    gate.open();
    EXPECT_TRUE(loop->runTaskSync(lambdaTask([&] { ran += 10; }), 0));
    EXPECT_EQ(ran.load(), 10);
    loop->cancel_sync();
}

TEST(AppRunloop, StopRunsQueuedTasksThenEnds) {
    for (bool synchronous : {false, true}) {
        zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(2, "stop");
        zqs::Memory::zqs_weak_ptr<AppRunloop> watch = loop;
        Gate gate;
        blockLoop(*loop, gate);
        Journal order;
        ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { order.add("low"); }), 2));
        ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] { order.add("high"); }), 0));
        if (synchronous) {
            std::thread opener([&] { gate.open(); });
            loop->stopRunloop_sync();
            opener.join();
        } else {
            loop->stopRunloop();
            EXPECT_FALSE(loop->runTaskAsync(lambdaTask([&] { order.add("late"); }), 0));
            gate.open();
        }
        EXPECT_FALSE(loop->runTaskAsync(lambdaTask([&] { order.add("late"); }), 0));
        // The thread holds the run loop until it ends.
        loop.releaseManagedPointer();
        ASSERT_TRUE(waitFor([&] { return !watch.lock().getPTR(); }));
        EXPECT_EQ(order.events(), (std::vector<std::string>{"high", "low"}));
    }
}

TEST(AppThread, StartDetachJoin) {
    zqs_shared_ptr<AppThread> never(new AppThread());
    never->setSelf(never);
    EXPECT_TRUE(never->detach());  // never started
    never->join();                 // nothing to wait for

    g_functionRuns = 0;
    zqs_shared_ptr<int> three(new int(3));
    zqs_shared_ptr<AppThread> thread(new AppThread(&countRun, three.getRefPtr()));
    thread->setSelf(thread);
    ASSERT_TRUE(thread->run());
    EXPECT_FALSE(thread->run());
    thread->join();
    thread->join();
    EXPECT_EQ(g_functionRuns.load(), 3);
    EXPECT_TRUE(thread->detach());  // already joined
    EXPECT_FALSE(thread->isCurrentThread());
}

// Threads let go of in each way while they end, from other threads, with new threads started
// all the while (the C library hands an ended thread's stack to the next one): none is touched
// once it has ended, and each runs its function once.
TEST(AppThread, ThreadsLetGoOfWhileTheyEndAreNotTouchedAfterwards) {
    std::atomic<int> runs{0};
    auto count = [](zqs::Memory::zqs_shared_ptr_base* argument) {
        ++**static_cast<zqs_shared_ptr<std::atomic<int>>*>(argument);
    };
    zqs_shared_ptr<std::atomic<int>> counter(&runs, [](void*) {});  // not owned
    constexpr int kRounds = 30, kLoops = 6;
    std::vector<std::thread> drivers;
    for (int d = 0; d < 4; ++d) {
        drivers.emplace_back([&, d] {
            for (int round = 0; round < kRounds; ++round) {
                // Run loops told to stop after their last task, a few at once, as a pool stops its
                // threads: each thread ends as it is let go.
                std::vector<zqs_shared_ptr<AppRunloop>> loops;
                for (int i = 0; i < kLoops; ++i) {
                    loops.push_back(AppRunloop::alloc(0, nullptr));
                    if (!loops.back() || !loops.back()->runTaskAsync(count, &counter, 0)) return ADD_FAILURE();
                }
                for (zqs_shared_ptr<AppRunloop>& loop : loops) loop->stopRunloop();
                zqs_shared_ptr<AppThread> thread(new AppThread(count, counter.getRefPtr()));
                thread->setSelf(thread);
                if (!thread->run()) return ADD_FAILURE();
                switch ((round + d) % 3) {
                    case 0: thread->detach(); break;  // at once, as it ends
                    case 1:
                        // After it has ended.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        thread->detach();
                        break;
                    default: break;  // dropped unjoined: the last holder lets it go
                }
            }
        });
    }
    for (std::thread& driver : drivers) driver.join();
    EXPECT_TRUE(waitFor([&] { return runs.load() == 4 * kRounds * (kLoops + 1); })) << runs.load();
}

// The run loop threads get at least 1 MiB of stack also when the process default is lower.
TEST(AppThread, MinimumStackSize) {
    zltest::TempDir dir;
    std::string logPath = dir.file("speechsdk.log");
    zqs::LogFile::open_log_file(logPath.c_str(), 0);
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_TRACE);

    struct Case {
        size_t defaultBytes;
        size_t expected;
        bool warns;
    } cases[] = {{512 * 1024, 1048576, true}, {8 * 1048576, 8 * 1048576, false}, {1048576, 1048576, false}};
    for (const Case& c : cases) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, c.defaultBytes);
        ASSERT_TRUE(ensureMinimumStackSize(&attr));
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        EXPECT_EQ(size, c.expected);
        pthread_attr_destroy(&attr);
    }

    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 512 * 1024);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    size_t actual = 0;
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, nullptr);
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->runTaskSync(lambdaTask([&] {
                                      pthread_attr_t attr;
                                      pthread_getattr_np(pthread_self(), &attr);
                                      pthread_attr_getstacksize(&attr, &actual);
                                      pthread_attr_destroy(&attr);
                                  }),
                                  0));
    loop->stopRunloop_sync();
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    pthread_attr_destroy(&small);
    zqs::set_log_level(0);
    zqs::LogFile::close_log_file();
    EXPECT_GE(actual, static_cast<size_t>(1048576));

    std::string log = zltest::read_file(logPath);
    EXPECT_NE(log.find("]Default thread stack size: 524288\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]Default thread stack is too small, trying to increase size\n"), std::string::npos);
    EXPECT_NE(log.find("]Default thread stack size: 8388608\n"), std::string::npos);
    EXPECT_NE(log.find("]Thread start (SP ~ "), std::string::npos);
    EXPECT_NE(log.find("]Thread end (SP ~ "), std::string::npos);
}
