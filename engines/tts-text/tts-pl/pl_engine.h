#pragma once
// Prosodic phrasing of a Chinese sentence: groups the syllable records into words, lets the
// LSTM back end (or, without its model, the CRF back end) choose a break level after every
// syllable and writes the levels back into the records.
#include <cstdint>
#include <vector>

#include "crf_model.h"
#include "phrase_len_prob.h"
#include "pl_tools.h"
#include "tag_parser.h"
#include "utterance_syllable.h"

namespace SPEECH {
struct _fsparse_matrix_t;
}

namespace etts {

class TAEngine;

constexpr int kPlMaxWords = 256;
constexpr int kPlWordSyllables = 30;
constexpr int kPlWordPuncs = 30;

struct Utterance_word_pl {
    char wdStr[64];
    char tagStr[8];
    PUNC_type puncArr[kPlWordPuncs];
    uint8_t nSyllable;
    char syllArr[kPlWordSyllables][3];
    char letr_arr[kPlWordSyllables];
    PAUSE_type pauseArr[kPlWordSyllables];
    PAUSE_type pauseCrfArr[kPlWordSyllables];
    PAUSE_type pausePlRuleArr[kPlWordSyllables];
    float pwProb;
    float pphProb;
    float iphProb;
};

// Converter between syllable records and words; no state.
class UtterancePL {
public:
    // Word count, or -1 (no room for a word, a continuation record without a word before it).
    int Utterance2PL(Utterance_syllable* utt, int nUtt, Utterance_word_pl* uttWd, int nUttWd);
    // False when the words do not account for exactly nUtt records; nothing is written at or
    // beyond nUtt.
    bool PL2Utterance(Utterance_word_pl* uttWd, int nUttWd, Utterance_syllable* utt, int nUtt);
};

// Levels of the word at pos - bias (its last syllable).
PAUSE_type get_pausetype(int pos, Utterance_word_pl* uttInfo, short bias);
void set_pausetype(int pos, Utterance_word_pl* uttInfo, PAUSE_type type, short bias);
PAUSE_type get_crf_pausetype(int pos, Utterance_word_pl* uttInfo, short bias);
void set_crf_pausetype(int pos, Utterance_word_pl* uttInfo, PAUSE_type type, short bias);
PAUSE_type get_plrule_pausetype(int pos, Utterance_word_pl* uttInfo, short bias);
PAUSE_type get_syl_pausetype(int word_pos, int syl_pos, Utterance_word_pl* uttInfo);
void set_syl_pausetype(int word_pos, int syl_pos, Utterance_word_pl* uttInfo, PAUSE_type type);

// A mark that becomes a row of the back ends (span markers and unknown codes do not).
bool pl_counted_punc(int p);
// Words (or syllables) plus the marks between words: the back ends' row counts.
int get_wordnum_withpunc(Utterance_word_pl* uttInfo, int nUtt);
int get_charnum_withpunc(Utterance_word_pl* uttInfo, int nUtt);
// One-line rendering of the words into logStr (logSize bytes, cut if it must be); true.
bool get_pl_log(Utterance_word_pl* uttInfo, int nUtt, char* logStr, int logSize);

// Small sorted word list: a count, then "id TAB word" lines with ids 1 .. N.
class CLex {
public:
    CLex() = default;
    ~CLex() { free(); }
    CLex(const CLex&) = delete;
    CLex& operator=(const CLex&) = delete;
    bool load_lexicon(const char* file);
    // Parses a member's bytes (as load_lexicon does).
    bool load_text(const char* text, long length);
    bool free();
    char* get_lexicon_by_id(int id);
    int get_voc_size() const { return _ul_voc_size; }
    int n_find_word(const char* word);

    int _ul_voc_size = 0;
    char** _ps_voc = nullptr;
};

class NNEngine {
public:
    NNEngine() = default;
    ~NNEngine() {}
    bool initial(const char* fn);
    bool predict(Utterance_word_pl* uttInfo, int nUtt);
    bool uninit();

