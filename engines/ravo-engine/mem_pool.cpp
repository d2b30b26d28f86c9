/*
 * Hands out memory in two ways and builds small containers on top. Typed pools keep a stack of
 * free record pointers, refilled from new blocks or from records given back earlier; plain
 * allocations are zeroed heap blocks whose numbers and sizes go into counters shared by all
 * MemPool objects. List nodes come from the pools of the global mem, so NODE_MEM and DULNODE_MEM
 * must be registered there with AddMemChuckType before a list can allocate a node. VECTOR and
 * DictMem draw on the plain allocations, while STACK uses the heap directly. Failures are reported
 * by return value: null, 0 or -1.
 */
#include "mem_pool.h"

#include "ravo_log.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// The digit is the number of dimensions. Each allocator builds on the one below, so a successful
// Alloc4d raises all four A counters by one, and the matching Free4d raises all four F counters.
int MemPool::m_nA1 = 0, MemPool::m_nA2 = 0, MemPool::m_nA3 = 0, MemPool::m_nA4 = 0;
int MemPool::m_nF1 = 0, MemPool::m_nF2 = 0, MemPool::m_nF3 = 0, MemPool::m_nF4 = 0;
// Kept in units of 1024 bytes; PrintCount divides once more to show megabytes.
double MemPool::m_byteA = 0.0;
double MemPool::m_byteF = 0.0;

MemPool mem;

namespace {

// Layouts of the record types, described by their owners; this library's own come filled.
ChuckLayout* layouts() {
    // One table for the whole process, shared by all MemPool objects. Being local to the function,
    // it is usable even from constructors of global objects. Slots nobody describes keep size 0,
    // which Initial refuses for every type but EMPTY_MEM.
    static ChuckLayout table[MemPool::kSlots] = {};
    static bool filled = false;
    if (!filled) {
        filled = true;
        // A LIST record that overflows the free stack gets nNum = -1 as its mark; the last field,
        // true, has Collect put it back to 0, so a reused list does not start with a count of -1.
        table[LIST_MEM] = {static_cast<int>(sizeof(LIST)), static_cast<int>(offsetof(LIST, nNum)), 4, -1, true};
        table[NODE_MEM] = {static_cast<int>(sizeof(NODE)), 0, static_cast<int>(sizeof(void*)), 0, false};
        table[DULNODE_MEM] = {static_cast<int>(sizeof(DULNODE)), 0, static_cast<int>(sizeof(void*)), 0, false};
        // The two bytes of life are set to 100 on overflow and are not reset when the record is
        // collected.
        table[OSF_MEM] = {static_cast<int>(sizeof(OSF_NODE)), static_cast<int>(offsetof(OSF_NODE, life)), 2, 100, false};
    }
    return table;
}

bool valid_type(int t) { return t >= 0 && t < MemPool::kSlots; }

// count * size in bytes, or -1 when negative or too large for one block.
long long checked_bytes(long long count, long long size) {
    // A negative input yields -1, so calls can be nested: a failed inner product makes the outer
    // one fail too. A result that passes also fits an int. For example, 65536 * 32768 is
    // 0x80000000, one above the limit, and gives -1.
    if (count < 0 || size < 0) return -1;
    long long bytes = count * size;
    if (size != 0 && bytes / size != count) return -1;
    if (bytes > 0x7FFFFFFFLL) return -1;
    return bytes;
}

}  // namespace

// ---- record pools --------------------------------------------------------------------------

MemPool::MemChuck::MemChuck()
    : memHead{nullptr, nullptr},
      tail(nullptr),
      m_memArr(nullptr),
      m_currPos(0),
      m_available(0),
      m_capacity(0),
      m_type(UNREGISTERED_MEM),
      m_recordSize(0) {}

