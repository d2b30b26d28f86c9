#pragma once
// The segmenter's working record: the sentence, its normalised form, the character offsets in
// both and the terms cut from it.
#include <cstdint>

namespace etts {

const int kSegBufSize = 1024;    // bytes of a sentence with its terminator, and table rows
const int kMaxDictWordChars = 10;

// Property bits of dictionary entries and terms.
const int32_t kPropSurname = 0x4000;
const int32_t kPropNotGiven = 0x8000;
const int32_t kPropNameMiddle = 0x10000;
const int32_t kPropNameEnd = 0x20000;
const int32_t kPropNameEnd3 = 0x40000;
const int32_t kPropSurnameMiddle = 0x80000;
const int32_t kPropNameEnd21 = 0x100000;
const int32_t kPropBookOpen = 0x200000;
const int32_t kPropBookClose = 0x400000;
const int32_t kPropChnNumber = 0x800000;
const int32_t kPropPersonName = 0x2000000;
const int32_t kPropMark20 = 0x4000000;
const int32_t kPropFixed = 0x40000000;

// Output marks of terms.
const int32_t kOutMerged = 0x01;
const int32_t kOutAscRun = 0x02;
const int32_t kOutBookName = 0x04;
const int32_t kOutPersonName = 0x10;
const int32_t kOutMark20 = 0x20;
const int32_t kOutChnNumber = 0x40;

struct SegInfo {
    int32_t termStWdIdx[kSegBufSize];
    int32_t termOutProperty[kSegBufSize];
    int32_t termProperty[kSegBufSize];
    int32_t nTerm;
    char inputStr[kSegBufSize];
    char normalizedStr[kSegBufSize];
    int32_t inputWdOffset[kSegBufSize];
    int32_t normalizedWdOffset[kSegBufSize];
    int32_t nWd;
};

// Entries are kept with their record's size byte just in front of them, so that every decoder
// stays inside the entry.
inline int dict_entry_size(const char* entry) { return static_cast<unsigned char>(entry[-1]); }

// Replaces terms s to e by one term starting where s starts, with property word 0 and the
// marks ORed in; later terms (and the end entry) move down.
void merge_terms(SegInfo* seg, int s, int e, int32_t marks, bool keep_property);

}  // namespace etts
