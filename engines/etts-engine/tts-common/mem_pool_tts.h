#pragma once
// Array allocation front of the text side: 1-d and 2-d arrays from a memory-stack pool or the
// heap by mode, and fixed-size list nodes handed out in chunks.
#include "mem_stack.h"

namespace etts {

struct NODE {
    void* pData;
    NODE* next;
    void* GetData() const { return pData; }
    void SetData(void* d) { pData = d; }
};

enum CHUCK_MEM_TYPE : int { NODE_MEM = 0, STRING_1024_MEM = 1, UNDEF_MEM = 2 };

struct MemNode {
    MemNode* next;
    void* mem;
};

class MemPool_tts {
public:
    // Modes: 0 MEM_TEXT_INIT, 1 MEM_COMMON (of g_mem_stack_handle), 2 zero-filled heap.
    // A failure (no memory, unknown mode) gives null and an error line.
    static void* Alloc1d(int dim, int size, int mem_type);
    static int Free1d(void* mat, int mem_type);
    static void** Alloc2d(int dim1, int dim2, int size, int mem_type);
    static int Free2d(void** mat, int mem_type);
    static bool ClearCount();
    static bool PrintCount();

    class MemChuck {
    public:
        MemChuck();
        ~MemChuck() {}
        bool Initial(CHUCK_MEM_TYPE type, int capacity);
        bool AddInTail(void* chunk);
        bool AddChuck();
        bool Collect();
        void* Alloc1d_3();
        void Free1d_3(void* obj);
        bool Free();

        MemNode memHead;
        MemNode* tail;
        void** m_memArr;
        int m_currPos;
        int m_available;
        int m_capacity;
        CHUCK_MEM_TYPE m_type;

    private:
        int object_size() const;
        bool is_free_in_place(void* obj) const;
    };

    MemPool_tts();
    bool AddMemChuckType(CHUCK_MEM_TYPE type, int capacity);
    void* Alloc1d(CHUCK_MEM_TYPE type);
    int Free1d(void* mat, CHUCK_MEM_TYPE type);
    bool Free();
    MemChuck* GetMemChuck(CHUCK_MEM_TYPE type);

    int m_nMemChuckType;
    MemChuck m_memChuckType[15];

    static int m_nA1, m_nA2, m_nF1, m_nF2;
    static double m_byteA;
};

extern MemPool_tts mem_tts;

}  // namespace etts