// Sets up only the pointer stack; the first block is allocated by the first Alloc1d_3. A second
// call on a live pool returns 1 and keeps the type and capacity it already has.
int MemPool::MemChuck::Initial(CHUCK_MEM_TYPE t, int n) {
    if (m_memArr != nullptr) return 1;
    if (!valid_type(t) || n <= 0) return 0;
    const ChuckLayout& layout = layouts()[t];
    if (layout.size <= 0 && t != EMPTY_MEM) return 0;
    void** stack = static_cast<void**>(std::calloc(static_cast<size_t>(n), sizeof(void*)));
    if (stack == nullptr) return 0;
    m_type = t;
    m_capacity = n;
    // The stack runs from m_currPos to m_capacity, so this position means empty and forces a
    // Collect on the first allocation.
    m_currPos = n;
    m_available = 0;
    m_memArr = stack;
    m_recordSize = layout.size;
    ClearMaps();
    return 1;
}

// clear() alone would keep the vectors' storage, hence the shrink requests.
void MemPool::MemChuck::ClearMaps() {
    maps_.clear();
    maps_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    foreign_.clear();
    foreign_.shrink_to_fit();
}

// Writes the low byte first: a width of 2 and a value of 100 give the bytes 100, 0. The layout is
// looked up on each call while the record size was fixed in Initial, so a field that would reach
// past the record is skipped.
void MemPool::MemChuck::WriteMarker(void* p, bool clear) const {
    const ChuckLayout& layout = layouts()[m_type];
    if (layout.marker_width <= 0 || layout.marker_offset + layout.marker_width > m_recordSize) return;
    unsigned char* field = static_cast<unsigned char*>(p) + layout.marker_offset;
    uint64_t v = clear ? 0 : static_cast<uint64_t>(layout.marker_value);
    for (int i = 0; i < layout.marker_width; ++i) field[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Adds one block of m_capacity records and overwrites the whole pointer stack with their
// addresses. Entries still needed must be saved first, and m_currPos is left to the caller.
int MemPool::MemChuck::AddChuck() {
    long long bytes = checked_bytes(m_capacity, m_recordSize);
    if (bytes < 0) return 0;
    // At least one byte is requested, because calloc may return null for a size of 0 and that
    // would look like a failure.
    void* block = std::calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1));
    BlockNode* node = static_cast<BlockNode*>(std::calloc(1, sizeof(BlockNode)));
    if (block == nullptr || node == nullptr) {
        std::free(block);
        std::free(node);
        return 0;
    }
    // The block's free map: records of no size all share one address and are kept apart.
    if (m_recordSize > 0) {
        try {
            // One bit per record, rounded up to whole words: 100 records need (100 + 63) / 64 = 2
            // words. A set bit means free and off the stack, so all bits start at 0 while the new
            // records sit on the stack.
            maps_.push_back(BlockMap{static_cast<unsigned char*>(block), std::vector<uint64_t>((static_cast<size_t>(m_capacity) + 63) / 64, 0), 0});
            // starts_ is sorted by address for the search in MarkFree and refers to maps_ by
            // index, which stays valid because maps_ grows only at its end until ClearMaps.
            const std::pair<uintptr_t, size_t> start{reinterpret_cast<uintptr_t>(block), maps_.size() - 1};
            starts_.insert(std::upper_bound(starts_.begin(), starts_.end(), start), start);
        } catch (const std::bad_alloc&) {
            // If the insert into starts_ threw, the map entry is already there and must go before
            // its block is freed.
            if (!maps_.empty() && maps_.back().data == block) maps_.pop_back();
            std::free(block);
            std::free(node);
            return 0;
        }
    }
    node->data = block;
    if (tail == nullptr) memHead.next = node;
    else tail->next = node;
    tail = node;
    for (int i = 0; i < m_capacity; ++i)
        m_memArr[i] = static_cast<unsigned char*>(block) + static_cast<size_t>(i) * m_recordSize;
    return 1;
}

