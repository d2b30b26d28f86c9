/*
 * Drives timer lists with a clock that is stepped by hand, and checks when timers fire, in what
 * order, and what cancel, refresh and a refusing pool do to them. A list passes its work through a
 * submitter function, which the tests replace to record or refuse hand-overs. The usual sequence
 * is to arm, settle, advance and then poll a counter, because the tasks themselves run on pool
 * threads some time after the loop has handed them over. The last test uses the default lists and
 * real time instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/utility/Threads/RefreshTimer.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/log.h"
#include "temp_dir.h"
#include "thread_test_support.h"

using namespace zqs::Threads;
using zqs::Memory::zqs_shared_ptr;
using zqstest::FakeTimerClock;
using zqstest::lambdaTask;
using zqstest::waitFor;

namespace {

// Records the order in which due tasks are handed over, then hands them to the global pool.
std::mutex g_handedMutex;
std::vector<const ASRDispatchTaskBase*> g_handed;
bool recordingSubmitter(const TaskPtr& task) {
    {
        // The entry is made before the pool gets the task, so once a task is seen to have run, its
        // place in the order is already recorded. The lock is released before the pool is called.
        std::lock_guard<std::mutex> lock(g_handedMutex);
        g_handed.push_back(task.getPTR());
    }
    return submitToGlobalPool(task);
}
// Refuses the list's service loop as well as due tasks, so a list with this submitter cannot arm a
// timer.
bool refusingSubmitter(const TaskPtr&) { return false; }
// Refuses the hand-over of one task a number of times, as a pool with no thread for it.
std::atomic<const ASRDispatchTaskBase*> g_refusedTask{nullptr};
std::atomic<int> g_refusalsLeft{0};
bool refusingTaskSubmitter(const TaskPtr& task) {
    // Only the chosen task uses up refusals, because the comparison comes first. With 2 left,
    // fetch_sub returns 2, then 1, and both hand-overs are refused; the third gets 0 and goes to
    // the pool.
    if (task.getPTR() == g_refusedTask.load() && g_refusalsLeft.fetch_sub(1) > 0) return false;
    return submitToGlobalPool(task);
}

// Each test gets its own list on a clock it steps by hand.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = new FakeTimerClock(1000000);
        // The shared pointer owns the clock; clock_ is a plain view of the same object, kept for
        // the stepping methods.
        clockPtr_ = zqs_shared_ptr<TimerClock>(clock_);
        list_ = TimerList::alloc(clockPtr_, &recordingSubmitter);
        std::lock_guard<std::mutex> lock(g_handedMutex);
        g_handed.clear();
    }
    void TearDown() override {
        EXPECT_EQ(list_->size(), 0u) << "a test left a timer armed";
        // The step wakes a loop that is still asleep, so that it finds its list empty and ends
        // before the next test begins.
        clock_->advance(1);
        EXPECT_TRUE(waitFor([&] { return !list_->loopRunning(); }));
    }
    // Moves time on and waits until the loop has looked at the new time.
    void advance(uint64_t milliseconds) {
        clock_->advance(milliseconds);
        settle();
    }
    void settle() {
        // A loop with no timers left ends instead of sleeping, so either state counts as settled.
        // This says nothing about tasks already handed over: they may still be waiting or running
        // on the pool, which is why tests also poll their counters.
        ASSERT_TRUE(waitFor([&] { return clock_->asleepAtCurrentTime() || !list_->loopRunning(); }));
    }
    size_t handedIndex(const TaskPtr& task) {
        std::lock_guard<std::mutex> lock(g_handedMutex);
        // A task that was never handed over yields the size of the record, one past the last valid
        // index.
        return std::find(g_handed.begin(), g_handed.end(), task.getPTR()) - g_handed.begin();
    }

    FakeTimerClock* clock_ = nullptr;
    zqs_shared_ptr<TimerClock> clockPtr_;
    zqs_shared_ptr<TimerList> list_;
};

// The task keeps a plain pointer to its counter, so the counter must outlive any run. Tests wait
// for the expected runs, or cancel the timer, before it goes out of scope.
struct Counter {
    std::atomic<int> runs{0};
    TaskPtr task() {
        return lambdaTask([this] { ++runs; });
    }
};

TEST_F(TimerTest, RepeatingTimerCatchesUpMissedPeriodsWithoutDrift) {
    Counter counter;
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(counter.task(), 100, true, list_);
    ASSERT_TRUE(timer);
    const uint64_t T = clock_->now() + 100;
    EXPECT_EQ(timer->getDueTime(), T);
    settle();
    advance(450);  // first looked at T + 350
    // The periods at T, T + 100, T + 200 and T + 300 have all passed, which makes four runs. The
    // next due time is counted from T and not from the late look at T + 350, so it is T + 400.
    ASSERT_TRUE(waitFor([&] { return counter.runs == 4; }));
    EXPECT_EQ(timer->getDueTime(), T + 400);
    advance(49);
    EXPECT_EQ(timer->getDueTime(), T + 400);
    advance(1);
    ASSERT_TRUE(waitFor([&] { return counter.runs == 5; }));
    EXPECT_TRUE(timer->cancel());
    EXPECT_FALSE(timer->cancel());
}

TEST_F(TimerTest, EqualDueTimesHandOverTheNewerTimerFirst) {
    Counter a, b;
    TaskPtr taskA = a.task(), taskB = b.task();
    zqs_shared_ptr<Timer> first = Timer::createTimerWithTask(taskA, 50, false, list_);
    zqs_shared_ptr<Timer> second = Timer::createTimerWithTask(taskB, 50, false, list_);
    settle();
    advance(50);
    ASSERT_TRUE(waitFor([&] { return a.runs == 1 && b.runs == 1; }));
    // Compares the order of hand-over and not of running, since two pool threads may run the tasks
    // in either order. Holding taskA and taskB keeps their addresses distinct for the lookup.
    EXPECT_LT(handedIndex(taskB), handedIndex(taskA));
    EXPECT_FALSE(first->cancel());  // fired
    EXPECT_FALSE(second->cancel());
}

TEST_F(TimerTest, OneShotTimersDueAtOnceAndCancelBeforeFiring) {
    Counter zero, negative, later;
    zqs_shared_ptr<Timer> cancelled = Timer::createTimerWithTask(later.task(), 10, false, list_);
    zqs_shared_ptr<Timer> t0 = Timer::createTimerWithTask(zero.task(), 0, false, list_);
    zqs_shared_ptr<Timer> tn = Timer::createTimerWithTask(negative.task(), -5000, false, list_);
    // A negative delay is treated as zero: the due time is the present, not 5000 ms in the past.
    EXPECT_EQ(tn->getDueTime(), clock_->now());
    // A step of 0 leaves the time as it is but still counts as a move of the clock, which ends the
    // sleep.
    clock_->advance(0);  // the loop may already sleep: new timers do not wake it
    ASSERT_TRUE(waitFor([&] { return zero.runs == 1 && negative.runs == 1; }));
    settle();
    EXPECT_TRUE(cancelled->cancel());
    advance(100);
    EXPECT_EQ(later.runs.load(), 0);
    EXPECT_FALSE(t0->cancel());
    EXPECT_FALSE(tn->cancel());
}

TEST_F(TimerTest, ANewTimerAfterTheLoopEndedStartsANewLoop) {
    Counter first, second;
    // The returned pointer is dropped at once, so the list itself has to keep the timer alive
    // until it fires.
    Timer::createTimerWithTask(first.task(), 0, false, list_);
    ASSERT_TRUE(waitFor([&] { return first.runs == 1 && !list_->loopRunning(); }));
    Timer::createTimerWithTask(second.task(), 0, false, list_);
    ASSERT_TRUE(waitFor([&] { return second.runs == 1; }));
}

TEST_F(TimerTest, RepeatingZeroIntervalBecomesOneMillisecondAndSleeps) {
    Counter counter;
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(counter.task(), 0, true, list_);
    EXPECT_EQ(timer->getIntervalMs(), 1);
    settle();  // the loop sleeps instead of spinning on an always-due timer
    advance(5);
    // With a period of 1 ms, a step of 5 covers the due times 1 to 5 ms after the start, hence
    // five runs. The count is read again after settling to show that no sixth follows.
    ASSERT_TRUE(waitFor([&] { return counter.runs == 5; }));
    settle();
    EXPECT_EQ(counter.runs.load(), 5);
    EXPECT_TRUE(timer->cancel());
}

TEST_F(TimerTest, EmptyTaskWarnsAndIsArmedAllTheSame) {
    zltest::TempDir dir;
    std::string path = dir.file("speechsdk.log");
    zqs::LogFile::open_log_file(path.c_str(), 0);
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_WARN);
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(TaskPtr(), 10, false, list_);
    zqs::set_log_level(0);
    zqs::LogFile::close_log_file();
    ASSERT_TRUE(timer);
    EXPECT_NE(zltest::read_file(path).find("]NULL task to timer\n"), std::string::npos);
    settle();
    advance(10);
    EXPECT_FALSE(timer->cancel());
}

TEST_F(TimerTest, RefusedServiceLoopArmsNothingAndReleasesTheTaskResource) {
    zqs_shared_ptr<TimerList> refusing = TimerList::alloc(clockPtr_, &refusingSubmitter);
    zqs_shared_ptr<int> resource(new int(1));
    zqs::Memory::zqs_weak_ptr<int> watch = resource;
    TaskPtr task = makeFunctionTask(nullptr, &resource);
    // Gives up the test's own reference, so that from here the weak pointer follows only what the
    // task holds.
    resource.releaseManagedPointer();
    EXPECT_TRUE(watch.lock());  // the task's copy holds it
    EXPECT_FALSE(Timer::createTimerWithTask(task, 10, false, refusing));
    // The variable task is still in scope, so the resource is gone because the failed creation
    // released it, not because the task was destroyed.
    EXPECT_FALSE(watch.lock());
    EXPECT_FALSE(RefreshTimer::createTimerWithTask(lambdaTask([] {}), 10, refusing));
    EXPECT_EQ(refusing->size(), 0u);
    EXPECT_FALSE(refusing->loopRunning());
}

// A due timer whose task the pool refuses (no thread for it that moment) is not lost: it is
// due again shortly and fires once the pool takes it; the other timers fire on time meanwhile.
TEST_F(TimerTest, ADueTimerThePoolRefusedFiresOnceOnALaterPass) {
    zqs_shared_ptr<TimerList> list = TimerList::alloc(clockPtr_, &refusingTaskSubmitter);
    Counter refused, other;
    TaskPtr task = refused.task();
    g_refusedTask = task.getPTR();
    g_refusalsLeft = 2;
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(task, 10, false, list);
    zqs_shared_ptr<Timer> second = Timer::createTimerWithTask(other.task(), 15, false, list);
    ASSERT_TRUE(timer && second);
    // The fixture's settle() watches list_, while this test runs a list of its own. Both share the
    // clock, but list_ has no timers and so no loop that could be mistaken for this one.
    auto settleList = [&] {
        ASSERT_TRUE(waitFor([&] { return clock_->asleepAtCurrentTime() || !list->loopRunning(); }));
    };
    settleList();
    clock_->advance(10);  // due: refused, due again 10 ms on
    settleList();
    EXPECT_EQ(refused.runs.load(), 0);
    clock_->advance(5);
    ASSERT_TRUE(waitFor([&] { return other.runs == 1; }));
    settleList();
    clock_->advance(5);  // refused a second time
    settleList();
    EXPECT_EQ(refused.runs.load(), 0);
    // Counted from the start, the task was refused at 10 and 20 ms and is now due at 30, when no
    // refusals are left. The other timer fired at 15, between the two.
    clock_->advance(10);
    ASSERT_TRUE(waitFor([&] { return refused.runs == 1; }));
    clock_->advance(100);
    EXPECT_TRUE(waitFor([&] { return !list->loopRunning(); }));
    EXPECT_EQ(refused.runs.load(), 1);
    EXPECT_EQ(list->size(), 0u);
    g_refusedTask = nullptr;
}

TEST_F(TimerTest, RefreshedTimerNeverFiresUntilRefreshesStop) {
    Counter counter;
    zqs_shared_ptr<RefreshTimer> timer = RefreshTimer::createTimerWithTask(counter.task(), 12000, list_);
    settle();
    // Six steps of 5000 ms add up to 30,000, well past the 12,000 interval, yet no single gap
    // between refreshes reaches it.
    for (int i = 0; i < 6; ++i) {
        advance(5000);
        EXPECT_TRUE(timer->refresh());
    }
    advance(11999);
    EXPECT_EQ(list_->size(), 1u);
    advance(1);  // 12,000 ms after the last refresh
    ASSERT_TRUE(waitFor([&] { return counter.runs == 1; }));
    EXPECT_EQ(list_->size(), 0u);
    // A true result does not mean the timer is armed again: the list stays empty, and another
    // 20,000 ms bring no second run.
    EXPECT_TRUE(timer->refresh());  // no effect once fired
    advance(20000);
    EXPECT_EQ(counter.runs.load(), 1);
    EXPECT_FALSE(timer->cancel());
}

TEST_F(TimerTest, ARefreshedTimerDoesNotHoldBackOneThatRanOut) {
    Counter a, b;
    zqs_shared_ptr<RefreshTimer> timerA = RefreshTimer::createTimerWithTask(a.task(), 1000, list_);
    settle();
    advance(1);
    zqs_shared_ptr<RefreshTimer> timerB = RefreshTimer::createTimerWithTask(b.task(), 1000, list_);
    settle();
    advance(600);
    timerA->refresh();  // A, ahead of B in the list, is now due after B
    // Counted from the start, B is due at 1001 ms and A, refreshed at 601, at 1601. This step
    // reaches exactly 1001, so only B may fire.
    advance(400);
    ASSERT_TRUE(waitFor([&] { return b.runs == 1; }));
    EXPECT_EQ(a.runs.load(), 0);
    EXPECT_TRUE(timerA->cancel());
    EXPECT_FALSE(timerB->cancel());
}

TEST_F(TimerTest, RefreshTimerOfZeroOrLessFiresOnTheNextPass) {
    for (int interval : {0, -1}) {
        Counter counter;
        zqs_shared_ptr<RefreshTimer> timer = RefreshTimer::createTimerWithTask(counter.task(), interval, list_);
        // The clock is not moved at all here; the timer is already due when the loop looks.
        ASSERT_TRUE(waitFor([&] { return counter.runs == 1; }));
        EXPECT_FALSE(timer->cancel());
    }
}

// On the process-wide lists with the real clock.
TEST(Timer, DefaultListsFireOnPoolThreads) {
    std::atomic<int> timerRuns{0}, refreshRuns{0};
    std::string caller = zqstest::threadName(), ranOn;
    zqs_shared_ptr<Timer> timer = Timer::createTimerWithTask(lambdaTask([&] {
                                                                 // The name is written before the atomic counter goes
                                                                 // up, and the test reads it only after seeing that
                                                                 // count, so the plain string needs no lock.
                                                                 ranOn = zqstest::threadName();
                                                                 ++timerRuns;
                                                             }),
                                                             5, false);
    zqs_shared_ptr<RefreshTimer> refresh = RefreshTimer::createTimerWithTask(lambdaTask([&] { ++refreshRuns; }), 5);
    ASSERT_TRUE(timer && refresh);
    ASSERT_TRUE(waitFor([&] { return timerRuns == 1 && refreshRuns == 1; }));
    EXPECT_NE(ranOn, caller);
    EXPECT_FALSE(timer->cancel());
    EXPECT_FALSE(refresh->cancel());
}

}  // namespace
