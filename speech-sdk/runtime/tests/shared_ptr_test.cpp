#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/utility/Memory/Singleton.h"
#include "core/utility/Memory/zqs_shared_ptr.h"

using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_shared_ptr_base;
using zqs::Memory::zqs_weak_ptr;

namespace {

struct Counted {
    static int alive;
    int value;
    explicit Counted(int v = 0) : value(v) { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

}  // namespace

TEST(SharedPtr, LifetimeAcrossCopiesAndSelfAssignment) {
    Counted::alive = 0;
    zqs_shared_ptr<Counted> empty;
    empty.releaseManagedPointer();  // nothing to release
    EXPECT_EQ(empty.getPTR(), nullptr);
    {
        zqs_shared_ptr<Counted> a(new Counted(3));
        zqs_shared_ptr<Counted> b(a);
        const zqs_shared_ptr<Counted>& sameA = a;  // through a reference, as callers meet it
        a = sameA;
        b = a;
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(b->value, 3);
        EXPECT_TRUE(a.isEqualToManagedPtr(&b));
        EXPECT_TRUE(a.isEqualToRawPtr(b.getPTR()));
        a = empty;  // copying an empty pointer empties the destination
        EXPECT_EQ(a.getPTR(), nullptr);
        EXPECT_EQ(Counted::alive, 1);
        b = new Counted(4);  // raw assignment frees the old object
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(b->value, 4);
    }
    EXPECT_EQ(Counted::alive, 0);
    zqs_shared_ptr<Counted> fromNull(static_cast<Counted*>(nullptr));
    EXPECT_TRUE(fromNull.isEqualToManagedPtr(nullptr));
}

TEST(SharedPtr, WeakUpgradeAfterDeathIsEmpty) {
    Counted::alive = 0;
    zqs_weak_ptr<Counted> weak;
    {
        zqs_shared_ptr<Counted> strong(new Counted(1));
        weak = strong;
        zqs_shared_ptr<Counted> again(weak);
        EXPECT_EQ(again->value, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
    zqs_shared_ptr<Counted> upgraded(weak);
    EXPECT_EQ(upgraded.getPTR(), nullptr);
    upgraded.releaseManagedPointer();  // calls no deleter
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(weak.lock().getPTR(), nullptr);
}

TEST(SharedPtr, FreeFunctions) {
    Counted::alive = 0;
    Counted keep;
    { zqs_shared_ptr<Counted> p(&keep, zqs_shared_ptr_base::emptyDestructor); }
    EXPECT_EQ(Counted::alive, 1);  // left to its owner
    { zqs_shared_ptr<Counted> p(new Counted[3], zqs_shared_ptr<Counted>::arrayDestructor); }
    EXPECT_EQ(Counted::alive, 1);  // freed as an array (ASan checks the delete form)
    { zqs_shared_ptr<char> p(static_cast<char*>(malloc(16)), free); }
}

TEST(SharedPtr, RefPtrKeepsOneReferenceOfItsKind) {
    Counted::alive = 0;
    zqs_shared_ptr_base* strongCopy;
    zqs_shared_ptr_base* weakCopy;
    {
        zqs_shared_ptr<Counted> p(new Counted(9));
        zqs_weak_ptr<Counted> w(p);
        strongCopy = p.getRefPtr();
        weakCopy = w.getRefPtr();
    }
    EXPECT_TRUE(strongCopy->isStrongPointer());
    EXPECT_FALSE(weakCopy->isStrongPointer());
    EXPECT_EQ(Counted::alive, 1);  // the heap strong copy keeps it
    EXPECT_TRUE(static_cast<zqs_weak_ptr<Counted>*>(weakCopy)->lock().getPTR() != nullptr);
    delete strongCopy;
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(static_cast<zqs_weak_ptr<Counted>*>(weakCopy)->lock().getPTR(), nullptr);
    delete weakCopy;  // the last pointer deletes the control object (ASan checks the leak)

    zqs_shared_ptr<Counted> empty;
    zqs_shared_ptr_base* emptyCopy = empty.getRefPtr();
    EXPECT_TRUE(emptyCopy->isStrongPointer());
    EXPECT_TRUE(emptyCopy->isEqualToRawPtr(nullptr));
    delete emptyCopy;
}

TEST(SharedPtr, ConcurrentCopiesAndUpgrades) {
    Counted::alive = 0;
    for (int round = 0; round < 50; ++round) {
        zqs_shared_ptr<Counted> owner(new Counted(round));
        zqs_weak_ptr<Counted> weak(owner);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    if (t % 2) {
                        zqs_shared_ptr<Counted> s(weak);
                        if (s.getPTR()) {
                            EXPECT_EQ(s->value, round);
                        }
                    } else {
                        zqs_weak_ptr<Counted> w2(weak);
                        zqs_shared_ptr<Counted> s(w2);
                    }
                }
            });
        }
        go = true;
        owner.releaseManagedPointer();  // races with the upgrades
        for (auto& th : threads) th.join();
        EXPECT_EQ(Counted::alive, 0);
    }
}