// Sets the free bit of the record at p. Returns 1 if it was newly set, 0 if it was set already,
// and -1 if p is not the start of a record in a mapped block.
int MemPool::MemChuck::MarkFree(void* p) {
    if (m_recordSize <= 0 || starts_.empty()) return -1;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // SIZE_MAX as the second member sorts after any real index, so a block starting exactly at p
    // is passed over too, and the step back lands on the last block starting at or below p.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), std::make_pair(a, SIZE_MAX));
    if (it == starts_.begin()) return -1;
    --it;
    const uintptr_t offset = a - it->first;
    const uintptr_t size = static_cast<uintptr_t>(m_recordSize);
    if (offset % size != 0 || offset / size >= static_cast<uintptr_t>(m_capacity)) return -1;
    BlockMap& m = maps_[it->second];
    // With 24-byte records, offset 1560 is record 65, which is bit 1 of word 1.
    const size_t i = static_cast<size_t>(offset / size);
    const uint64_t bit = uint64_t{1} << (i % 64);
    if ((m.free[i / 64] & bit) != 0) return 0;
    m.free[i / 64] |= bit;
    ++m.freeCount;
    return 1;
}

// Refills the exhausted stack. m_available counts the records given back while the stack was full;
// only when they make up a whole stackful are they reused, otherwise a new block is added. On 0
// the position is unchanged, so the stack still counts as exhausted.
int MemPool::MemChuck::Collect() {
    if (m_memArr == nullptr) return 0;
    if (m_available < m_capacity) {
        if (!AddChuck()) return 0;
    } else {
        // Records given back while the stack was full, in block order: first those of no block
        // (by address), then block by block from the first, each block's in address order; the
        // scan ends once the stack is full again.
        const bool clear = layouts()[m_type].clear_on_collect;
        int taken = 0;
        if (!foreign_.empty()) {
            std::sort(foreign_.begin(), foreign_.end(),
                      [](void* x, void* y) { return reinterpret_cast<uintptr_t>(x) < reinterpret_cast<uintptr_t>(y); });
            const size_t n = std::min(foreign_.size(), static_cast<size_t>(m_capacity));
            for (size_t i = 0; i < n; ++i) m_memArr[taken++] = foreign_[i];
            // Entries beyond one stackful stay here for a later Collect.
            foreign_.erase(foreign_.begin(), foreign_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (size_t b = 0; b < maps_.size() && taken < m_capacity; ++b) {
            BlockMap& m = maps_[b];
            for (size_t w = 0; w < m.free.size() && m.freeCount > 0 && taken < m_capacity; ++w) {
                while (m.free[w] != 0 && taken < m_capacity) {
                    // Taking the lowest set bit first gives address order: a word of binary 1010
                    // yields record 1, then record 3. The next line clears the bit just taken.
                    const int bit = __builtin_ctzll(m.free[w]);
                    m.free[w] &= m.free[w] - 1;
                    --m.freeCount;
                    m_memArr[taken++] = m.data + (w * 64 + static_cast<size_t>(bit)) * static_cast<size_t>(m_recordSize);
                }
            }
        }
        if (clear)
            for (int i = 0; i < taken; ++i) WriteMarker(m_memArr[i], true);
        // Fewer than a stackful (never, while every record is given back once): the entries
        // left over must not hand out anything, so they are taken from a new block.
        if (taken < m_capacity) {
            // AddChuck overwrites every stack entry, so the records already taken have to be set
            // aside first.
            void** keep = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(taken > 0 ? taken : 1)));
            if (keep == nullptr) return 0;
            std::memcpy(keep, m_memArr, sizeof(void*) * static_cast<size_t>(taken));
            if (!AddChuck()) {
                std::free(keep);
                return 0;
            }
            // The taken records first, then the new block's; the new block's last `taken`
            // records, left out, are free in its map.
            std::memmove(m_memArr + taken, m_memArr, sizeof(void*) * static_cast<size_t>(m_capacity - taken));
            std::memcpy(m_memArr, keep, sizeof(void*) * static_cast<size_t>(taken));
            std::free(keep);
            if (!maps_.empty()) {
                BlockMap& fresh = maps_.back();
                // With a capacity of 4 and one record taken, the stack becomes the taken record
                // followed by new records 0, 1 and 2; new record 3 found no place and is marked
                // free here.
                for (int i = m_capacity - taken; i < m_capacity; ++i) {
                    fresh.free[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
                    ++fresh.freeCount;
                }
            }
            m_available += m_capacity;
        }
        m_available -= m_capacity;
    }
    m_currPos = 0;
    return 1;
}

// A record straight from a new block is zeroed; a reused one still holds what its last user left,
// apart from any marker. No constructor runs, so callers must set the fields they rely on.
void* MemPool::MemChuck::Alloc1d_3() {
    if (m_memArr == nullptr) return nullptr;
    if (m_currPos >= m_capacity && !Collect()) return nullptr;
    return m_memArr[m_currPos++];
}

// While the stack has room, the record simply goes back on top and is the next one handed out.
// Only when the stack is full (m_currPos is 0) is it marked, noted in its block's map or in
// foreign_, and counted for Collect.
int MemPool::MemChuck::Free1d_3(void* p) {
    if (p == nullptr || m_memArr == nullptr) return 0;
    if (m_currPos > 0) {
        m_memArr[--m_currPos] = p;
        return 0;
    }
    WriteMarker(p, false);
    const int marked = MarkFree(p);
    if (marked == 0) return 0;  // given back twice: still one free record
    if (marked < 0) {
        try {
            foreign_.push_back(p);
        } catch (const std::bad_alloc&) {
            return 0;  // the record is lost to the pool, not handed out twice
        }
    }
    ++m_available;
    return 0;
}

// Releases every block, so all records handed out by this pool become invalid. With m_memArr null,
// allocations return null until Initial is called again.
int MemPool::MemChuck::Free() {
    BlockNode* b = memHead.next;
    while (b != nullptr) {
        BlockNode* next = b->next;
        std::free(b->data);
        std::free(b);
        b = next;
    }
    memHead.next = nullptr;
    tail = nullptr;
    std::free(m_memArr);
    m_memArr = nullptr;
    m_currPos = m_capacity;
    m_available = 0;
    ClearMaps();
    return 1;
}

MemPool::MemPool() : m_nMemChuckType(kSlots) {}

// Must come before AddMemChuckType for the same type: the pool copies the record size when it is
// set up. The marker fields and the clear flag, by contrast, are read from the table at each use.
void MemPool::SetChuckLayout(CHUCK_MEM_TYPE t, const ChuckLayout& layout) {
    if (valid_type(t)) layouts()[t] = layout;
}

ChuckLayout MemPool::GetChuckLayout(CHUCK_MEM_TYPE t) {
    return valid_type(t) ? layouts()[t] : ChuckLayout{};
}

int MemPool::AddMemChuckType(CHUCK_MEM_TYPE t, int n) {
    return valid_type(t) ? m_memChuckType[t].Initial(t, n) : 0;
}

void* MemPool::Alloc1d(CHUCK_MEM_TYPE t) { return valid_type(t) ? m_memChuckType[t].Alloc1d_3() : nullptr; }

// Records carry no type of their own, so t must be the type the record was allocated with;
// otherwise it would be handed out later by the wrong pool.
int MemPool::Free1d(void* p, CHUCK_MEM_TYPE t) {
    if (valid_type(t)) m_memChuckType[t].Free1d_3(p);
    return 0;
}

MemPool::MemChuck* MemPool::GetMemChuck(CHUCK_MEM_TYPE t) { return valid_type(t) ? &m_memChuckType[t] : nullptr; }

// Empties the typed pools of this object; plain allocations are not tracked and must be freed one
// by one.
int MemPool::Free() {
    for (MemChuck& c : m_memChuckType) c.Free();
    return 1;
}

// ---- plain allocations ---------------------------------------------------------------------

void* MemPool::Alloc1d(int count, int size) {
    m_byteA += static_cast<double>(count) * size / 1024.0;
    long long bytes = checked_bytes(count, size);
    if (bytes < 0) return nullptr;
    // The memory is zeroed, and a size of 0 still gets one byte, so null means that the request
    // failed.
    void* p = std::calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1));
    if (p != nullptr) ++m_nA1;
    return p;
}

