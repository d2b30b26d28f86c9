#pragma once
// The learned polyphone rule table of the text model ("dyz_mix"): per polyphonic character an
// ordered rule list, each rule a context template over the words and tags from three words
// before to three after, the key it expects and the reading it gives. The last matching rule
// of a character decides.
#include <cstdint>

#include "dyz_rules.h"

namespace etts {

class TAEngine;

struct aRulePolyphone {
    uint16_t useBit;
    uint16_t zhuyinOffset;
    uint32_t ruleOffset;
};

// The member's 48-byte head; offsets count from the first byte after it.
struct PolyphoneHead {
    int32_t nPolyphone;
    int32_t nRule;
    int32_t polyphoneWdSt;
    int32_t polyphoneWdEd;
    int32_t polyphoneRuleIdxSt;
    int32_t polyphoneRuleIdxEd;
    int32_t polyphoneRuleSt;
    int32_t polyphoneRuleEd;
    int32_t ruleBufferSt;
    int32_t ruleBufferEd;
    int32_t pyBufferSt;
    int32_t pyBufferEd;
};
static_assert(sizeof(PolyphoneHead) == 48, "the head keeps its file layout");

// Template bits of the context key, position -3 to +3, word item then tag item.
constexpr uint16_t kPolyphoneWordBit[7] = {0x2000, 0x0800, 0x0200, 0x0080, 0x0020, 0x0008, 0x0002};
constexpr uint16_t kPolyphoneTagBit[7] = {0x1000, 0x0400, 0x0100, 0x0040, 0x0010, 0x0004, 0x0001};
// Room for a key of all 14 items (words below 256 bytes, tags below 8, a space after each).
constexpr int kPolyphoneKeySize = 7 * (256 + 8 + 2);

class PolyphoneTbl {
public:
    PolyphoneTbl() = default;
    ~PolyphoneTbl() {}

    // Loads the member; false when it cannot be resolved or is damaged (counts that disagree
    // with the offsets, a section outside the body, a rule index or offset outside its
    // section, a string section without its terminator).
    bool Read(const char* tblFn);
    // Gives the rules' readings to the polyphones of one sentence's words; true.
    bool Correct(Utterance_word_dyz* uttInfo, int nUtt);
    // The context key of word wdIdx for a template into out (kPolyphoneKeySize bytes); true.
    bool MakeRuleStr(unsigned short useBit, int wdIdx, Utterance_word_dyz* uttInfo, int nUtt, char* out);
    // Index of the 2-byte character among the table's characters, or -1.
    int GetWdIdx(char* wd);
    bool Free();
    // Text form: "word/tag/readings" tokens separated by blanks or tabs (at most 80); false
    // for input outside that form.
    bool Correct(const char* input, TAEngine* ta);
    // True for a dictionary word of more than 3 bytes.
    bool inTBL(TAEngine* ta, const char* wdStr);
    // The offline compiler: the rule directory (map.txt and the rule files) to a member file.
    // Defined with the project's writers, not in the engine.
    bool MakeDict(const char* dir, const char* outFn);

    int32_t mPolyphoneNum = 0;
    int32_t mRuleNum = 0;
    char* mPolyphoneWd = nullptr;
    int32_t* mPolyphoneRuleIdx = nullptr;  // unaligned: read with memcpy
    aRulePolyphone* mRuleArr = nullptr;    // unaligned: read with memcpy
    char* mRuleBuffer = nullptr;
    char* mZhuyinBuffer = nullptr;
    char* totalBuffer = nullptr;

private:
    int32_t rule_index(int i) const;
    aRulePolyphone rule(int i) const;
    int32_t mRuleBufferLen = 0;
    int32_t mZhuyinBufferLen = 0;
};

}  // namespace etts
