/*
 * Serves buffers from separate pools kept in a handle, each split into 39 size classes whose
 * elements are cut from large heap blocks. A request rounds its length up to 4 bytes, picks a
 * class and takes elements from that class's sorted list of free runs; when that list is empty, it
 * turns to other classes before asking the heap for a block. A release works back from the address
 * to class, block and element, then merges the run into the free list. Single elements leave no
 * trace when handed out, while multi-element buffers are noted in a used list that holds their
 * length. A pool must be initialised before it serves requests, and nothing here locks, so calls
 * on one handle must not overlap.
 */
#include "mem_stack.h"

#include <cstdlib>
#include <cstring>

// Starts null and is not read by the functions below, which take their handle as a parameter.
mem_stack_handle g_mem_stack_handle = nullptr;

namespace {

// Both first and expand count elements, not bytes: first sizes the block taken at init, expand the
// blocks added later. The 32 is the starting capacity of the class's free list and also the step
// by which it grows.
#define ROW(name, first, size, expand) {name, first, size, 32, expand}
// Rows must stay in ascending size order, because the class lookup is a binary search over them.
// The row count must match kMemClassCnt, and the last size must match kLargestSize.
#define TABLE(c0, c2, c3, c38, e38)                                                          \
    {ROW("4b", c0, 4, 1024), ROW("8b", 256, 8, 1024), ROW("12b", c2, 12, 512),               \
     ROW("16b", c3, 16, 512), ROW("20b", 32, 20, 512), ROW("24b", 64, 24, 512),             \
     ROW("28b", 20, 28, 512), ROW("32b", 20, 32, 512), ROW("36b", 20, 36, 256),             \
     ROW("40b", 64, 40, 256), ROW("48b", 64, 48, 256), ROW("56b", 16, 56, 256),             \
     ROW("64b", 32, 64, 256), ROW("72b", 32, 72, 256), ROW("84b", 32, 84, 256),             \
     ROW("96b", 16, 96, 256), ROW("108b", 32, 108, 256), ROW("128b", 32, 128, 256),         \
     ROW("160b", 16, 160, 256), ROW("192b", 16, 192, 256), ROW("256b", 32, 256, 256),       \
     ROW("288b", 16, 288, 256), ROW("320b", 8, 320, 256), ROW("384b", 8, 384, 128),         \
     ROW("448b", 8, 448, 64), ROW("512b", 8, 512, 64), ROW("640b", 8, 640, 64),             \
     ROW("768b", 8, 768, 64), ROW("896b", 8, 896, 64), ROW("1024b", 8, 1024, 64),           \
     ROW("1152b", 4, 1152, 32), ROW("1280b", 4, 1280, 32), ROW("1408b", 4, 1480, 32),       \
     ROW("1536b", 4, 1536, 32), ROW("1664b", 4, 1664, 32), ROW("1792b", 4, 1792, 32),       \
     ROW("1920b", 4, 1920, 32), ROW("2048b", 4, 2048, 32), ROW("2096b", c38, 2096, e38)}

}  // namespace

// The three tables share their sizes and differ in a few block counts. Here the last class starts
// with 2048 elements of 2096 bytes, about 4.3 MB, against 512 elements in the second table and 60
// in the third.
const tag_mem_block_class_msg g_mem_block_class_msg[kMemClassCnt] = TABLE(7680, 8192, 2048, 2048, 256);
const tag_mem_block_class_msg g_mem_block_class_msg_init[kMemClassCnt] = TABLE(7680, 8192, 2048, 512, 32);
const tag_mem_block_class_msg g_mem_block_class_msg_vocoder_init[kMemClassCnt] = TABLE(1024, 256, 256, 60, 32);

