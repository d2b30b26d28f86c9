/*
 * Tests the record pool, the plain array allocators and the containers in mem_pool.h. A pool hands
 * out records of a registered type from a stack of free ones. When the stack is full, a released
 * record is marked instead, and an empty stack is refilled from the marks if there are enough, or
 * else from a new block. Many checks therefore depend on the exact order of allocations and
 * releases. The list tests use the global pool mem, and the array allocators keep static counts
 * that tests clear before reading.
 */
#include "mem_pool.h"

#include "ravo_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// memHead is a head node that stands for no block itself, so counting starts at its successor.
int block_count(MemPool::MemChuck* c) {
    int n = 0;
    for (MemPool::BlockNode* b = c->memHead.next; b; b = b->next) ++n;
    return n;
}

TEST(RecordPool, FreshBlocksAreZeroedAndReleasedRecordsReused) {
    MemPool pool;
    ASSERT_EQ(pool.AddMemChuckType(NODE_MEM, 4), 1);
    // The call succeeds, but the capacity stays at 4, as checked below.
    EXPECT_EQ(pool.AddMemChuckType(NODE_MEM, 99), 1);  // registered already: unchanged
    MemPool::MemChuck* c = pool.GetMemChuck(NODE_MEM);
    EXPECT_EQ(c->m_capacity, 4);
    NODE* a = static_cast<NODE*>(pool.Alloc1d(NODE_MEM));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pData, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(block_count(c), 1);
    pool.Free1d(a, NODE_MEM);
    EXPECT_EQ(pool.Alloc1d(NODE_MEM), a);  // the stack hands the last release out first
    EXPECT_EQ(pool.Free1d(nullptr, NODE_MEM), 0);
    // m_currPos is the number of stack entries handed out: 1 after a single record is taken, and 0
    // when the stack is full.
    EXPECT_EQ(c->m_currPos, 1);
    pool.Free();
    EXPECT_EQ(pool.Alloc1d(NODE_MEM), nullptr);  // freed slots must be registered again
    ASSERT_EQ(pool.AddMemChuckType(NODE_MEM, 4), 1);
    EXPECT_NE(pool.Alloc1d(NODE_MEM), nullptr);
    pool.Free();
}

// With a capacity of 2, six records come from three blocks: r[0] and r[1], r[2] and r[3], r[4] and
// r[5]. The test then follows one mark that is too few for a refill and later two that are enough.
TEST(RecordPool, ReleasesWhileTheStackIsFullAreMarkedAndCollectedInBlockOrder) {
    MemPool pool;
    ASSERT_EQ(pool.AddMemChuckType(OSF_MEM, 2), 1);
    MemPool::MemChuck* c = pool.GetMemChuck(OSF_MEM);
    std::vector<OSF_NODE*> r;
    for (int i = 0; i < 6; ++i) r.push_back(static_cast<OSF_NODE*>(pool.Alloc1d(OSF_MEM)));
    ASSERT_EQ(block_count(c), 3);
    pool.Free1d(r[2], OSF_MEM);
    pool.Free1d(r[3], OSF_MEM);
    EXPECT_EQ(c->m_currPos, 0);  // full stack
    pool.Free1d(r[5], OSF_MEM);  // marked in place
    EXPECT_EQ(c->m_available, 1);
    EXPECT_EQ(r[5]->life, 100);
    // One marked record is not enough for a refill: a new block comes, the mark stays.
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[3]);
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[2]);
    OSF_NODE* fresh = static_cast<OSF_NODE*>(pool.Alloc1d(OSF_MEM));
    EXPECT_EQ(block_count(c), 4);
    EXPECT_NE(fresh, r[5]);
    // Takes the other record of the new block, so the stack is empty and the next two releases
    // fill it exactly.
    pool.Alloc1d(OSF_MEM);
    // Fill the stack again, then mark a second record: now the refill takes both marks,
    // in block order (r[4] lies before r[5]), and adds no block.
    pool.Free1d(r[0], OSF_MEM);
    pool.Free1d(r[1], OSF_MEM);
    pool.Free1d(r[4], OSF_MEM);
    EXPECT_EQ(c->m_available, 2);
    // The stack gives back r[1] and then r[0], last in first out. The calls after that find it
    // empty and have to refill from the marks.
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[1]);
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[0]);
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[4]);
    EXPECT_EQ(pool.Alloc1d(OSF_MEM), r[5]);
    EXPECT_EQ(block_count(c), 4);
    EXPECT_EQ(c->m_available, 0);
    pool.Free();
}

