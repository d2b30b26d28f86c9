#pragma once
// Reading helpers shared by the English number readers and the tokeniser's walk.
#include <string>
#include <vector>

#include "eng_tokenize.h"

namespace etts {
namespace eng_read {

const char* find(const WordRow* rows, int n, const std::string& key);
std::string cardinal3(const std::string& s);
// False for a text of no or more than three characters.
bool ordinal3(const std::string& s, std::string& out);
std::string grouped(const std::vector<std::string>& groups);
// Any length; zero_word: an all-zero number reads "zero".
std::string cardinal(const std::string& digits, bool zero_word);
std::string digit_by_digit(const std::string& s);
std::string year(const std::string& s);
std::string month(const std::string& s);
// The grouped reading of the number starting at f: the last section consumed.
SECTION* grouped_sections(SECTION* f, std::string& out);

bool numeric(const SECTION* s);
bool is(const SECTION* s, const char* text);
// The section n on (n < 0: back), or null.
SECTION* next(SECTION* s, int n);
// Appends text when the result stays below cap bytes; false (nothing written) otherwise.
bool append(char* target, const std::string& text, size_t cap);

}  // namespace eng_read
}  // namespace etts
