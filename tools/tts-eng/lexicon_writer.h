#pragma once
// Writes the English lexicon member ("EngLexicon.dat"): a 32-bit count, then entries sorted by
// word bytes, each the word, 0x80 + k and k phone codes with their stress marks.
#include <cstdint>
#include <string>
#include <vector>

namespace g2ptool {

struct LexEntry {
    std::string word;            // lower case
    std::vector<uint8_t> codes;  // built with lex_code
};

// Phone code of a lexicon phone name (0-39) with a stress mark: 0 none, 1 "0", 2 "1", 3 "2".
uint8_t lex_code(const std::string& phone, int mark = 0);

// Entries are sorted here; count -1 writes the number of entries.
std::string lexicon_member(std::vector<LexEntry> entries, int64_t count = -1);

// A handful of words, for the fuzz corpus and the command-line writer.
std::vector<LexEntry> sample_lexicon();

}  // namespace g2ptool
