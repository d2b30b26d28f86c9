#pragma once
// Statistics of prosodic phrase lengths (in syllables) and of how one length follows the
// previous one, and the search that combines them with per-word break probabilities.

namespace etts {

struct Utterance_phrase_len {
    float crfProb;   // probability of a break after the word, filled by the caller
    int nSyllable;   // the word's syllables, at least 1
    bool bestBreak;  // result: a break follows the word
};

class PhraseLenProb {
public:
    PhraseLenProb() = default;
    // Releases nothing; Free does.
    ~PhraseLenProb() = default;
    PhraseLenProb(const PhraseLenProb&) = delete;
    PhraseLenProb& operator=(const PhraseLenProb&) = delete;

    // Reads the member fn (any tables held are released first); a header "alpha_beta" writes
    // its two weights through p_alpha and p_beta. False when the member is missing or damaged.
    bool phrase_len_read(const char* fn, float* p_alpha, float* p_beta);
    bool Free();
    // Score of the phrase of words st .. curr followed by a break, after a phrase of
    // nPreSyllableNum syllables (0 at the sentence start).
    double CalcProb(int nPreSyllableNum, int st, int curr, Utterance_phrase_len* uttInfo, int nUtt, float alpha,
                    float beta);
    // Keeps the three best segmentations ending at each word and sets bestBreak along the
    // best; false only when nUtt is below 1 or working storage is exhausted.
    bool ViterbiSearch(Utterance_phrase_len* uttInfo, int nUtt, float alpha, float beta);
    // Best-first alternative with the same scores.
    bool GreedySearch(Utterance_phrase_len* uttInfo, int nUtt, float alpha, float beta);

    int mMaxSyllableNum = 0;
    float* mLenProb = nullptr;       // M entries
    float* mLenTransProb = nullptr;  // (M + 1) x (M + 1), row by row

private:
    float trans(int i, int j) const { return mLenTransProb[i * (mMaxSyllableNum + 1) + j]; }
    // Clears bestBreak, sets it on the last word; false when the sentence needs no search.
    static bool start_search(Utterance_phrase_len* uttInfo, int nUtt);
};

}  // namespace etts
