// A task that throws, on every kind of library thread: the process lives, the exception is
// logged, and the loop, pool, queue or timer that ran it serves the next task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "thread_start_failure.h"
#include "core/EventManager.h"
#include "core/utility/Threads/AppRunloop.h"
#include "core/utility/Threads/AppThread.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/Threads/Timer.h"
#include "thread_test_support.h"

using namespace zqs;
using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqstest::Journal;
using zqstest::lambdaTask;
using zqstest::LogCapture;
using zqstest::waitFor;

namespace {

struct Thrower {
    const char* name;
    std::function<void()> raise;
    const char* logged;  // what the log line must hold
};

const std::vector<Thrower>& throwers() {
    static const std::vector<Thrower> all = {
        {"std", [] { throw std::runtime_error("task broke"); }, "threw an exception: task broke"},
        {"other", [] { throw 7; }, "threw an exception of unknown type"},
    };
    return all;
}

// Runs a task on one kind of thread and returns at once.
struct Runner {
    const char* name;
    const char* where;  // the log line's opening
    std::function<bool(const TaskPtr&)> run;
};

// The objects the runners post to live for the whole program: each kind is used for both
// throwers in a row, so the second proves that the first left it serving.
std::vector<Runner> runners() {
    static zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, "throwing");
    static zqs_shared_ptr<DispatchQueue> serial = DispatchQueue::alloc(1);
    static std::vector<zqs_shared_ptr<Timer>> timers;
    return {
        {"run loop", "a run loop task", [](const TaskPtr& t) { return loop->runTaskAsync(t, 0); }},
        {"global pool", "a thread pool task",
         [](const TaskPtr& t) { return GlobalThreadPool::instance()->runTaskAsync(t); }},
        {"serial queue", "a dispatch queue task",
         [](const TaskPtr& t) {
             // The queue takes its task as a plain pointer: a wrapper hands the work on.
             TaskPtr held = t;
             return serial->runTaskAsync(new zqstest::LambdaTask([held] { held->execute(); }));
         }},
        {"timer", "a thread pool task",  // a timer's task runs on the global pool
         [](const TaskPtr& t) {
             zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(t, 1, false);
             timers.push_back(timer);
             return static_cast<bool>(timer);
         }},
    };
}

TEST(TaskException, EveryKindOfThreadLogsItAndServesTheNextTask) {
    for (const Runner& kind : runners()) {
        for (const Thrower& thrower : throwers()) {
            SCOPED_TRACE(std::string(kind.name) + " / " + thrower.name);
            LogCapture log(ZQS_LOG_LEVEL_ERROR);
            Journal journal;
            ASSERT_TRUE(kind.run(lambdaTask([&] {
                journal.add("thrown");
                thrower.raise();
            })));
            ASSERT_TRUE(kind.run(lambdaTask([&] { journal.add("next"); })));
            ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
            // On the pool the next task may run beside the one that threw: the line comes when
            // that one has been caught.
            const std::string line = std::string(kind.where) + " " + thrower.logged;
            EXPECT_TRUE(waitFor([&] { return log.sofar().find(line) != std::string::npos; })) << log.sofar();
            EXPECT_NE(log.text().find("[ERROR]"), std::string::npos);
        }
    }
}

TEST(TaskException, AThreadWhoseFunctionThrowsEndsAndIsCountedOut) {
    for (const Thrower& thrower : throwers()) {
        SCOPED_TRACE(thrower.name);
        LogCapture log(ZQS_LOG_LEVEL_ERROR);
        static const Thrower* current = nullptr;
        current = &thrower;
        zqs_shared_ptr<AppThread> thread(new AppThread([](Memory::zqs_shared_ptr_base*) { current->raise(); }, nullptr));
        thread->setSelf(thread);
        ASSERT_TRUE(thread->run());
        thread->join();
        const std::string text = log.text();
        EXPECT_NE(text.find(std::string("a thread function ") + thrower.logged), std::string::npos) << text;
    }
}