namespace {

constexpr uint32_t kLargestClass = kMemClassCnt - 1;
constexpr uint32_t kLargestSize = 2096;
// The steps below are growth amounts in entries for the bookkeeping arrays. kResetCnt differs: it
// is a fixed cap on blocks lent at one time, since that array does not grow.
constexpr uint16_t kBlockRecordStep = 10;
constexpr uint32_t kSortStep = 390;
constexpr uint32_t kUsedStep = 256;
constexpr uint16_t kResetCnt = 256;
// Once the used list holds this many entries, small requests stop being pieced together from
// smaller classes and the class grows instead.
constexpr uint32_t kUsedListSmallRunLimit = 200;
// Requests beyond this cannot be rounded without overflowing the 32-bit counts.
constexpr unsigned long kMaxRequest = 0x40000000UL;

// Shared by every handle in the process. It hears about element blocks taken from the heap, not
// about the bookkeeping arrays.
mem_stack_block_observer g_block_observer = nullptr;

// The memory is zeroed when it comes from the heap, but elements that are released and handed out
// again keep their old contents.
void* heap_block(size_t bytes) {
    void* p = calloc(1, bytes);
    if (p && g_block_observer) g_block_observer(bytes);
    return p;
}

// The 64-bit numerator keeps a + b - 1 from wrapping. For 5000 bytes in elements of 2096 it gives
// 7095 / 2096 = 3.
uint32_t ceil_div(uint64_t a, uint32_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Distance between neighbouring elements: the size rounded up to the alignment. Addresses and
// block sizes must use the stride, while matching a request to a class uses the plain size.
uint32_t stride_of(uint32_t size) {
    return (size + kMemElementAlign - 1) / kMemElementAlign * kMemElementAlign;
}

// Grows an array of T to cnt elements, zero-filling the new part. False leaves it unchanged.
template <typename T>
bool grow_array(T*& arr, size_t old_cnt, size_t new_cnt) {
    // The result goes to a temporary so that a failed realloc does not lose the old array. T must
    // be plain data, as it is moved bytewise.
    T* p = static_cast<T*>(realloc(arr, new_cnt * sizeof(T)));
    if (!p) return false;
    // Zeroing matters beyond tidiness: a block record with an element count of 0 is what marks a
    // slot as free.
    memset(p + old_cnt, 0, (new_cnt - old_cnt) * sizeof(T));
    arr = p;
    return true;
}

// Orders runs by class, then block slot, then start element. Length is left out, so a key built
// with any length still finds its entry; release depends on this, as it looks up with length 1.
bool run_less(const tag_free_list_element& a, const tag_free_list_element& b) {
    if (a.by_mem_block_one_index != b.by_mem_block_one_index)
        return a.by_mem_block_one_index < b.by_mem_block_one_index;
    if (a.u_mem_block_num_index != b.u_mem_block_num_index)
        return a.u_mem_block_num_index < b.u_mem_block_num_index;
    return a.u_element_start_index < b.u_element_start_index;
}

bool run_equal(const tag_free_list_element& a, const tag_free_list_element& b) {
    return a.by_mem_block_one_index == b.by_mem_block_one_index &&
           a.u_mem_block_num_index == b.u_mem_block_num_index &&
           a.u_element_start_index == b.u_element_start_index;
}

// First position whose entry is not less than key.
uint32_t lower_bound(const tag_free_list_element* arr, uint32_t cnt, const tag_free_list_element& key) {
    // Returns cnt when every entry is less than the key, so the result serves as an insertion
    // point but must be checked against cnt before it is read.
    uint32_t lo = 0, hi = cnt;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (run_less(arr[mid], key)) lo = mid + 1; else hi = mid;
    }
    return lo;
}

// pos must be below cnt; otherwise the unsigned length passed to memmove would wrap.
void remove_at(tag_free_list_element* arr, uint32_t& cnt, uint32_t pos) {
    memmove(arr + pos, arr + pos + 1, (cnt - pos - 1) * sizeof(*arr));
    --cnt;
}

// Array pointer and capacity come by reference because growth may move the array. On false the
// list is as it was before the call.
bool insert_at(tag_free_list_element*& arr, uint32_t& cnt, uint32_t& max, uint32_t step, uint32_t pos,
               const tag_free_list_element& e) {
    if (cnt >= max) {
        if (!grow_array(arr, max, max + step)) return false;
        max += step;
    }
    memmove(arr + pos + 1, arr + pos, (cnt - pos) * sizeof(*arr));
    arr[pos] = e;
    ++cnt;
    return true;
}

// start and len count elements, not bytes. The casts rely on the class fitting 8 bits and the slot
// 16 bits; add_one_mem_block limits the slot numbers for this reason.
tag_free_list_element make_run(uint32_t cls, uint32_t slot, uint32_t start, uint32_t len) {
    tag_free_list_element e{};
    e.by_mem_block_one_index = static_cast<uint8_t>(cls);
    e.u_mem_block_num_index = static_cast<uint16_t>(slot);
    e.u_element_start_index = start;
    e.u_element_length_val = len;
    return e;
}

// Maps a type to its pool inside the handle; an unknown type gives null, which the public request
// and release calls turn into a failure.
tag_mem_block_manage* pool_of(mem_stack_handle h, int type) {
    switch (type) {
        case MEM_COMMON: return &h->my_mem_block_manage;
        case MEM_TEXT_INIT: return &h->my_text_init_mem_block_manage;
        case MEM_SPEECH_INIT: return &h->my_speech_init_mem_block_manage;
        case MEM_TEXT_ENG_INIT: return &h->my_text_eng_init_mem_block_manage;
        case MEM_SPEECH_ENG_INIT: return &h->my_speech_eng_init_mem_block_manage;
        case MEM_VOCODER_INIT: return &h->my_vocoder_init_mem_block_manage;
        default: return nullptr;
    }
}

// ---- sorted block index ----

bool sort_index_add(tag_mem_block_manage* p, uint32_t cls, uint32_t slot, uintptr_t start, uintptr_t end) {
    // Keeps the index ascending by start address, which the binary search in locate needs. The
    // ranges must not overlap, so lent blocks, which lie inside another block, must stay out.
    tag_sort_mem_block& s = p->my_sort_mem_block;
    if (s.u_sort_mem_block_cnt >= s.u_max_mem_block_cnt) {
        if (!grow_array(s.p_sort_mem_block, s.u_max_mem_block_cnt, s.u_max_mem_block_cnt + kSortStep)) return false;
        s.u_max_mem_block_cnt += kSortStep;
    }
    uint32_t pos = s.u_sort_mem_block_cnt;
    // Entries with a higher address shift up one place from the end until the gap reaches the
    // right position.
    while (pos > 0 && s.p_sort_mem_block[pos - 1].u_start_address > start) {
        s.p_sort_mem_block[pos] = s.p_sort_mem_block[pos - 1];
        --pos;
    }
    tag_s_mem_block& b = s.p_sort_mem_block[pos];
    b.by_mem_block_one_index = static_cast<uint8_t>(cls);
    b.u_mem_block_num_index = static_cast<uint16_t>(slot);
    b.u_start_address = start;
    b.u_end_address = end;
    ++s.u_sort_mem_block_cnt;
    return true;
}

// Builds the index again from the block records. It is needed after records have moved, since
// index entries refer to blocks by slot number and would otherwise point at the wrong record.
bool sort_index_rebuild(tag_mem_block_manage* p) {
    p->my_sort_mem_block.u_sort_mem_block_cnt = 0;
    for (uint32_t c = 0; c < kMemClassCnt; ++c) {
        tag_mem_block_one& one = p->a_mem_block_one[c];
        for (uint32_t s = 0; s < one.u_max_mem_block_cnt; ++s) {
            tag_mem_block& b = one.p_mem_block[s];
            // Borrowed blocks are passed over because their addresses already belong to the
            // lender's entry.
            if (b.u_element_cnt && !b.p_reset_block_msg &&
                !sort_index_add(p, c, s, b.u_start_address, b.u_end_address))
                return false;
        }
    }
    return true;
}

// ---- free lists ----

// Adds a released or recovered run, merging it with touching runs of its block.
int insert_to_free_list(tag_mem_block_manage* p, const tag_free_list_element& run) {
    // Neighbours are looked for only within the same block, so adjacent heap blocks are not
    // joined. Example: free runs of 3 elements at 2 and 4 elements at 6, with element 5 released,
    // become one run of 8 at 2. An overlap with a free run gives -1 before anything is changed,
    // which also catches a second release of the same buffer.
    tag_free_list& fl = p->a_free_list[run.by_mem_block_one_index];
    tag_free_list_element* a = fl.p_free_list_element;
    uint32_t pos = lower_bound(a, fl.u_cur_free_list_cnt, run);
    uint32_t end = run.u_element_start_index + run.u_element_length_val;
    bool has_prev = pos > 0 && a[pos - 1].u_mem_block_num_index == run.u_mem_block_num_index;
    bool has_next = pos < fl.u_cur_free_list_cnt && a[pos].u_mem_block_num_index == run.u_mem_block_num_index;
    uint32_t prev_end = has_prev ? a[pos - 1].u_element_start_index + a[pos - 1].u_element_length_val : 0;
    if (has_prev && prev_end > run.u_element_start_index) return -1;   // already free
    if (has_next && end > a[pos].u_element_start_index) return -1;
    if (has_prev && prev_end == run.u_element_start_index) {
        a[pos - 1].u_element_length_val += run.u_element_length_val;
        if (has_next && a[pos].u_element_start_index == end) {
            a[pos - 1].u_element_length_val += a[pos].u_element_length_val;
            remove_at(a, fl.u_cur_free_list_cnt, pos);
        }
        return 0;
    }
    if (has_next && a[pos].u_element_start_index == end) {
        // Lowering the start in place keeps the list sorted, since no other free run lies between
        // the released run and this one.
        a[pos].u_element_start_index = run.u_element_start_index;
        a[pos].u_element_length_val += run.u_element_length_val;
        return 0;
    }
    // The run touches no neighbour, so it needs an entry of its own; the list grows by its initial
    // capacity when full.
    uint32_t step = p->p_mem_block_class_msg[run.by_mem_block_one_index].u_free_list_init_node_cnt;
    return insert_at(fl.p_free_list_element, fl.u_cur_free_list_cnt, fl.u_max_free_list_cnt, step, pos, run) ? 0 : -1;
}

// ---- blocks ----

// Registers memory as a block of class c; the whole block becomes one free run.
int add_one_mem_block(tag_mem_block_manage* p, uint32_t c, uintptr_t start, uint32_t bytes,
                      tag_reset_block_msg* reset, uint32_t* slot_out) {
    // A slot whose element count is 0 is reused first. If none is left, slot stays at the old
    // capacity, which is the first record after growing.
    tag_mem_block_one& one = p->a_mem_block_one[c];
    uint32_t slot = one.u_max_mem_block_cnt;
    for (uint32_t s = 0; s < one.u_max_mem_block_cnt; ++s) {
        if (one.p_mem_block[s].u_element_cnt == 0) { slot = s; break; }
    }
    if (slot == one.u_max_mem_block_cnt) {
        // Slot numbers are stored in 16 bits, so growth stops before they could exceed that.
        if (one.u_max_mem_block_cnt > 0xFFFF - kBlockRecordStep) return -1;
        if (!grow_array(one.p_mem_block, one.u_max_mem_block_cnt, one.u_max_mem_block_cnt + kBlockRecordStep))
            return -1;
        one.u_max_mem_block_cnt += kBlockRecordStep;
    }
    // Bytes left over after the last whole element stay unused. Memory too small for one element
    // is refused.
    uint32_t cnt = bytes / one.u_element_stride;
    if (cnt == 0) return -1;
    // A lent block stays out of the address index because the lender's block already covers its
    // range; locate finds it through its reset record instead.
    if (!reset && !sort_index_add(p, c, slot, start, start + bytes)) return -1;
    tag_mem_block& b = one.p_mem_block[slot];
    b.u_element_cnt = cnt;
    b.u_start_address = start;
    b.u_end_address = start + bytes;
    // A non-null pointer here marks the block as borrowed, which means that its memory belongs to
    // another class and must not be freed through this record.
    b.p_reset_block_msg = reset;
    ++one.u_exist_mem_block_cnt;
    if (insert_to_free_list(p, make_run(c, slot, 0, cnt)) != 0) return -1;
    if (slot_out) *slot_out = slot;
    return 0;
}

// Takes a new heap block for class c; false on a heap or bookkeeping failure.
bool grow_class(tag_mem_block_manage* p, uint32_t c, uint64_t bytes) {
    // Block sizes are handled as 32-bit values further down, so a larger block is refused before
    // the heap is asked.
    if (bytes > 0xFFFFFFFFULL) return false;
    void* mem = heap_block(static_cast<size_t>(bytes));
    if (!mem) return false;
    if (add_one_mem_block(p, c, reinterpret_cast<uintptr_t>(mem), static_cast<uint32_t>(bytes), nullptr, nullptr) != 0) {
        // The block may already be in the index; keeping it there is harmless only if it is
        // also a record, so undo fully on any failure.
        tag_sort_mem_block& s = p->my_sort_mem_block;
        // Takes the block out of the address index if it got that far. The free list needs no
        // undoing, as adding the run is the last step and leaves the list unchanged when it fails.
        for (uint32_t i = 0; i < s.u_sort_mem_block_cnt; ++i) {
            if (s.p_sort_mem_block[i].u_start_address == reinterpret_cast<uintptr_t>(mem)) {
                memmove(s.p_sort_mem_block + i, s.p_sort_mem_block + i + 1,
                        (s.u_sort_mem_block_cnt - i - 1) * sizeof(tag_s_mem_block));
                --s.u_sort_mem_block_cnt;
                break;
            }
        }
        tag_mem_block_one& one = p->a_mem_block_one[c];
        for (uint32_t i = 0; i < one.u_max_mem_block_cnt; ++i) {
            if (one.p_mem_block[i].u_start_address == reinterpret_cast<uintptr_t>(mem) && one.p_mem_block[i].u_element_cnt) {
                one.p_mem_block[i] = tag_mem_block{};
                --one.u_exist_mem_block_cnt;
            }
        }
        free(mem);
        return false;
    }
    return true;
}

uintptr_t element_address(tag_mem_block_manage* p, uint32_t c, uint32_t slot, uint32_t elem) {
    const tag_mem_block_one& one = p->a_mem_block_one[c];
    return one.p_mem_block[slot].u_start_address + static_cast<uintptr_t>(elem) * one.u_element_stride;
}

// Moves the start of free run pos of class c by m elements.
void consume_run(tag_mem_block_manage* p, uint32_t c, uint32_t pos, uint32_t m) {
    // Elements are taken from the front of the run, so its start moves up within its own range and
    // the list stays sorted.
    tag_free_list& fl = p->a_free_list[c];
    tag_free_list_element& r = fl.p_free_list_element[pos];
    tag_mem_block& b = p->a_mem_block_one[c].p_mem_block[r.u_mem_block_num_index];
    // For a borrowed block this tracks how many elements are free. When the count is back at the
    // block's total, the memory can return to the lender.
    if (b.p_reset_block_msg) b.p_reset_block_msg->u_cur_ori_block_cnt -= m;
    r.u_element_start_index += m;
    r.u_element_length_val -= m;
    // Empty runs are removed at once, so a list with entries is sure to have a free element. r
    // must not be used after this, as the entries have shifted.
    if (r.u_element_length_val == 0) remove_at(fl.p_free_list_element, fl.u_cur_free_list_cnt, pos);
}

// Takes one element from the first run and makes no used-list entry; release therefore counts a
// buffer without an entry as one element.
void* update_free_list_common(tag_mem_block_manage* p, uint32_t c) {
    tag_free_list& fl = p->a_free_list[c];
    if (fl.u_cur_free_list_cnt == 0) return nullptr;
    // A copy, because consume_run changes the entry and may remove it.
    const tag_free_list_element r = fl.p_free_list_element[0];
    uintptr_t addr = element_address(p, c, r.u_mem_block_num_index, r.u_element_start_index);
    consume_run(p, c, 0, 1);
    return reinterpret_cast<void*>(addr);
}

// When the used list is full it is replaced; the old array becomes a class-38 block.
bool check_uesd_list_limit(tag_mem_block_manage* p) {
    tag_used_list& u = p->my_used_list;
    if (u.u_cur_used_list_cnt < u.u_max_used_list_cnt) return true;
    uint32_t new_max = u.u_cur_used_list_cnt + kUsedStep;
    // A separate allocation instead of realloc keeps the old array intact, so that it can be put
    // to use as pool memory below.
    auto* fresh = static_cast<tag_free_list_element*>(calloc(new_max, sizeof(tag_free_list_element)));
    if (!fresh) return false;
    memcpy(fresh, u.p_used_list_element, u.u_cur_used_list_cnt * sizeof(tag_free_list_element));
    tag_free_list_element* old = u.p_used_list_element;
    size_t old_bytes = u.u_max_used_list_cnt * sizeof(tag_free_list_element);
    u.p_used_list_element = fresh;
    u.u_max_used_list_cnt = new_max;
    // An array too small for one largest-class element goes back to the heap. Once registered as a
    // block, the old array belongs to the pool and is freed with the other blocks.
    if (old_bytes < kLargestSize ||
        add_one_mem_block(p, kLargestClass, reinterpret_cast<uintptr_t>(old), static_cast<uint32_t>(old_bytes),
                          nullptr, nullptr) != 0)
        free(old);
    return true;
}

// Serves n bytes from m neighbouring elements of class k, first fit. For 5000 bytes in the
// 2096-byte class, m is 3. The length goes into the used list, since the address alone would not
// tell release how many elements to give back.
void* update_free_list_mutil(tag_mem_block_manage* p, uint32_t k, uint32_t n) {
    uint32_t m = ceil_div(n, p->a_mem_block_one[k].u_element_size);
    tag_free_list& fl = p->a_free_list[k];
    uint32_t pos = 0;
    while (pos < fl.u_cur_free_list_cnt && fl.p_free_list_element[pos].u_element_length_val < m) ++pos;
    if (pos == fl.u_cur_free_list_cnt) return nullptr;
    if (!check_uesd_list_limit(p)) return nullptr;
    // Growing the used list may have added a class-38 run in front; find the run again.
    pos = 0;
    while (pos < fl.u_cur_free_list_cnt && fl.p_free_list_element[pos].u_element_length_val < m) ++pos;
    if (pos == fl.u_cur_free_list_cnt) return nullptr;
    const tag_free_list_element r = fl.p_free_list_element[pos];
    tag_used_list& u = p->my_used_list;
    tag_free_list_element entry = make_run(k, r.u_mem_block_num_index, r.u_element_start_index, m);
    uint32_t upos = lower_bound(u.p_used_list_element, u.u_cur_used_list_cnt, entry);
    // A live buffer that already starts at this element would mean the free and used lists
    // contradict each other, so nothing is handed out.
    if (upos < u.u_cur_used_list_cnt && run_equal(u.p_used_list_element[upos], entry)) return nullptr;
    // The used entry is written before the free run is cut, so a failure here leaves the free list
    // untouched.
    if (!insert_at(u.p_used_list_element, u.u_cur_used_list_cnt, u.u_max_used_list_cnt, kUsedStep, upos, entry))
        return nullptr;
    uintptr_t addr = element_address(p, k, r.u_mem_block_num_index, r.u_element_start_index);
    consume_run(p, k, pos, m);
    return reinterpret_cast<void*>(addr);
}

// Lends a free run of a big class to class c as a new block. 1 lent, 0 nothing to lend, -1 error.
int reset_large_size_buf_for_cur_req(tag_mem_block_manage* p, uint32_t c) {
    tag_reset_block_manage& rm = p->my_reset_block_manage;
    // With every reset record taken, the answer is 0 rather than an error, and the caller goes on
    // to its other ways of finding memory.
    if (rm.u_cur_exist_reset_block_cnt >= rm.u_max_exist_reset_block_cnt) return 0;
    const tag_mem_block_one& borrower = p->a_mem_block_one[c];
    // Positions are sorted by the length of each class's first block, so the walk starts with the
    // class that began with the most memory. The borrower drops out by itself, because it comes
    // here with an empty free list.
    for (int pos = kLargestClass; pos >= 0; --pos) {
        uint32_t a = p->a_init_sizeof_msg[pos].u_ori_index;
        const tag_mem_block_one& lender = p->a_mem_block_one[a];
        bool skip = false;
        uint32_t live_seen = 0;
        for (uint32_t s = 0; s < lender.u_max_mem_block_cnt && live_seen < lender.u_exist_mem_block_cnt; ++s) {
            const tag_mem_block& b = lender.p_mem_block[s];
            // A class can lend only while its live blocks fill the first slots without a gap and
            // none of them is borrowed. Borrowed memory is therefore not lent on.
            if (b.u_element_cnt == 0 || b.p_reset_block_msg) { skip = true; break; }
            ++live_seen;
        }
        if (skip) continue;
        // Enough lender elements to cover the borrower's usual expansion. A 64-byte class
        // expanding by 256 elements needs 16384 bytes, which takes 8 elements of 2096.
        uint32_t m = ceil_div(static_cast<uint64_t>(borrower.u_element_size) *
                                  p->p_mem_block_class_msg[c].u_expand_buf_size,
                              lender.u_element_size);
        tag_free_list& fl = p->a_free_list[a];
        uint32_t rpos = 0;
        while (rpos < fl.u_cur_free_list_cnt && fl.p_free_list_element[rpos].u_element_length_val < m) ++rpos;
        if (rpos == fl.u_cur_free_list_cnt) continue;
        const tag_free_list_element r = fl.p_free_list_element[rpos];
        tag_reset_block_msg* e = nullptr;
        for (uint32_t i = 0; i < rm.u_max_exist_reset_block_cnt; ++i) {
            if (!rm.p_reset_block_msg[i].n_is_active) { e = &rm.p_reset_block_msg[i]; break; }
        }
        if (!e) return 0;
        uintptr_t start = element_address(p, a, r.u_mem_block_num_index, r.u_element_start_index);
        uint64_t bytes = static_cast<uint64_t>(m) * lender.u_element_stride;
        if (bytes > 0xFFFFFFFFULL) return -1;
        *e = tag_reset_block_msg{};
        // In these records the aim fields describe the lender and the ori fields the borrower,
        // whose slot and counts are filled in once the block is registered.
        e->by_aim_sizeof_index = static_cast<uint8_t>(a);
        e->by_ori_sizeof_index = static_cast<uint8_t>(c);
        e->u_aim_mem_block_index = r.u_mem_block_num_index;
        e->u_aim_start_block_index = r.u_element_start_index;
        e->u_aim_block_cnt = m;
        e->u_aim_start_address = start;
        e->u_aim_end_address = start + bytes;
        e->n_is_active = 1;
        uint32_t slot = 0;
        if (add_one_mem_block(p, c, start, static_cast<uint32_t>(bytes), e, &slot) != 0) {
            *e = tag_reset_block_msg{};
            return -1;
        }
        ++rm.u_cur_exist_reset_block_cnt;
        e->u_ori_mem_block_index = static_cast<uint16_t>(slot);
        // The count comes from the registered block, because rounding up to whole lender elements
        // can give more elements than the expansion asked for.
        e->u_ori_block_cnt = p->a_mem_block_one[c].p_mem_block[slot].u_element_cnt;
        e->u_cur_ori_block_cnt = e->u_ori_block_cnt;
        // The lender's run is cut last, so a failed registration leaves it in place. rpos is still
        // valid, since registering the block changed the borrower's free list and not this one.
        consume_run(p, a, rpos, m);
        return 1;
    }
    return 0;
}

// Gives a fully released borrowed block back to its lender. The block must show up as exactly one
// free run covering all its elements; otherwise -1 is returned and nothing has changed.
int recover_reset_mem_block(tag_mem_block_manage* p, tag_reset_block_msg* e) {
    uint32_t c = e->by_ori_sizeof_index;
    tag_free_list& fl = p->a_free_list[c];
    uint32_t found = fl.u_cur_free_list_cnt, runs = 0;
    for (uint32_t i = 0; i < fl.u_cur_free_list_cnt; ++i) {
        if (fl.p_free_list_element[i].u_mem_block_num_index == e->u_ori_mem_block_index) {
            found = i;
            ++runs;
        }
    }
    if (runs != 1) return -1;
    const tag_free_list_element& r = fl.p_free_list_element[found];
    if (r.u_element_start_index != 0 || r.u_element_length_val != e->u_ori_block_cnt) return -1;
    remove_at(fl.p_free_list_element, fl.u_cur_free_list_cnt, found);
    tag_mem_block_one& one = p->a_mem_block_one[c];
    // Clearing the record frees the slot for another block. It must happen along with removing the
    // free run, or the borrower could hand out memory that the lender owns again.
    one.p_mem_block[e->u_ori_mem_block_index] = tag_mem_block{};
    --one.u_exist_mem_block_cnt;
    // Restores the very run that was cut from the lender, where it merges with free neighbours.
    // The arguments are read before the reset record is cleared.
    int rc = insert_to_free_list(p, make_run(e->by_aim_sizeof_index, e->u_aim_mem_block_index,
                                             e->u_aim_start_block_index, e->u_aim_block_cnt));
    *e = tag_reset_block_msg{};
    --p->my_reset_block_manage.u_cur_exist_reset_block_cnt;
    return rc;
}

// Finds the smallest class whose size is at least n: 100 gives the 108-byte class, 2096 the last
// one, and anything larger gives kMemClassCnt.
uint32_t find_mem_block_one_index(const tag_mem_block_manage* p, uint32_t n) {
    uint32_t lo = 0, hi = kMemClassCnt;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (p->a_mem_block_one[mid].u_element_size < n) lo = mid + 1; else hi = mid;
    }
    return lo;  // kMemClassCnt for a large request
}