// Returns 1 when there was nothing to free and 0 after freeing; a null pointer is not counted.
int MemPool::Free1d(void* p) {
    if (p == nullptr) return 1;
    std::free(p);
    ++m_nF1;
    return 0;
}

// Puts the length in front of the data. For n = 10 the block has 18 bytes: the length is at byte 4
// and the caller's data starts at byte 8. Such memory must go back through Free1d_2, which steps
// back over those 8 bytes.
void* MemPool::Alloc1d_2(int n) {
    if (n < 0) return nullptr;
    int32_t* p = static_cast<int32_t*>(Alloc1d(n + 8, 1));
    if (p == nullptr) return nullptr;
    // The length word sits just before the returned address; 8 bytes keep it aligned.
    p[1] = n;
    return p + 2;
}

int MemPool::Free1d_2(void* p) {
    if (p == nullptr) return 0;
    Free1d(static_cast<int32_t*>(p) - 2);
    return 0;
}

// Builds a row table over one contiguous data block. For 3 rows of 4 four-byte elements, the rows
// start at bytes 0, 16 and 32 of a 48-byte block. Row 0 is also the address of the block itself,
// and Free2d depends on it, so a[0] must not be changed.
void** MemPool::Alloc2d(int rows, int cols, int size) {
    // This check also keeps rows * cols below within the range of int.
    if (rows <= 0 || cols < 0 || checked_bytes(checked_bytes(rows, cols), size) < 0) return nullptr;
    unsigned char* data = static_cast<unsigned char*>(Alloc1d(rows * cols, size));
    if (data == nullptr) return nullptr;
    m_byteA += static_cast<double>(rows) * sizeof(void*) / 1024.0;
    void** table = static_cast<void**>(std::calloc(static_cast<size_t>(rows), sizeof(void*)));
    if (table == nullptr) {
        Free1d(data);
        return nullptr;
    }
    for (int i = 0; i < rows; ++i) table[i] = data + static_cast<size_t>(i) * cols * size;
    ++m_nA2;
    return table;
}

