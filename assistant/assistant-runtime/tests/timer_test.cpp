// The timer thread: firing order, repeats, stopped timers and listeners that change their
// own timer. Times are only waited for, never asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "eventually.h"
#include "lumo_timer.h"
#include "thread_start_failure.h"

namespace {

using namespace std::chrono_literals;

using zltest::eventually;

class Listener : public LumoTimerNotify {
public:
    explicit Listener(int tag = 30000) { m_tag = tag; }
    void time_is_up(LumoTimer* timer) override {
        {
            std::lock_guard<std::mutex> lock(m);
            fired.push_back(timer);
            tags.push_back(timer->get_tag());
        }
        if (action) action(timer);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return fired.size();
    }
    std::mutex m;
    std::vector<LumoTimer*> fired;
    std::vector<int> tags;
    std::function<void(LumoTimer*)> action;
};

LumoTimerManager* manager() { return LumoTimerManager::get_instance(); }

// The timer thread calls one listener at a time: once a fresh timer has fired, every
// earlier listener call has returned and the test's listeners may go away.
class Probe : public LumoTimerNotify {
public:
    void time_is_up(LumoTimer*) override { ++fired; }
    std::atomic<int> fired{0};
};

void drain() {
    static Probe* probe = new Probe();
    int before = probe->fired.load();
    manager()->timer_create(0, probe, false, true);
    ASSERT_TRUE(eventually([&] { return probe->fired.load() > before; }));
}

TEST(LumoTimer, OneShotsFireInDueOrderWithTheirListenersTag) {
    Listener a(30000), b(7);
    LumoTimer* late = manager()->timer_create(0.3, &a, false, true);
    LumoTimer* early = manager()->timer_create(0.05, &b, false, true);
    LumoTimer* same1 = manager()->timer_create(0.15, &a, false, true);
    LumoTimer* same2 = manager()->timer_create(0.15, &a, false, true);
    ASSERT_TRUE(eventually([&] { return a.count() == 3 && b.count() == 1; }));
    drain();
    std::lock_guard<std::mutex> lock(a.m);
    EXPECT_EQ(a.fired, (std::vector<LumoTimer*>{same1, same2, late}));
    EXPECT_EQ(a.tags, (std::vector<int>{30000, 30000, 30000}));
    EXPECT_EQ(b.fired.front(), early);
    EXPECT_EQ(b.tags.front(), 7);
    // Fired one-shots are gone: deleting them again does nothing.
    manager()->timer_delete(late);
    manager()->timer_delete(early);
}

TEST(LumoTimer, RepeatingTimerFiresUntilDeleted) {
    Listener l;
    LumoTimer* timer = manager()->timer_create(0.02, &l, true, true);
    ASSERT_TRUE(eventually([&] { return l.count() >= 3; }));
    manager()->timer_delete(timer);
    size_t after = l.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(l.count(), after + 1);  // at most one firing was already under way
    drain();
}

TEST(LumoTimer, StoppedTimerWaitsForStartOrModify) {
    Listener l;
    LumoTimer* stopped = manager()->timer_create(0.01, &l, false, false);
    LumoTimer* halted = manager()->timer_create(0.05, &l, false, true);
    manager()->timer_stop(halted);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(l.count(), 0u);
    manager()->timer_start(stopped);
    ASSERT_TRUE(eventually([&] { return l.count() == 1; }));
    manager()->timer_modify(halted, 0.01);
    ASSERT_TRUE(eventually([&] { return l.count() == 2; }));
    drain();
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.fired, (std::vector<LumoTimer*>{stopped, halted}));
}

