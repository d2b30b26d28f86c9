#pragma once
// The polyphone stage of the Chinese text analyser: settles each syllable's reading after
// segmentation, tagging and phrasing. A lexical pass over the segmentation's words runs the
// rule table, then the hand rules; a prosodic pass over prosodic words runs tone sandhi and
// erhua. The engine only sequences the steps; all working storage is taken per call.
#include "dyz_rules.h"
#include "polyphone_tbl.h"

namespace etts {

class TAEngine;

class DYZEngine {
public:
    DYZEngine() = default;
    // Releases nothing: Free comes first.
    ~DYZEngine() {}
    DYZEngine(const DYZEngine&) = delete;
    DYZEngine& operator=(const DYZEngine&) = delete;

    // Loads "<fn>:dyz_mix", then "<fn>:arti_rule"; false when either cannot be read.
    bool Initial(const char* fn);
    // Corrects the readings of records 1 to nUtt - 1 in place; nUtt drops by one per erhua
    // merge. dyzType 1 does nothing, 0 runs both passes, any other value the lexical pass
    // only; runMode 0 runs every step, 2 all but erhua, 1 erhua alone. False when the
    // lexical pass finds no syllable or 256 words or more, or the prosodic pass 256 words.
    bool ProcessUtt(Utterance_syllable* utt, int& nUtt, int dyzType, int runMode);
    bool Free();

    // Step wrappers, each true.
    bool TBLZhuyin(Utterance_word_dyz* uttInfo, int nUtt);
    bool TBLZhuyin(const char* input, TAEngine* ta);
    bool ArtiZhuyin(Utterance_word_dyz* uttInfo, int nUtt);
    bool ToneZhuyin(Utterance_word_dyz* uttInfo, int nUtt);
    bool ErhuaZhuyin(Utterance_word_dyz* uttInfo, int nUtt);

    PolyphoneTbl polyphoneTbl;
    ArtificialRule artificialRule;
    UtteranceDYZ uttDYZ;
};

}  // namespace etts

// Flat entries over one polyphone engine (the engine core keeps it as void*).
void* dyz_engine_create();
void dyz_engine_destroy(void* dyz);
struct etts_analyser_ops;
// Sets the polyphone engine's entries of an analyser table.
void dyz_fill_analyser_ops(etts_analyser_ops* ops);