TEST(TaskException, ASynchronousTaskThatThrowsReturnsToItsCaller) {
    LogCapture log(ZQS_LOG_LEVEL_ERROR);
    zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(0, "sync");
    ASSERT_TRUE(loop);
    Journal journal;
    // From another thread (the caller waits for the loop) and from the loop's own thread (the
    // task runs in place): either way the call returns, and the caller goes on.
    EXPECT_TRUE(loop->runTaskSync(lambdaTask([] { throw std::runtime_error("sync broke"); }), 0));
    ASSERT_TRUE(loop->runTaskAsync(lambdaTask([&] {
        const bool ran = loop->runTaskSync(lambdaTask([] { throw 7; }), 0);
        journal.add(ran ? "returned" : "refused");
    }), 0));
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    EXPECT_EQ(journal.events(), std::vector<std::string>{"returned"});
    loop->stopRunloop_sync();
    const std::string text = log.text();
    EXPECT_NE(text.find("a run loop task threw an exception: sync broke"), std::string::npos) << text;
    EXPECT_NE(text.find("a run loop task threw an exception of unknown type"), std::string::npos) << text;
}

// A module whose message handling throws: the context's serial queue goes on delivering.
class ThrowingManager : public EventManager {
public:
    ThrowingManager(ContextWeak& context, Journal& journal) : EventManager(context), journal_(journal) {}
    void send(MessagePtr& message) override {
        const std::string name = message->name;
        journal_.add(name);
        if (name == "std") throw std::runtime_error("module broke");
        if (name == "other") throw 7;
    }

private:
    Journal& journal_;
};

TEST(TaskException, AModuleThatThrowsLeavesItsContextDelivering) {
    LogCapture log(ZQS_LOG_LEVEL_ERROR);
    ContextPtr context = Context::newContext();
    ASSERT_TRUE(context);
    ContextWeak weak = context;
    Journal journal;
    EventManagerPtr manager(new ThrowingManager(weak, journal));
    manager->setSelf(manager);
    EventManagerWeak target = manager;
    for (const char* name : {"std", "other", "after"}) {
        Memory::zqs_shared_ptr<ParamMap> none;
        MessagePtr message = Message::make(name, none);
        manager->post(target, message, 0);
    }
    ASSERT_TRUE(waitFor([&] { return journal.size() == 3; }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"std", "other", "after"}));
    const std::string text = log.text();
    EXPECT_NE(text.find("a dispatch queue task threw an exception: module broke"), std::string::npos) << text;
    EXPECT_NE(text.find("a dispatch queue task threw an exception of unknown type"), std::string::npos) << text;
}

}  // namespace

