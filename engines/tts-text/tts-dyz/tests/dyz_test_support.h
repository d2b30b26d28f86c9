#pragma once
// What the polyphone tests share: words of a sentence as the passes get them, and their
// readings back as one text.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dyz_rules.h"
#include "utterance_syllable.h"

namespace dyztest {

// n words, every field zero.
inline std::vector<etts::Utterance_word_dyz> blank_words(size_t n) {
    std::vector<etts::Utterance_word_dyz> out(n);
    memset(static_cast<void*>(out.data()), 0, sizeof(etts::Utterance_word_dyz) * out.size());
    return out;
}

// The word's text (GBK) and its readings, one per syllable separated by spaces, each from the
// dictionary.
inline void set_word(etts::Utterance_word_dyz& w, const std::string& text, const std::string& readings) {
    snprintf(w.wdStr, sizeof w.wdStr, "%s", text.c_str());
    std::istringstream r(readings);
    std::string zy;
    while (r >> zy) {
        snprintf(w.zyArr[w.nSyllable], 10, "%s", zy.c_str());
        w.zyTypeArr[w.nSyllable] = etts::ZY_TA_DICT_SYLL;
        ++w.nSyllable;
    }
}

// Every syllable's reading, separated by spaces.
inline std::string readings(const std::vector<etts::Utterance_word_dyz>& w) {
    std::string s;
    for (const auto& x : w)
        for (int k = 0; k < x.nSyllable; ++k) s += (s.empty() ? "" : " ") + std::string(x.zyArr[k]);
    return s;
}

}  // namespace dyztest