    bool load_model(const char* fn);
    bool load_lex(const char* fn);
    bool load_vec(const char* fn);
    // Parses a vector member's bytes; false for a damaged member or fewer rows than entries.
    bool load_vec_bytes(const unsigned char* data, long length);
    bool predict_char(Utterance_word_pl* uttInfo, int nUtt);
    bool gen_feat_vec(Utterance_word_pl* uttInfo, int nUtt, float* rows, int cols, bool* punc);
    bool gen_feat_sparse(Utterance_word_pl* uttInfo, int nUtt, SPEECH::_fsparse_matrix_t* m, bool* punc);
    void gen_predict_result(Utterance_word_pl* uttInfo, int nUtt, const float* out, int rows, const bool* punc);
    bool pause_len_check(Utterance_word_pl* uttInfo, int nUtt);

    CLex _word_lex;
    CLex _prop_lex;
    CLex _len_lex;
    CLex _mark_lex;
    float** _word_vec = nullptr;
    void* _score_weight = nullptr;
    void* _score_nnet = nullptr;
    int _wordvec_num = 0;
    int _wordvec_dim = 0;
    short _bias = 0;
    bool _use_word2vec = false;
    int _input_dim = 0;   // the network's widths
    int _output_dim = 0;

private:
    // Ids of a row: character, position, part of speech; false when one cannot be found.
    bool syllable_ids(Utterance_word_pl& w, int s, bool sparse, int* ids);
    bool punc_ids(int p, int* ids);
};

class CrfEngine {
public:
    CrfEngine() = default;
    ~CrfEngine() {}
    bool initial(const char* fn, TAEngine* ta, int version);
    bool set_version(int ver);
    bool predict(Utterance_word_pl* uttInfo, int nUtt);
    bool pw(Utterance_word_pl* uttInfo, int nUtt);
    bool sp(Utterance_word_pl* uttInfo, int nUtt);
    bool pph(Utterance_word_pl* uttInfo, int nUtt);
    bool iph(Utterance_word_pl* uttInfo, int nUtt);
    bool free();

    CrfModel _pw;
    CrfModel _sp;
    CrfModel _pph;
    CrfModel _iph;
    PhraseLenProb _minor_lenprob;
    PhraseLenProb _major_lenprob;
    float _pph_alpha = 0, _pph_beta = 0;
    float _iph_alpha = 0, _iph_beta = 0;
    TAEngine* _ta_engine = nullptr;
    int _version = 0;
    short _bias = 0;
    int _model_mode = 0;

private:
    // Rows of the sentence-level stages (3 or 4 columns) in an area sized from the sentence;
    // the row count, or -1 when memory runs out. *area and *rows go back with release_rows.
    int build_rows(Utterance_word_pl* uttInfo, int nUtt, int cols, int stage, char** area, char**** rows);
    static void release_rows(char* area, char*** rows);
    bool phrase_stage(Utterance_word_pl* uttInfo, int nUtt, int stage);
};

enum _TAG_PL_ENGINE_TYPE { USE_CRF = 0, USE_LSTM = 1 };

class PLEngine {
public:
    PLEngine() = default;
    ~PLEngine() {}
    bool initial(const char* fn, TAEngine* ta, int ver);
    bool ProcessUtt(Utterance_syllable* utt, int nUtt);
    bool Free();
    bool predict(Utterance_word_pl* uttInfo, int nUtt);
    bool predict(const char* input);

    UtterancePL uttPL;
    CrfEngine _crf_engine;
    NNEngine _nn_engine;
    int _engine_type = -1;

private:
    // The words of one utterance (kPlMaxWords, about 180 KiB), made and touched at load: taken
    // fresh on each sentence they came from newly mapped pages on the first.
    std::vector<Utterance_word_pl> _words;
};

}  // namespace etts

// Flat entries over one phrasing engine (the engine core keeps it as void*).
void* pl_engine_create();
void pl_engine_destroy(void* pl);
struct etts_analyser_ops;
// Sets the phrasing engine's entries of an analyser table.
void pl_fill_analyser_ops(etts_analyser_ops* ops);
