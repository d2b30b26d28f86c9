#pragma once
// Coding of segmentation dictionary entries: term, head byte, property word as a frequency
// code, groups of pinyin codes with their tag codes, and the tagger's postfix pairs. The run
// time only decodes; the offline writer codes with the same primitives.
#include <cstdint>

namespace etts {

const int kPosCount = 45;
const int kPySetCount = 428;
const unsigned char kPosZero = 128;    // the tag "0" of an entry without pronunciation
const uint16_t kPyZero = 0x8000;       // the pinyin "0"
const uint16_t kPyNone = 0xFFFF;       // a syllable outside the table
const unsigned int kMaxFreq = 1073741823;
const int kMaxEntrySize = 255;

extern const char* const pos_set[kPosCount];
extern const char* const py_set[kPySetCount];

struct EntryHead {
    int32_t pyZero;     // head bit 7: groups follow
    int32_t epNum;      // groups, 0 to 7
    int32_t postNum;    // postfix pairs, 0 to 15
    int32_t wordNum;    // characters of the term
    int32_t freqSize;   // byte lengths of the value code, the groups and the postfix
    int32_t pyposSize;
    int32_t postSize;
};

// Characters of a GBK term: a lead byte (bit 7) and a byte 0x40 to 0xFE count as one.
int TermSize(const char* term);

// Tag name to code; "0" gives 128; -1 for a name outside the table.
int GetPosCode(const char* pos, unsigned char& posCode);
// Code to tag name (pos holds 4 bytes); 128 gives "0"; -1 (pos empty) for any other code.
int Code2Pos(unsigned char posCode, char* pos);

// One syllable with its tone digit to a pinyin code; 0xFFFF for an empty text or a syllable
// outside the table.
uint16_t GetPyCode(const char* py);
// A whole pinyin to at most maxCodes codes, cut after every tone digit 1 to 5; "0" gives
// 0x8000. Returns the number of codes, or -1 when there are more than maxCodes.
int GetPyCodes(const char* pinyin, uint16_t* pyCodes, int maxCodes);
// A stored 2-byte code to syllable and tone (pinyin holds 8 bytes); -1 and "" for a syllable
// index of 428 or more.
int Code2Py(char* pinyin, const unsigned char* c_pyCode);

// The shortest frequency code of freq (freqCodes holds 4 bytes); -1 outside 0 to 1073741823.
int GetFreqCode(unsigned int freq, unsigned char* freqCodes, int& len);
// ORs the value of the code into freq and sets its length.
int Code2Freq(const unsigned char* freqCodes, unsigned int& freq, int& freqLen);
// Length of the frequency code that starts with b0.
inline int FreqCodeLength(unsigned char b0) { return (b0 >> 6) + 1; }

int GetHeadCode(const EntryHead& eh, unsigned char& ehCode);
int Code2Head(EntryHead& eh, unsigned char ehCode, int& offset);
// Bit 7: the first byte of a pinyin code or a postfix tag byte.
inline int IsPyOrPostCx(unsigned char code) { return (code & 0x80) != 0; }

// Decodes the entry of len bytes at line into orgTxt (size bytes). Mode 1 gives the text
// line "term TAB value TAB groups|postfix"; mode 0 the term and its NUL, the property word's
// 4 bytes in machine order, then "groups|postfix". Returns 0, or -1 with orgTxt empty when
// a field passes the entry, a code is outside its table or the text does not fit.
int GetTextByDict(const char* line, int len, char* orgTxt, int size, int mode);
// The property word of the entry of len bytes at line; -1 when it passes the entry.
int GetPropByDict(const char* line, int len, unsigned int& prop);

// Dictionary body: 4-byte little-endian entry count, then records of one length byte and
// the entry. GetEntryCount ORs the count at offset into totalCount and moves past it; -1
// when the body is too short.
int GetEntryCount(const char* body, int bodyLen, unsigned int& totalCount, int& offset);
// Copies the record at pos into entry (256 bytes, NUL-terminated), sets its length and moves
// pos past it: 0; -1 at the end of the body; -2 for a record that passes the body.
int GetBinEntry(char* entry, const char* body, int& pos, int& entryLen, int bodyLen);

}  // namespace etts
