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

TEST(AppConditionMutex, FlagWaiters) {
    AppConditionMutex c(0);
    std::thread t([&] {
        c.lockWhenFlags(3);
        c.unlockClearingFlags(3);
    });
    c.Lock();
    c.unlockSettingFlags(1);
    c.Lock();
    c.unlockSettingFlags(2);
    c.lockWhenNotFlags(3);
    c.Unlock();
    t.join();
}