void* request_large(tag_mem_block_manage* p, uint32_t n) {
    int q = -1;
    for (int i = 0; i < kMemClassCnt; ++i) {
        // The positions are sorted by first-block length, so q ends as the last one whose first
        // block is shorter than n. Positions before it are not tried.
        if (p->a_init_sizeof_msg[i].u_buf_len < n) q = i;
    }
    if (q < 0) q = 0;
    for (int pos = kLargestClass; pos >= q; --pos) {
        void* r = update_free_list_mutil(p, p->a_init_sizeof_msg[pos].u_ori_index, n);
        if (r) return r;
    }
    // The normal expansion is used if it is big enough, otherwise n rounded up to whole elements.
    // With 256 elements that is 536576 bytes; a request for 1000000 bytes takes 478 elements, or
    // 1001888 bytes.
    uint64_t bytes = static_cast<uint64_t>(p->p_mem_block_class_msg[kLargestClass].u_expand_buf_size) * kLargestSize;
    if (bytes < n) bytes = static_cast<uint64_t>(ceil_div(n, kLargestSize)) * kLargestSize;
    if (!grow_class(p, kLargestClass, bytes)) return nullptr;
    return update_free_list_mutil(p, kLargestClass, n);
}

// Tries sources in a fixed order: a free element of the fitting class, one of a slightly larger
// class, a block borrowed from a big class, several neighbouring elements of a smaller class, and
// last a new heap block. An inactive pool gives null.
void* mem_stack_request_buf_new(tag_mem_block_manage* p, uint32_t n) {
    if (!p->b_active) return nullptr;
    uint32_t c = find_mem_block_one_index(p, n);
    if (c >= kMemClassCnt) return request_large(p, n);
    if (p->a_free_list[c].u_cur_free_list_cnt) return update_free_list_common(p, c);
    uint32_t j = c + 1;
    while (j < kMemClassCnt && p->a_free_list[j].u_cur_free_list_cnt == 0) ++j;
    if (j < kMemClassCnt) {
        // A larger element is used directly if it wastes at most 32 bytes. For n = 100, a free
        // 128-byte element is taken, while a 256-byte one leads to borrowing instead.
        if (p->a_mem_block_one[j].u_element_size <= n + 32) return update_free_list_common(p, j);
        int lent = reset_large_size_buf_for_cur_req(p, c);
        if (lent < 0) return nullptr;
        if (lent > 0) return update_free_list_common(p, c);
    }
    if (p->my_used_list.u_cur_used_list_cnt < kUsedListSmallRunLimit) {
        // Goes from the nearest smaller class downwards, so the buffer is made of as few elements
        // as possible.
        for (int k = static_cast<int>(c) - 1; k >= 0; --k) {
            if (p->a_free_list[k].u_cur_free_list_cnt == 0) continue;
            void* r = update_free_list_mutil(p, static_cast<uint32_t>(k), n);
            if (r) return r;
        }
    }
    const tag_mem_block_one& one = p->a_mem_block_one[c];
    if (!grow_class(p, c, static_cast<uint64_t>(p->p_mem_block_class_msg[c].u_expand_buf_size) * one.u_element_stride))
        return nullptr;
    return update_free_list_common(p, c);
}