// The free marker is an ordinary field that a user may also set, so a refill cannot go by the
// marker alone. Here four records look free, but just r[4] and r[5] were released into marks.
TEST(RecordPool, ARecordInUseThatLooksFreeIsNeverHandedOutTwice) {
    MemPool pool;
    ASSERT_EQ(pool.AddMemChuckType(NODE_MEM, 2), 1);
    std::vector<NODE*> r;
    for (int i = 0; i < 6; ++i) r.push_back(static_cast<NODE*>(pool.Alloc1d(NODE_MEM)));
    // r[0] and r[1] stay in use with pData none, which is the type's free marker.
    pool.Free1d(r[2], NODE_MEM);
    pool.Free1d(r[3], NODE_MEM);
    pool.Free1d(r[4], NODE_MEM);
    pool.Free1d(r[5], NODE_MEM);
    // These two calls empty the stack of r[3] and r[2], which forces the refill on the next one.
    pool.Alloc1d(NODE_MEM);
    pool.Alloc1d(NODE_MEM);
    std::set<NODE*> got{static_cast<NODE*>(pool.Alloc1d(NODE_MEM)), static_cast<NODE*>(pool.Alloc1d(NODE_MEM))};
    EXPECT_EQ(got, (std::set<NODE*>{r[4], r[5]}));
    pool.Free();
}

// Two steps in three allocate on average, so the number of live records grows while releases keep
// mixing in. The set live finds a record handed out twice, and the vector order allows a random
// one to be picked for release.
TEST(RecordPool, RandomUseNeverDuplicatesAndClearsMarkersWhereAsked) {
    MemPool pool;
    ASSERT_EQ(pool.AddMemChuckType(LIST_MEM, 8), 1);
    std::mt19937 rng(7);
    std::set<void*> live;
    std::vector<void*> order;
    for (int step = 0; step < 5000; ++step) {
        if (order.empty() || rng() % 3 != 0) {
            LIST* l = static_cast<LIST*>(pool.Alloc1d(LIST_MEM));
            ASSERT_NE(l, nullptr);
            ASSERT_TRUE(live.insert(l).second) << "handed out twice at step " << step;
            EXPECT_EQ(l->nNum, 0);  // the marker (-1) was cleared on reuse
            l->nNum = -1;           // looks free while in use
            order.push_back(l);
        } else {
            size_t i = rng() % order.size();
            LIST* l = static_cast<LIST*>(order[i]);
            // Puts an ordinary value back in the marker field, which was set to look free, before
            // the record is released.
            l->nNum = 0;
            pool.Free1d(l, LIST_MEM);
            live.erase(l);
            order.erase(order.begin() + static_cast<long>(i));
        }
    }
    pool.Free();
}