int MemPool::Free2d(void** a) {
    if (a == nullptr) return 1;
    Free1d(a[0]);
    std::free(a);
    ++m_nF2;
    return 0;
}

// Makes a 2-D array of d1 * d2 rows and points each plane at its first row: for d1 = 2 and d2 = 3
// there are 6 rows, and plane 1 starts at row 3. The product with d3 and size is checked in
// Alloc2d.
void*** MemPool::Alloc3d(int d1, int d2, int d3, int size) {
    if (d1 <= 0 || d2 <= 0 || checked_bytes(d1, d2) < 0) return nullptr;
    void** rows = Alloc2d(d1 * d2, d3, size);
    if (rows == nullptr) return nullptr;
    m_byteA += static_cast<double>(d1) * sizeof(void*) / 1024.0;
    void*** planes = static_cast<void***>(std::calloc(static_cast<size_t>(d1), sizeof(void**)));
    if (planes == nullptr) {
        Free2d(rows);
        return nullptr;
    }
    for (int i = 0; i < d1; ++i) planes[i] = rows + static_cast<size_t>(i) * d2;
    ++m_nA3;
    return planes;
}

// a[0] is the start of the row table made by Alloc2d, so it must be read before a itself is freed.
int MemPool::Free3d(void*** a) {
    if (a == nullptr) return 1;
    Free2d(a[0]);
    std::free(a);
    ++m_nF3;
    return 0;
}

// Same scheme one level up: d1 * d2 planes from Alloc3d, with cube i starting at plane i * d2. If
// the top table cannot be allocated, everything below it is released again.
void**** MemPool::Alloc4d(int d1, int d2, int d3, int d4, int size) {
    if (d1 <= 0 || d2 <= 0 || checked_bytes(d1, d2) < 0) return nullptr;
    void*** planes = Alloc3d(d1 * d2, d3, d4, size);
    if (planes == nullptr) return nullptr;
    m_byteA += static_cast<double>(d1) * sizeof(void*) / 1024.0;
    void**** cubes = static_cast<void****>(std::calloc(static_cast<size_t>(d1), sizeof(void***)));
    if (cubes == nullptr) {
        Free3d(planes);
        return nullptr;
    }
    for (int i = 0; i < d1; ++i) cubes[i] = planes + static_cast<size_t>(i) * d2;
    ++m_nA4;
    return cubes;
}