// Finds the block holding x. Returns the class or -1; slot and element through the outputs.
int locate(tag_mem_block_manage* p, uintptr_t x, uint32_t& slot, uint32_t& elem, tag_reset_block_msg*& reset) {
    reset = nullptr;
    tag_reset_block_manage& rm = p->my_reset_block_manage;
    uint32_t seen = 0;
    // Lent ranges must be checked before the sorted index. Their addresses also lie within the
    // lender's block, so the index would give the lender's class and element number.
    for (uint32_t i = 0; i < rm.u_max_exist_reset_block_cnt && seen < rm.u_cur_exist_reset_block_cnt; ++i) {
        tag_reset_block_msg& e = rm.p_reset_block_msg[i];
        if (!e.n_is_active) continue;
        ++seen;
        if (x < e.u_aim_start_address || x >= e.u_aim_end_address) continue;
        uint32_t stride = p->a_mem_block_one[e.by_ori_sizeof_index].u_element_stride;
        uintptr_t off = x - e.u_aim_start_address;
        // Only the exact start of an element is accepted, and the next check rejects the unused
        // tail of the block.
        if (off % stride) return -1;
        if (off / stride >= e.u_ori_block_cnt) return -1;
        slot = e.u_ori_mem_block_index;
        elem = static_cast<uint32_t>(off / stride);
        reset = &e;
        return e.by_ori_sizeof_index;
    }
    const tag_sort_mem_block& s = p->my_sort_mem_block;
    uint32_t lo = 0, hi = s.u_sort_mem_block_cnt;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        const tag_s_mem_block& b = s.p_sort_mem_block[mid];
        // Ranges include their start and exclude their end, so an address on the border of two
        // adjoining blocks belongs to the later one.
        if (x < b.u_start_address) hi = mid;
        else if (x >= b.u_end_address) lo = mid + 1;
        else {
            const tag_mem_block_one& one = p->a_mem_block_one[b.by_mem_block_one_index];
            const tag_mem_block& rec = one.p_mem_block[b.u_mem_block_num_index];
            uintptr_t off = x - rec.u_start_address;
            if (off % one.u_element_stride || off / one.u_element_stride >= rec.u_element_cnt) return -1;
            slot = b.u_mem_block_num_index;
            elem = static_cast<uint32_t>(off / one.u_element_stride);
            return b.by_mem_block_one_index;
        }
    }
    return -1;
}

