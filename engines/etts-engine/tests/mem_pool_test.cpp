/*
 * Checks the array allocator and the node allocator that sit on the engine's memory stack. Arrays
 * come from a source picked by a mode number and must be released with the same mode. Nodes come
 * from chunks of 128, the size the fixture registers, and pass through a ready stack of free
 * nodes. Both rely on the global stack handle that the fixture sets.
 */
#include <set>
#include <vector>

#include "etts_test_support.h"

namespace {

using etts::MemPool_tts;
using etts::NODE;
using etts::NODE_MEM;

class ArrayPool : public etts_test::EngineMemory {
protected:
    // The list head is a fixed entry that holds no chunk, so counting starts at its next.
    int chunk_count() {
        int n = 0;
        for (etts::MemNode* m = etts::mem_tts.m_memChuckType[NODE_MEM].memHead.next; m; m = m->next) ++n;
        return n;
    }
};

TEST_F(ArrayPool, ZeroSizesGiveNull) {
    EXPECT_EQ(nullptr, MemPool_tts::Alloc1d(0, 4, 1));
    EXPECT_EQ(nullptr, MemPool_tts::Alloc1d(4, 0, 1));
    EXPECT_EQ(nullptr, MemPool_tts::Alloc2d(0, 4, 4, 1));
    EXPECT_EQ(1, MemPool_tts::Free1d(nullptr, 1));
    EXPECT_EQ(1, MemPool_tts::Free2d(nullptr, 1));
}

TEST_F(ArrayPool, FailuresReturnNullWithAnErrorLine) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, MemPool_tts::Alloc1d(4, 4, 7));  // unknown mode
    // The global handle is removed to make the requests fail, and must be put back because later
    // calls and TearDown work on the same engine memory.
    mem_stack_handle saved = g_mem_stack_handle;
    g_mem_stack_handle = nullptr;
    EXPECT_EQ(nullptr, MemPool_tts::Alloc1d(4, 4, 1));  // no engine memory
    EXPECT_EQ(nullptr, MemPool_tts::Alloc2d(2, 2, 4, 0));
    g_mem_stack_handle = saved;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ERROR [+1] Alloc1dError! Malloc failed!"));
}

TEST_F(ArrayPool, ModesUseTheirSources) {
    struct Case { int mode; mem_stack_type pool; } cases[] = {{0, MEM_TEXT_INIT}, {1, MEM_COMMON}};
    for (const Case& c : cases) {
        void* p = MemPool_tts::Alloc1d(10, 4, c.mode);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, MemPool_tts::Free1d(p, c.mode));
        // Released into its own pool: a second release there is refused.
        EXPECT_EQ(-1, mem_stack_release_buf(p, 0, c.pool, g_mem_stack_handle));
    }
    // Mode 2 hands out zeroed memory: 16 items of 2 bytes, so 32 bytes are checked.
    auto* heap = static_cast<unsigned char*>(MemPool_tts::Alloc1d(16, 2, 2));
    ASSERT_NE(nullptr, heap);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, heap[i]);
    EXPECT_EQ(0, MemPool_tts::Free1d(heap, 2));
}

TEST_F(ArrayPool, TwoDimensionalRowsAreContiguous) {
    void** rows = MemPool_tts::Alloc2d(3, 4, 4, 1);
    ASSERT_NE(nullptr, rows);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(16, static_cast<char*>(rows[i]) - static_cast<char*>(rows[i - 1]));
    // The data address is saved first, since the row table can't be read after Free2d, which
    // releases both the table and the data.
    void* data = rows[0];
    EXPECT_EQ(0, MemPool_tts::Free2d(rows, 1));
    EXPECT_EQ(-1, mem_stack_release_buf(data, 0, MEM_COMMON, g_mem_stack_handle));
    EXPECT_EQ(-1, mem_stack_release_buf(rows, 0, MEM_COMMON, g_mem_stack_handle));
}

TEST_F(ArrayPool, NodesComeInChunksOf128) {
    std::vector<void*> nodes;
    nodes.push_back(etts::mem_tts.Alloc1d(NODE_MEM));
    EXPECT_EQ(1, chunk_count());
    while (nodes.size() < 128) nodes.push_back(etts::mem_tts.Alloc1d(NODE_MEM));
    EXPECT_EQ(1, chunk_count());
    nodes.push_back(etts::mem_tts.Alloc1d(NODE_MEM));
    EXPECT_EQ(2, chunk_count());
    EXPECT_EQ(129u, std::set<void*>(nodes.begin(), nodes.end()).size());
    void* last = nodes.back();
    etts::mem_tts.Free1d(last, NODE_MEM);
    EXPECT_EQ(last, etts::mem_tts.Alloc1d(NODE_MEM));  // the most recent one comes back first
}

TEST_F(ArrayPool, NodesBeyondTheReadyStackAreFoundAgain) {
    static int payload = 1;
    std::vector<NODE*> nodes;
    for (int i = 0; i < 256; ++i) {
        auto* n = static_cast<NODE*>(etts::mem_tts.Alloc1d(NODE_MEM));
        ASSERT_NE(nullptr, n);
        n->SetData(&payload);
        nodes.push_back(n);
    }
    // Two full chunks, 256 nodes, are released. The ready stack takes 128, and the other 128 stay
    // in their chunks, marked free.
    for (NODE* n : nodes) etts::mem_tts.Free1d(n, NODE_MEM);
    const auto& slot = etts::mem_tts.m_memChuckType[NODE_MEM];
    EXPECT_EQ(0, slot.m_currPos);      // the ready stack is full again
    EXPECT_EQ(128, slot.m_available);  // the rest are marked free in place
    // The first 128 requests empty the ready stack. The next one gathers all 128 marked nodes at
    // once, which is why m_available drops to 0 and not to 127, and no third chunk is needed.
    for (int i = 0; i < 129; ++i) ASSERT_NE(nullptr, etts::mem_tts.Alloc1d(NODE_MEM));
    EXPECT_EQ(2, chunk_count());
    EXPECT_EQ(0, slot.m_available);
}

}  // namespace