// Many records given back in random order while the stack is full: each refill hands out
// the first free records in block order (blocks as they were added, each block's by address),
// a stackful at a time, and a record given back twice counts once.
TEST(RecordPool, RefillsTakeTheFirstFreeRecordsInBlockOrder) {
    MemPool pool;
    const int cap = 8, blocks = 40;
    ASSERT_EQ(pool.AddMemChuckType(LIST_MEM, cap), 1);
    MemPool::MemChuck* c = pool.GetMemChuck(LIST_MEM);
    std::vector<void*> all;  // in block order
    // Nothing has been released yet, so the records come out block after block, and this vector
    // can serve as the reference order.
    for (int i = 0; i < cap * blocks; ++i) all.push_back(pool.Alloc1d(LIST_MEM));
    ASSERT_EQ(block_count(c), blocks);
    std::vector<size_t> order(all.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A fixed seed keeps the release order the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    // The first cap releases fill the stack; the others are marked.
    std::vector<bool> marked(all.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        pool.Free1d(all[order[k]], LIST_MEM);
        if (k >= static_cast<size_t>(cap)) marked[order[k]] = true;
    }
    pool.Free1d(all[order.back()], LIST_MEM);  // again: no second free record
    // Of 8 * 40 = 320 records, 8 are on the stack and 312 are marked. The repeated release must
    // not raise that to 313.
    EXPECT_EQ(c->m_available, cap * (blocks - 1));
    // The stack has to be emptied first, as its records come back in release order and not in
    // block order.
    for (int i = 0; i < cap; ++i) pool.Alloc1d(LIST_MEM);  // the stack's own
    // The 312 marks make 39 full refills of 8.
    for (int refill = 0; refill < blocks - 1; ++refill) {
        std::vector<void*> expected;
        // Picks the first cap records still marked, in block order, as the records the next refill
        // has to hand out.
        for (size_t i = 0; i < all.size() && expected.size() < static_cast<size_t>(cap); ++i)
            if (marked[i]) {
                expected.push_back(all[i]);
                marked[i] = false;
            }
        std::vector<void*> got;
        for (int i = 0; i < cap; ++i) got.push_back(pool.Alloc1d(LIST_MEM));
        ASSERT_EQ(got, expected) << "refill " << refill;
        for (void* p : got) EXPECT_EQ(static_cast<LIST*>(p)->nNum, 0);  // the marker was cleared
    }
    EXPECT_EQ(c->m_available, 0);
    EXPECT_EQ(block_count(c), blocks);
    pool.Alloc1d(LIST_MEM);  // nothing marked is left: a new block
    EXPECT_EQ(block_count(c), blocks + 1);
    pool.Free();
}

// A type can be registered once a layout describes its records. Before that, both registering and
// allocating fail, with 0 and null.
TEST(RecordPool, TypesNeedALayout) {
    MemPool pool;
    const CHUCK_MEM_TYPE spare = static_cast<CHUCK_MEM_TYPE>(14);
    EXPECT_EQ(pool.AddMemChuckType(spare, 8), 0);
    EXPECT_EQ(pool.Alloc1d(spare), nullptr);
    MemPool::SetChuckLayout(spare, ChuckLayout{24, 20, 4, -1, true});
    EXPECT_EQ(pool.AddMemChuckType(spare, 8), 1);
    EXPECT_NE(pool.Alloc1d(spare), nullptr);
    EXPECT_EQ(pool.AddMemChuckType(static_cast<CHUCK_MEM_TYPE>(15), 8), 0);
    EXPECT_EQ(pool.GetMemChuck(static_cast<CHUCK_MEM_TYPE>(-1)), nullptr);
    pool.Free();
    // Layouts are set through the class and not through one pool, so the spare type is put back to
    // an empty layout for later tests.
    MemPool::SetChuckLayout(spare, ChuckLayout{});
}

TEST(PlainAlloc, ArraysAndCounts) {
    // The counts are static and shared by the whole process, so what earlier tests added has to be
    // cleared first.
    MemPool::ClearCount();
    int** a2 = reinterpret_cast<int**>(MemPool::Alloc2d(3, 4, sizeof(int)));
    ASSERT_NE(a2, nullptr);
    a2[2][3] = 7;
    // Row 2, column 3 of rows of 4 is element 2 * 4 + 3 = 11 counted from the start.
    EXPECT_EQ(a2[0][11], 7);  // one contiguous block, row 0 its start
    double*** a3 = reinterpret_cast<double***>(MemPool::Alloc3d(2, 3, 4, sizeof(double)));
    ASSERT_NE(a3, nullptr);
    a3[1][2][3] = 1.5;
    // The index is 1 * 12 + 2 * 4 + 3 = 23, the last of the 24 elements.
    EXPECT_EQ(a3[0][0][23], 1.5);
    char**** a4 = reinterpret_cast<char****>(MemPool::Alloc4d(2, 2, 2, 2, 1));
    ASSERT_NE(a4, nullptr);
    a4[1][1][1][1] = 'z';
    EXPECT_EQ(a4[0][0][0][15], 'z');
    void* p = MemPool::Alloc1d_2(10);
    ASSERT_NE(p, nullptr);
    // The requested size is kept in the 32-bit integer just before the returned address, so such
    // memory is given back with Free1d_2.
    EXPECT_EQ(static_cast<int32_t*>(p)[-1], 10);
    EXPECT_EQ(MemPool::Free1d_2(p), 0);
    // Higher dimensions are built on the lower ones and counted there too.
    EXPECT_EQ(MemPool::m_nA2, 3);
    EXPECT_EQ(MemPool::m_nA3, 2);
    EXPECT_EQ(MemPool::m_nA4, 1);
    EXPECT_EQ(MemPool::Free2d(reinterpret_cast<void**>(a2)), 0);
    EXPECT_EQ(MemPool::Free3d(reinterpret_cast<void***>(a3)), 0);
    EXPECT_EQ(MemPool::Free4d(reinterpret_cast<void****>(a4)), 0);
    EXPECT_EQ(MemPool::m_nF2, 3);
    EXPECT_EQ(MemPool::m_nF3, 2);
    EXPECT_EQ(MemPool::m_nF4, 1);
    EXPECT_EQ(MemPool::Free1d(nullptr), 1);
    EXPECT_EQ(MemPool::Free2d(nullptr), 1);
    // Impossible sizes fail cleanly and are still counted.
    double before = MemPool::m_byteA;
    EXPECT_EQ(MemPool::Alloc1d(-1, 4), nullptr);
    // 0x40000000 * 16 is 2^34, which does not fit in 32 bits. A product that wrapped around would
    // be 0 and look like a small request.
    EXPECT_EQ(MemPool::Alloc1d(0x40000000, 16), nullptr);
    EXPECT_GT(MemPool::m_byteA, before);
    EXPECT_EQ(MemPool::Alloc2d(0x10000, 0x10000, 8), nullptr);
    // PrintCount writes through the log, which is silent at level 0.
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    MemPool::PrintCount();
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("RAVO: The Alloc count:  "), std::string::npos) << out;
    EXPECT_NE(out.find("RAVO: The Free  count:  "), std::string::npos) << out;
    EXPECT_NE(out.find(" M\n"), std::string::npos) << out;
    MemPool::ClearCount();
    EXPECT_EQ(MemPool::m_nA1, 0);
    EXPECT_EQ(MemPool::m_byteA, 0.0);
}

