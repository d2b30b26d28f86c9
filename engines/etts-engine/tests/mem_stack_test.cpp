/*
 * Checks the pooled memory stack: how a request picks a size class, what a class does when its
 * blocks are used up, and how released memory becomes whole again. An observer records the size of
 * each block taken from the heap, so an empty record shows that a request was served from memory
 * already held. Many tests end by checking that the free lists hold unbroken blocks, which catches
 * lost or unmerged elements.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "mem_stack.h"

namespace {

// The observer is a plain function with no context argument, so it reaches the running test's
// vector through this global.
std::vector<size_t>* g_blocks = nullptr;
void record_block(size_t bytes) {
    if (g_blocks) g_blocks->push_back(bytes);
}

class MemStack : public ::testing::Test {
protected:
    void SetUp() override {
        g_blocks = &blocks_;
        mem_stack_set_block_observer(record_block);
        h_ = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        ASSERT_EQ(0, mem_stack_init_handle(h_));
        // The first blocks made at start are dropped from the record, so tests see just the blocks
        // taken later.
        blocks_.clear();
    }
    void TearDown() override {
        mem_stack_uninit_handle(h_);
        free(h_);
        mem_stack_set_block_observer(nullptr);
        g_blocks = nullptr;
    }
    tag_mem_block_manage& common() { return h_->my_mem_block_manage; }
    // Class whose (real or lent) block holds the address, or -1.
    int class_of(void* p) {
        auto a = reinterpret_cast<uintptr_t>(p);
        int found = -1;
        for (int c = 0; c < kMemClassCnt; ++c) {
            const tag_mem_block_one& one = common().a_mem_block_one[c];
            for (int s = 0; s < one.u_max_mem_block_cnt; ++s) {
                const tag_mem_block& b = one.p_mem_block[s];
                // A slot with no elements is unused. The range is half open: the end address
                // already belongs to whatever follows. A lent block lies within its lender's
                // range, so both can match.
                if (!b.u_element_cnt || a < b.u_start_address || a >= b.u_end_address) continue;
                if (b.p_reset_block_msg) return c;  // a lent block wins over its lender
                found = c;
            }
        }
        return found;
    }
    void* req(unsigned long n) { return mem_stack_request_buf(n, MEM_COMMON, h_); }
    int rel(void* p) { return mem_stack_release_buf(p, 0, MEM_COMMON, h_); }
    // Every class's free list holds exactly one whole run per live block.
    void expect_all_free() {
        for (int c = 0; c < kMemClassCnt; ++c) {
            const tag_mem_block_one& one = common().a_mem_block_one[c];
            const tag_free_list& fl = common().a_free_list[c];
            uint32_t live = 0;
            for (int s = 0; s < one.u_max_mem_block_cnt; ++s) {
                const tag_mem_block& b = one.p_mem_block[s];
                if (!b.u_element_cnt) continue;
                EXPECT_EQ(nullptr, b.p_reset_block_msg) << "class " << c;
                ++live;
            }
            // One run per live block means that released neighbours were merged; two runs in a
            // block would point to a gap or a missed merge.
            ASSERT_EQ(live, fl.u_cur_free_list_cnt) << "class " << c;
            for (uint32_t i = 0; i < fl.u_cur_free_list_cnt; ++i) {
                const tag_free_list_element& r = fl.p_free_list_element[i];
                EXPECT_EQ(0u, r.u_element_start_index);
                EXPECT_EQ(one.p_mem_block[r.u_mem_block_num_index].u_element_cnt, r.u_element_length_val);
            }
        }
        EXPECT_EQ(0u, common().my_reset_block_manage.u_cur_exist_reset_block_cnt);
        EXPECT_EQ(0u, common().my_used_list.u_cur_used_list_cnt);
    }
    mem_stack_handle h_ = nullptr;
    std::vector<size_t> blocks_;
};

// A request goes to the smallest class whose element holds it: 4 bytes fit class 0, 5 need class 1
// with its 8-byte elements, and 2096 exactly fills an element of class 38.
TEST_F(MemStack, RequestLengthChoosesClass) {
    struct Case { unsigned long len; int cls; } cases[] = {
        {1, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {1281, 32}, {1480, 32}, {1481, 33}, {1536, 33}, {2096, 38},
    };
    for (const Case& c : cases) {
        void* p = req(c.len);
        ASSERT_NE(nullptr, p) << c.len;
        EXPECT_EQ(c.cls, class_of(p)) << c.len;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % kMemElementAlign) << c.len;
        EXPECT_EQ(0, rel(p));
    }
    EXPECT_EQ(0u, common().my_used_list.u_cur_used_list_cnt);  // single elements are not recorded
}

TEST_F(MemStack, RefusedRequests) {
    EXPECT_EQ(nullptr, req(0));
    EXPECT_EQ(nullptr, mem_stack_request_buf(8, static_cast<mem_stack_type>(6), h_));
    EXPECT_EQ(nullptr, mem_stack_request_buf(8, static_cast<mem_stack_type>(-1), h_));
    EXPECT_EQ(nullptr, mem_stack_request_buf(8, MEM_COMMON, nullptr));
    // The English pool is started by a separate call. Until then a request there gives null, while
    // a release returns 0, unlike the -1 for a bad pool number or a null address.
    EXPECT_EQ(nullptr, mem_stack_request_buf(8, MEM_TEXT_ENG_INIT, h_));  // not started
    int x = 0;
    EXPECT_EQ(0, mem_stack_release_buf(&x, 0, MEM_TEXT_ENG_INIT, h_));
    EXPECT_EQ(-1, mem_stack_release_buf(nullptr, 0, MEM_COMMON, h_));
    EXPECT_EQ(-1, mem_stack_release_buf(&x, 0, static_cast<mem_stack_type>(7), h_));
    EXPECT_EQ(-1, mem_stack_release_mem_pool(static_cast<mem_stack_type>(6), h_));
    EXPECT_TRUE(blocks_.empty());
}

TEST_F(MemStack, LargeRequestIsARecordedRun) {
    // One byte more than class 38's element of 2096, so two neighbouring elements are taken. Such
    // a run is entered in the used list with its length, since the release call passes no size;
    // once the entry is gone, a second release is refused.
    void* p = req(2097);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(38, class_of(p));
    ASSERT_EQ(1u, common().my_used_list.u_cur_used_list_cnt);
    EXPECT_EQ(2u, common().my_used_list.p_used_list_element[0].u_element_length_val);
    EXPECT_EQ(0, rel(p));
    EXPECT_EQ(0u, common().my_used_list.u_cur_used_list_cnt);
    EXPECT_EQ(-1, rel(p));  // a run released twice
    expect_all_free();
}

TEST_F(MemStack, BadReleasesAreRefused) {
    char* p = static_cast<char*>(req(64));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(-1, rel(p + 4));  // inside an element
    int outside = 0;
    EXPECT_EQ(-1, rel(&outside));
    EXPECT_EQ(0, rel(p));
    EXPECT_EQ(-1, rel(p));  // second release of one element
}

TEST_F(MemStack, InitialBlocksAndTheirHeapTotals) {
    // The class tables give these first-block totals at the tables' element sizes.
    auto table_total = [](const tag_mem_block_class_msg* t, bool aligned) {
        // Blocks are made with element sizes rounded up to kMemElementAlign, so the expected heap
        // total needs the rounded sizes, while the fixed totals below use the sizes as listed.
        size_t sum = 0;
        for (int c = 0; c < kMemClassCnt; ++c) {
            size_t size = aligned ? (t[c].u_sizeof + kMemElementAlign - 1) / kMemElementAlign * kMemElementAlign
                                  : t[c].u_sizeof;
            sum += size_t(t[c].u_new_malloc_buf_size) * size;
        }
        return sum;
    };
    EXPECT_EQ(4593056u, table_total(g_mem_block_class_msg, false));
    EXPECT_EQ(1373600u, table_total(g_mem_block_class_msg_init, false));
    EXPECT_EQ(275680u, table_total(g_mem_block_class_msg_vocoder_init, false));

    // A second handle is started because the record of the fixture's own first blocks was cleared
    // in SetUp.
    auto* h = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    ASSERT_EQ(0, mem_stack_init_handle(h));
    size_t sum = 0;
    for (size_t b : blocks_) sum += b;
    EXPECT_EQ(size_t(kMemClassCnt) * 4, blocks_.size());  // one first block per class of pools 0, 1, 2, 5
    EXPECT_EQ(table_total(g_mem_block_class_msg, true) + 2 * table_total(g_mem_block_class_msg_init, true) +
                  table_total(g_mem_block_class_msg_vocoder_init, true),
              sum);
    blocks_.clear();
    ASSERT_EQ(0, mem_stack_init_handle_eng(h));
    EXPECT_EQ(size_t(kMemClassCnt) * 2, blocks_.size());
    EXPECT_EQ(0, mem_stack_uninit_handle(h));
    free(h);
}

TEST_F(MemStack, ExhaustedLargeRequestsTakeNewClass38Blocks) {
    void* whole = req(2048ul * 2096);  // all of class 38's first block
    ASSERT_NE(nullptr, whole);
    EXPECT_TRUE(blocks_.empty());
    void* big = req(600000);
    ASSERT_NE(nullptr, big);
    ASSERT_EQ(1u, blocks_.size());
    // 600000 / 2096 is a little over 286, so 287 elements are needed. That is more than one usual
    // expansion, and the new block is made to fit the request.
    EXPECT_EQ(287u * 2096, blocks_[0]);  // the request raised to a multiple of 2096
    // This asks for 419744 bytes, or 201 elements. Both blocks are fully used, and since 201 is
    // below the usual expansion of 256 elements, the new block gets the full 256 * 2096 = 536576
    // bytes.
    void* small = req(600000 - 2096 * 286 + 2096 * 200);  // no room left in either block
    ASSERT_NE(nullptr, small);
    ASSERT_EQ(2u, blocks_.size());
    EXPECT_EQ(536576u, blocks_[1]);  // one class-38 expansion
    EXPECT_EQ(0, rel(small));
    EXPECT_EQ(0, rel(big));
    EXPECT_EQ(0, rel(whole));
    expect_all_free();
}

TEST_F(MemStack, NearbyLargerClassServesAnEmptyClass) {
    std::vector<void*> taken;
    for (int i = 0; i < 256; ++i) taken.push_back(req(8));  // all of class 1
    for (void* p : taken) ASSERT_EQ(1, class_of(p));
    void* p = req(8);
    EXPECT_EQ(2, class_of(p));  // 12 bytes is within 32 of the request
    EXPECT_EQ(0, rel(p));
    // One run again: the element taken for the smaller request has gone back to class 2, its
    // owner, and merged with its neighbours.
    EXPECT_EQ(1u, common().a_free_list[2].u_cur_free_list_cnt);
    for (void* q : taken) EXPECT_EQ(0, rel(q));
    EXPECT_TRUE(blocks_.empty());
    expect_all_free();
}

TEST_F(MemStack, EmptyClassBorrowsFromABigOneAndGivesItBack) {
    std::vector<void*> taken;
    // Class 37 starts with four elements. Class 38's elements are 48 bytes larger than the
    // request, beyond the 32 allowed for a nearby class, so the fifth request makes class 37
    // borrow a block from a bigger class.
    for (int i = 0; i < 4; ++i) taken.push_back(req(2048));  // all of class 37
    void* p = req(2048);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(37, class_of(p));
    EXPECT_TRUE(blocks_.empty());  // lent, not taken from the heap
    EXPECT_EQ(1u, common().my_reset_block_manage.u_cur_exist_reset_block_cnt);
    EXPECT_EQ(2u, common().a_mem_block_one[37].u_exist_mem_block_cnt);
    EXPECT_EQ(-1, rel(static_cast<char*>(p) + 4));
    EXPECT_EQ(0, rel(p));  // the borrowed block is whole again and goes back
    EXPECT_EQ(0u, common().my_reset_block_manage.u_cur_exist_reset_block_cnt);
    EXPECT_EQ(1u, common().a_mem_block_one[37].u_exist_mem_block_cnt);
    for (void* q : taken) EXPECT_EQ(0, rel(q));
    expect_all_free();
}

TEST_F(MemStack, EmptyingDropsLentBlocksAndReusesKeptMemory) {
    // Four of the six requests fill class 37's first block and the rest need a lent one. Each of
    // the 40 larger requests takes a run of two class 38 elements.
    for (int i = 0; i < 6; ++i) ASSERT_NE(nullptr, req(2048));
    for (int i = 0; i < 40; ++i) ASSERT_NE(nullptr, req(3000));
    EXPECT_GT(common().my_reset_block_manage.u_cur_exist_reset_block_cnt, 0u);
    size_t blocks_before = blocks_.size();
    EXPECT_EQ(0, mem_stack_release_mem_pool(MEM_COMMON, h_));
    expect_all_free();
    for (int i = 0; i < 6; ++i) ASSERT_NE(nullptr, req(2048));
    for (int i = 0; i < 40; ++i) ASSERT_NE(nullptr, req(3000));
    // Emptying the pool keeps its heap blocks, so the same load fits again without a new one.
    EXPECT_EQ(blocks_before, blocks_.size());  // below the earlier high-water mark
}

TEST_F(MemStack, FullUsedListBecomesAllocatableMemory) {
    std::vector<void*> runs;
    // The used list has room for 256 runs, so the 257th makes it grow to 512 entries. The old
    // list's memory is not wasted: it becomes a second block of class 38, with as many whole
    // elements of 2096 bytes as fit in it.
    for (int i = 0; i < 257; ++i) {
        runs.push_back(req(2097));
        ASSERT_NE(nullptr, runs.back());
    }
    EXPECT_EQ(257u, common().my_used_list.u_cur_used_list_cnt);
    EXPECT_EQ(512u, common().my_used_list.u_max_used_list_cnt);
    const tag_mem_block_one& c38 = common().a_mem_block_one[38];
    ASSERT_EQ(2u, c38.u_exist_mem_block_cnt);
    EXPECT_EQ(256u * sizeof(tag_free_list_element) / 2096, c38.p_mem_block[1].u_element_cnt);
    EXPECT_TRUE(blocks_.empty());
    for (void* p : runs) EXPECT_EQ(0, rel(p));
    expect_all_free();
}

TEST_F(MemStack, AlignedRequest) {
    EXPECT_EQ(nullptr, mem_stack_request_buf_alignment(10, static_cast<mem_stack_type>(9), 16, h_));
    // Ten bytes would fit a small element with weaker alignment, so the address itself is checked
    // against 64.
    void* p = mem_stack_request_buf_alignment(10, MEM_COMMON, 64, h_);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
}

}  // namespace
