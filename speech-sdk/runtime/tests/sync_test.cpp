#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/utility/Threads/Synchronization/AppMutex.h"

using namespace zqs::Threads::Synchronization;

TEST(AppMutex, TryLockAcrossThreadsAndRecursion) {
    AppMutex plain(false);
    plain.Lock();
    bool other = true;
    std::thread([&] { other = plain.tryLock(); }).join();
    EXPECT_FALSE(other);
    plain.Unlock();

    AppMutex recursive(true);
    recursive.Lock();
    EXPECT_TRUE(recursive.tryLock());
    recursive.Unlock();
    recursive.Unlock();
}

TEST(AppLock, NullAndReleasedMutex) {
    { AppLock nothing(nullptr); }
    AppMutex m(false);
    {
        AppLock lock(&m);
        lock.ReleaseMutex();
    }
    EXPECT_FALSE(m.tryLock());  // still held after the lock object went away
    m.Unlock();
    { AppLock lock(&m); }
    EXPECT_TRUE(m.tryLock());
    m.Unlock();
}

TEST(AppConditionMutex, PredicatesThatAlreadyHoldReturnAtOnce) {
    AppConditionMutex c(5);
    c.lockWhenCondition(5);
    c.Unlock();
    c.lockWhenFlags(0);
    c.Unlock();
    c.lockWhenNotFlags(0);
    c.Unlock();
    c.lockWhenFlags(4);
    c.unlockWithFlags(2, 2);  // a bit in both arguments ends cleared
    c.Lock();
    EXPECT_EQ(c.value(), 5);
    c.unlockSettingFlags(8);
    c.Lock();
    EXPECT_EQ(c.value(), 13);
    c.unlockClearingFlags(1);
    c.Lock();
    EXPECT_EQ(c.value(), 12);
    c.Unlock();
}

TEST(AppConditionMutex, WaitersOnDifferentValuesEachWaitForTheirOwn) {
    AppConditionMutex c(0);
    std::atomic<int> order{0};
    int firstSeen = 0, secondSeen = 0;
    std::thread a([&] {
        c.lockWhenCondition(1);
        firstSeen = ++order;
        c.unlockWithCondition(2);
    });
    std::thread b([&] {
        c.lockWhenCondition(2);
        secondSeen = ++order;
        c.unlockWithCondition(3);
    });
    c.lockWhenCondition(0);
    c.unlockWithCondition(1);
    c.lockWhenCondition(3);
    c.Unlock();
    a.join();
    b.join();
    EXPECT_EQ(firstSeen, 1);
    EXPECT_EQ(secondSeen, 2);
}

// A flag waiter passes only once all its flags are set (lockWhenFlags) or all are clear
// (lockWhenNotFlags); every change wakes it, and a change to another flag leaves it waiting.
TEST(AppConditionMutex, FlagWaiters) {
    using namespace std::chrono_literals;
    AppConditionMutex c(0);
    std::atomic<bool> bothSeen{false}, oneSeen{false};
    std::thread both([&] {
        c.lockWhenFlags(3);
        bothSeen = true;
        c.unlockClearingFlags(3);
    });
    // Passes on flag 1 alone: once it has, the change that woke it has woken the other too.
    std::thread one([&] {
        c.lockWhenFlags(1);
        oneSeen = true;
        c.Unlock();
    });
    c.Lock();
    c.unlockSettingFlags(1);
    one.join();
    EXPECT_TRUE(oneSeen);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(bothSeen) << "passed with only flag 1 set";
    c.Lock();
    c.unlockSettingFlags(4);  // a flag it does not wait for
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bothSeen) << "passed with flags 1 and 4 set";
    c.Lock();
    EXPECT_EQ(c.value(), 5);
    c.unlockSettingFlags(2);
    c.lockWhenNotFlags(3);  // the waiter has cleared its two flags, and only those
    EXPECT_TRUE(bothSeen);
    EXPECT_EQ(c.value(), 4);
    c.Unlock();
    both.join();

    AppConditionMutex d(3);
    std::atomic<bool> clearSeen{false};
    std::thread clear([&] {
        d.lockWhenNotFlags(3);
        clearSeen = true;
        d.Unlock();
    });
    d.Lock();
    d.unlockClearingFlags(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(clearSeen) << "passed with flag 2 still set";
    d.Lock();
    d.unlockWithFlags(8, 2);  // its last flag goes, another comes: it passes
    clear.join();
    EXPECT_TRUE(clearSeen);
    d.Lock();
    EXPECT_EQ(d.value(), 8);
    d.Unlock();
}

// A bounded wait comes back on its own when nobody wakes it, with the lock held again, and
// at once when woken; a bound of 0 or less only lets the lock go for a moment.
TEST(AppConditionMutex, BoundedWaitComesBackWithTheLockHeld) {
    AppConditionMutex c(0);
    for (int bound : {-5, 0, 1, 20}) {
        c.Lock();
        c.waitAtMostMs(bound);
        EXPECT_FALSE(c.tryLock()) << bound;  // held by this thread, not recursive
        c.Unlock();
    }
    std::atomic<bool> woken{false};
    c.Lock();
    std::thread waker([&] {
        c.Lock();
        c.setValue(1);
        c.broadcast();
        c.Unlock();
    });
    while (c.value() != 1) c.waitAtMostMs(60 * 60 * 1000);
    woken = true;
    c.Unlock();
    waker.join();
    EXPECT_TRUE(woken.load());
}