int MemPool::Free4d(void**** a) {
    if (a == nullptr) return 1;
    Free3d(a[0]);
    std::free(a);
    ++m_nF4;
    return 0;
}

// Affects the statistics only. Blocks still live at this point will later show up as frees without
// a matching allocation.
int MemPool::ClearCount() {
    m_nA1 = m_nA2 = m_nA3 = m_nA4 = 0;
    m_nF1 = m_nF2 = m_nF3 = m_nF4 = 0;
    m_byteA = m_byteF = 0.0;
    return 1;
}

int MemPool::PrintCount() {
    LOG("The Alloc count: ", N2S(m_nA1), N2S(m_nA2), N2S(m_nA3), N2S(m_nA4), ' ');
    LOG("The Free  count: ", N2S(m_nF1), N2S(m_nF2), N2S(m_nF3), N2S(m_nF4), ' ');
    LOG("The Alloc bytes: ", N2S(m_byteA / 1024.0), "M", ' ');
    return 1;
}

// ---- LIST ----------------------------------------------------------------------------------

LIST::LIST() : head{nullptr, nullptr}, tail(nullptr), nNum(0) {}

// Links the caller's node in place. It should be a NODE_MEM record, since DeleteNode and Free
// return nodes to that pool. head is a sentinel whose next is the first node, and tail is null
// exactly when the list is empty.
int LIST::AddInHead(NODE* n, bool) {
    if (n == nullptr) return 0;
    n->next = head.next;
    head.next = n;
    if (tail == nullptr) tail = n;
    ++nNum;
    return 1;
}

int LIST::AddInTail(NODE* n, bool) {
    if (n == nullptr) return 0;
    // A reused pool record may still hold an old link, so the end of the list has to be set
    // explicitly.
    n->next = nullptr;
    if (tail == nullptr) head.next = n;
    else tail->next = n;
    tail = n;
    ++nNum;
    return 1;
}

// Stores the pointer d, not a copy of what it points to; whether that data is freed is decided
// later by the mode passed to Free. Returns null if no node can be had.
NODE* LIST::AddInHead(void* d) {
    NODE* n = static_cast<NODE*>(mem.Alloc1d(NODE_MEM));
    if (n == nullptr) return nullptr;
    n->pData = d;
    AddInHead(n, true);
    return n;
}

NODE* LIST::AddInTail(void* d) {
    NODE* n = static_cast<NODE*>(mem.Alloc1d(NODE_MEM));
    if (n == nullptr) return nullptr;
    n->pData = d;
    AddInTail(n, true);
    return n;
}

// A null position means the front of the list. Otherwise the node must belong to this list, or
// nNum and tail would no longer match the chain.
NODE* LIST::InsertInRight(NODE* after, void* d) {
    if (after == nullptr) return AddInHead(d);
    NODE* n = static_cast<NODE*>(mem.Alloc1d(NODE_MEM));
    if (n == nullptr) return nullptr;
    n->pData = d;
    n->next = after->next;
    after->next = n;
    if (tail == after) tail = n;
    ++nNum;
    return n;
}

// Joins the chains without copying nodes. The other list is left as it was and still points at the
// same nodes, so only one of the two may free them afterwards.
int LIST::LinkInTail(LIST* other) {
    if (other == nullptr || other->head.next == nullptr) return 0;
    if (tail == nullptr) head.next = other->head.next;
    else tail->next = other->head.next;
    tail = other->tail;
    nNum += other->nNum;
    return 1;
}