namespace {

class Lonely : public zqs::Memory::Singleton<Lonely> {
public:
    static std::atomic<int> created;
    static std::atomic<int> inits;
    Lonely* nested = nullptr;
    void childInit() override {
        ++inits;
        nested = instance().getPTR();  // the object being initialised
    }

private:
    friend class zqs::Memory::Singleton<Lonely>;
    Lonely() { ++created; }
};
std::atomic<int> Lonely::created{0};
std::atomic<int> Lonely::inits{0};

}  // namespace

TEST(Singleton, CreatedOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<Lonely*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = Lonely::instance().getPTR(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Lonely::created, 1);
    EXPECT_EQ(Lonely::inits, 1);
    for (Lonely* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->nested, seen[0]);
}

namespace {
bool g_derivedDestroyed = false;
struct PlainBase {
    int value = 1;
};
// No virtual destructor: only the deleter of the created type frees it correctly.
struct PlainDerived : PlainBase {
    ~PlainDerived() { g_derivedDestroyed = true; }
};
}  // namespace

TEST(SharedPtr, HeldAsBaseTheLastHolderFreesTheDerivedObject) {
    g_derivedDestroyed = false;
    zqs::Memory::zqs_shared_ptr<PlainBase> base;
    {
        zqs::Memory::zqs_shared_ptr<PlainDerived> derived(new PlainDerived());
        base = zqs::Memory::zqs_shared_ptr<PlainBase>(derived);
        zqs::Memory::zqs_shared_ptr<PlainBase> copy(base);
        EXPECT_EQ(copy.getPTR(), derived.getPTR());
        EXPECT_EQ(copy->value, 1);
    }
    EXPECT_FALSE(g_derivedDestroyed);
    base.releaseManagedPointer();
    EXPECT_TRUE(g_derivedDestroyed);
}

TEST(SharedPtr, MovesHandOverTheReference) {
    Counted::alive = 0;
    {
        zqs_shared_ptr<Counted> a(new Counted(7));
        zqs_weak_ptr<Counted> watch(a);
        zqs_shared_ptr<Counted> b(std::move(a));
        EXPECT_EQ(a.getPTR(), nullptr);
        EXPECT_EQ(b->value, 7);
        a = std::move(b);  // back again
        zqs_shared_ptr<Counted>& sameB = b;
        b = std::move(sameB);  // an empty pointer moved onto itself stays empty
        EXPECT_EQ(b.getPTR(), nullptr);
        zqs_shared_ptr<Counted>& sameA = a;
        a = std::move(sameA);  // moving onto itself keeps the object
        EXPECT_EQ(a->value, 7);
        // The one strong reference went along with every move: dropping it frees the object.
        a.releaseManagedPointer();
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_EQ(zqs_shared_ptr<Counted>(watch).getPTR(), nullptr);
    }
    {
        zqs_shared_ptr<Counted> keep(new Counted(1));
        zqs_shared_ptr<Counted> other(new Counted(2));
        zqs_shared_ptr<Counted> shared(keep);
        other = std::move(shared);  // frees object 2, shares object 1
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(other->value, 1);
        keep.releaseManagedPointer();
        EXPECT_EQ(Counted::alive, 1);
        other.releaseManagedPointer();
        EXPECT_EQ(Counted::alive, 0);
    }
}

// Pointers handed from thread to thread by moves and copies while their holders read the
// object without a lock; the last holder on any thread frees it.
TEST(SharedPtr, ReadsOnHeldPointersWhileOthersCopyAndRelease) {
    Counted::alive = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<zqs_shared_ptr<Counted>> handed(4);
        {
            zqs_shared_ptr<Counted> owner(new Counted(round));
            for (auto& h : handed) h = owner;
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                zqs_shared_ptr<Counted> mine(std::move(handed[t]));
                for (int i = 0; i < 100; ++i) {
                    zqs_shared_ptr<Counted> copy(mine);
                    EXPECT_EQ(copy->value, round);
                    EXPECT_TRUE(copy.isEqualToManagedPtr(&mine));
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(Counted::alive, 0);
    }
}

namespace {
struct SelfHeld {
    static int destroyed;
    zqs_shared_ptr<SelfHeld> self;
    zqs_weak_ptr<SelfHeld> selfWeak;
    ~SelfHeld() { ++destroyed; }
};
int SelfHeld::destroyed = 0;
}  // namespace

// An object whose own member holds the last reference to it goes once when that member lets
// go, with or without a weak pointer to itself, and nothing touches it afterwards (the address
// sanitizer watches).
TEST(SharedPtr, AnObjectHeldOnlyByItsOwnMemberGoesOnce) {
    for (bool weakToo : {false, true}) {
        SelfHeld::destroyed = 0;
        auto* raw = new SelfHeld();
        {
            zqs_shared_ptr<SelfHeld> owner(raw);
            raw->self = owner;
            if (weakToo) raw->selfWeak = owner;
        }
        EXPECT_EQ(SelfHeld::destroyed, 0);
        raw->self.releaseManagedPointer();
        EXPECT_EQ(SelfHeld::destroyed, 1) << weakToo;
    }
}