namespace {

// The guards log what they caught while every allocation fails (memory has run out): nothing
// is thrown from the guard, the line is written in full, and the task's end is still told.
TEST(ExceptionGuards, LogWithoutAllocatingWhileMemoryIsOut) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    zqstest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    // Made before memory runs out; thrown copies share its text.
    static const std::runtime_error refusal("engine said no\nforged line");
    zqs::Threads::TaskPtr task =
        zqs::Threads::makeFunctionTask([](zqs::Memory::zqs_shared_ptr_base*) { throw refusal; }, nullptr);
    bool ran = true, thrown = false;
    long tried = -1;
    {
        zltest::LibraryCall call;
        zltest::failAllocation(1, std::numeric_limits<long>::max());
        try {
            ran = zqs::Threads::executeGuarded(*task, "a starved task");
            try {
                throw std::bad_alloc();
            } catch (...) {
                zqs::Threads::logCaughtException("a starved caller");
            }
        } catch (...) {
            thrown = true;
        }
        tried = zltest::failedAllocationsHere();
        zltest::stopFailingAllocations();
    }
    // Not one allocation was even tried.
    EXPECT_EQ(0, tried);
    EXPECT_FALSE(thrown);
    EXPECT_FALSE(ran);
    const std::string text = log.text();
    EXPECT_NE(text.find("a starved task threw an exception: engine said no\\nforged line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a starved caller threw an exception: std::bad_alloc\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// Cells of the allocation-failure column: the nth allocation of the library from the start of
// the cell fails, and the spell - 1 after it.
struct AllocationCell {
    long nth;
    long spell;
};
const AllocationCell kAllocationCells[] = {{1, 1},   {2, 1},   {3, 1},   {5, 1},   {8, 1},    {13, 1},
                                           {21, 1},  {34, 1},  {55, 1},  {1, 300}, {3, 300},  {8, 300},
                                           {21, 300}, {55, 300}, {144, 300}};

std::string cellName(const AllocationCell& cell) {
    return "allocation " + std::to_string(cell.nth) + ", spell " + std::to_string(cell.spell);
}

// A burst of tasks into a pool, a run loop and timers while allocations fail, on the caller's
// thread and on theirs, and no thread can be started (the pool's tasks queue behind its one
// thread, which is handed each in turn while its own allocations fail): each call either takes its task or refuses it (a throw from a run
// loop's queue included), every task taken runs exactly once, the stops end, and once memory
// is back the same kinds of objects serve as always.
TEST(AllocationFailures, PoolsRunLoopsAndTimersLoseNoTakenTaskAndNeverStayLocked) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    constexpr int kTasks = 12;
    for (const AllocationCell& cell : kAllocationCells) {
        SCOPED_TRACE(cellName(cell));
        std::atomic<int> poolRan{0}, loopRan{0}, fired{0};
        // Made while memory is there: the cell fails only the library's own allocations.
        std::vector<TaskPtr> poolTasks, loopTasks, timerTasks;
        for (int i = 0; i < kTasks; ++i) {
            poolTasks.push_back(lambdaTask([&] { ++poolRan; }));
            loopTasks.push_back(lambdaTask([&] { ++loopRan; }));
        }
        for (int i = 0; i < 3; ++i) timerTasks.push_back(lambdaTask([&] { ++fired; }));
        zqs_shared_ptr<ThreadPool> pool = ThreadPool::alloc(1);
        zqs_shared_ptr<AppRunloop> loop = AppRunloop::alloc(2, "alloc-cell");
        ASSERT_TRUE(pool && loop);
        int poolTaken = 0, loopTaken = 0, timersArmed = 0;
        std::vector<zqs_shared_ptr<Timer>> timers;
        timers.reserve(timerTasks.size());
        zltest::failThreadStart(1, std::numeric_limits<long>::max());
        zltest::failAllocation(cell.nth, cell.spell);
        {
            zltest::LibraryCall call;
            for (int i = 0; i < kTasks; ++i) {
                poolTaken += pool->runTaskAsync(poolTasks[static_cast<size_t>(i)]) ? 1 : 0;
                try {
                    loopTaken += loop->runTaskAsync(loopTasks[static_cast<size_t>(i)], static_cast<uint8_t>(i % 3)) ? 1 : 0;
                } catch (const std::bad_alloc&) {
                    // The run loop's queue could not grow: this task is refused.
                }
            }
            for (const TaskPtr& task : timerTasks) {
                try {
                    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(task, 1, false);
                    if (timer) {
                        timers.push_back(timer);
                        ++timersArmed;
                    }
                } catch (const std::bad_alloc&) {
                }
            }
            // Stops while memory is still short: a stop allocates nothing, so it always happens.
            loop->stopRunloop_sync();
        }
        EXPECT_EQ(loopRan.load(), loopTaken);
        EXPECT_TRUE(waitFor([&] { return poolRan.load() == poolTaken && fired.load() == timersArmed; }))
            << poolRan.load() << " of " << poolTaken << " pool tasks, " << fired.load() << " of " << timersArmed
            << " timers";
        zltest::stopFailingAllocations();
        zltest::stopFailingThreadStarts();
        pool->cancel_sync();
        EXPECT_EQ(pool->getState(), ThreadPool::kStopped);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(poolRan.load(), poolTaken);  // none ran twice
        EXPECT_EQ(fired.load(), timersArmed);

        // Memory back: a fresh pool, loop and timer serve at once.
        zqs_shared_ptr<ThreadPool> again = ThreadPool::alloc(1);
        zqs_shared_ptr<AppRunloop> loopAgain = AppRunloop::alloc(0, "alloc-again");
        std::atomic<int> after{0};
        ASSERT_TRUE(again->runTaskAsync(lambdaTask([&] { ++after; })));
        ASSERT_TRUE(loopAgain->runTaskSync(lambdaTask([&] { ++after; }), 0));
        zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(lambdaTask([&] { ++after; }), 1, false);
        EXPECT_TRUE(waitFor([&] { return after.load() == 3; }));
        loopAgain->stopRunloop_sync();
        again->cancel_sync();
    }
}

}  // namespace
