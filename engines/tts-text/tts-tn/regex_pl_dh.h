#pragma once
// The pause (PL) and DH rule engines. Both read rules in the normaliser's line format (with
// "%" separating transform pieces) and rewrite a text chunk by chunk; at each scan position
// the earliest match wins, the longest at an equal start, and each rewritten run is framed by
// an opening and a closing mark with a trailing pause tag moved behind the closing mark. The
// PL pass runs over the whole normalised text; the DH pass runs over one segment's syllable
// records, rendered as a sentence and written back.
#include <pcre.h>

#include "function_dh.h"
#include "imap.h"
#include "istring.h"
#include "utterance_syllable.h"

namespace etts {

// The PL pass's only reader.
class FunctionPL {
public:
    FunctionPL() {}
    ~FunctionPL() {}
    bool Initial() { return true; }
    bool Free() { return true; }
    IString func_print_origin(const IString& str);
};

template <class F>
struct FuncToOf {
    IString (F::*funcTo)(const IString&);
    char name[64];
};

class RegexPL {
public:
    static constexpr int kMaxFunc = 100;
    static constexpr int kOutBufBytes = 4096;

    RegexPL();
    ~RegexPL() {}  // the owner calls Free while the memory stack lives

    bool Initial(FunctionPL* function);
    // Loads the rules of member fn: false when it does not exist (the pass is then off).
    bool Read(const char* fn);
    // Rewrites input into output (out_size bytes, terminator included): 0, or -1 when the
    // result would reach out_size bytes (output then holds what fitted).
    int ParseTxt(const char* input, char* output, const int OUT_BUF_SIZE = kOutBufBytes);
    bool Free(bool freeFlag);
    bool Test_Match(const char* str, char* out);

    int ParserRegexTrans(const char* line, char* outTrans);
    int ParseSentence(const char* input, char* output);
    int RegexAnalysis(const char* input, int offset, int rcIdx, int* ovector, int rcRetNum, char* output);
    int Call(const char* name, const char* str, char* out);

    int nFuncTo;
    FuncToOf<FunctionPL> funcToArr[kMaxFunc];
    bool m_flag_exist_tn_pl;
    DataMem dataMem;
    iVector pcreVec;
    iVector expressVec;
    iVector transVec;
    iVector levelVec;
    FunctionPL* func;
};

class RegexDH {
public:
    static constexpr int kMaxFunc = 100;
    static constexpr int kSentenceBytes = 1024;

    struct tn_dh {
        iVector pcreVec;
        iVector expressVec;
        iVector transVec;
        iVector levelVec;
        int32_t flag_exist = 0;
    };

    RegexDH();
    ~RegexDH() {}  // the owner calls regex_dh_free while the memory stack lives

    bool Initial(FunctionDH* function);
    bool tn_dh_exist(const char* fn);
    bool regex_dh_read(const char* fn, tn_dh* p_tn_dh);
    // Rewrites input with the active set into output (OUT_BUF_SIZE bytes): 0, or -1 when
    // there is no active set or the result would reach OUT_BUF_SIZE bytes.
    int parse_txt(const char* input, char* output, const int OUT_BUF_SIZE);
    // The records as one sentence (kSentenceBytes, terminator included): characters, the
    // full-width capital of a spelled letter and the punctuation of each record's marks.
    bool utterance_to_sent(Utterance_syllable* utt, int n_utt, char* sentence);
    // Writes the pause tags and place-name marks of a rewritten sentence onto the records;
    // false when the sentence does not fit their characters.
    bool sent_to_utterance(Utterance_syllable* utt, int n_utt, char* sentence, const int MAX_SIZE);
    void free_tn_dh(tn_dh* p_tn_dh);
    bool regex_dh_free();
    bool Test_Match(const char* str, char* out);

    int ParserRegexTrans(const char* line, char* outTrans);
    int ParseSentence(const char* input, char* output);
    int RegexAnalysis(const char* input, int offset, int rcIdx, int* ovector, int rcRetNum, char* output);
    int Call(const char* name, const char* str, char* out);

    int nFuncTo;
    FuncToOf<FunctionDH> funcToArr[kMaxFunc];
    DataMem dataMem;
    FunctionDH* func;
    tn_dh _tn_dh_qorvaltiki;
    tn_dh _tn_dh_default;
    tn_dh* _p_active_tn_dh;
};

}  // namespace etts
