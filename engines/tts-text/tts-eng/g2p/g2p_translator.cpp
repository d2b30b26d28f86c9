/*
 * Turns a spelled word into a phone string by searching for the cheapest way to cut its letters
 * into known multigrams. create_translater indexes the left sides of the shared inventory and sets
 * up the search storage; translater maps letters to ids, runs the search and writes out the right
 * sides of the chosen entries. The search moves hypotheses from an open list to a closed map and
 * records each expansion in a back-linked trace, which is read backwards once the end is reached.
 * The open list, closed map and index belong to one translator and are reused from word to word.
 */
#include "g2p_translator.h"

#include <cstring>
#include <new>

namespace etts {

namespace {

constexpr int kHistoryScratch = 128;  // tokens of the scratch array handed to advanced()

// The caller owns the copy and must hand it back to the same pool; null means that the pool gave
// no storage.
void* pool_copy(const void* item, unsigned long n, mem_stack_type pool) {
    void* p = mem_stack_request_buf(n, pool, g_mem_stack_handle);
    if (p) memcpy(p, item, n);
    return p;
}

// Takes null, so a failure path can release whatever it did or did not get.
void pool_release(void* p, mem_stack_type pool) {
    if (p) mem_stack_release_buf(p, 0, pool, g_mem_stack_handle);
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends to a bounded output; once something does not fit, nothing more is written.
struct Output {
    char* buf;
    int size;
    int len = 0;
    bool fits = true;
    void add(const char* s, size_t n) {
        if (!fits) return;
        // The equal case is refused because the terminator needs a byte: with size 4 and len 0,
        // three characters fit and four do not. This keeps len below size.
        if (n >= static_cast<size_t>(size - len)) {
            fits = false;
            return;
        }
        memcpy(buf + len, s, n);
        len += static_cast<int>(n);
        buf[len] = '\0';
    }
    void add(char c) { add(&c, 1); }
};

}  // namespace

// ---- Translator ----

void Translator::translator_initial() {
    _inventory = nullptr;
    _sequence_model = nullptr;
    // The length range starts crossed, 4 down to 0, so the first entry sets both ends and a
    // translator without entries tries no length at all.
    _min_left_len = Multigram::maximumLength;
    _max_left_len = 0;
    _stack_limit = 2147483647u;
    _stack_usage = 0;
}

// Makes one index entry per multigram, keyed by its letters. Entries with the same left side are
// chained, one for each way to pronounce it. The shortest and longest left sides found here bound
// the lengths that translate tries.
bool Translator::set_multigram_inventory(MultigramInventory* mi) {
    g2p_require(mi != nullptr, "mi");
    _inventory = mi;
    if (!mi || !_left_map.initial(kG2pKeyMultigram, 1, 1000, 100, MEM_TEXT_ENG_INIT)) return false;
    _min_left_len = Multigram::maximumLength;
    _max_left_len = 0;
    for (int q = 1; q <= mi->size(); ++q) {
        JointMultigram jm = mi->symbol(static_cast<MultigramIndex>(q));
        MultigramIndex index = static_cast<MultigramIndex>(q);
        // The key is the entry's copy: its left side comes first and is what the map compares.
        void* key = pool_copy(&jm, sizeof jm, MEM_TEXT_ENG_INIT);
        void* value = pool_copy(&index, sizeof index, MEM_TEXT_ENG_INIT);
        // On failure this pair is not in the index yet, so it goes back here; the pairs added
        // earlier stay until release() walks the index.
        if (!key || !value || !_left_map.add(key, value)) {
            pool_release(key, MEM_TEXT_ENG_INIT);
            pool_release(value, MEM_TEXT_ENG_INIT);
            return false;
        }
        uint32_t len = static_cast<uint32_t>(jm._left.length());
        if (len < _min_left_len) _min_left_len = len;
        if (len > _max_left_len) _max_left_len = len;
    }
    return true;
}

bool Translator::set_up_search(mem_stack_type pool) {
    return _open.initial_open_table(pool) && _closed.initial(kG2pKeyState, 2, 1000, 100, pool);
}

void Translator::release() {
    // The left index does not own its pairs' copies; they go back with it.
    for (int i = 0; i < _left_map.key_count(); ++i)
        for (PAIR_NODE* n = _left_map.head(i); n; n = n->next) {
            pool_release(n->pair->_key, MEM_TEXT_ENG_INIT);
            pool_release(n->pair->_value, MEM_TEXT_ENG_INIT);
        }
    // The walk above reaches the copies through the index, so the index can only go after it.
    _left_map.free();
    _open.clear();
    _closed.free();
}

// Works on the half-open range from begin up to end, swapping inwards from both ends; the null
// test covers an empty result without storage.
void Translator::reverse_multigram_index(MultigramIndex* begin, MultigramIndex* end) {
    while (begin && end && begin < end) {
        --end;
        MultigramIndex t = *begin;
        *begin = *end;
        *end = t;
        ++begin;
    }
}

// False can simply mean that the state was already expanded, so storage trouble has to be asked
// for separately through _open.storage_failed().
bool Translator::insert_or_relax(Hyp& nh) {
    if (_closed.exist(&nh.state)) return false;
    return _open.insert_or_relax(nh);
}

// Common exit of translate once the scratch array has been requested. It empties the open list and
// the closed map, which the next search expects to find empty; hist_mem may be null.
int Translator::finish(int rc, void* hist_mem) {
    pool_release(hist_mem, MEM_COMMON);
    _open.reset();
    _closed.clear();
    return rc;
}

int Translator::translate(Sequence& left, iVector& result) {
    g2p_require(_sequence_model != nullptr, "_sequence_model");
    if (!_inventory || !_sequence_model || !_open._heap.elements || !_closed._m_vec.elements) return -1;
    g2p_require(_open.empty(), "_open.empty()");
    g2p_require(_closed.get_size() == 0, "_closed.get_size() == 0");
    const SequenceModel& sm = *_sequence_model;
    const uint32_t n = static_cast<uint32_t>(left.GetSize());
    const Symbol* letters = static_cast<const Symbol*>(left.elements);
    void* hist_mem = mem_stack_request_buf(kHistoryScratch * sizeof(Token), MEM_COMMON, g_mem_stack_handle);
    auto* first = static_cast<Trace*>(mem_stack_request_buf(sizeof(Trace), MEM_COMMON, g_mem_stack_handle));
    if (!hist_mem || !first) return finish(-1, hist_mem);
    // This record and the one made when the start hypothesis is expanded both carry the begin
    // token, which is why a result opens with two of them. A word covered by one multigram q gives
    // begin, begin, q, end.
    first->q = sm.init();
    first->p = LogProbability::certain();
    first->back = nullptr;
    Hyp start(State{0, sm.initial()}, LogProbability::certain(), sm.init(), first);
    if (!_open.insert(start)) return finish(-1, hist_mem);
    uint32_t largest = static_cast<uint32_t>(_open.size());

    while (!_open.empty()) {
        Hyp current = _open.top();
        _open.pop();
        // A state is expanded once; a further entry for it is dropped before it costs a trace
        // record.
        if (_closed.exist(&current.state)) continue;
        if (!_closed.add(&current.state, &current.p, false)) return finish(-1, hist_mem);
        auto* t = static_cast<Trace*>(mem_stack_request_buf(sizeof(Trace), MEM_COMMON, g_mem_stack_handle));
        if (!t) return finish(-1, hist_mem);
        t->q = current.q;
        t->p = current.p;
        t->back = current.trace;

        // The end is accepted when it leaves the open list, not when it is put in, because a
        // cheaper hypothesis may still be waiting there.
        if (current.state.history == SequenceModel::cul_de_sac() && current.q == sm.term()) {
            g2p_require(current.state.pos == n, "current.state.pos == left.GetSize()");
            if (largest > _stack_usage) _stack_usage = largest;
            result.Reset();
            for (Trace* i = t; i; i = i->back)
                if (result.Add(&i->q) < 0) return finish(-1, hist_mem);
            auto* r = static_cast<MultigramIndex*>(result.elements);
            reverse_multigram_index(r, r + result.GetSize());
            return finish(0, hist_mem);
        }

        const uint32_t pos = current.state.pos;
        g2p_require(pos <= n, "current.state.pos <= left.GetSize()");
        // The bound on pos + len keeps the multigram inside the word: with 5 letters, pos 3 and
        // lengths 1 to 4, only lengths 1 and 2 are tried.
        for (uint32_t len = _min_left_len; len <= _max_left_len && pos + len <= n; ++len) {
            Multigram m(letters + pos, letters + pos + len);
            for (PAIR_NODE* p = _left_map.get(&m); p; p = p->next) {
                MultigramIndex q;
                memcpy(&q, p->pair->_value, sizeof q);
                // One array serves the whole search, so it is cleared again before each call that
                // expects zeros.
                memset(hist_mem, 0, kHistoryScratch * sizeof(Token));
                // The multigram is scored against the history before it, while the new state
                // carries the history after it. Costs add up: 1.5 so far and 0.7 for q make 2.2.
                Hyp nh(State{pos + len, sm.advanced(current.state.history, q, hist_mem)},
                       current.p * sm.probability(q, current.state.history), q, t);
                insert_or_relax(nh);
                if (_open.storage_failed()) return finish(-1, hist_mem);
            }
        }
        // Hypotheses that have used all letters lead to one and the same end state, position n
        // with a null history, so complete cuttings compete for a single entry.
        if (pos == n) {
            Hyp end(State{n, SequenceModel::cul_de_sac()}, current.p * sm.probability(sm.term(), current.state.history),
                    sm.term(), t);
            insert_or_relax(end);
            if (_open.storage_failed()) return finish(-1, hist_mem);
        }
        if (static_cast<uint32_t>(_open.size()) > largest) largest = static_cast<uint32_t>(_open.size());
        if (largest > _stack_limit) return finish(-1, hist_mem);
    }
    // The open list ran dry without reaching the end, for instance because no left side covers one
    // of the letters.
    return finish(-1, hist_mem);
}

// ---- session handle and word to phones ----

G2P_HANDLE create_translater(G2P_DATA_HANDLE p_g2p_data) {
    if (!p_g2p_data || !p_g2p_data->pInv || !p_g2p_data->pModel) return nullptr;
    void* mem = mem_stack_request_buf(sizeof(Translator), MEM_TEXT_ENG_INIT, g_mem_stack_handle);
    if (!mem) return nullptr;
    // The memory comes from the pool, so the object is built in place and must be destroyed by an
    // explicit destructor call before the memory goes back.
    auto* tr = new (mem) Translator();
    tr->translator_initial();
    _G2P* h = nullptr;
    if (tr->set_multigram_inventory(static_cast<MultigramInventory*>(p_g2p_data->pInv))) {
        tr->set_sequence_model(static_cast<const SequenceModel*>(p_g2p_data->pModel));
        if (tr->set_up_search(MEM_TEXT_ENG_INIT))
            h = static_cast<_G2P*>(mem_stack_request_buf(sizeof(_G2P), MEM_TEXT_ENG_INIT, g_mem_stack_handle));
    }
    // h is still null if any step above failed; what the earlier steps took is returned here.
    if (!h) {
        tr->release();
        tr->~Translator();
        pool_release(mem, MEM_TEXT_ENG_INIT);
        return nullptr;
    }
    h->pTrans = tr;
    // These pointers are borrowed from the model: close_translater leaves them alone, and the
    // model must stay loaded while the handle is in use.
    h->pLeftSym = p_g2p_data->pLeftSym;
    h->pRightSym = p_g2p_data->pRightSym;
    h->pInv = p_g2p_data->pInv;
    return h;
}

void close_translater(G2P_HANDLE p_g2p) {
    if (!p_g2p) return;
    if (p_g2p->pTrans) {
        auto* tr = static_cast<Translator*>(p_g2p->pTrans);
        tr->release();
        tr->~Translator();
        pool_release(tr, MEM_TEXT_ENG_INIT);
        p_g2p->pTrans = nullptr;
    }
    pool_release(p_g2p, MEM_TEXT_ENG_INIT);
}

void parse(SymbolInventory* pSym, char* word, Sequence& left) {
    left.Reset();
    if (!pSym || !word) return;
    for (const char* c = word; *c; ++c) {
        int id = pSym->index(ascii_upper(*c));
        // The 255 keeps the letter's place, so the word is not read as if the letter were absent.
        Symbol s = id < 0 ? 255 : static_cast<Symbol>(id);
        if (left.Add(&s) < 0) {  // a cut word would be read wrongly
            left.Reset();
            return;
        }
    }
}

void translater(G2P_HANDLE p_g2p, char* word, char* output, int output_size) {
    if (!p_g2p || !p_g2p->pTrans || !word || !output || output_size < 1) return;
    auto* tr = static_cast<Translator*>(p_g2p->pTrans);
    auto* phones = static_cast<SymbolInventory*>(p_g2p->pRightSym);
    auto* inv = static_cast<MultigramInventory*>(p_g2p->pInv);
    Sequence left;
    iVector result;
    if (left.Initial(1000, 100, 1, MEM_COMMON) && result.Initial(1000, 100, sizeof(MultigramIndex), MEM_COMMON)) {
        parse(static_cast<SymbolInventory*>(p_g2p->pLeftSym), word, left);
        if (left.GetSize() > 0 && tr->translate(left, result) == 0) {
            Output out{output, output_size};
            output[0] = '\0';
            char pending = 0;
            auto* r = static_cast<MultigramIndex*>(result.elements);
            // Skips the two begin tokens in front and the end token at the back, which are not
            // units of the word.
            for (int i = 2; i < result.GetSize() - 1; ++i) {
                Multigram right = inv->symbol(r[i])._right;
                for (int k = 0; k < right.length(); ++k) {
                    const char* text = phones ? phones->symbol(right[k]) : nullptr;
                    char buf[64];
                    size_t sym_len = text ? strlen(text) : 0;
                    g2p_require(sym_len < sizeof(buf), "sym_len < sizeof(buf)");
                    if (sym_len >= sizeof(buf)) sym_len = sizeof(buf) - 1;
                    if (sym_len) memcpy(buf, text, sym_len);
                    buf[sym_len] = '\0';
                    if (strcmp(buf, ".") == 0) {  // a syllable boundary closes the pending stress
                        if (pending) {
                            out.add(pending);
                            out.add(',');
                            pending = 0;
                        }
                    } else if (sym_len > 0 && buf[sym_len - 1] >= '0' && buf[sym_len - 1] <= '9') {
                        // The digit of a symbol such as AH0 is held back until its syllable ends:
                        // HH, AH0, ., L, OW1 come out as "hh ah 0, l ow 1".
                        pending = buf[sym_len - 1];
                        out.add(buf, sym_len - 1);
                    } else {
                        out.add(buf, sym_len);
                    }
                    out.add(' ');
                }
            }
            // No boundary follows the last syllable, so its digit is written here, without a
            // comma.
            if (pending) out.add(pending);
            if (!out.fits) {
                // A cut string could pass for a full pronunciation, so none of it is left.
                output[0] = '\0';
            } else {
                for (char* c = output; *c; ++c) *c = ascii_lower(*c);
            }
        }
    }
    left.Free();
    result.Free();
}

}  // namespace etts