TEST(LumoTimer, ListenerMayDeleteOrChangeItsOwnTimer) {
    // delete from inside: the thread must not touch or delete it again afterwards
    Listener deleter;
    deleter.action = [](LumoTimer* t) { manager()->timer_delete(t); };
    manager()->timer_create(0.01, &deleter, true, true);
    ASSERT_TRUE(eventually([&] { return deleter.count() == 1; }));

    // modify a one-shot from inside: it is armed again instead of deleted
    Listener modifier;
    std::atomic<int> rounds{0};
    modifier.action = [&](LumoTimer* t) {
        if (++rounds < 3) manager()->timer_modify(t, 0.01);
    };
    manager()->timer_create(0.01, &modifier, false, true);
    ASSERT_TRUE(eventually([&] { return modifier.count() == 3; }));

    // stop a repeating timer from inside, then start it again from outside
    Listener stopper;
    stopper.action = [](LumoTimer* t) { manager()->timer_stop(t); };
    LumoTimer* rep = manager()->timer_create(0.01, &stopper, true, true);
    ASSERT_TRUE(eventually([&] { return stopper.count() == 1; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(stopper.count(), 1u);
    manager()->timer_start(rep);
    ASSERT_TRUE(eventually([&] { return stopper.count() == 2; }));
    manager()->timer_delete(rep);

    // a listener may create other timers
    Listener child;
    Listener parent;
    parent.action = [&](LumoTimer*) { manager()->timer_create(0.01, &child, false, true); };
    manager()->timer_create(0.01, &parent, false, true);
    ASSERT_TRUE(eventually([&] { return child.count() == 1; }));

    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(deleter.count(), 1u);
    EXPECT_EQ(modifier.count(), 3u);
    drain();
}

TEST(LumoTimer, DeleteFromAnotherThreadWhileTheListenerRuns) {
    Listener slow;
    std::atomic<bool> inside{false}, release{false};
    slow.action = [&](LumoTimer*) {
        inside = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    LumoTimer* timer = manager()->timer_create(0.01, &slow, true, true);
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    manager()->timer_delete(timer);
    release = true;
    drain();
    EXPECT_EQ(slow.count(), 1u);
}

TEST(LumoTimer, ZeroIntervalRepeatDoesNotStarveOthers) {
    Listener spinner, other;
    LumoTimer* zero = manager()->timer_create(0, &spinner, true, true);
    manager()->timer_create(0.02, &other, false, true);
    ASSERT_TRUE(eventually([&] { return other.count() == 1; }));
    manager()->timer_delete(zero);
    drain();
    EXPECT_GE(spinner.count(), 1u);
}

TEST(LumoTimer, OddLengthsAreHandled) {
    // Lengths beyond the 32-bit seconds field are clamped to its largest value, not wrapped into
    // the past: armed before the short ones, they still have not fired once those have.
    Listener far_listener;
    std::vector<LumoTimer*> far;
    for (double seconds : {1e12, 2147483648.0, 1e300, HUGE_VAL}) {
        far.push_back(manager()->timer_create(seconds, &far_listener, false, true));
    }
    Listener l;
    LumoTimer* negative = manager()->timer_create(-5, &l, false, true);
    LumoTimer* tiny = manager()->timer_create(0.0000001, &l, false, true);
    LumoTimer* not_a_number = manager()->timer_create(std::nan(""), &l, false, true);
    ASSERT_TRUE(eventually([&] { return l.count() == 3; }));
    drain();
    EXPECT_EQ(far_listener.count(), 0u);
    {
        std::lock_guard<std::mutex> lock(l.m);
        EXPECT_EQ(std::set<LumoTimer*>(l.fired.begin(), l.fired.end()),
                  (std::set<LumoTimer*>{negative, tiny, not_a_number}));
    }
    for (LumoTimer* timer : far) manager()->timer_delete(timer);
    manager()->timer_delete(nullptr);
    manager()->timer_start(nullptr);
    drain();
    EXPECT_EQ(far_listener.count(), 0u);
}

}  // namespace

namespace {

// A process whose first timer thread start fails (and the `refused` - 1 after it): a timer
// armed meanwhile waits; once threads are back the next armed timer starts the thread and
// both fire. Exit code 0 when they did, 2 when one fired with no thread, 1 when none did.
[[noreturn]] void timersWithoutAThreadAtFirst(long refused) {
    zltest::failThreadStart(1, refused);
    Listener early, late;
    manager()->timer_create(0.001, &early, false, true);
    std::this_thread::sleep_for(20ms);
    const bool firedWithoutThread = early.count() != 0;
    const long failed = zltest::failedThreadStarts();
    zltest::stopFailingThreadStarts();
    manager()->timer_create(0.001, &late, false, true);
    const bool both = eventually([&] { return early.count() == 1 && late.count() == 1; });
    std::fprintf(stderr, "thread starts refused %ld\n", failed);
    std::_Exit(firedWithoutThread && refused > 1 ? 2 : both ? 0 : 1);
}

}  // namespace

// The timer thread that could not start is started again when a timer is armed, so the
// push login's retry (the one timer of the client) still comes once threads are back.
TEST(LumoTimerThread, StartThatFailedIsTriedAgainWhenATimerIsArmed) {
#if defined(__arm__)
    GTEST_SKIP() << "the process of its own is the program run again, which qemu-arm's child cannot do";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first start only: the first timer armed starts the thread.
    EXPECT_EXIT(timersWithoutAThreadAtFirst(1), testing::ExitedWithCode(0), "thread starts refused 1\n");
    // Every start of a long spell: the get and the first arming fail, the second arming starts it.
    EXPECT_EXIT(timersWithoutAThreadAtFirst(1000), testing::ExitedWithCode(0), "thread starts refused 2\n");
}
