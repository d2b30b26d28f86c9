#pragma once
// Writes phrase-length members ("pphlen.dat", "iphlen.dat") for fixtures and by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace tatool {

struct PhraseLenSpec {
    bool header = false;  // "alpha_beta" and the two weights in front
    float alpha = 0, beta = 0;
    int max_syllables = 0;           // M, written as one byte
    std::vector<uint32_t> len;       // M values, probability x 100000
    std::vector<uint32_t> trans;     // (M + 1) x (M + 1) values, row by row
};

std::string build_phrase_len(const PhraseLenSpec& spec);

// A member from probabilities (rounded to the stored 1/100000 steps).
PhraseLenSpec phrase_len_from(const std::vector<double>& len, const std::vector<std::vector<double>>& trans);

}  // namespace tatool
