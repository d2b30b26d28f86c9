#pragma once
// Stand-ins for the Chinese analyser, prosodic-break and polyphone engines, for tests only:
// every two-byte character is known, words are two syllables long, every syllable reads
// "ni3" (the copy of the CRF path reads "hao3"), every tenth syllable ends a phrase and the
// last record ends the sentence.
#include <string>
#include <vector>

#include "tts_text.h"

namespace etts_test {

struct AnalyserKnobs {
    bool crf = false;            // the analyser reports a CRF model
    bool fail_ta_initial = false;
    bool fail_dyz = false;       // the polyphone engine fails every pass
    int live_engines = 0;        // created and not yet destroyed
    std::vector<std::string> calls;      // "ta0", "pl", "dyz2", ... in order
    std::vector<std::string> sentences;  // the main records' text (characters and marks)
    // Dictionaries stacked and removed: "add PATH" (with " shared" when the shared data file was
    // set during the call), "del NAME".
    std::vector<std::string> dictionaries;
};

AnalyserKnobs& analyser_knobs();
// The services with every stand-in; also resets the knobs.
etts_analyser_ops analyser_stand_ins();

}  // namespace etts_test