// Walks from the head to find the predecessor, so the cost grows with the position. The node
// returns to its pool, but its pData is left to the caller.
int LIST::DeleteNode(NODE* n) {
    if (n == nullptr || n == &head) return 0;
    NODE* prev = &head;
    while (prev->next != nullptr && prev->next != n) prev = prev->next;
    if (prev->next != n) return 0;  // not a node of this list
    prev->next = n->next;
    if (tail == n) tail = prev == &head ? nullptr : prev;
    mem.Free1d(n, NODE_MEM);
    --nNum;
    return 1;
}

// Mode 1 frees the data as plain allocations, mode 2 returns it to the HMM_MEM pool, and other
// modes leave it alone. The list is empty and usable again afterwards.
int LIST::Free(int mode) {
    NODE* n = head.next;
    while (n != nullptr) {
        // Read before the node is given back, because the pool may write its marker over the
        // node's first bytes.
        NODE* next = n->next;
        if (n->pData != nullptr) {
            if (mode == 1) MemPool::Free1d(n->pData);
            else if (mode == 2) mem.Free1d(n->pData, HMM_MEM);
        }
        mem.Free1d(n, NODE_MEM);
        n = next;
    }
    head.pData = nullptr;
    head.next = nullptr;
    tail = nullptr;
    nNum = 0;
    return 1;
}

// ---- DULLIST -------------------------------------------------------------------------------

DULLIST::DULLIST() : head{nullptr, nullptr, nullptr}, tail(nullptr), nNum(0) {}

int DULLIST::Free(int mode) {
    DULNODE* n = head.next;
    while (n != nullptr) {
        DULNODE* next = n->next;
        if (mode == 1 && n->pData != nullptr) MemPool::Free1d(n->pData);
        mem.Free1d(n, DULNODE_MEM);
        n = next;
    }
    head = DULNODE{nullptr, nullptr, nullptr};
    tail = nullptr;
    nNum = 0;
    return 1;
}

// ---- STACK ---------------------------------------------------------------------------------

STACK::STACK()
    : items(static_cast<void**>(std::calloc(1024, sizeof(void*)))), num(0), capacity(items ? 1024 : 0), increment(100) {}

// Grows as soon as the last slot is taken: the 1024th push enlarges the array to 1124 slots, so
// the next push normally finds room.
int STACK::Push(void* item) {
    if (items == nullptr || num >= capacity) return 0;
    items[num++] = item;
    if (num >= capacity) {
        void** grown = static_cast<void**>(std::calloc(static_cast<size_t>(capacity + increment), sizeof(void*)));
        if (grown == nullptr) return 1;  // stays full; the next Push is refused
        std::memcpy(grown, items, sizeof(void*) * static_cast<size_t>(num));
        std::free(items);
        items = grown;
        capacity += increment;
    }
    return 1;
}

void* STACK::Pop() { return num > 0 ? items[--num] : nullptr; }
void* STACK::GetTop() { return num > 0 ? items[num - 1] : nullptr; }
// Since Push grows at once, this is true only after growth failed or when there is no array.
bool STACK::IsFull() { return num >= capacity; }
bool STACK::IsEmpty() { return num == 0; }
int STACK::GetSize() { return num; }

int STACK::Free() {
    std::free(items);
    items = nullptr;
    num = 0;
    capacity = 0;
    return 1;
}

// ---- VECTOR --------------------------------------------------------------------------------

VECTOR::VECTOR() : elements(nullptr), capacity(0), increment(0), num(0), elementSize(0) {}

// Drops earlier contents first, so it can be called again. An increment of 0 is allowed and makes
// the capacity fixed: after cap elements, AddData refuses more.
int VECTOR::Initial(int cap, int inc, int size) {
    Free();
    if (cap <= 0 || size <= 0 || inc < 0) return 0;
    elements = static_cast<unsigned char*>(MemPool::Alloc1d(cap, size));
    if (elements == nullptr) return 0;
    capacity = cap;
    increment = inc;
    elementSize = size;
    num = 0;
    return 1;
}