int mem_stack_release_buf_new(tag_mem_block_manage* p, void* ptr) {
    if (!p->b_active) return 0;
    uint32_t slot = 0, elem = 0;
    tag_reset_block_msg* reset = nullptr;
    int c = locate(p, reinterpret_cast<uintptr_t>(ptr), slot, elem, reset);
    if (c < 0) return -1;
    // Starts out as a single element; a matching used entry below replaces the length, so a buffer
    // made of 3 elements gives all 3 back.
    tag_free_list_element run = make_run(static_cast<uint32_t>(c), slot, elem, 1);
    tag_used_list& u = p->my_used_list;
    uint32_t upos = lower_bound(u.p_used_list_element, u.u_cur_used_list_cnt, run);
    bool in_used = upos < u.u_cur_used_list_cnt && run_equal(u.p_used_list_element[upos], run);
    if (in_used) run.u_element_length_val = u.p_used_list_element[upos].u_element_length_val;
    // The free list comes first because it can refuse the run. The used entry is dropped only
    // after that has worked.
    if (insert_to_free_list(p, run) != 0) return -1;
    if (in_used) remove_at(u.p_used_list_element, u.u_cur_used_list_cnt, upos);
    if (reset) {
        // Once every element of a borrowed block is free again, its memory goes back to the lender
        // straight away.
        reset->u_cur_ori_block_cnt += run.u_element_length_val;
        if (reset->u_cur_ori_block_cnt == reset->u_ori_block_cnt && recover_reset_mem_block(p, reset) != 0) return -1;
    }
    return 0;
}

