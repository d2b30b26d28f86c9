#pragma once
// Word trigram language model with back-off, in integer costs: a base-10 log probability or
// back-off weight x is stored as trunc(-25 x), at most 250. Two stored formats: the full-table
// format (0) keeps every successor start as an int32; the offset format (1) keeps its low byte
// per entry and the high parts in a table of break positions with a block hash over it.
// Every count, offset and index of a section is checked when it is read, so lookups never
// leave the tables. Not thread-safe: one caller at a time.
#include <cstdint>
#include <string>
#include <vector>

constexpr int kLmMaxCost = 250;
constexpr int kLmHead0Bytes = 92;
constexpr int kLmHead1Bytes = 140;
constexpr int kLmCacheSets = 8192;
constexpr int kLmCacheWays = 5;
constexpr int kLmFilterTextMax = 1003;    // bytes of one SetFilter text
constexpr int kLmFilterWordMax = 49;      // bytes of one filter word
constexpr int kLmFilterWords = 65536;
constexpr int kLmArpaLineMax = 199;       // bytes of one line of an ARPA text
constexpr int kLmOffsetTableSize = 262144;
constexpr int kLmHashBlock = 1024;

class LM {
public:
    LM();
    ~LM();
    LM(const LM&) = delete;
    LM& operator=(const LM&) = delete;

    // Reads format 0 or 1 from a resource path. 1 on success; 0 for another format, a path
    // that does not resolve, or a damaged section (the model is then empty).
    int Read(const char* path, int format);
    int Free();

    // Costs; a word number outside the vocabulary costs 250 per term.
    int GetScore(uint16_t w);
    int GetScore(uint16_t w1, uint16_t w2);
    int GetScore(uint16_t w1, uint16_t w2, uint16_t w3);
    int GetScore_2(uint16_t w);                // w after the sentence start
    int GetScore_3(uint16_t w);                // the sentence end after w
    int GetScore_2(uint16_t w1, uint16_t w2);  // w2 after sentence start, w1
    int GetScore_3(uint16_t w1, uint16_t w2);  // the sentence end after w1 w2

    // Number of the word with that text, -1 when absent.
    int GetWdIdx(const char* text) const;
    // Text of word w, null outside the vocabulary.
    const char* GetWdText(int w) const { return m_format >= 0 && w >= 0 && w < m_wordNum ? WordText(w) : nullptr; }
    // The same costs for word texts; -1 when a word is unknown.
    int Test_GetScore(const char* w);
    int Test_GetScore(const char* w1, const char* w2);
    int Test_GetScore(const char* w1, const char* w2, const char* w3);

    // 1 when w passes the word filter.
    int Filter(uint16_t w) const;
    // Null removes the filter; otherwise adds the blank- or tab-separated words (after
    // clearing the list unless append). 0 with an error line for a text over 1003 bytes, a
    // word over 49 bytes or more than 65536 words (the filter is then unchanged).
    int SetFilter(const char* words, int append);

    // Entry index of successor w among the last-word numbers of [lo, hi), -1 when absent.
    int GetWdPos(uint16_t w, int lo, int hi) const;
    // The same among the successors of entry (offset format), -1 when absent.
    int GetWdPos1(uint16_t w, uint32_t entry) const;
    // Break index that holds the high part of entry i's successor start (offset format).
    int GeOffsetNumber(int i) const;
    // Successor start of entry i (0 .. N1+N2), -1 outside.
    int GetOffsetValue(int i) const;
    // 1 when every successor start lies in its table and none decreases.
    int CheckOffset() const;

    // Cost of a base-10 logarithm: trunc(-25 x), 250 at most; a positive x (possible for a
    // back-off weight) gives 0 rather than wrapping to a large cost.
    static int TransQt(double x);
    // Compiles an ARPA trigram model (a resource path, or the text itself when flag is
    // non-zero; tab-separated fields, lines of at most 199 bytes) into an offset-format file.
    // 1 on success, 0 with an error line.
    static int MakeOffsetLMDict(const char* source, const char* out_path, int flag);
    // Merges the n-grams of an ARPA-style text file into a compiled offset model and writes a
    // new one. 1 on success, 0 with an error line.
    static int IncrementMakeLM(const char* model_path, const char* ngram_text, const char* out_path);
    // Writes the model as ARPA text. 1 on success, 0 when nothing is read or the file cannot
    // be created.
    int ReverseOffsetLMDict(const char* path);

    int m_format;   // -1 while nothing is read
    int m_wordNum;  // W = N1
    int m_gram[3];  // N1, N2, N3
    int m_total;    // E
    int m_stIdx, m_edIdx, m_unkIdx;

private:
    struct CacheEntry {
        uint16_t w1, w2, w3;
        uint8_t age;
        int cost;
    };
    int ReadFull(unsigned char* block, long len, const unsigned char* head);
    int ReadOffset(unsigned char* block, long len, const unsigned char* head);
    int CheckWords();
    int Successor(uint16_t w, int entry) const;
    int Bigram(uint16_t w1, uint16_t w2);
    int Trigram(uint16_t w1, uint16_t w2, uint16_t w3);
    int StartOf(int i) const;
    const char* WordText(int w) const;
    static int* CacheFind(CacheEntry* set, uint16_t w1, uint16_t w2, uint16_t w3);
    static void CacheStore(CacheEntry* set, uint16_t w1, uint16_t w2, uint16_t w3, int cost);

    unsigned char* m_block;
    const unsigned char* m_wdIdx;     // int32 per word
    const unsigned char* m_lmWd;      // uint16 per entry
    const unsigned char* m_score;     // uint8 per entry
    const unsigned char* m_child;     // format 0: int32 per entry 0 .. N1+N2
    const unsigned char* m_bk;        // uint8 per unigram and bigram entry
    const unsigned char* m_low;       // format 1: low bytes of the successor starts
    const unsigned char* m_table1;    // break positions
    const unsigned char* m_table2;    // high parts
    const unsigned char* m_hash1;
    const unsigned char* m_hash2;
    const char* m_wdText;
    long m_wdTextLen;
    int m_tableSize;   // K
    int m_hashSize;    // B
    CacheEntry* m_cache2;
    CacheEntry* m_cache3;
    bool m_filterSet;
    std::vector<std::string> m_filter;
};
