#pragma once
// Fixed reading corrections of the polyphone stage over its word records: tone sandhi (third
// tone before third tone, the numeral "yi" and the negation "bu"), the reading "n" written as
// "en", and erhua, where a neutral-tone "er" joins the syllable before it.
#include <cstdint>

#include "utterance_syllable.h"

namespace etts {

constexpr int kDyzWordSyllables = 256;

struct Utterance_word_dyz {
    char wdStr[256];
    char tagStr[8];
    PAUSE_type pauseType;
    int32_t nSyllable;
    char zyArr[kDyzWordSyllables][10];
    ZY_type zyTypeArr[kDyzWordSyllables];
    // 0: no merge; else the merged syllable's place in the word (-1 for place 0).
    int32_t erIndex;
};

// Converter between syllable records and word records; no state.
class UtteranceDYZ {
public:
    // Mode 0 closes words at the analyser's word ends, mode 1 at every pause. The word count,
    // or -1 when nUttWd words are reached or a word's text would reach 256 bytes.
    int Utterance2DYZ(Utterance_syllable* utt, int nUtt, Utterance_word_dyz* uttWd, int nUttWd, int mode);
    // Writes readings back and merges every recorded erhua syllable into the one before it;
    // nUtt drops by the number of merges. False when the words do not fit the nUtt records.
    bool DYZ2Utterance(Utterance_word_dyz* uttWd, int nUttWd, Utterance_syllable* utt, int& nUtt);
};

class ArtificialRule {
public:
    struct ArtiRule {
        int32_t nForward;
        int32_t nBackWard;
        char pinyin[10];
        char nextStr[10];
        char preStr[10];
        char pareStr[10];
        char tag[10];
        char nextTag[10];
        char preTag[10];
        char (*searchStr)[10];  // 50 entries, owned by the rule set
        int32_t searchFlag;
    };
    struct DyzRule {
        char dyz[10];
        ArtiRule rules[10];
        int32_t num;
    };

    ArtificialRule();
    ~ArtificialRule() { Free(); }
    ArtificialRule(const ArtificialRule&) = delete;
    ArtificialRule& operator=(const ArtificialRule&) = delete;

    // Loads the member; false when it cannot be resolved or breaks the format's limits (20
    // blocks, 10 rules, ten non-empty fields of at most 9 bytes, 50 search items).
    bool Read(const char* artiFile);
    // Parses a member's bytes as Read does.
    bool ReadText(const char* text, long length);
    // Releases the search lists and empties the rule set.
    bool Free();
    // Hand rules over the lexical words: 1, or -1 for a null word array.
    int RunRule(Utterance_word_dyz* uttInfo, int nUtt);

    DyzRule drArray[20];
    int32_t drSize = 0;

    int ToneCorrect(Utterance_word_dyz* uttInfo, int nUtt);
    int ErhuaCorrect(Utterance_word_dyz* uttInfo, int nUtt);
    void TransTone(Utterance_word_dyz* uttInfo, int nUtt);
    void TransEn(Utterance_word_dyz* uttInfo, int nUtt);
    void TransErhua(Utterance_word_dyz* uttInfo, int nUtt);

    // 1 and the first tone digit 0-5 of the reading, or -1 when it has none.
    static int GetTone(const char* pinyin, int& tone);
    // type minus the pause after syllable offset of word index.
    static int PauseCmp(Utterance_word_dyz* uttInfo, PAUSE_type type, int index, int offset);
    // Index of target among the list's non-empty entries (at most 50), or -1.
    static int IsMatch(const char* target, const char (*strs)[10]);

    static const char preStr[50][10];
    static const char postStr[50][10];
    static const char postStr2[50][10];
    static const char postStr3[50][10];
    static const char postStr4[50][10];
    static const char postStr5[50][10];
};

}  // namespace etts