// Makes the whole pool free at once while keeping its heap blocks for later requests. Every buffer
// handed out before becomes invalid, and no borrowed block survives.
int mem_stack_release_buf_new_all(tag_mem_block_manage* p) {
    if (!p->b_active) return 0;
    bool dropped = false;
    for (uint32_t c = 0; c < kMemClassCnt; ++c) {
        tag_mem_block_one& one = p->a_mem_block_one[c];
        uint32_t w = 0;
        for (uint32_t s = 0; s < one.u_max_mem_block_cnt; ++s) {
            // Owned blocks are packed into the lowest slots. Copying in place works because w is
            // never ahead of s. Closing the gaps also lets a class act as lender again.
            tag_mem_block b = one.p_mem_block[s];
            if (b.u_element_cnt == 0 || b.p_reset_block_msg) {
                if (b.u_element_cnt) dropped = true;
                continue;
            }
            if (w != s) dropped = true;
            one.p_mem_block[w++] = b;
        }
        for (uint32_t s = w; s < one.u_max_mem_block_cnt; ++s) one.p_mem_block[s] = tag_mem_block{};
        one.u_exist_mem_block_cnt = static_cast<uint16_t>(w);
    }
    // Index entries hold slot numbers, so they are rebuilt once blocks have moved or been dropped.
    if (dropped && !sort_index_rebuild(p)) return -1;
    tag_reset_block_manage& rm = p->my_reset_block_manage;
    // By now no block record points at these entries any more, so they can be wiped together.
    memset(rm.p_reset_block_msg, 0, rm.u_max_exist_reset_block_cnt * sizeof(tag_reset_block_msg));
    rm.u_cur_exist_reset_block_cnt = 0;
    for (uint32_t c = 0; c < kMemClassCnt; ++c) {
        tag_mem_block_one& one = p->a_mem_block_one[c];
        tag_free_list& fl = p->a_free_list[c];
        // Each block becomes one free run, so the list needs room for one entry per block. Its old
        // contents are obsolete and need no copying.
        if (fl.u_max_free_list_cnt < one.u_exist_mem_block_cnt) {
            auto* arr = static_cast<tag_free_list_element*>(calloc(one.u_exist_mem_block_cnt, sizeof(tag_free_list_element)));
            if (!arr) return -1;
            free(fl.p_free_list_element);
            fl.p_free_list_element = arr;
            fl.u_max_free_list_cnt = one.u_exist_mem_block_cnt;
        }
        for (uint32_t s = 0; s < one.u_exist_mem_block_cnt; ++s)
            fl.p_free_list_element[s] = make_run(c, s, 0, one.p_mem_block[s].u_element_cnt);
        fl.u_cur_free_list_cnt = one.u_exist_mem_block_cnt;
    }
    // Only the count is reset; the array keeps its size for later use.
    p->my_used_list.u_cur_used_list_cnt = 0;
    return 0;
}

