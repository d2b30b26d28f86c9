/*
 * Implements the sorted key/value map, the sorted multimap and the traced binary heap behind the
 * search's open list. Both maps locate keys through one bisection that also yields the insertion
 * position, so their vectors stay ordered as they grow. The heap holds hypotheses by value and
 * records the slot of each state in a map; items change slots through move and put, so the
 * recorded slots follow them. Storage comes from the pool named at set-up, so the initialising
 * call must come before any add or insert.
 */
#include "g2p_containers.h"

#include <cstring>

namespace etts {

// ---- comparators ----

int statecmp(State s1, State s2) {
    // Position decides first, so a state at 3 sorts before one at 4 whatever their histories.
    // Equal positions fall back to node addresses, an order that holds only while the model's node
    // array stays in place.
    if (s1.pos != s2.pos) return s1.pos < s2.pos ? -1 : 1;
    uintptr_t h1 = reinterpret_cast<uintptr_t>(s1.history), h2 = reinterpret_cast<uintptr_t>(s2.history);
    if (h1 == h2) return 0;
    return h1 < h2 ? -1 : 1;
}

int compare_multigram(const Multigram& a, const Multigram& b) {
    // The first differing slot decides: {1,2,0,0} sorts before {1,3,0,0}, and a sequence before
    // its own extensions because unused slots are zero.
    for (int i = 0; i < Multigram::maximumLength; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int multigram_cmp(const void* a, const void* b) {
    return compare_multigram(*static_cast<const Multigram*>(a), *static_cast<const Multigram*>(b));
}

namespace {

// The result is the order of the stored key relative to the wanted one, negative when the stored
// key is smaller; bisect picks its half by that sign, so the arguments must not be swapped.
int compare_keys(const void* stored, const void* wanted, int type) {
    switch (type) {
        case kG2pKeyText: {
            // Bytes compare as unsigned, so text bytes above 0x7F sort after ASCII whether or not
            // plain char is signed.
            auto* a = static_cast<const unsigned char*>(stored);
            auto* b = static_cast<const unsigned char*>(wanted);
            while (*a && *a == *b) ++a, ++b;
            return *a == *b ? 0 : (*a < *b ? -1 : 1);
        }
        case kG2pKeyInt: {
            int32_t a, b;
            memcpy(&a, stored, sizeof a);
            memcpy(&b, wanted, sizeof b);
            return a == b ? 0 : (a < b ? -1 : 1);
        }
        case kG2pKeyState: return statecmp(*static_cast<const State*>(stored), *static_cast<const State*>(wanted));
        default: return multigram_cmp(stored, wanted);
    }
}

unsigned long item_size(const void* item, int type, bool is_key) {
    if (type == kG2pKeyText) return strlen(static_cast<const char*>(item)) + 1;
    // Type 2 means a State only for keys; as a value type it is a 32-bit word and takes the 4
    // bytes below.
    if (is_key && type == kG2pKeyState) return sizeof(State);
    return 4;  // integers, 32-bit words and multigrams
}

// Bisection shared by both maps; idx ends at the match or the insertion position.
template <typename KeyOf>
bool bisect(iVector& vec, const void* key, int type, int& idx, KeyOf key_of) {
    // The half-open range [st, ed) shrinks to the insertion position. With keys 10, 20, 30 and 25
    // wanted, mid 1 holds 20 and st becomes 2, then mid 2 holds 30 and ed becomes 2, so idx is 2.
    // A null key or an empty vector gives 0 and false.
    idx = 0;
    if (!key) return false;
    int st = 0, ed = vec.GetSize();
    while (st < ed) {
        int mid = (st + ed) / 2;
        int c = compare_keys(key_of(vec.Get(mid)), key, type);
        if (c == 0) {
            idx = mid;
            return true;
        }
        if (c < 0) st = mid + 1; else ed = mid;
    }
    idx = st;
    return false;
}

// Passes a failed request on as null, so callers must test the copy before storing it.
void* pool_copy(const void* item, unsigned long n, mem_stack_type pool) {
    void* p = mem_stack_request_buf(n, pool, g_mem_stack_handle);
    if (p) memcpy(p, item, n);
    return p;
}

}  // namespace

// ---- IMapG2p ----

bool IMapG2p::initial(int keyType, int valueType, int ini_capacity, int one_increment, mem_stack_type mem_type) {
    _m_key_type = keyType;
    _m_value_type = valueType;
    _mem_type = mem_type;
    return _m_vec.Initial(ini_capacity, one_increment, sizeof(APairG2p), mem_type);
}

void* IMapG2p::copy_of(const void* item, int type, bool is_key) {
    return pool_copy(item, item_size(item, type, is_key), _mem_type);
}

void IMapG2p::release(void* p) {
    if (p) mem_stack_release_buf(p, 0, _mem_type, g_mem_stack_handle);
}

bool IMapG2p::get_idx(const void* key, int& idx) {
    return bisect(_m_vec, key, _m_key_type, idx, [](void* slot) { return static_cast<APairG2p*>(slot)->_key; });
}

bool IMapG2p::add(const void* key, const void* value, bool cover) {
    if (!key || !value) return false;
    int idx = 0;
    bool found = get_idx(key, idx);
    if (found && !cover) return false;
    // Both copies are made before anything stored is touched, so a failed copy leaves an old pair
    // intact, and key or value may even point into the pair being replaced.
    APairG2p pair{copy_of(key, _m_key_type, true), copy_of(value, _m_value_type, false)};
    if (!pair._key || !pair._value) {
        release(pair._key);
        release(pair._value);
        return false;
    }
    if (found) {
        // Replaced copies go back at once: the map may live as long as its translator.
        APairG2p* old = get(idx);
        release(old->_key);
        release(old->_value);
        *old = pair;
        return false;
    }
    // When the vector does not take the pair, nothing else owns the copies, so they go back here.
    if (_m_vec.Add(&pair, idx) < 0) {
        release(pair._key);
        release(pair._value);
        return false;
    }
    return true;
}

bool IMapG2p::get(const void* key, void*& value) {
    int idx = 0;
    if (!get_idx(key, idx)) return false;
    // This points at the map's own copy: writing through it changes the entry, and it is invalid
    // after erase, clear or a covering add for the key.
    value = get(idx)->_value;
    return true;
}

void* IMapG2p::operator[](const void* key) {
    void* v = nullptr;
    return get(key, v) ? v : nullptr;
}

bool IMapG2p::exist(const void* key) {
    int idx = 0;
    return get_idx(key, idx);
}

bool IMapG2p::erase(const void* key) {
    int idx = 0;
    if (!get_idx(key, idx)) return false;
    // The copies go back first because the slot holding their pointers is gone after Erase.
    release(get(idx)->_key);
    release(get(idx)->_value);
    _m_vec.Erase(idx);
    return true;
}

APairG2p* IMapG2p::get(int pos) {
    if (pos < 0 || pos >= _m_vec.GetSize()) return nullptr;
    return static_cast<APairG2p*>(_m_vec.Get(pos));
}

void IMapG2p::clear() {
    for (int i = 0; i < _m_vec.GetSize(); ++i) {
        release(get(i)->_key);
        release(get(i)->_value);
    }
    _m_vec.Reset();
}

void IMapG2p::free() {
    clear();
    _m_vec.Free();
}

// ---- IMultiMap ----

bool IMultiMap::initial(int keyType, int valueType, int ini_capacity, int one_increment, mem_stack_type mem_type) {
    _m_key_type = keyType;
    _m_value_type = valueType;
    _mem_type = mem_type;
    return _m_vec.Initial(ini_capacity, one_increment, sizeof(PAIR_NODE*), mem_type);
}

bool IMultiMap::get_idx(const void* key, int& idx) {
    // All pairs of one list have equal keys, so the head's key stands for the whole list.
    return bisect(_m_vec, key, _m_key_type, idx,
                  [](void* slot) -> const void* { return (*static_cast<PAIR_NODE**>(slot))->pair->_key; });
}

bool IMultiMap::add(void* key, void* value) {
    if (!key) return false;
    auto* node = static_cast<PAIR_NODE*>(mem_stack_request_buf(sizeof(PAIR_NODE), _mem_type, g_mem_stack_handle));
    auto* pair = static_cast<Pair*>(mem_stack_request_buf(sizeof(Pair), _mem_type, g_mem_stack_handle));
    if (!node || !pair) {
        if (node) mem_stack_release_buf(node, 0, _mem_type, g_mem_stack_handle);
        if (pair) mem_stack_release_buf(pair, 0, _mem_type, g_mem_stack_handle);
        return false;
    }
    pair->_key = key;
    pair->_value = value;
    node->pair = pair;
    int idx = 0;
    if (get_idx(key, idx)) {
        // A known key only gets a new list head; the vector neither grows nor shifts. After v1 and
        // then v2 under one key, the head carries v2 and its next carries v1.
        auto** slot = static_cast<PAIR_NODE**>(_m_vec.Get(idx));
        node->next = *slot;
        *slot = node;
        return true;
    }
    node->next = nullptr;
    if (_m_vec.Add(&node, idx) < 0) {
        // The node's next is null here, so just the new node and its pair go back; the caller's
        // key and value are left alone.
        release_list(node);
        return false;
    }
    return true;
}

PAIR_NODE* IMultiMap::get(const void* key) {
    int idx = 0;
    return get_idx(key, idx) ? head(idx) : nullptr;
}

bool IMultiMap::exist(const void* key) {
    int idx = 0;
    return get_idx(key, idx);
}

bool IMultiMap::erase(const void* key) {
    int idx = 0;
    if (!get_idx(key, idx)) return false;
    release_list(head(idx));
    _m_vec.Erase(idx);
    return true;
}

int IMultiMap::get_size() {
    int n = 0;
    for (int i = 0; i < _m_vec.GetSize(); ++i)
        for (PAIR_NODE* p = head(i); p; p = p->next) ++n;
    return n;
}

void IMultiMap::release_list(PAIR_NODE* n) {
    while (n) {
        // The link must be read before the node returns to the pool.
        PAIR_NODE* next = n->next;
        mem_stack_release_buf(n->pair, 0, _mem_type, g_mem_stack_handle);
        mem_stack_release_buf(n, 0, _mem_type, g_mem_stack_handle);
        n = next;
    }
}

void IMultiMap::free() {
    for (int i = 0; i < _m_vec.GetSize(); ++i) release_list(head(i));
    _m_vec.Free();
}

// The copies are not entered in the map and free does not release them, so they belong to whoever
// receives them.
Pair IMultiMap::keep(Pair pair) {
    Pair out{nullptr, nullptr};
    if (pair._key) out._key = pool_copy(pair._key, item_size(pair._key, _m_key_type, true), _mem_type);
    if (pair._value) out._value = pool_copy(pair._value, item_size(pair._value, _m_value_type, false), _mem_type);
    return out;
}

// ---- heaps ----

bool TracedHeap::initial_open_table(mem_stack_type mem_type) {
    _storage_failed = false;
    Hyp placeholder;
    if (!_heap.Initial(20000, 100, sizeof(Hyp), mem_type) || _heap.Add(&placeholder) < 0 ||
        !_map.initial(kG2pKeyState, 1, 10000, 100, mem_type)) {
        clear();
        return false;
    }
    return true;
}

void TracedHeap::reset() {
    Hyp placeholder;
    _heap.Reset();
    _heap.Add(&placeholder);  // the storage holds at least one slot
    _map.clear();
    _storage_failed = false;
}

void TracedHeap::clear() {
    _heap.Free();
    _map.free();
}

bool TracedHeap::contains(const State& k) {
    void* v = _map[&k];
    if (!v) return false;
    uint32_t pos;
    memcpy(&pos, v, sizeof pos);
    // A popped state keeps its map entry, so a recorded position counts only if it is nonzero,
    // inside the heap and its slot still holds this state. After the top state is popped its entry
    // may still say 1, but slot 1 then holds another state or nothing.
    return pos != 0 && pos < static_cast<uint32_t>(_heap.GetSize()) && item(static_cast<int>(pos)).state == k;
}

bool TracedHeap::set_position(const State& k, uint32_t pos) {
    void* v = _map[&k];
    if (v) {
        // Rewriting the stored word needs no storage, so moving items whose states are already
        // mapped cannot fail.
        memcpy(v, &pos, sizeof pos);
        return true;
    }
    if (_map.add(&k, &pos, false)) return true;
    _storage_failed = true;
    return false;
}

bool TracedHeap::append(const Hyp& e) {
    if (_heap.Add(const_cast<Hyp*>(&e)) < 0) {
        _storage_failed = true;
        return false;
    }
    // The size without the placeholder equals the new item's slot: after two items, the third sits
    // in slot 3.
    if (!set_position(_key(e), static_cast<uint32_t>(UntracedHeap::size()))) {
        delete_last();
        return false;
    }
    return true;
}

void TracedHeap::put(int i, const Hyp& e) {
    item(i) = e;
    set_position(_key(e), static_cast<uint32_t>(i));
}

void TracedHeap::move(int to, int from) {
    item(to) = item(from);
    set_position(_key(item(to)), static_cast<uint32_t>(to));
}

void PriorityQueueBase::up_heap(int i) {
    g2p_require(1 <= i && i <= UntracedHeap::size(), "1 <= i && i <= Precursor::size()");
    // The item is held aside because the first move overwrites its slot. Parents slide down until
    // one is strictly more probable, so the item also passes parents of equal probability.
    Hyp e = item(i);
    while (i > 1 && !_precedes(item(i / 2), e)) {
        move(i, i / 2);
        i /= 2;
    }
    put(i, e);
}

void PriorityQueueBase::down_heap(int i) {
    g2p_require(1 <= i && i <= UntracedHeap::size(), "1 <= i && i <= Precursor::size()");
    Hyp e = item(i);
    int n = UntracedHeap::size();
    while (i <= n / 2) {
        int j = 2 * i;
        // Takes the more probable child; j < n covers a parent with a left child only, as slot 2
        // has when n is 4.
        if (j < n && _precedes(item(j + 1), item(j))) ++j;
        if (!_precedes(item(j), e)) break;
        move(i, j);
        i = j;
    }
    put(i, e);
}

void PriorityQueueBase::pop() {
    g2p_require(!UntracedHeap::empty(), "!Precursor::empty()");
    int n = UntracedHeap::size();
    if (n < 1) return;
    // The last item overwrites the top and then sinks to its place, so a reference from top() must
    // be copied before popping. With a single item the move is onto itself and the heap ends
    // empty.
    move(1, n);
    delete_last();
    if (!UntracedHeap::empty()) down_heap(1);
}

bool PriorityQueueBase::insert(const Hyp& e) {
    if (!append(e)) return false;
    up_heap(UntracedHeap::size());
    return true;
}

bool TracedPriorityQueue::insert(const Hyp& e) {
    g2p_require(!contains(_key(e)), "!contains(_key(e))");
    return PriorityQueueBase::insert(e);
}

bool TracedPriorityQueue::insert_or_relax(const Hyp& e) {
    // A state that was popped earlier is no longer contained, so it enters again as a new item.
    if (!contains(_key(e))) return insert(e);
    uint32_t pos;
    memcpy(&pos, _map[&e.state], sizeof pos);
    int i = static_cast<int>(pos);
    g2p_require(_key(item(i)) == _key(e), "_key(*(Precursor::Item*)Precursor::_heap.Get(i)) == _key(e)");
    if (!_precedes(e, item(i))) return false;
    // The replacement is strictly more probable than the old entry, so it can only rise and its
    // children need no check.
    put(i, e);
    up_heap(i);
    return true;
}

}  // namespace etts
