/*
 * Hands out memory in two ways: arrays of any size from the mem_stack pools or the C heap, and
 * fixed-size objects from per-type chunk lists built on top of those arrays. Each MemChuck keeps a
 * window, m_memArr, of objects ready to go out: allocation takes the next pointer, a free puts one
 * back, and Collect refills an empty window from freed objects or a new chunk. A type must be
 * registered with AddMemChuckType before objects of it can be requested. The array functions also
 * keep shared counters.
 */
#include "mem_pool_tts.h"

#include <cstdlib>
#include <cstring>

#include "tts_error.h"

namespace etts {

// Alloc2d and Free2d also pass through the 1d counters: one matrix allocated and freed adds 2 to
// m_nA1 and m_nF1 and 1 to m_nA2 and m_nF2.
int MemPool_tts::m_nA1 = 0;
int MemPool_tts::m_nA2 = 0;
int MemPool_tts::m_nF1 = 0;
int MemPool_tts::m_nF2 = 0;
// Requested kilobytes in total; frees do not lower it, only ClearCount resets it.
double MemPool_tts::m_byteA = 0;

namespace {

// 1024 bytes for the text plus a state byte at index 1024.
constexpr int kStringObject = 1025;

mem_stack_type pool_for_mode(int mode) { return mode == 0 ? MEM_TEXT_INIT : MEM_COMMON; }

}  // namespace

// Modes 0 and 1 take from a pool, 2 from calloc; another mode ends in the error branch. A zero
// size returns null without logging. The block must be freed with the same mode.
void* MemPool_tts::Alloc1d(int dim, int size, int mem_type) {
    if (dim == 0 || size == 0) return nullptr;
    if (dim < 0 || size < 0) {
        ttsERROR(21, "Alloc1d", "Error! Bad array size!\n");
        return nullptr;
    }
    unsigned long bytes = static_cast<unsigned long>(dim) * static_cast<unsigned long>(size);
    void* p = nullptr;
    if (mem_type == 0 || mem_type == 1) {
        p = mem_stack_request_buf(bytes, pool_for_mode(mem_type), g_mem_stack_handle);
    } else if (mem_type == 2) {
        p = calloc(static_cast<size_t>(dim), static_cast<size_t>(size));
    }
    if (!p) {
        ttsERROR(1, "Alloc1d", "Error! Malloc failed!\n");
        return nullptr;
    }
    ++m_nA1;
    m_byteA += static_cast<double>(bytes) / 1024.0;
    return p;
}

int MemPool_tts::Free1d(void* mat, int mem_type) {
    if (!mat) return 1;
    if (mem_type == 0 || mem_type == 1) {
        mem_stack_release_buf(mat, 0, pool_for_mode(mem_type), g_mem_stack_handle);
    } else if (mem_type == 2) {
        free(mat);
    }
    ++m_nF1;
    return 0;
}

// Makes one contiguous data block and an array of row pointers into it. For 3 rows of 4 elements
// of 2 bytes, the rows start at offsets 0, 8 and 16. The size check keeps dim1 * dim2 within int.
void** MemPool_tts::Alloc2d(int dim1, int dim2, int size, int mem_type) {
    if (dim1 == 0 || dim2 == 0 || size == 0) return nullptr;
    if (dim1 < 0 || dim2 < 0 || size < 0 ||
        static_cast<long long>(dim1) * dim2 > 0x7FFFFFFF / (size > 0 ? size : 1)) {
        ttsERROR(21, "Alloc2d", "Error! Bad array size!\n");
        return nullptr;
    }
    char* data = static_cast<char*>(Alloc1d(dim1 * dim2, size, mem_type));
    if (!data) return nullptr;
    void** rows = static_cast<void**>(Alloc1d(dim1, static_cast<int>(sizeof(void*)), mem_type));
    if (!rows) {
        Free1d(data, mem_type);
        return nullptr;
    }
    for (int i = 0; i < dim1; ++i) rows[i] = data + static_cast<size_t>(i) * dim2 * size;
    ++m_nA2;
    return rows;
}

int MemPool_tts::Free2d(void** mat, int mem_type) {
    // The data block is found through row 0, so that pointer must be unchanged and has to be read
    // before the row array goes.
    if (mat && mat[0]) Free1d(mat[0], mem_type);
    if (!mat) return 1;
    Free1d(mat, mem_type);
    ++m_nF2;
    return 0;
}

bool MemPool_tts::ClearCount() {
    m_nA1 = m_nA2 = m_nF1 = m_nF2 = 0;
    m_byteA = 0;
    return true;
}

bool MemPool_tts::PrintCount() { return true; }

// ---- chunk lists ----

MemPool_tts::MemChuck::MemChuck()
    : memHead{nullptr, nullptr}, tail(nullptr), m_memArr(nullptr), m_currPos(0), m_available(0),
      m_capacity(0), m_type(UNDEF_MEM) {}

int MemPool_tts::MemChuck::object_size() const {
    switch (m_type) {
        case NODE_MEM: return static_cast<int>(sizeof(NODE));
        case STRING_1024_MEM: return kStringObject;
        default: return 0;
    }
}

// Tells free objects by a mark inside them: a null pData, or a state byte other than 1. A node in
// use therefore needs a non-null pData, or Collect may hand it out again.
bool MemPool_tts::MemChuck::is_free_in_place(void* obj) const {
    if (m_type == NODE_MEM) return static_cast<NODE*>(obj)->pData == nullptr;
    if (m_type == STRING_1024_MEM) return static_cast<char*>(obj)[1024] != 1;
    return false;
}

bool MemPool_tts::MemChuck::Initial(CHUCK_MEM_TYPE type, int capacity) {
    // A repeated call succeeds but keeps the first type and capacity.
    if (m_memArr) return true;
    if (capacity <= 0) return false;
    m_type = type;
    m_capacity = capacity;
    // Marks the window as used up, so the first allocation goes to Collect.
    m_currPos = m_capacity;
    m_available = 0;
    m_memArr = static_cast<void**>(MemPool_tts::Alloc1d(capacity, static_cast<int>(sizeof(void*)), 0));
    if (!m_memArr) return false;
    memHead.next = nullptr;
    tail = nullptr;
    return true;
}

bool MemPool_tts::MemChuck::AddInTail(void* chunk) {
    auto* node = static_cast<MemNode*>(MemPool_tts::Alloc1d(1, static_cast<int>(sizeof(MemNode)), 0));
    if (!node) return false;
    node->next = nullptr;
    node->mem = chunk;
    if (tail) tail->next = node; else memHead.next = node;
    tail = node;
    return true;
}

// Adds a chunk of m_capacity objects and puts them all in the window; Collect then takes them off
// m_available again.
bool MemPool_tts::MemChuck::AddChuck() {
    int size = object_size();
    if (size == 0) return false;
    char* chunk = static_cast<char*>(MemPool_tts::Alloc1d(m_capacity, size, 0));
    if (!chunk) return false;
    memset(chunk, 0, static_cast<size_t>(m_capacity) * size);
    if (!AddInTail(chunk)) {
        MemPool_tts::Free1d(chunk, 0);
        return false;
    }
    m_available += m_capacity;
    for (int i = 0; i < m_capacity; ++i) {
        char* obj = chunk + static_cast<size_t>(i) * size;
        // Objects in the window count as taken, so a later scan does not pick them up.
        if (m_type == STRING_1024_MEM) obj[1024] = 1;
        m_memArr[i] = obj;
    }
    return true;
}

// Runs when the window is empty. With capacity 4 and 3 objects marked free, a new chunk is added
// and the 3 stay marked; with 5, a scan moves 4 into the window and leaves 1 in m_available.
bool MemPool_tts::MemChuck::Collect() {
    if (!m_memArr || m_type == UNDEF_MEM) return false;
    if (m_available < m_capacity) {
        if (!AddChuck()) return false;
    } else {
        int n = 0;
        int size = object_size();
        for (MemNode* c = memHead.next; c && n < m_capacity; c = c->next) {
            for (int i = 0; i < m_capacity && n < m_capacity; ++i) {
                char* obj = static_cast<char*>(c->mem) + static_cast<size_t>(i) * size;
                if (!is_free_in_place(obj)) continue;
                if (m_type == STRING_1024_MEM) obj[1024] = 1;
                m_memArr[n++] = obj;
            }
        }
        if (n != m_capacity) {
            ttsERROR(22, "Collect", "n==m_capacity\n");
            return false;
        }
    }
    m_currPos = 0;
    m_available -= m_capacity;
    return m_available >= 0;
}

void* MemPool_tts::MemChuck::Alloc1d_3() {
    if (!m_memArr) return nullptr;
    if (m_currPos >= m_capacity && !Collect()) return nullptr;
    return m_memArr[m_currPos++];
}

// The object must come from this list. With slots vacated, it goes back into the window and is the
// next one handed out, without being marked or counted in m_available.
void MemPool_tts::MemChuck::Free1d_3(void* obj) {
    if (!obj || !m_memArr) return;
    if (m_currPos >= 1) {
        m_memArr[--m_currPos] = obj;
        return;
    }
    // The window is full, so the object is marked free where it lies, for a later Collect to find.
    if (m_type == NODE_MEM) static_cast<NODE*>(obj)->pData = nullptr;
    else if (m_type == STRING_1024_MEM) static_cast<char*>(obj)[1024] = 0;
    else return;
    ++m_available;
}

// Ends the life of every object handed out from this list. Type and capacity stay, but a new
// Initial is needed before the next allocation.
bool MemPool_tts::MemChuck::Free() {
    MemNode* c = memHead.next;
    while (c) {
        MemNode* next = c->next;
        MemPool_tts::Free1d(c->mem, 0);
        MemPool_tts::Free1d(c, 0);
        c = next;
    }
    memHead.next = nullptr;
    tail = nullptr;
    MemPool_tts::Free1d(m_memArr, 0);
    m_memArr = nullptr;
    m_currPos = m_capacity;
    m_available = 0;
    return true;
}

MemPool_tts::MemPool_tts() : m_nMemChuckType(15) {}

bool MemPool_tts::AddMemChuckType(CHUCK_MEM_TYPE type, int capacity) {
    if (type < 0 || type >= m_nMemChuckType) return false;
    return m_memChuckType[type].Initial(type, capacity);
}

void* MemPool_tts::Alloc1d(CHUCK_MEM_TYPE type) {
    if (type < 0 || type >= m_nMemChuckType) return nullptr;
    return m_memChuckType[type].Alloc1d_3();
}

// Returns 0 in every case, also for a type out of range.
int MemPool_tts::Free1d(void* mat, CHUCK_MEM_TYPE type) {
    if (type >= 0 && type < m_nMemChuckType) m_memChuckType[type].Free1d_3(mat);
    return 0;
}

bool MemPool_tts::Free() {
    for (auto& c : m_memChuckType) c.Free();
    return true;
}

MemPool_tts::MemChuck* MemPool_tts::GetMemChuck(CHUCK_MEM_TYPE type) {
    if (type < 0 || type >= m_nMemChuckType) return nullptr;
    return &m_memChuckType[type];
}

}  // namespace etts