// Also cleans up after an init that failed halfway: pointers not yet set are null, which free
// ignores, and a class without records has a capacity of 0.
void uninit_mem_block_manage(tag_mem_block_manage* p) {
    free(p->my_used_list.p_used_list_element);
    free(p->my_sort_mem_block.p_sort_mem_block);
    free(p->my_reset_block_manage.p_reset_block_msg);
    for (uint32_t c = 0; c < kMemClassCnt; ++c) {
        tag_mem_block_one& one = p->a_mem_block_one[c];
        for (uint32_t s = 0; s < one.u_max_mem_block_cnt; ++s) {
            tag_mem_block& b = one.p_mem_block[s];
            // Borrowed blocks are skipped, as their memory lies within a lender's block and is
            // freed with it.
            if (b.u_element_cnt && !b.p_reset_block_msg) free(reinterpret_cast<void*>(b.u_start_address));
        }
        free(p->a_free_list[c].p_free_list_element);
        free(one.p_mem_block);
    }
    // Clears the active flag as well, so a later uninit passes this pool by and requests get null.
    memset(p, 0, sizeof *p);
}

// Overwrites the pool without looking at it, so it must not be called on one that is still active,
// or its blocks would be lost. On failure everything taken so far is freed and the pool is left
// zeroed.
int init_mem_block_manage(tag_mem_block_manage* p, const tag_mem_block_class_msg* table) {
    memset(p, 0, sizeof *p);
    p->p_mem_block_class_msg = table;
    tag_sort_mem_block& s = p->my_sort_mem_block;
    s.p_sort_mem_block = static_cast<tag_s_mem_block*>(calloc(kSortStep, sizeof(tag_s_mem_block)));
    if (!s.p_sort_mem_block) { uninit_mem_block_manage(p); return -1; }
    s.u_max_mem_block_cnt = kSortStep;
    for (uint32_t c = 0; c < kMemClassCnt; ++c) {
        tag_mem_block_one& one = p->a_mem_block_one[c];
        one.u_element_size = table[c].u_sizeof;
        one.u_element_stride = stride_of(table[c].u_sizeof);
        one.p_mem_block = static_cast<tag_mem_block*>(calloc(kBlockRecordStep, sizeof(tag_mem_block)));
        tag_free_list& fl = p->a_free_list[c];
        fl.p_free_list_element =
            static_cast<tag_free_list_element*>(calloc(table[c].u_free_list_init_node_cnt, sizeof(tag_free_list_element)));
        if (!one.p_mem_block || !fl.p_free_list_element) { uninit_mem_block_manage(p); return -1; }
        // Capacities are set only after both arrays exist, because the cleanup uses them to decide
        // which records it may read.
        one.u_max_mem_block_cnt = kBlockRecordStep;
        fl.u_max_free_list_cnt = table[c].u_free_list_init_node_cnt;
        uint64_t bytes = static_cast<uint64_t>(table[c].u_new_malloc_buf_size) * one.u_element_stride;
        if (!grow_class(p, c, bytes)) { uninit_mem_block_manage(p); return -1; }
        p->a_init_sizeof_msg[c].u_ori_index = static_cast<uint16_t>(c);
        // Length of the first block by plain element size, for example 7680 * 4 = 30720 for the
        // first class. It is the sort key below and is not updated when the class grows.
        p->a_init_sizeof_msg[c].u_buf_len = table[c].u_new_malloc_buf_size * table[c].u_sizeof;
    }
    tag_used_list& u = p->my_used_list;
    u.p_used_list_element = static_cast<tag_free_list_element*>(calloc(kUsedStep, sizeof(tag_free_list_element)));
    if (!u.p_used_list_element) { uninit_mem_block_manage(p); return -1; }
    u.u_max_used_list_cnt = kUsedStep;
    // Stable insertion sort: equal lengths keep class order.
    for (int i = 1; i < kMemClassCnt; ++i) {
        // Large requests and lending walk this array from its end, so the classes with the longest
        // first blocks must come last.
        tag_init_sizeof_msg v = p->a_init_sizeof_msg[i];
        int j = i - 1;
        while (j >= 0 && p->a_init_sizeof_msg[j].u_buf_len > v.u_buf_len) {
            p->a_init_sizeof_msg[j + 1] = p->a_init_sizeof_msg[j];
            --j;
        }
        p->a_init_sizeof_msg[j + 1] = v;
    }
    tag_reset_block_manage& rm = p->my_reset_block_manage;
    // This array must not be moved or resized while in use, since block records keep pointers into
    // it.
    rm.p_reset_block_msg = static_cast<tag_reset_block_msg*>(calloc(kResetCnt, sizeof(tag_reset_block_msg)));
    if (!rm.p_reset_block_msg) { uninit_mem_block_manage(p); return -1; }
    rm.u_max_exist_reset_block_cnt = kResetCnt;
    // Set last, because requests and releases do nothing on a pool that is not active.
    p->b_active = true;
    return 0;
}

}  // namespace

