#pragma once
// Containers of the G2P search: the open list (a binary heap traced by a state-to-position
// map, so a state's entry is found and relaxed in place), a sorted key/value map for the closed
// states and a sorted multimap for the left-side index of the multigram inventory. Elements
// live in iVectors of a memory-stack pool given at set-up; no locks (one translator, one thread).
#include <cstdint>

#include "g2p_model.h"

namespace etts {

// A search state: letters consumed and the history reached.
struct State {
    uint32_t pos;
    SequenceModel::History history;
};
inline bool operator==(const State& a, const State& b) { return a.pos == b.pos && a.history == b.history; }
inline bool operator!=(const State& a, const State& b) { return !(a == b); }

// Position first, then the history's place in the node array (the null history first).
int statecmp(State s1, State s2);
int compare_multigram(const Multigram& a, const Multigram& b);
int multigram_cmp(const void* a, const void* b);

struct TracebackItem {
    MultigramIndex q;
    LogProbability p;
};
struct Trace : TracebackItem {
    Trace* back;
};

struct HypBase {
    State state;
    LogProbability p;
    struct KeyFunction {
        const State& operator()(const HypBase& h) const { return h.state; }
    };
    // True when a precedes b: a is strictly more probable.
    struct PriorityFunction {
        bool operator()(const HypBase& a, const HypBase& b) const { return a.p > b.p; }
    };
};

struct Hyp : HypBase {
    Hyp() : HypBase{{0, nullptr}, LogProbability()}, q(0), trace(nullptr) {}
    Hyp(State s, LogProbability score, MultigramIndex last, Trace* t) : HypBase{s, score}, q(last), trace(t) {}
    MultigramIndex q;
    Trace* trace;
};

// Key types: 0 text, 1 32-bit integer, 2 State, 3 Multigram (multimap only). Value types: 0 text,
// 1 and 2 a 32-bit word.
enum G2pKeyType { kG2pKeyText = 0, kG2pKeyInt = 1, kG2pKeyState = 2, kG2pKeyMultigram = 3 };

struct APairG2p {
    void* _key;
    void* _value;
};

// Sorted vector of pairs of pool copies, at most one per key.
class IMapG2p {
public:
    bool initial(int keyType, int valueType, int ini_capacity, int one_increment, mem_stack_type mem_type);
    bool get_idx(const void* key, int& idx);
    // A new key stores fresh copies and gives true; a present one gives false and takes the
    // new copies only with cover. Nothing is stored when a copy cannot be had.
    bool add(const void* key, const void* value, bool cover);
    bool get(const void* key, void*& value);
    void* operator[](const void* key);
    bool exist(const void* key);
    bool erase(const void* key);
    int get_size() const { return _m_vec.GetSize(); }
    APairG2p* get(int pos);
    // Gives back every copy, keeping the vector's storage for reuse.
    void clear();
    // Gives back every copy and the vector's storage.
    void free();

    iVector _m_vec;
    int _m_key_type = 0;
    int _m_value_type = 0;
    mem_stack_type _mem_type = MEM_COMMON;

private:
    void* copy_of(const void* item, int type, bool is_key);
    void release(void* p);
};

struct Pair {
    void* _key;
    void* _value;
};
struct PAIR_NODE {
    PAIR_NODE* next;
    Pair* pair;
};
typedef PAIR_NODE PairNode;

// Sorted vector of per-key lists of the caller's pairs, newest first.
class IMultiMap {
public:
    bool initial(int keyType, int valueType, int ini_capacity, int one_increment, mem_stack_type mem_type);
    bool get_idx(const void* key, int& idx);
    // The key and value pointers are kept as given and must outlive the map.
    bool add(void* key, void* value);
    PAIR_NODE* get(const void* key);
    bool exist(const void* key);
    bool erase(const void* key);
    int get_size();
    int key_count() const { return _m_vec.GetSize(); }
    PAIR_NODE* head(int pos) { return *static_cast<PAIR_NODE**>(_m_vec.Get(pos)); }
    void free();
    // Pool copies of a pair's key and value (null ones when a copy cannot be had).
    Pair keep(Pair pair);

    iVector _m_vec;
    int _m_key_type = 0;
    int _m_value_type = 0;
    mem_stack_type _mem_type = MEM_COMMON;

private:
    void release_list(PAIR_NODE* n);
};

// Heap of hypotheses by value; slot 0 holds a placeholder so the parent of slot i is i / 2.
class UntracedHeap {
public:
    int size() const { return _heap.GetSize() - 1; }
    bool empty() const { return _heap.GetSize() <= 1; }
    Hyp& item(int i) { return *static_cast<Hyp*>(_heap.Get(i)); }
    void delete_last() { _heap.Erase(_heap.GetSize() - 1); }

    iVector _heap;
};

class TracedHeap : public UntracedHeap {
public:
    // Heap room for 20000 items and a position map of 10000 entries, from the given pool.
    bool initial_open_table(mem_stack_type mem_type = MEM_COMMON);
    // Empties heap and map, keeping their storage.
    void reset();
    // Gives back the heap's storage and the map.
    void clear();
    bool contains(const State& k);
    // False when storage could not be had (then storage_failed() is set).
    bool append(const Hyp& e);
    void put(int i, const Hyp& e);
    void move(int to, int from);
    bool storage_failed() const { return _storage_failed; }

    IMapG2p _map;
    HypBase::KeyFunction _key;

protected:
    // Positions of present states are rewritten in place; only a new state takes storage.
    bool set_position(const State& k, uint32_t pos);
    bool _storage_failed = false;
};

class PriorityQueueBase : public TracedHeap {
public:
    const Hyp& top() {
        g2p_require(!UntracedHeap::empty(), "!Precursor::empty()");
        return item(1);
    }
    void pop();
    bool insert(const Hyp& e);

    uint32_t _max_size = 0;
    HypBase::PriorityFunction _precedes;

protected:
    void up_heap(int i);
    void down_heap(int i);
};

class TracedPriorityQueue : public PriorityQueueBase {
public:
    bool insert(const Hyp& e);
    // Inserts a new state, or replaces the entry of a known one when e strictly precedes it.
    bool insert_or_relax(const Hyp& e);
    // Element count, placeholder included.
    int size() const { return _heap.GetSize(); }
};

}  // namespace etts
