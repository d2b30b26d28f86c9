#pragma once
// Per-session G2P translator: a best-first search over (letter position, history) states that
// cuts a word into left sides of joint multigrams, scored by the shared sequence model, and the
// formatting of the chosen right sides as a phone string with stress digits.
#include <cstdint>

#include "g2p_containers.h"
#include "g2p_model.h"

namespace etts {

// Letter ids of a word, one byte each.
typedef iVector Sequence;

class Translator {
public:
    void translator_initial();
    // Builds the left-side index; false when its storage cannot be had.
    bool set_multigram_inventory(MultigramInventory* mi);
    void set_sequence_model(const SequenceModel* sm) { _sequence_model = sm; }
    // Takes the open list and closed map, kept for the translator's life.
    bool set_up_search(mem_stack_type pool);
    // Gives back the search storage and the left-side index with its copies.
    void release();
    // 0 with result = begin, begin, the chosen multigram indices, end; -1 when no cutting
    // reaches the end, the open list outgrows _stack_limit or storage cannot be had.
    int translate(Sequence& left, iVector& result);
    bool insert_or_relax(Hyp& nh);
    static void reverse_multigram_index(MultigramIndex* begin, MultigramIndex* end);

    MultigramInventory* _inventory;
    const SequenceModel* _sequence_model;
    uint32_t _min_left_len;
    uint32_t _max_left_len;
    IMultiMap _left_map;
    uint32_t _stack_limit;
    uint32_t _stack_usage;
    TracedPriorityQueue _open;
    IMapG2p _closed;

private:
    int finish(int rc, void* hist_mem);
};

// The per-session handle.
struct _G2P {
    THANDLE pTrans;
    THANDLE pLeftSym;
    THANDLE pRightSym;
    THANDLE pInv;
};
typedef _G2P* G2P_HANDLE;

// Output size the pronunciation step gives translater.
constexpr int kG2pOutputSize = 1024;

// A translator over a loaded model, or null when its storage cannot be had.
G2P_HANDLE create_translater(G2P_DATA_HANDLE p_g2p_data);
void close_translater(G2P_HANDLE p_g2p);
// Writes the phone string of word into output (output_size bytes). output is left as the
// caller set it when the handle is null, the word gives no letters or the search fails, and
// is left empty when the phone string would not fit.
void translater(G2P_HANDLE p_g2p, char* word, char* output, int output_size);
// Letter ids of word (upper-cased); a letter that is not in the inventory gives 255.
void parse(SymbolInventory* pSym, char* word, Sequence& left);

}  // namespace etts