// Sets up four of the pools and stops at the first failure, leaving earlier ones active for
// mem_stack_uninit_handle to free. That call reads the active flag of each pool, so the handle's
// memory should start zeroed.
int mem_stack_init_handle(mem_stack_handle h) {
    if (!h) return -1;
    if (init_mem_block_manage(&h->my_mem_block_manage, g_mem_block_class_msg) != 0) return -1;
    if (init_mem_block_manage(&h->my_text_init_mem_block_manage, g_mem_block_class_msg_init) != 0) return -1;
    if (init_mem_block_manage(&h->my_speech_init_mem_block_manage, g_mem_block_class_msg_init) != 0) return -1;
    if (init_mem_block_manage(&h->my_vocoder_init_mem_block_manage, g_mem_block_class_msg_vocoder_init) != 0) return -1;
    return 0;
}

// Sets up the two remaining pools separately; until this has run on a zeroed handle, requests to
// them give null.
int mem_stack_init_handle_eng(mem_stack_handle h) {
    if (!h) return -1;
    if (init_mem_block_manage(&h->my_text_eng_init_mem_block_manage, g_mem_block_class_msg_init) != 0) return -1;
    if (init_mem_block_manage(&h->my_speech_eng_init_mem_block_manage, g_mem_block_class_msg_init) != 0) return -1;
    return 0;
}

int mem_stack_uninit_handle(mem_stack_handle h) {
    if (!h) return 0;
    for (int t = 0; t < MEM_MAX_CNT; ++t) {
        tag_mem_block_manage* p = pool_of(h, t);
        // Pools that were not set up, or have already been torn down, are skipped, so a repeated
        // call does no harm to them.
        if (!p->b_active) continue;
        mem_stack_release_buf_new_all(p);
        uninit_mem_block_manage(p);
    }
    return 0;
}

void* mem_stack_request_buf(unsigned long len, mem_stack_type type, mem_stack_handle h) {
    if (!h || len == 0 || len > kMaxRequest) return nullptr;
    tag_mem_block_manage* p = pool_of(h, type);
    if (!p) return nullptr;
    // Lengths are rounded up to a multiple of 4, so 5 becomes 8. The upper limit tested above
    // keeps the result within 32 bits.
    return mem_stack_request_buf_new(p, static_cast<uint32_t>((len + 3) / 4 * 4));
}

// The length argument is ignored, because the pool finds the size from its own records. The type
// must be the one used for the request, as only that pool is searched.
int mem_stack_release_buf(void* ptr, unsigned long, mem_stack_type type, mem_stack_handle h) {
    if (!ptr || !h) return -1;
    tag_mem_block_manage* p = pool_of(h, type);
    if (!p) return -1;
    return mem_stack_release_buf_new(p, ptr);
}

// Frees every buffer of one pool in a single call; the heap blocks stay with the pool until the
// handle is uninitialised.
int mem_stack_release_mem_pool(mem_stack_type type, mem_stack_handle h) {
    if (!h) return -1;
    tag_mem_block_manage* p = pool_of(h, type);
    if (!p) return -1;
    mem_stack_release_buf_new_all(p);
    return 0;
}

void* mem_stack_request_buf_alignment(unsigned long len, mem_stack_type type, uint16_t align, mem_stack_handle h) {
    if (type < MEM_COMMON || type >= MEM_MAX_CNT || align == 0) return nullptr;
    // The extra align bytes make room for moving the start up by at most align - 1 bytes.
    void* p = mem_stack_request_buf(len + align, type, h);
    if (!p) return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // Rounds up by division, so align need not be a power of two. Address 1000 with align 64 gives
    // 1063 / 64 = 16, then 1024.
    return reinterpret_cast<void*>((a + align - 1) / align * align);
}

void new_mem_stack_module_begin_statis(mem_stack_handle, int, int) {}
void new_mem_stack_module_end_statis() {}
void new_mem_stack_module_output_statis(mem_stack_handle) {}
void new_mem_stack_module_output_statis_every_query(mem_stack_handle) {}

// Null switches reporting off. Blocks taken before the observer was set are not reported
// afterwards, so set it before initialising a handle to see the first blocks.
void mem_stack_set_block_observer(mem_stack_block_observer observer) { g_block_observer = observer; }
