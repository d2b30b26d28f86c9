#pragma once
// Part-of-speech model of the Chinese analyser: the tag set with its tag and tag-pair
// statistics, forced tags from the segmentation, a first-order Viterbi over the dictionary's
// tag candidates, and each word's readings with the one for its tag first.
#include "front_end_tools.h"
#include "pos_token.h"

namespace etts {

const int MAX_TAG_NUM = 50;

// Tag numbers with a fixed role in the tag order of "trans_tag_freq".
const int kTagAscRun = 20;
const int kTagUnknownWord = 21;
const int kTagPersonName = 22;
const int kTagDelimiter = 37;

class WdTag {
public:
    WdTag();
    ~WdTag() {}

    // False when the member cannot be resolved (m_pDict untouched) or is malformed (fewer
    // than 37 or more than 50 tags, no tag "n", a name over 9 characters, short tables).
    bool read_tag_dict(const char* tagTransFreqFn, iVector* _dict_vector_array);
    bool ta_wdtag_free();
    const char* wd_get_tag(int idx) const;
    int wd_get_tag_index(const char* tag) const;
    // Candidates of a word (at most 50): mode 0 ln(count + 1), mode 1 count + 1.
    int get_tag_info(const char* str, int* pTag, double* pTagProb, int mode);
    bool PreTreat(pos_token_t* tokens, int size);
    bool Viterbi(pos_token_t* tokens, int size);
    bool GetPinyin(pos_token_t* tokens, int size);
    bool ViterbiTag(pos_token_t* tokens, int size);

    // Scores by tag number; 0 for a number outside the set.
    double tag_prob(int tag) const { return tag >= 1 && tag <= MAX_TAG_NUM ? m_tagProb[tag - 1] : 0.0; }
    double trans_prob(int a, int b) const {
        return a >= 1 && a <= MAX_TAG_NUM && b >= 1 && b <= MAX_TAG_NUM ? m_tagTransProb[a - 1][b - 1] : 0.0;
    }

    int m_nTag;
    char m_tagArr[MAX_TAG_NUM][10];
    double m_tagProb[MAX_TAG_NUM];
    double m_tagTransProb[MAX_TAG_NUM][MAX_TAG_NUM];
    iVector* m_pDict;

private:
    // The decoded entry of a word (mode 0 text) and where its reading-and-tag text starts;
    // false when no dictionary holds it or it does not decode.
    bool entry_text(const char* word, char* buf, int size, const char** pytag) const;
};

}  // namespace etts
