#pragma once
// Decoder results of the classic engine: a sentence is the back-trace of one path, one phrase
// per phone instance with its score, frames and word, a plain text, a tagged text of grammar
// labels and a confidence. The static text functions give the forms the tasks read.
//
// Texts are cut at a UTF-8 character boundary where they would pass their buffers (4096 bytes;
// 1024 in GetTxt, GetTxtIme, replace_sil and DeleteSubStr). Not thread-safe.
#include <cstdint>

#include "mem_pool.h"

// Phrase (PHRASE_MEM pool).
struct PHRASENode {
    static constexpr int kWordBytes = 64;

    PHRASENode();

    int32_t score;    // token score at the path's end, made relative to the previous phrase
    int32_t lmla;     // LM look-ahead value of the path
    int16_t start;    // start frame
    uint16_t end;     // end frame
    char word[kWordBytes];
    uint8_t labelled; // the word is a grammar label
    uint8_t pass;     // the slot has its pass flag
    uint8_t phone;    // centre phone of the path's model; 0 while free in the pool
    float confidence;
};

class SENTENCE {
public:
    static constexpr int kTextBytes = 4096;
    static constexpr int kShortBytes = 1024;

    SENTENCE();

    // Gives every phrase back to its pool and releases the list nodes. 1.
    int Free();
    // Non-zero: the stored confidence. Zero: computes it from the phrases and stores it.
    float CalSure(int useStored);
    // Appends a phrase at the front (the back-trace runs from the end). false without memory.
    bool AddFront(PHRASENode* p);

    static char* DeleteTag(const char* text, char* out);
    static char* GetTxt(const char* text, char* out, bool withoutSil);
    static char* GetTxtIme(const char* text, char* out, bool unused);
    static char* replace_sil(const char* text, char* out);
    static char* GetCore(const char* text, char* out);
    static float GetConfidence(const char* text);
    static int GetGramID(const char* text);

    // Copies src to the end of dst (capacity cap bytes with its NUL), cut at a UTF-8 boundary.
    static void Append(char* dst, int cap, const char* src);

    LIST phrases;
    int32_t score;
    int32_t lmScore;
    char text[kTextBytes];
    char tagged[kTextBytes];
    float confidence;
};

// Describes and registers the phrase pool; safe to call again.
void RegisterPhrasePool();
// Releases a sentence made by the decoder (its phrases and its block).
void ReleaseSentence(SENTENCE* s);
// Final results: of sentences with equal text the lower scored (on a tie the earlier) is
// released; the survivors are sorted best first in place. Returns their number.
int UniqueSortSentences(SENTENCE** s, int n);
