#pragma once
// The syllable record shared by the Chinese front end: one per character of a segment, record 0
// being a head record without a character.
#include <cstdint>

#include "tag_parser.h"

namespace etts {

enum PAUSE_type : int32_t {
    PAUSE_SYLLABLE = 0,
    PAUSE_WORD = 1,
    PAUSE_PHRASE = 2,
    PAUSE_INTONATION_PHRASE = 3,
    PAUSE_SENTENCE = 4,
    PAUSE_SYLLABLE_FORCE = 5,
    PAUSE_WORD_FORCE = 6,
    PAUSE_PHRASE_FORCE = 7,
    PAUSE_INTONATION_PHRASE_FORCE = 8,
    PAUSE_PHONE = -1,
    PAUSE_SYL = -2,
    PAUSE_PLRULE_INTONATION_PHRASE_FORCE = 9,
};

enum ZY_type : int32_t { ZY_NULL = 0, ZY_TN_FORCE = 1, ZY_TA_DICT_SYLL = 2, ZY_TA_DICT_WORD = 3, ZY_DYZ_TBL = 4 };
enum SYNTAX_type : int32_t { SYNTAX_SYLLABLE = 0, SYNTAX_BASIC_WORD = 1 };
enum TAG_type : int32_t { TAG_NULL = 0, TAG_TN_FORCE = 1, TAG_TA_DICT = 2 };

struct Utterance_syllable {
    char syllable[3];
    char letter;
    PAUSE_type pauseType;
    PAUSE_type pausePLType;
    PAUSE_type pauseType_ta;
    SYNTAX_type syntaxType;
    TAG_type tagType;
    char tagStr[8];
    ZY_type zyType;
    char zhuyin[10];
    int32_t nPunc;
    int32_t puncArr[10];
    uint16_t uiCode;
};
static_assert(sizeof(Utterance_syllable) == 96, "records are 96 bytes");

// A spelled letter read with more than one syllable (W and w with three, X and x with two) keeps
// the letter in its first record; each further record holds 256 - letter (0xA9 0x89 0xA8 0x88),
// which no text byte of a record can be, so phrasing keeps the syllables in one word.
inline char continued_letter(char first) {
    return static_cast<char>(256 - static_cast<unsigned char>(first));
}

inline bool is_continued_letter(char letter) {
    return letter == continued_letter('W') || letter == continued_letter('w') || letter == continued_letter('X') ||
           letter == continued_letter('x');
}

}  // namespace etts
