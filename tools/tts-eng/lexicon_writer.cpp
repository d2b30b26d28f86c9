/*
 * Turns words with phone codes into the bytes of a lexicon member: lex_code packs a phone and its
 * stress mark into one byte, and lexicon_member sorts the entries and joins them behind a count.
 */
#include "lexicon_writer.h"

#include <algorithm>

namespace g2ptool {

namespace {

// A phone's position is its stored code, so reordering or inserting names changes the meaning of
// lexicons already written.
const char* const kPhones[40] = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "b",  "ch", "d",  "dh", "eh", "er", "ey",
                                 "f",  "g",  "hh", "ih", "iy", "jh", "k",  "l",  "m",  "n",  "ng", "ow", "oy", "p",
                                 "r",  "s",  "sh", "t",  "th", "uh", "uw", "v",  "w",  "y",  "z",  "zh"};

}  // namespace

// The phone index fills the low six bits and the mark the top two: "ow" with mark 2 is 25 | 128 =
// 0x99. Marks must stay within 0-3.
uint8_t lex_code(const std::string& phone, int mark) {
    for (int i = 0; i < 40; ++i)
        if (phone == kPhones[i]) return static_cast<uint8_t>(i | (mark << 6));
    return static_cast<uint8_t>(63 | (mark << 6));  // outside the phone set
}

std::string lexicon_member(std::vector<LexEntry> entries, int64_t count) {
    // Bytes compare as unsigned, since a signed char would put those from 0x80 up before the ASCII
    // letters.
    std::sort(entries.begin(), entries.end(), [](const LexEntry& a, const LexEntry& b) {
        return std::lexicographical_compare(a.word.begin(), a.word.end(), b.word.begin(), b.word.end(),
                                            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    // A count of zero or more is written as given, even when it differs from the entries that
    // follow.
    uint32_t n = count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count);
    std::string s;
    // Low byte first: five entries give 05 00 00 00.
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    for (const LexEntry& e : entries) {
        s += e.word;
        // This byte both ends the word and gives the number of codes, 0x84 for the four of
        // "hello". It works for words of bytes below 0x80 with at most 127 codes.
        s += static_cast<char>(0x80 + e.codes.size());
        s.append(e.codes.begin(), e.codes.end());
    }
    return s;
}

std::vector<LexEntry> sample_lexicon() {
    return {
        {"hello", {lex_code("hh"), lex_code("ah", 1), lex_code("l"), lex_code("ow", 2)}},
        {"world", {lex_code("w"), lex_code("er", 2), lex_code("l"), lex_code("d")}},
        {"the", {lex_code("dh"), lex_code("ah", 1)}},
        {"speech", {lex_code("s"), lex_code("p"), lex_code("iy", 2), lex_code("ch")}},
        {"data", {lex_code("d"), lex_code("ey", 2), lex_code("t"), lex_code("ah", 1)}},
    };
}

}  // namespace g2ptool
