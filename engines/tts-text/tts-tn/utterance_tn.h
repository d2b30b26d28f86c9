#pragma once
// Turns the cleaned, tagged text of one segment into its syllable records: one record per
// two-byte character, record 0 collecting the marks before the first character.
#include "utterance_syllable.h"

class UtteranceTN {
public:
    static constexpr int kTagBytes = 1024;   // a whole tag, its name, value or content
    static constexpr int kPinyinSlots = 256;
    static constexpr int kPinyinSlotBytes = 16;
    static constexpr int kZhuyinMax = 9;

    UtteranceTN() {}
    ~UtteranceTN() {}

    // Fills the nUtt zeroed records from txt and the letter list. False, with nothing written
    // past the array, when the text breaks the contract the post-processing guarantees.
    bool TN2Utterance(const char* txt, const char* letter, etts::Utterance_syllable* utt, int nUtt);

    // Reads the tag at szText ('<'): name into szTag, value into szValue, a container's
    // content into szTarget (kTagBytes each). The position behind the tag (or its closing
    // tag), or null for an unknown name or a tag that is unclosed or does not fit.
    const char* ParseTag(const char* szText, char* szTag, char* szValue, char* szTarget);

    // Splits a '/'-separated value into 16-byte slots: the number of '/' plus one, or -1 when
    // there are more than kPinyinSlots items or an item does not fit its slot.
    int SplitValue(const char* szValue, char (*ppcList)[kPinyinSlotBytes]);

    bool insert_pause(int n, etts::Utterance_syllable* utt, char ch, bool& flag_punc_pause);
    bool insert_punc(int n, etts::Utterance_syllable* utt, const char* puncStr, bool& flag_punc_pause);
};
