#pragma once
// Word records of the polyphone stage, their conversion from and to the syllable records, and
// the corrections written by hand: the hand rules, tone sandhi (third tone before third tone,
// the numeral "yi" and the negation "bu"), the reading "n" written as "en", and erhua, where a
// neutral-tone "er" joins the syllable before it.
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
    // Mode 0 closes words at the analyser's word ends, mode 1 at every pause; the records of
    // the words made are cleared first. The word count, or -1 when nUttWd words are reached or
    // a word's text would reach 256 bytes.
    int Utterance2DYZ(Utterance_syllable* utt, int nUtt, Utterance_word_dyz* uttWd, int nUttWd, int mode);
    // Writes readings back and merges every recorded erhua syllable into the one before it;
    // nUtt drops by the number of merges. False when the words do not fit the nUtt records.
    bool DYZ2Utterance(Utterance_word_dyz* uttWd, int nUttWd, Utterance_syllable* utt, int& nUtt);
};

// Hand-written polyphone rules of the "arti_rule" member and the fixed corrections of the
// prosodic pass. Positions: a character cursor (word index, byte offset in wdStr) and a
// syllable cursor (word index, syllable index) move together, one syllable per step, across
// word ends.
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

    // The block's first matching rule gives syllable offset of word index its reading: the
    // rule's place in the block, or -1 when none matches.
    int MatchRule(const DyzRule& block, Utterance_word_dyz* uttInfo, int nUtt, int index, int offset);
    // True when the reading is held: from a dictionary word, the rule table or a pinyin note.
    static bool IsTBL(Utterance_word_dyz* uttInfo, int index, int offset);
    // The rule's search list against the characters or words around the syllable.
    static bool IsSearch(const ArtiRule& rule, Utterance_word_dyz* uttInfo, int nUtt, int index, int offset);
    static bool IsParent(const ArtiRule& rule, Utterance_word_dyz* uttInfo, int index);
    // mode 0: str is the character before ("NULL": none, the sentence start); mode 1: str is
    // the previous word's tag. "-1" always holds.
    static bool IsPre(const char* str, Utterance_word_dyz* uttInfo, int nUtt, int index, int offset, int mode);
    // mode 0: str is the character after; mode 1: the next word's tag. "-1" always holds.
    static bool IsNext(const char* str, Utterance_word_dyz* uttInfo, int nUtt, int index, int offset, int mode);
    static bool IsTag(const ArtiRule& rule, Utterance_word_dyz* uttInfo, int index);
    static bool IsPreTag(const char* tag, Utterance_word_dyz* uttInfo, int index);
    // One of nForward characters before or nBackWard after the syllable is in the list.
    static bool IsHavingStr(const char (*strs)[10], Utterance_word_dyz* uttInfo, int nUtt, int index, int offset,
                            int nForward, int nBackWard);
    // One of nForward words before or nBackWard after word index is in the list.
    static bool IsHavingWord(const char (*strs)[10], Utterance_word_dyz* uttInfo, int nUtt, int index, int nForward,
                             int nBackWard);

    // Cursor steps. The character cursor (index, byte offset) or syllable cursor (index,
    // syllable) moves one syllable and the text there is copied out (a character into 3
    // bytes, a reading or tag into 10); false, with nothing moved, at the sentence's edge.
    static bool GetNextStr(Utterance_word_dyz* uttInfo, int nUtt, int& index, int& offset, char* str);
    static bool GetPreStr(Utterance_word_dyz* uttInfo, int nUtt, int& index, int& offset, char* str);
    static bool GetNextPY(Utterance_word_dyz* uttInfo, int nUtt, int& index, int& offset, char* py);
    static bool GetPrePy(Utterance_word_dyz* uttInfo, int nUtt, int& index, int& offset, char* py);
    // The tag of the word before or after word index; false at the first or last word.
    static bool GetPreTag(Utterance_word_dyz* uttInfo, int nUtt, int index, char* tag);
    static bool GetNextTag(Utterance_word_dyz* uttInfo, int nUtt, int index, char* tag);

    // 1 and the first tone digit 0-5 of the reading, or -1 when it has none.
    static int GetTone(const char* pinyin, int& tone);
    // When nextTone is from: the syllable's reading becomes start with its last character
    // (the tone digit) replaced by to.
    static void ChangeTone(Utterance_word_dyz* uttInfo, int index, int offset, const char* start, int nextTone,
                           int from, char to);
    // type minus the pause after syllable offset of word index.
    static int PauseCmp(Utterance_word_dyz* uttInfo, PAUSE_type type, int index, int offset);
    // Index of target among the list's non-empty entries (at most 50), or -1.
    static int IsMatch(const char* target, const char (*strs)[10]);

    // Reader steps: one rule line of ten fields, its search field, and the removal of blanks,
    // tabs and line ends at a line's end (the new length).
    bool GetRule(const char* line, ArtiRule& rule);
    bool GetSearchStrs(const char* field, ArtiRule& rule);
    static int DelEndSpace(char* str);

    static const char preStr[50][10];
    static const char postStr[50][10];
    static const char postStr2[50][10];
    static const char postStr3[50][10];
    static const char postStr4[50][10];
    static const char postStr5[50][10];
};

}  // namespace etts