// Inserts a copy of the element and returns its index; a negative pos appends. The element must
// not lie inside this array, because the shift moves the contents before the copy is made.
int VECTOR::AddData(void* element, int pos) {
    if (pos < 0) pos = num;
    if (pos > num) {
        error.PrintError("VECTOR::AddData: error pos", 2);
        return -1;
    }
    // A full array that cannot grow refuses the element instead of writing past its end.
    if (elements == nullptr || element == nullptr || (num >= capacity && !AddSpace())) return -1;
    size_t es = static_cast<size_t>(elementSize);
    // With 4-byte elements, num = 5 and pos = 2, the 12 bytes at offset 8 move to offset 12. The
    // ranges overlap, hence memmove.
    std::memmove(elements + (pos + 1) * es, elements + pos * es, (num - pos) * es);
    std::memcpy(elements + pos * es, element, es);
    ++num;
    // Failure is ignored here: the element is already stored, and the next AddData tries to grow
    // again.
    if (num >= capacity) AddSpace();
    return pos;
}

int VECTOR::AssignData(void* element, int pos) {
    if (pos < 0 || pos >= num) {
        error.PrintError("VECTOR::AssignData: error pos", 2);
        return -1;
    }
    if (element == nullptr) return -1;
    std::memcpy(elements + static_cast<size_t>(pos) * elementSize, element, static_cast<size_t>(elementSize));
    return pos;
}

// Closes the gap and keeps the order of the rest. On success it returns the new number of
// elements, not a position.
int VECTOR::RemoveData(int pos) {
    if (pos < 0 || pos >= num) {
        error.PrintError("VECTOR::RemoveData: error pos", 2);
        return -1;
    }
    size_t es = static_cast<size_t>(elementSize);
    std::memmove(elements + pos * es, elements + (pos + 1) * es, (num - pos - 1) * es);
    --num;
    return num;
}

// Moves the contents to a larger block and frees the old one, so pointers into elements do not
// survive a call that adds data.
int VECTOR::AddSpace() {
    if (increment <= 0 || elementSize <= 0) return 0;
    unsigned char* grown = static_cast<unsigned char*>(MemPool::Alloc1d(capacity + increment, elementSize));
    if (grown == nullptr) return 0;
    if (elements != nullptr) std::memcpy(grown, elements, static_cast<size_t>(num) * elementSize);
    MemPool::Free1d(elements);
    elements = grown;
    capacity += increment;
    return 1;
}

int VECTOR::Free() {
    MemPool::Free1d(elements);
    elements = nullptr;
    capacity = increment = num = elementSize = 0;
    return 1;
}

// ---- DictMem -------------------------------------------------------------------------------

DictMem::DictMem() : m_currPos(10240), m_chuckMaxByte(10240), m_pChuck(nullptr) {}

// Packs strings one after another into blocks. Blocks are never moved, so the returned copy stays
// valid until Free.
char* DictMem::AddPhrase(const char* text) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text) + 1;
    if (len >= static_cast<size_t>(m_chuckMaxByte)) return nullptr;  // fits no block
    // With 10000 bytes used, a string of 240 bytes including its terminator reaches 10240 and
    // opens a new block; the rest of the old block stays unused.
    if (m_pChuck == nullptr || m_currPos + static_cast<int>(len) >= m_chuckMaxByte) {
        char* block = static_cast<char*>(MemPool::Alloc1d(m_chuckMaxByte, 1));
        if (block == nullptr) return nullptr;
        // The list keeps the start of the block, which is needed to free it, since m_pChuck moves
        // forward with each phrase.
        if (m_dataList.AddInTail(block) == nullptr) {
            MemPool::Free1d(block);
            return nullptr;
        }
        m_pChuck = block;
        m_currPos = 0;
    }
    char* copy = m_pChuck;
    std::memcpy(copy, text, len);
    m_pChuck += len;
    m_currPos += static_cast<int>(len);
    return copy;
}

int DictMem::Free() {
    if (m_dataList.tail == nullptr) return 0;
    m_dataList.Free(1);
    // Marks the current block as full, matching the state set by the constructor, so the next
    // AddPhrase starts a new one.
    m_currPos = m_chuckMaxByte;
    m_pChuck = nullptr;
    return 1;
}
