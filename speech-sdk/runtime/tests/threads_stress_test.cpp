/*
 * Posts numbered tasks to eight dispatch queues from four producer threads and forty timers at
 * once, with two queues cancelled midway, and then balances the counts. A task that a queue
 * accepts must end up either executed or dropped by a cancel; a refused one enters neither count.
 * The balance is checked after the producers are joined and the timers have fired, when no more
 * posts can come.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/RefreshTimer.h"
#include "core/utility/Threads/Timer.h"
#include "thread_test_support.h"

using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqstest::LambdaTask;
using zqstest::waitFor;

// Producers post to many queues while timers fire into the same queues and some queues are
// cancelled: every accepted task runs exactly once, every dropped one never.
TEST(ThreadsStress, EveryAcceptedTaskRunsExactlyOnce) {
    constexpr int kQueues = 8;
    constexpr int kProducers = 4;
    constexpr int kTasksPerProducer = 400;
    constexpr int kTimers = 40;
    // Producers use ids 0 to 1599 and timers 1600 to 1639, so each of the 1640 tasks has its own
    // slot in runs.
    constexpr int kTotal = kProducers * kTasksPerProducer + kTimers;

    std::vector<zqs_shared_ptr<DispatchQueue>> queues;
    for (int i = 0; i < kQueues; ++i) queues.push_back(DispatchQueue::alloc(1 + i % 3));
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kTotal]);
    for (int i = 0; i < kTotal; ++i) runs[i] = 0;
    std::atomic<int> accepted{0}, dropped{0}, executed{0}, timersFired{0};

    auto post = [&](int queueIndex, int id) {
        LambdaTask* task = new LambdaTask([&, id] {
            ++runs[id];
            ++executed;
        });
        // The task may run on another thread before it is counted here, so executed can briefly be
        // ahead of accepted.
        if (queues[queueIndex]->runTaskAsync(task)) {
            ++accepted;
        } else {
            delete task;  // a refused task stays the caller's
        }
    };

    std::vector<zqs_shared_ptr<Timer>> timers;
    std::vector<zqs_shared_ptr<RefreshTimer>> refreshTimers;
    for (int t = 0; t < kTimers; ++t) {
        int id = kProducers * kTasksPerProducer + t;
        TaskPtr fire = zqstest::lambdaTask([&, id] {
            post(id % kQueues, id);
            // Counted after the post, so a total of 40 means that each timer's task has already
            // been accepted or refused.
            ++timersFired;
        });
        if (t % 2) {
            refreshTimers.push_back(RefreshTimer::createTimerWithTask(fire, t % 7));
        } else {
            timers.push_back(Timer::createTimerWithTask(fire, t % 5, false));
        }
    }

    // The timer vectors are complete before the producers start and are only read from then on, so
    // they need no lock.
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kTasksPerProducer; ++i) {
                post((p + i) % kQueues, p * kTasksPerProducer + i);
                if (p == 0 && i == kTasksPerProducer / 2) dropped += queues[0]->cancel();
                if (p == 1 && i == kTasksPerProducer / 3) dropped += queues[5]->cancel_sync();
                if (i % 50 == 0) refreshTimers[(p + i) % refreshTimers.size()]->refresh();
            }
        });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(waitFor([&] { return timersFired == kTimers; }));
    ASSERT_TRUE(waitFor([&] { return executed.load() + dropped.load() == accepted.load(); }));
    for (auto& queue : queues) queue->stopQueue_sync();
    EXPECT_EQ(executed.load() + dropped.load(), accepted.load());
    // A dropped task stays at 0; a 2 would be a double run.
    for (int i = 0; i < kTotal; ++i) ASSERT_LE(runs[i].load(), 1) << "task " << i;
    for (auto& timer : timers) EXPECT_FALSE(timer->cancel());
    for (auto& timer : refreshTimers) EXPECT_FALSE(timer->cancel());
}
