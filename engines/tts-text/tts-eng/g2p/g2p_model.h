#pragma once
// Joint-sequence G2P model of the English front end: the letter and phone inventories, the
// joint-multigram inventory and the back-off sequence model over multigram indices, read from
// the "EnG2p.dat" member once per library and shared read-only by every session.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "istring.h"
#include "mem_stack.h"

namespace etts {

typedef uint8_t Symbol;
typedef uint32_t Token;
typedef uint32_t MultigramIndex;
// Carries a pointer to a handle record; pointer-sized so that it does on every target.
typedef void* THANDLE;

// Reporter of the G2P code's contract checks: a failed check reports nothing and the
// operation goes on as if it had passed.
inline void g2p_require(bool /*holds*/, const char* /*text*/) {}

// A cost: the negative logarithm of a probability, so smaller is more probable.
class LogProbability {
public:
    LogProbability() : _s(INFINITY) {}
    explicit LogProbability(float score) : _s(score) {}
    static LogProbability certain() { return LogProbability(0.0f); }
    float score() const { return _s; }
    // The product of two probabilities is the sum of their costs.
    LogProbability operator*(const LogProbability& o) const { return LogProbability(_s + o._s); }
    LogProbability& operator*=(const LogProbability& o) {
        _s += o._s;
        return *this;
    }
    // More probable than; false when either cost is not a number.
    bool operator>(const LogProbability& o) const { return _s < o._s; }
    bool operator<=(const LogProbability& o) const { return _s >= o._s; }

    float _s;
};

// One side of a joint multigram: up to four symbol ids, zero-padded.
class Multigram {
public:
    static constexpr int maximumLength = 4;
    Multigram() : _data{0, 0, 0, 0} {}
    Multigram(const Symbol* begin, const Symbol* end);
    int length() const;
    Symbol operator[](int i) const { return _data[i]; }

    Symbol _data[maximumLength];
};

struct JointMultigram {
    Multigram _left;   // letter ids
    Multigram _right;  // phone ids
};

// Symbol texts by id; each text is a copy in the English initialisation pool.
class SymbolInventory {
public:
    SymbolInventory() {}
    ~SymbolInventory();
    SymbolInventory(const SymbolInventory&) = delete;
    SymbolInventory& operator=(const SymbolInventory&) = delete;

    // Reads one symbol block at the stream's position; res_offset counts the member bytes
    // consumed and may not pass res_len. 0, or -1 for a defective block or no storage.
    int load(FILE* fp, long& res_offset, long res_len);
    // Letter id of sym (ids 2 and up, first byte of each text), or -1.
    int index(char sym) const;
    // Text of id ind; null outside the inventory.
    const char* symbol(int ind) const;
    int count() const { return _list.GetSize(); }

    iVector _list;
};

// Joint multigrams by index; entry 0 is never a translation unit.
class MultigramInventory {
public:
    typedef MultigramIndex Index;
    MultigramInventory() {}
    ~MultigramInventory();
    MultigramInventory(const MultigramInventory&) = delete;
    MultigramInventory& operator=(const MultigramInventory&) = delete;

    int load(FILE* fp, long& res_offset, long res_length);
    // True when every id of every side lies in its inventory.
    bool ids_within(int left_count, int right_count) const;
    JointMultigram symbol(Index i) const;
    // The highest usable index (entry count minus one).
    int size() const { return _list.GetSize() - 1; }

    iVector _list;
};

class SequenceModel {
public:
    struct WordProbability {
        Token token() const { return token_; }
        LogProbability probability() const { return probability_; }
        Token token_;
        LogProbability probability_;
    };

    class Node {
    public:
        Token token() const { return _token; }
        LogProbability back_off_weight() const { return _back_off_weight; }
        int depth() const { return _depth; }
        const Node* parent() const { return _parent; }
        // Runs end where the next node's runs begin; the array ends with a sentinel.
        const Node* children_begin() const { return firstChild_; }
        const Node* children_end() const { return (this + 1)->firstChild_; }
        const WordProbability* probabilities_begin() const { return firstWordProbability_; }
        const WordProbability* probabilities_end() const { return (this + 1)->firstWordProbability_; }
        const Node* find_child(Token w) const;
        const WordProbability* find_word_probability(Token w) const;

        Token _token;
        LogProbability _back_off_weight;
        uint16_t _depth;
        const Node* _parent;
        const Node* firstChild_;
        const WordProbability* firstWordProbability_;
    };
    typedef const Node* History;

    // Owns the node and word-probability arrays (sentinels included).
    struct Internal {
        ~Internal();
        // Offline: writes the counts and records of a sentinel-terminated pair of arrays in
        // the layout of the sequence-model block; returns 0.
        static int offline_new_data_compress(iVector* nodes, iVector* word_probabilities, FILE* dst_fp);

        iVector _nodes;
        iVector _word_probabilities;
    };

    SequenceModel() {}
    SequenceModel(const SequenceModel&) = delete;
    SequenceModel& operator=(const SequenceModel&) = delete;

    int load(FILE* fp, long& res_offset, long res_length);

    History initial() const;
    // History after token w; hist_mem is a zeroed scratch array of 128 tokens.
    History advanced(History old, Token w, void* hist_mem) const;
    LogProbability probability(Token w, History h) const;
    // w after a history given as tokens, most recent last.
    LogProbability probability(Token w, iVector& history) const;
    Token init() const { return _sentence_begin; }
    Token term() const { return _sentence_end; }
    static History cul_de_sac() { return nullptr; }
    History shortened(History h) const { return h ? h->parent() : nullptr; }
    int history_length(History h) const { return h ? h->depth() : 0; }
    static void reverse_history(Token* begin, Token* end);
    void set_init_and_term(uint32_t init, uint32_t term) {
        _sentence_begin = init;
        _sentence_end = term;
    }
    unsigned long memory_used() const;
    // Offline listing of the tree (see the tools); nothing happens when fn cannot be opened.
    void dump(const char* fn) const;

    int node_count() const { return _internal._nodes.GetSize() - 1; }
    const Node* node(int i) const { return static_cast<const Node*>(const_cast<iVector&>(_internal._nodes).Get(i)); }

    Internal _internal;
    const Node* _root = nullptr;
    Token _sentence_begin = 0;
    Token _sentence_end = 0;

private:
    int g2p_data_new_uncompress(FILE* fp, long& res_offset, long res_length);
};

// The library-level model handle.
struct _G2P_DATA {
    uint16_t M;
    THANDLE pLeftSym;
    THANDLE pRightSym;
    THANDLE pInv;
    THANDLE pModel;
};
typedef _G2P_DATA* G2P_DATA_HANDLE;

// 0 with *g2p_handle set; 12 when the member is not found; -1 for a defective member or
// missing storage (nothing is kept then).
int load_g2p_model(const char* file_name, THANDLE* g2p_handle);
int close_g2p_model(G2P_DATA_HANDLE handle);

}  // namespace etts
