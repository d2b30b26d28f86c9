#pragma once
// Writes letter-to-sound rule members ("EngLTSP.dat"): 34-byte records of fixed-width texts,
// each cut to its width and NUL-padded (a text that fills its width has no NUL).
#include <string>
#include <vector>

namespace g2ptool {

struct LtsRule {
    std::string left;   // at most 8, written from the nearest letter outwards
    std::string items;  // at most 8
    std::string right;  // at most 7
    std::string phone;  // at most 11, with the blanks that separate phones
};

std::string lts_rules(const std::vector<LtsRule>& rules);

// A small rule set: a few context rules and a default rule for every letter.
std::vector<LtsRule> sample_lts_rules();

}  // namespace g2ptool
