#pragma once
// Memory of the classic recognition engine: counted zero-filled plain allocations (1- to
// 4-dimensional) and typed record pools, plus the engine's small containers built on them.
//
// A record pool hands out fixed-size records of one kind (tokens, paths, list nodes, ...)
// from large zeroed blocks through a free stack. A record given back while the stack is full
// is marked in its block's free map and also gets its type's free marker written into it (the
// network's slot writer reads the markers); a refill scans the blocks from the first and stops
// once it has taken a stackful, so it costs what it takes, not what was ever given back.
// Which records are free is always decided by the maps, never by reading the marker, so a
// record in use whose marker field happens to hold the free value is never handed out twice.
//
// Destroying any of these objects releases nothing: owners call Free before dropping them.
// Not thread-safe; the engine is called one caller at a time.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

enum CHUCK_MEM_TYPE : int {
    LEXINODE_MEM = 0,
    CONTEXT_MEM = 1,
    HMM_MEM = 2,
    EMPTY_MEM = 3,
    LIST_MEM = 4,
    NETNODE_MEM = 5,
    TOKEN_MEM = 6,
    PATH_MEM = 7,
    NODE_MEM = 8,
    DULNODE_MEM = 9,
    OSF_MEM = 10,
    PHRASE_MEM = 11,
    PATHTABLE_MEM = 12,
    UNREGISTERED_MEM = 13,  // the type of a slot that was never registered
};

// How a record type looks to its pool: its size and where its free marker sits. The owners
// of the record types describe them with MemPool::SetChuckLayout before registering.
struct ChuckLayout {
    int size = 0;             // bytes per record; 0 = not described yet
    int marker_offset = 0;    // byte offset of the marker field
    int marker_width = 0;     // 0 (no marker), 1, 2, 4 or 8 bytes
    int64_t marker_value = 0; // written little-endian in marker_width bytes
    bool clear_on_collect = false;  // the marker is set back to 0 when the record is reused
};

struct NODE {
    void* pData;
    NODE* next;
};

struct DULNODE {
    void* pData;
    DULNODE* next;
    DULNODE* prev;
};

// List node of the endpoint detector's order-statistics filter (OSF_MEM records).
struct OSF_NODE {
    int16_t value;
    int16_t life;  // frames left in the list
    OSF_NODE* next;
    OSF_NODE* prev;
};

class MemPool {
public:
    static constexpr int kSlots = 15;

    struct BlockNode {
        BlockNode* next;
        void* data;
    };

    // One record pool.
    class MemChuck {
    public:
        MemChuck();
        // Registers the slot for type t with blocks of n records; 1, or 0 when the stack cannot
        // be allocated or the type's layout is unknown. A registered slot stays as it is.
        int Initial(CHUCK_MEM_TYPE t, int n);
        // One zeroed-when-fresh record, or null when the pool cannot grow.
        void* Alloc1d_3();
        // Gives p back; 0 (also for null).
        int Free1d_3(void* p);
        // Releases every block and the stack; the slot must be registered again before use.
        int Free();

        BlockNode memHead;       // memHead.next is the first block node
        BlockNode* tail;
        void** m_memArr;         // free stack: entries m_currPos .. m_capacity-1 are free
        int m_currPos;
        int m_available;         // records given back while the stack was full, not yet taken again
        int m_capacity;          // records per block and stack size
        CHUCK_MEM_TYPE m_type;
        int m_recordSize;

    private:
        int Collect();
        int AddChuck();
        void WriteMarker(void* p, bool clear) const;
        // Marks p free in its block's map: 1, 0 when it was marked already, -1 when p is not a
        // record of a block.
        int MarkFree(void* p);
        void ClearMaps();
        struct BlockMap {
            unsigned char* data;
            std::vector<uint64_t> free;  // bit i: record i was given back while the stack was full
            int freeCount;
        };
        std::vector<BlockMap> maps_;                        // in block list order
        std::vector<std::pair<uintptr_t, size_t>> starts_;  // block start -> index in maps_, by address
        std::vector<void*> foreign_;  // given back but no record of a block (or records of no size)
    };

    MemPool();

    // Plain zero-filled allocations, counted in the class-wide statistics.
    static void* Alloc1d(int count, int size);
    static int Free1d(void* p);            // 1 for null, 0 after a release
    static void* Alloc1d_2(int n);         // n bytes behind a length word holding n
    static int Free1d_2(void* p);
    static void** Alloc2d(int rows, int cols, int size);
    static int Free2d(void** a);
    static void*** Alloc3d(int d1, int d2, int d3, int size);
    static int Free3d(void*** a);
    static void**** Alloc4d(int d1, int d2, int d3, int d4, int size);
    static int Free4d(void**** a);
    static int ClearCount();
    static int PrintCount();

    // Describes a record type; types known to this library come described.
    static void SetChuckLayout(CHUCK_MEM_TYPE t, const ChuckLayout& layout);
    static ChuckLayout GetChuckLayout(CHUCK_MEM_TYPE t);

    // Record pools.
    int AddMemChuckType(CHUCK_MEM_TYPE t, int n);
    void* Alloc1d(CHUCK_MEM_TYPE t);
    int Free1d(void* p, CHUCK_MEM_TYPE t);
    MemChuck* GetMemChuck(CHUCK_MEM_TYPE t);
    int Free();

    int m_nMemChuckType;
    MemChuck m_memChuckType[kSlots];

    static int m_nA1, m_nA2, m_nA3, m_nA4;
    static int m_nF1, m_nF2, m_nF3, m_nF4;
    static double m_byteA;  // KiB requested
    static double m_byteF;
};

// The engine's one pool.
extern MemPool mem;

// Singly linked list of pointers; nodes come from the NODE_MEM pool. A zeroed LIST is empty.
class LIST {
public:
    LIST();
    int AddInHead(NODE* n, bool unused);
    int AddInTail(NODE* n, bool unused);
    NODE* AddInHead(void* d);
    NODE* AddInTail(void* d);
    NODE* InsertInRight(NODE* after, void* d);
    int LinkInTail(LIST* other);
    // Unlinks and releases n; 0 when n is null, the header or not in this list.
    int DeleteNode(NODE* n);
    // Releases every node; mode 1 also each datum as a plain block, mode 2 each datum to HMM_MEM.
    int Free(int mode);

    NODE head;
    NODE* tail;
    int nNum;
};

// Doubly linked list; its users link nodes themselves. Nodes come from DULNODE_MEM.
class DULLIST {
public:
    DULLIST();
    int Free(int mode);

    DULNODE head;
    DULNODE* tail;
    int nNum;
};

class STACK {
public:
    STACK();
    int Push(void* item);  // 1; 0 when the stack cannot grow
    void* Pop();
    void* GetTop();
    bool IsFull();
    bool IsEmpty();
    int GetSize();
    int Free();

    void** items;
    int num;
    int capacity;
    int increment;
};

// Growable array of fixed-size elements.
class VECTOR {
public:
    VECTOR();
    int Initial(int capacity, int increment, int elementSize);
    int AddData(void* element, int pos);
    int AssignData(void* element, int pos);
    int RemoveData(int pos);
    int AddSpace();
    int Free();

    unsigned char* elements;
    int capacity;
    int increment;
    int num;
    int elementSize;
};

// Store of phrase texts in 10240-byte blocks; stored texts never move until Free.
class DictMem {
public:
    DictMem();
    // A copy of text, or null when no block can be had (or the text cannot fit in one).
    char* AddPhrase(const char* text);
    int Free();

    LIST m_dataList;
    int m_currPos;
    int m_chuckMaxByte;
    char* m_pChuck;
};