class ListTest : public ::testing::Test {
protected:
    // Lists take their nodes from the global pool, so the node type must be registered before a
    // test adds to one. Repeating this for each test does no harm, as a second registration
    // changes nothing.
    void SetUp() override { ASSERT_EQ(mem.AddMemChuckType(NODE_MEM, 1024), 1); }
};

TEST_F(ListTest, DeleteAndLink) {
    int a = 1, b = 2, c = 3;
    LIST l;
    NODE* na = l.AddInTail(&a);
    EXPECT_EQ(l.DeleteNode(na), 1);
    EXPECT_EQ(l.head.next, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.nNum, 0);
    na = l.AddInTail(&a);
    NODE* nb = l.AddInTail(&b);
    EXPECT_EQ(l.DeleteNode(nb), 1);
    EXPECT_EQ(l.tail, na);
    // The head is part of the list object and not an element, so it cannot be deleted.
    EXPECT_EQ(l.DeleteNode(&l.head), 0);
    EXPECT_EQ(l.DeleteNode(nullptr), 0);
    LIST other;
    NODE* foreign = other.AddInTail(&c);
    EXPECT_EQ(l.DeleteNode(foreign), 0);  // not one of its nodes
    EXPECT_EQ(l.nNum, 1);

    LIST empty;
    // Linking takes over the nodes themselves and makes no copies, which is why foreign turns up
    // as both first and last node.
    EXPECT_EQ(empty.LinkInTail(&other), 1);
    EXPECT_EQ(empty.head.next, foreign);
    EXPECT_EQ(empty.tail, foreign);
    EXPECT_EQ(l.LinkInTail(&empty), 1);
    EXPECT_EQ(l.nNum, 2);
    EXPECT_EQ(l.tail, foreign);
    EXPECT_EQ(l.LinkInTail(nullptr), 0);
    LIST none;
    EXPECT_EQ(l.LinkInTail(&none), 0);
    // A null position means the front of the list, while a node means directly after it. Inserting
    // after the last node must also move tail.
    NODE* front = l.InsertInRight(nullptr, &b);
    EXPECT_EQ(l.head.next, front);
    NODE* back = l.InsertInRight(foreign, &b);
    EXPECT_EQ(l.tail, back);
    EXPECT_EQ(l.nNum, 4);
    NODE* first = l.AddInHead(&c);
    EXPECT_EQ(l.head.next, first);
    // Mode 0 gives back the nodes and leaves the data alone. It is needed here because the data
    // are local variables.
    EXPECT_EQ(l.Free(0), 1);
    EXPECT_EQ(l.nNum, 0);
    EXPECT_EQ(l.tail, nullptr);
}

TEST_F(ListTest, FreeModeOneReleasesTheData) {
    LIST l;
    MemPool::ClearCount();
    l.AddInTail(MemPool::Alloc1d(4, 4));
    l.AddInTail(nullptr);
    l.AddInTail(MemPool::Alloc1d(4, 4));
    EXPECT_EQ(l.Free(1), 1);
    // Three nodes but two releases: the node without data is passed over and not counted.
    EXPECT_EQ(MemPool::m_nF1, 2);
    DULLIST d;
    ASSERT_EQ(mem.AddMemChuckType(DULNODE_MEM, 1024), 1);
    DULNODE* n = static_cast<DULNODE*>(mem.Alloc1d(DULNODE_MEM));
    n->pData = MemPool::Alloc1d(1, 8);
    // The doubly linked list is put together by hand, so the links in both directions, the tail
    // and the count must agree before Free walks it.
    n->prev = &d.head;
    d.head.next = d.tail = n;
    d.nNum = 1;
    EXPECT_EQ(d.Free(1), 1);
    EXPECT_EQ(MemPool::m_nF1, 3);
    EXPECT_EQ(d.nNum, 0);
}

