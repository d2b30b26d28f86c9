#pragma once
// The normaliser's rule engine: an ordered list of byte patterns over GBK text, each with a
// transform that puts literal text and the readings of captured groups together. Over a text
// it works chunk by chunk; within a chunk the earliest match wins (ties to the earlier rule)
// when its transform reads, and each rewritten run is framed by "<punc=tnbegin>",
// "<orgLen=N>" and "<punc=tnend>".
#include <pcre.h>

#include <vector>

#include "function.h"
#include "imap.h"
#include "istring.h"

namespace etts {

constexpr int MAX_MATCH_NUM = 60;

struct FuncTo {
    IString (Function::*funcTo)(const IString&);
    IString (Function::*funcPosTagTo)(void*, const IString&);
    char name[64];
};

struct PcreInfo {
    int overctor[MAX_MATCH_NUM];
    int retNum;
    int pcreIdx;
};

class RegexTN {
public:
    static constexpr int kMaxFunc = 100;
    static constexpr int kChunkBytes = 200;      // a chunk is closed once it holds more
    static constexpr int kResultBytes = 5000;    // per chunk result and per transform result
    static constexpr int kContextBytes = 209;    // the rest of a chunk given to a context reader
    static constexpr int kStoredTransMax = 255;  // a stored transform is applied from 256 bytes
    // Result of parse_txt and ParseSentence when the normalised text does not fit its buffer.
    static constexpr int kOutputFull = -2;

    RegexTN();
    ~RegexTN() {}

    bool Initial(Function* function);
    bool Read(const char* fn);
    int parse_txt(void* PostagHandle, const char* input, char* output, const int OUT_BUF_SIZE);
    bool Free();
    bool test_match(const char* str, char* out);

    // The stored form of a raw transform: its number of pieces, or -1 when malformed or too long.
    int ParserRegexTrans(const char* line, char* outTrans);
    int ParseSentence(void* PostagHandle, const char* input, char* output);
    int RegexAnalysis(void* PostagHandle, const char* input, int offset, int rcIdx, int* ovector, int rcRetNum,
                      char* output);
    int FlagAnalysis(const char* input, int prelevel, int curlevel, char* output);
    int Call(const char* name, const char* str, char* out, void* PostagHandle);

    // Backtracking bounds of every match attempt; a rule that reaches one is no candidate.
    unsigned long match_limit = 100000;
    unsigned long match_limit_recursion = 2000;
    // Serves each pattern's next match again while the scan has not passed its start.
    bool cache_matches = true;

    int nFuncTo;
    FuncTo funcToArr[kMaxFunc];
    DataMem dataMem;
    iVector pcreVec;
    iVector expressVec;
    iVector transVec;
    iVector levelVec;
    Function* func;

private:
    struct Cached {
        int from = -1;  // scan offset the match was searched from; -1: nothing held
        int rc = 0;
        int ov[MAX_MATCH_NUM];
    };
    void add_func(const char* name, IString (Function::*plain)(const IString&));
    void add_func(const char* name, IString (Function::*tagged)(void*, const IString&));
    bool load_line(const char* line);
    // pcre_exec under the limits: the result, with a limit hit logged once per rule.
    int exec(int rule, const char* subject, int len, int start, int* ov);
    int rule_level(int rule);
    pcre_extra limits() const;

    std::vector<char> limit_logged_;
    std::vector<char> has_anchor_;
    // Rules whose reading hands the text to the English front end.
    std::vector<char> english_;
    std::vector<Cached> cache_;
};

}  // namespace etts
