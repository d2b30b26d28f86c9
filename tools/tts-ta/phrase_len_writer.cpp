/*
 * Turns phrase-length and transition probabilities into integers and writes them as bytes, low
 * byte first: an optional weight header, the number of lengths, the lengths, then the transitions.
 */
#include "phrase_len_writer.h"

#include <cmath>
#include <cstring>

namespace tatool {

namespace {

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string build_phrase_len(const PhraseLenSpec& spec) {
    std::string out;
    if (spec.header) {
        std::string head = "alpha_beta";
        // The ten letters are padded with three NULs; with the two floats the header takes 13 + 8
        // = 21 bytes.
        head.resize(13, '\0');
        out += head;
        uint32_t bits;
        memcpy(&bits, &spec.alpha, 4);
        put32(out, bits);
        memcpy(&bits, &spec.beta, 4);
        put32(out, bits);
    }
    out.push_back(static_cast<char>(spec.max_syllables & 0xFF));
    for (uint32_t v : spec.len) put32(out, v);
    for (uint32_t v : spec.trans) put32(out, v);
    return out;
}

PhraseLenSpec phrase_len_from(const std::vector<double>& len, const std::vector<std::vector<double>>& trans) {
    PhraseLenSpec spec;
    spec.max_syllables = static_cast<int>(len.size());
    // Rounds instead of truncating, so that a product just below a whole number still gives that
    // number; 0.125 becomes 12500.
    for (double p : len) spec.len.push_back(static_cast<uint32_t>(std::lround(p * 100000)));
    for (const auto& row : trans)
        for (double p : row) spec.trans.push_back(static_cast<uint32_t>(std::lround(p * 100000)));
    return spec;
}

}  // namespace tatool
