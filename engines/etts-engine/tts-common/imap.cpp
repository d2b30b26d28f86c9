/*
 * Keeps key/value pairs sorted in an array while the bytes of keys and values live in chunks of a
 * separate store. iMap::Add finds the slot by binary search, has DataMem copy the pair, then puts
 * the two resulting pointers into the iVector. Lookups hand out those same pointers, so the store
 * must outlive their use. DataMem remembers its chunks in an iList, whose nodes come from the
 * NODE_MEM list of mem_tts; that list must be set up before the first node is requested, or
 * additions fail.
 */
#include "imap.h"

#include <cstdio>
#include <cstring>

#include "tts_error.h"

namespace etts {

// ---- iList ----

iList::iList() : head{nullptr, nullptr}, tail(nullptr), nNum(0) {}

bool iList::AddInHead(NODE* pNode, bool) {
    if (!pNode) return false;
    pNode->next = head.next;
    head.next = pNode;
    // A first node is also the last one; AddInTail relies on this when it passes an empty list on
    // to here.
    if (!tail) tail = pNode;
    ++nNum;
    return true;
}

bool iList::AddInTail(NODE* pNode, bool mode) {
    if (!pNode) return false;
    if (!tail) return AddInHead(pNode, mode);
    pNode->next = nullptr;
    tail->next = pNode;
    tail = pNode;
    ++nNum;
    return true;
}

namespace {
NODE* new_node(void* pData) {
    auto* n = static_cast<NODE*>(mem_tts.Alloc1d(NODE_MEM));
    if (!n) return nullptr;
    n->pData = pData;
    n->next = nullptr;
    return n;
}
}  // namespace

NODE* iList::AddInHead(void* pData) {
    NODE* n = new_node(pData);
    if (n) AddInHead(n, true);
    return n;
}

NODE* iList::AddInTail(void* pData) {
    NODE* n = new_node(pData);
    if (n) AddInTail(n, true);
    return n;
}

NODE* iList::InsertInRight(NODE* pNode, void* pData) {
    if (!pNode) return nNum == 0 ? AddInHead(pData) : nullptr;
    NODE* n = new_node(pData);
    if (!n) return nullptr;
    n->next = pNode->next;
    pNode->next = n;
    if (tail == pNode) tail = n;
    ++nNum;
    return n;
}

// Walks from the head to find the predecessor, as nodes have no back link. The node returns to the
// pool, but its pData is not released.
bool iList::DeleteNode(NODE* pNode) {
    if (!pNode || pNode == &head) return false;
    NODE* prev = &head;
    while (prev->next && prev->next != pNode) prev = prev->next;
    if (!prev->next) return false;  // not in this list
    prev->next = pNode->next;
    if (tail == pNode) tail = prev == &head ? nullptr : prev;
    mem_tts.Free1d(pNode, NODE_MEM);
    --nNum;
    return true;
}

// Splices the nodes without copying them and leaves pList as it was, so afterwards both lists
// reach the same nodes and only one of them may free them.
bool iList::LinkInTail(iList* pList) {
    if (!pList || pList->nNum == 0 || !pList->head.next) return false;
    if (tail) tail->next = pList->head.next; else head.next = pList->head.next;
    tail = pList->tail;
    nNum += pList->nNum;
    return true;
}

// Mode 1 also releases each pData, which must then be a type 0 buffer of MemPool_tts; other modes
// leave the payload alone.
bool iList::Free(int mode) {
    NODE* n = head.next;
    while (n) {
        NODE* next = n->next;
        if (mode == 1) MemPool_tts::Free1d(n->pData, 0);
        mem_tts.Free1d(n, NODE_MEM);
        n = next;
    }
    head.next = nullptr;
    tail = nullptr;
    nNum = 0;
    return true;
}

// ---- DataMem ----

DataMem::DataMem() : m_currPos(0), m_pChuck(nullptr), m_chuckMaxByte(0) { Initial(10240); }

bool DataMem::Initial(int chuckMaxByte) {
    Free();
    m_chuckMaxByte = chuckMaxByte;
    m_currPos = chuckMaxByte;  // the first addition opens a chunk
    return true;
}

// An item must be smaller than a chunk: with 10240 bytes the longest is 10239. If it does not fit
// behind m_currPos, a new chunk is opened and the rest of the old one stays unused. Chunks never
// move, so returned pointers hold until Free.
void* DataMem::AddData(void* data, int nByte) {
    if (!data || nByte < 0 || m_chuckMaxByte <= 0 || nByte >= m_chuckMaxByte) return nullptr;
    if (nByte + m_currPos >= m_chuckMaxByte || !m_pChuck) {
        char* chunk = static_cast<char*>(MemPool_tts::Alloc1d(m_chuckMaxByte, 1, 0));
        if (!chunk) return nullptr;
        if (!m_dataList.AddInTail(chunk)) {
            MemPool_tts::Free1d(chunk, 0);
            return nullptr;
        }
        m_pChuck = chunk;
        m_currPos = 0;
    }
    char* dst = m_pChuck + m_currPos;
    memcpy(dst, data, static_cast<size_t>(nByte));
    m_currPos += nByte;
    return dst;
}

char* DataMem::AddString(char* str) {
    if (!str) return nullptr;
    return static_cast<char*>(AddData(str, static_cast<int>(strlen(str)) + 1));
}

bool DataMem::Free() {
    m_dataList.Free(1);
    m_pChuck = nullptr;
    m_currPos = 0;
    m_chuckMaxByte = 0;
    return true;
}

// ---- iMap ----

iMap::iMap() : m_dataMem(nullptr), m_keyType(0), m_valueType(0) {}

bool iMap::Initial(DataMem* dataMem, int keyType, int valueType, int ini_capacity, int one_increment) {
    m_dataMem = dataMem;
    m_keyType = keyType;
    m_valueType = valueType;
    return m_vec.Initial(ini_capacity, one_increment, static_cast<int>(sizeof(aPair)), MEM_TEXT_INIT);
}

int iMap::compare(PAIR_KEY_TYPE entry, PAIR_KEY_TYPE key) const {
    if (m_keyType == 0) return strcmp(static_cast<const char*>(entry), static_cast<const char*>(key));
    int32_t a, b;
    // Items are packed without alignment, so an integer key may start at any byte; memcpy reads it
    // from there.
    memcpy(&a, entry, 4);
    memcpy(&b, key, 4);
    // Subtracting as unsigned avoids signed overflow. The sign gives numeric order as long as the
    // keys lie less than 2^31 apart.
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// On a miss idx is the insertion point. With keys 10, 20, 30, a search for 25 probes 1, then 2,
// and leaves idx 2; a search for 40 ends with last < 0 at 2 and gives 3.
bool iMap::GetIdx(PAIR_KEY_TYPE key, int& idx) {
    idx = 0;
    if (!key || GetSize() == 0) return false;
    int st = 0, ed = GetSize(), mid = 0, last = 0;
    while (st < ed) {
        mid = (st + ed) / 2;
        idx = mid;
        last = compare(Get(mid)->key, key);
        if (last == 0) return true;
        if (last < 0) st = mid + 1; else ed = mid;
    }
    if (last < 0) idx = mid + 1;
    return false;
}

void* iMap::keep_one(void* item, int type) {
    if (!m_dataMem || !item) return nullptr;
    if (type == 0) return m_dataMem->AddString(static_cast<char*>(item));
    return m_dataMem->AddData(item, 4);
}

aPair iMap::Keep(aPair pair) {
    return aPair(keep_one(pair.key, m_keyType), keep_one(pair.value, m_valueType));
}

void iMap::Add(PAIR_KEY_TYPE key, PAIR_VALUE_TYPE value, bool cover) { Add(aPair(key, value), cover); }

void iMap::Add(aPair pair, bool cover) {
    int idx = 0;
    bool found = GetIdx(pair.key, idx);
    // Leaves before Keep, so a rejected duplicate takes no room in the store.
    if (!pair.key || (found && !cover)) return;
    aPair kept = Keep(pair);
    if (!kept.key || (pair.value && !kept.value)) {
        ttsERROR(1, "iMap::Add", "Error! Malloc failed!\n");
        return;
    }
    // Replacing swaps the pointers only; the bytes of the old pair stay in the store until that is
    // freed.
    if (found) m_vec.Assign(&kept, idx);
    else m_vec.Add(&kept, idx);
}

bool iMap::Get(PAIR_KEY_TYPE key, PAIR_VALUE_TYPE& value) {
    int idx = 0;
    if (!GetIdx(key, idx)) return false;
    value = Get(idx)->value;
    return true;
}

bool iMap::Exist(PAIR_KEY_TYPE key) {
    int idx = 0;
    return GetIdx(key, idx);
}

bool iMap::Erase(PAIR_KEY_TYPE key) {
    int idx = 0;
    if (!GetIdx(key, idx)) return false;
    m_vec.Erase(idx);
    return true;
}

// Only lets go of the store, which may serve other maps and is freed by its owner. Add fails until
// Initial is called again.
bool iMap::Free() {
    m_dataMem = nullptr;
    m_vec.Free();
    return true;
}

void iMap::Print() {
    for (int i = 0; i < GetSize(); ++i) {
        aPair* p = Get(i);
        if (m_keyType == 0) ttsLOG("%s", static_cast<const char*>(p->key)); else ttsLOG("%d", *static_cast<int*>(p->key));
        ttsLOG("   ");
        if (!p->value) ttsLOG("\n");
        else if (m_valueType == 0) ttsLOG("%s\n", static_cast<const char*>(p->value));
        else ttsLOG("%d\n", *static_cast<int*>(p->value));
    }
}

}  // namespace etts