TEST(Containers, VectorPositions) {
    VECTOR v;
    // Room for 2 elements, growing by 2 when full. Five appends therefore take the capacity from 2
    // to 4 and then 6.
    ASSERT_EQ(v.Initial(2, 2, sizeof(int)), 1);
    int x = 10;
    // Position -1 appends, and the result is the index where the element was put.
    for (int i = 0; i < 5; ++i, ++x) EXPECT_EQ(v.AddData(&x, -1), i);
    EXPECT_EQ(v.num, 5);
    EXPECT_GE(v.capacity, 6);
    int y = 99;
    EXPECT_EQ(v.AddData(&y, 5), 5);  // pos == num appends
    // Inserting at 0 moves the others up, so the vector now holds 99, 10, 11, 12, 13, 14, 99.
    EXPECT_EQ(v.AddData(&y, 0), 0);
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    // Adding accepts positions up to num, whereas assigning and removing need an element that
    // exists, so num itself is already out of range for them.
    EXPECT_EQ(v.AddData(&y, v.num + 1), -1);
    EXPECT_EQ(v.AssignData(&y, v.num), -1);
    EXPECT_EQ(v.RemoveData(-1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RAVO: SERIOUS  VECTOR::AddData: error pos\n"
              "RAVO: SERIOUS  VECTOR::AssignData: error pos\n"
              "RAVO: SERIOUS  VECTOR::RemoveData: error pos\n");
    SetLogLevel(0);
    // Removal closes the gap and returns the number of elements left, 7 - 1 = 6.
    EXPECT_EQ(v.RemoveData(0), 6);
    int* e = reinterpret_cast<int*>(v.elements);
    EXPECT_EQ((std::vector<int>(e, e + v.num)), (std::vector<int>{10, 11, 12, 13, 14, 99}));
    int z = 5;
    EXPECT_EQ(v.AssignData(&z, 1), 1);
    EXPECT_EQ(e[1], 5);
    EXPECT_EQ(v.Free(), 1);
    EXPECT_EQ(v.num, 0);
    // A vector that cannot grow refuses elements rather than writing past its end.
    VECTOR fixed;
    ASSERT_EQ(fixed.Initial(1, 0, sizeof(int)), 1);
    EXPECT_EQ(fixed.AddData(&x, -1), 0);
    EXPECT_EQ(fixed.AddData(&x, -1), -1);
    fixed.Free();
}

TEST(Containers, StackGrows) {
    STACK s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Pop(), nullptr);
    std::vector<int> v(1100);
    for (int& i : v) EXPECT_EQ(s.Push(&i), 1);
    EXPECT_EQ(s.GetSize(), 1100);
    // The 1100 pushes went past the initial room, and the grown stack has 24 places left, so it is
    // not full.
    EXPECT_EQ(s.capacity, 1124);
    // GetTop leaves the element in place, so the Pop that follows returns the same pointer.
    EXPECT_EQ(s.GetTop(), &v.back());
    EXPECT_EQ(s.Pop(), &v.back());
    EXPECT_FALSE(s.IsFull());
    s.Free();
}

TEST_F(ListTest, DictMemBlocks) {
    DictMem d;
    EXPECT_EQ(d.Free(), 0);
    char* a = d.AddPhrase("ab");
    char* b = d.AddPhrase("cde");
    ASSERT_NE(a, nullptr);
    // "ab" takes 3 bytes with its terminator, so the next phrase starts 3 bytes on.
    EXPECT_EQ(b, a + 3);  // consecutive in one block
    EXPECT_STREQ(a, "ab");
    // A phrase that would exactly fill the rest of the block opens a new one.
    std::string rest(10240 - 7 - 1, 'x');
    char* c = d.AddPhrase(rest.c_str());
    EXPECT_NE(c, b + 4);
    EXPECT_EQ(d.m_dataList.nNum, 2);
    EXPECT_EQ(d.AddPhrase(std::string(10240, 'y').c_str()), nullptr);  // fits no block
    // Opening a second block and refusing a phrase must not move earlier text, since callers keep
    // the returned pointers.
    EXPECT_STREQ(b, "cde");
    EXPECT_EQ(d.Free(), 1);
    EXPECT_EQ(d.m_pChuck, nullptr);
}

}  // namespace
