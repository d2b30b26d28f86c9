#pragma once
// One word token of the Chinese analyser's segmentation and tagging, shared with the
// normaliser's tagger adaptor.
#include <cstdint>

struct pos_token_t {
    uint32_t length : 8;   // byte length of the word text
    uint32_t offset : 24;  // byte offset of the word in the analysed sentence
    uint32_t type : 8;     // part-of-speech number counting from 1; 0 = not tagged
    uint32_t weight : 24;  // flag bits; 0x800000: no dictionary holds the word
    struct {
        uint32_t m_lprop;  // segmentation output marks
        uint32_t m_hprop;  // always 0
    } prop;
    long index;            // not used by the analyser
    char buffer[256];      // word text, NUL-terminated GBK
    char pinyin[1537];     // toned syllables back to back, e.g. yin2hang2
};

// Typed the same way by the readers that name it after their own tokens.
typedef pos_token_t my_token_t;
