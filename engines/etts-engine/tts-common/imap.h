#pragma once
// Containers for model data of a text model: an append-only data store, a sorted map over it
// and a singly linked list whose nodes come from etts::mem_tts.
#include "istring.h"
#include "mem_pool_tts.h"

namespace etts {

typedef void* PAIR_KEY_TYPE;
typedef void* PAIR_VALUE_TYPE;

class iList {
public:
    iList();
    ~iList() {}
    bool AddInHead(NODE* pNode, bool mode);
    bool AddInTail(NODE* pNode, bool mode);
    NODE* AddInHead(void* pData);
    NODE* AddInTail(void* pData);
    NODE* InsertInRight(NODE* pNode, void* pData);
    bool DeleteNode(NODE* pNode);
    bool LinkInTail(iList* pList);
    bool Free(int mode);
    NODE* GetBegin() { return head.next; }
    NODE* GetNext(NODE* pNode) { return pNode ? pNode->next : nullptr; }
    int GetSize() const { return nNum; }

    NODE head;
    NODE* tail;
    int nNum;
};

class DataMem {
public:
    DataMem();
    ~DataMem() {}
    bool Initial(int chuckMaxByte);
    // Copy of the bytes, or null (no chunk, a store freed without Initial, or an item that does
    // not fit in one chunk).
    void* AddData(void* data, int nByte);
    char* AddString(char* str);
    bool Free();

    int m_currPos;
    char* m_pChuck;
    int m_chuckMaxByte;
    iList m_dataList;
};

class aPair {
public:
    aPair() {}
    aPair(PAIR_KEY_TYPE k, PAIR_VALUE_TYPE v) : key(k), value(v) {}
    ~aPair() {}
    PAIR_KEY_TYPE GetKey() const { return key; }
    PAIR_VALUE_TYPE GetValue() const { return value; }
    PAIR_KEY_TYPE key;
    PAIR_VALUE_TYPE value;
};

class iMap {
public:
    iMap();
    ~iMap() {}
    bool Initial(DataMem* dataMem, int keyType, int valueType, int ini_capacity, int one_increment);
    void Add(PAIR_KEY_TYPE key, PAIR_VALUE_TYPE value, bool cover);
    void Add(aPair pair, bool cover);
    bool Get(PAIR_KEY_TYPE key, PAIR_VALUE_TYPE& value);
    bool Exist(PAIR_KEY_TYPE key);
    bool Erase(PAIR_KEY_TYPE key);
    bool GetIdx(PAIR_KEY_TYPE key, int& idx);
    bool GetIdx(aPair pair, int& idx) { return GetIdx(pair.key, idx); }
    int GetSize() const { return m_vec.GetSize(); }
    aPair* Get(int pos) { return static_cast<aPair*>(m_vec.Get(pos)); }
    bool Free();
    void Print();
    aPair Keep(aPair pair);

    DataMem* m_dataMem;
    iVector m_vec;
    int m_keyType;
    int m_valueType;

private:
    int compare(PAIR_KEY_TYPE entry, PAIR_KEY_TYPE key) const;
    void* keep_one(void* item, int type);
};

}  // namespace etts
