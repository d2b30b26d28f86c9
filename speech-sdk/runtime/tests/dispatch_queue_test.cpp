#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/ThreadPool.h"
#include "thread_start_refusal.h"
#include "thread_test_support.h"

using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_weak_ptr;
using zqstest::Gate;
using zqstest::Journal;
using zqstest::LambdaTask;
using zqstest::waitFor;

namespace {

ASRDispatchTaskBase* task(std::function<void()> body) { return new LambdaTask(std::move(body)); }

}  // namespace

TEST(DispatchQueue, SerialQueueRunsInOrderWithoutOverlapOnOneThread) {
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    Gate gate;
    Journal order;
    std::atomic<int> running{0}, maxRunning{0};
    std::vector<std::string> threads(3);
    auto body = [&](int index, bool wait) {
        int now = ++running;
        if (now > maxRunning) maxRunning = now;
        if (wait) gate.pass();
        threads[index] = zqstest::threadName();
        order.add(std::string(1, static_cast<char>('A' + index)));
        --running;
    };
    ASSERT_TRUE(queue->runTaskAsync(task([&] { body(0, true); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    ASSERT_TRUE(queue->runTaskAsync(task([&] { body(1, false); })));
    ASSERT_TRUE(queue->runTaskAsync(task([&] { body(2, false); })));
    gate.open();
    ASSERT_TRUE(waitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order.events(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    queue->stopQueue_sync();
    EXPECT_EQ(queue->getState(), DispatchQueue::kStopped);
}

TEST(DispatchQueue, ConcurrencyLimitStartsTasksInOrderAsSlotsFree) {
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(3);
    Gate gates[5];
    Journal started;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(queue->runTaskAsync(task([&, i] {
            started.add(std::to_string(i));
            gates[i].pass();
        })));
    }
    ASSERT_TRUE(waitFor([&] { return gates[0].waiting() + gates[1].waiting() + gates[2].waiting() == 3; }));
    EXPECT_EQ(started.size(), 3u);
    gates[1].open();
    ASSERT_TRUE(waitFor([&] { return gates[3].waiting() == 1; }));
    EXPECT_EQ(started.size(), 4u);
    gates[0].open();
    ASSERT_TRUE(waitFor([&] { return gates[4].waiting() == 1; }));
    std::vector<std::string> events = started.events();
    EXPECT_EQ(events[3], "3");
    EXPECT_EQ(events[4], "4");
    for (Gate& gate : gates) gate.open();
    queue->stopQueue_sync();
}

TEST(DispatchQueue, CancelDropsWaitingTasksAndStopsForGood) {
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<bool> runningFinished{false};
    ASSERT_TRUE(queue->runTaskAsync(task([&] {
        gate.pass();
        runningFinished = true;
    })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue->runTaskAsync(task([&] { ++ran; })));
    std::atomic<int> syncResult{-1};
    std::thread waiter([&] { syncResult = queue->runTaskSync(task([&] { ++ran; })) ? 1 : 0; });
    ASSERT_TRUE(waitFor([&] { return queue->getWaitingTaskCount() == 4; }));
    EXPECT_EQ(queue->cancel(), 4);
    waiter.join();
    EXPECT_EQ(syncResult.load(), 0);
    EXPECT_EQ(queue->getState(), DispatchQueue::kStopping);
    gate.open();
    ASSERT_TRUE(waitFor([&] { return queue->getState() == DispatchQueue::kStopped; }));
    EXPECT_TRUE(runningFinished);
    EXPECT_EQ(ran.load(), 0);
    ASSERT_EQ(queue->cancel(), 0);
    ASSERT_FALSE(queue->runTaskAsync(nullptr, nullptr));
    // A refused raw task is still the caller's.
    ASRDispatchTaskBase* refused = task([] {});
    EXPECT_FALSE(queue->runTaskAsync(refused));
    delete refused;
    EXPECT_FALSE(queue->runTaskSync(task([] {})));

    zqs_shared_ptr<DispatchQueue> idle = DispatchQueue::alloc(2);
    EXPECT_EQ(idle->cancel(), 0);
    EXPECT_EQ(idle->getState(), DispatchQueue::kStopped);
    EXPECT_FALSE(DispatchQueue::alloc(0));
}

TEST(DispatchQueue, SynchronousCallsAndAFreedOwner) {
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    std::atomic<int> ran{0};
    EXPECT_TRUE(queue->runTaskSync(task([&] { ++ran; })));
    EXPECT_TRUE(queue->runTaskSync(nullptr, nullptr));
    EXPECT_EQ(ran.load(), 1);

    // Waiting tasks of a queue its owner let go still run, in order.
    Gate gate;
    Journal order;
    ASSERT_TRUE(queue->runTaskAsync(task([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue->runTaskAsync(task([&, i] { order.add(std::to_string(i)); })));
    zqs_weak_ptr<DispatchQueue> watch = queue;
    queue.releaseManagedPointer();
    gate.open();
    ASSERT_TRUE(waitFor([&] { return order.size() == 3 && !watch.lock().getPTR(); }));
    EXPECT_EQ(order.events(), (std::vector<std::string>{"0", "1", "2"}));
}

// While the global pool is being reset its old pool refuses work: the queue gives the slot
// back, completes the task as dropped and goes on with the next pool.
TEST(DispatchQueue, RefusedLaunchNeitherStallsTheQueueNorItsCaller) {
    zqs_shared_ptr<GlobalThreadPool> global = GlobalThreadPool::instance();
    zqs_shared_ptr<ThreadPool> old = global->getPool();
    Gate gate;
    ASSERT_TRUE(global->runTaskAsync(zqstest::lambdaTask([&] { gate.pass(); })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    std::thread resetter([&] { global->reset(); });
    ASSERT_TRUE(waitFor([&] { return old->getState() == ThreadPool::kStopping; }));

    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    std::atomic<int> ran{0};
    ASSERT_EQ(global->getPool().getPTR(), old.getPTR());  // the reset waits for the gated task
    EXPECT_FALSE(queue->runTaskSync(task([&] { ++ran; })));
    gate.open();
    resetter.join();
    EXPECT_TRUE(queue->runTaskSync(task([&] { ran += 10; })));
    EXPECT_EQ(ran.load(), 10);
    queue->stopQueue_sync();
}

// A pool that can start no thread keeps a launch waiting; when that pool is cancelled, the
// dropped launch gives its slot back and completes its task and the synchronous call queued
// behind it as dropped, and the queue serves the next pool.
TEST(DispatchQueue, LaunchDroppedByACancelledPoolNeitherStallsTheQueueNorItsCaller) {
    zqs_shared_ptr<GlobalThreadPool> global = GlobalThreadPool::instance();
    zqs_shared_ptr<ThreadPool> old = global->getPool();
    Gate gate;
    zqstest::refuseNewThreads(true);
    // A failed step still lets the pool start threads and frees the held ones.
    struct Release {
        Gate& gate;
        ~Release() {
            zqstest::refuseNewThreads(false);
            gate.open();
        }
    } release{gate};
    // Every idle thread held at the gate, until none has come idle for a while: a thread still
    // ending work of a test before comes idle only later, and would take the launch (one busy
    // for good, such as a timer's loop, never comes).
    int busy = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    const auto until = quiet_since + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(100)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "threads of the pool kept coming idle";
        if (old->getIdleThreadCount() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_TRUE(global->runTaskAsync(zqstest::lambdaTask([&] { gate.pass(); })));
        ++busy;
        ASSERT_TRUE(waitFor([&] { return gate.waiting() == busy; }));
        quiet_since = std::chrono::steady_clock::now();
    }
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(queue->runTaskAsync(task([&] { ran += 1; })));  // its launch waits in the pool
    std::future<bool> caller = std::async(std::launch::async, [&] { return queue->runTaskSync(task([&] { ran += 10; })); });
    ASSERT_TRUE(waitFor([&] { return queue->getWaitingTaskCount() == 1; }));
    std::thread resetter([&] { global->reset(); });
    ASSERT_TRUE(waitFor([&] { return old->getState() == ThreadPool::kStopping; }));
    zqstest::refuseNewThreads(false);
    gate.open();
    resetter.join();
    if (caller.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the synchronous caller still waits for a launch the pool dropped";
        std::abort();  // it would hold the test program for ever
    }
    EXPECT_FALSE(caller.get());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue->getWaitingTaskCount(), 0u);
    EXPECT_TRUE(queue->runTaskSync(task([&] { ran += 100; })));
    EXPECT_EQ(ran.load(), 100);
    queue->stopQueue_sync();
}

namespace {

// Notes its run and its destruction in one journal, so a test sees what was freed when.
class TracedTask : public ASRDispatchTaskBase {
public:
    TracedTask(Journal& journal, std::string name, std::function<void()> body = nullptr)
        : journal_(journal), name_(std::move(name)), body_(std::move(body)) {}
    ~TracedTask() override { journal_.add("freed " + name_); }
    void execute() override {
        journal_.add("ran " + name_);
        if (body_) body_();
    }

private:
    Journal& journal_;
    std::string name_;
    std::function<void()> body_;
};

}  // namespace

// Posts from several threads, from inside a running task and synchronous calls among them: a
// serial queue runs each thread's posts in its order, a post from a task behind those already
// waiting, and frees every task once, after its run and before the waiting one after it starts.
TEST(DispatchQueue, HandsOverPostsInOrderAndFreesEachTaskBeforeTheNextRuns) {
    zqs_shared_ptr<DispatchQueue> queue = DispatchQueue::alloc(1);
    Journal journal;
    Gate gate;
    ASSERT_TRUE(queue->runTaskAsync(new TracedTask(journal, "A", [&] {
        gate.pass();
        EXPECT_TRUE(queue->runTaskAsync(new TracedTask(journal, "D")));
    })));
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    ASSERT_TRUE(queue->runTaskAsync(new TracedTask(journal, "B")));
    ASSERT_TRUE(queue->runTaskAsync(new TracedTask(journal, "C")));
    gate.open();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 8; }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"ran A", "freed A", "ran B", "freed B", "ran C", "freed C",
                                                          "ran D", "freed D"}));

    constexpr int kThreads = 4;
    constexpr int kPosts = 150;
    Journal mixed;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                std::string name = std::to_string(t) + ":" + std::to_string(i);
                if (i % 25 == 7) {
                    EXPECT_TRUE(queue->runTaskSync(new TracedTask(mixed, name)));
                } else {
                    EXPECT_TRUE(queue->runTaskAsync(new TracedTask(mixed, name)));
                }
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(waitFor([&] { return mixed.size() == 2u * kThreads * kPosts; }));
    queue->stopQueue_sync();
    // Each task runs once, in its thread's order, and is freed once, after its run. A task that
    // waits is freed before the next runs (shown above); one posted after the queue went idle
    // may start on another thread while the thread of the one before still frees that one,
    // and a synchronous caller's task goes when the last of the caller and the queue lets go.
    std::vector<int> next(kThreads, 0);
    std::set<std::string> unfreed;
    for (const std::string& event : mixed.events()) {
        if (event.compare(0, 4, "ran ") == 0) {
            const std::string name = event.substr(4);
            int thread = std::stoi(name.substr(0, name.find(':')));
            int index = std::stoi(name.substr(name.find(':') + 1));
            EXPECT_EQ(index, next[thread]) << "thread " << thread;
            next[thread] = index + 1;
            EXPECT_TRUE(unfreed.insert(name).second) << event;
        } else {
            ASSERT_EQ(unfreed.erase(event.substr(6)), 1u) << event << " before its run, or twice";
        }
    }
    EXPECT_TRUE(unfreed.empty());
    EXPECT_EQ(next, std::vector<int>(kThreads, kPosts));
}
