#pragma once
// Writes the polyphone rule table member ("dyz_mix") for fixtures, and holds the offline
// compiler from a rule directory (map.txt and the learned rule files) to that member.
#include <cstdint>
#include <string>
#include <vector>

#include "polyphone_tbl.h"

namespace tatool {

struct PolyphoneRule {
    uint16_t useBit = 0;
    std::string key;      // the context key, each item followed by one space
    std::string reading;  // letters and tone digit
};

struct PolyphoneChar {
    std::string character;  // its first 2 bytes are stored
    std::vector<PolyphoneRule> rules;
};

// The member: head, characters, rule index, rules, keys and readings (each distinct reading
// once), sections 1, 4 and 5 scrambled. head receives the head written.
std::string build_dyz_mix(const std::vector<PolyphoneChar>& table, etts::PolyphoneHead* head = nullptr);

}  // namespace tatool

namespace etts {

// The text after the first occurrence of name in line, past blanks, up to the next blank or
// the line end, into out (256 bytes); false when name does not occur.
bool GetField(const char* line, const char* name, char* out);
// True for a rule line whose "GOOD:" value is 0 and that mentions "pos" anywhere.
bool OmitRule(const char* line);

}  // namespace etts
