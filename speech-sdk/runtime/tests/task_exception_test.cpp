// A task that throws, on every kind of library thread: the process lives, the exception is
// logged, and the loop, pool, queue or timer that ran it serves the next task.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.h"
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
