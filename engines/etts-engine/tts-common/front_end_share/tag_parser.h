#pragma once
// The engine's inline tag parser, the punctuation table and small GBK, byte-order and stream
// helpers.
#include <cstdint>
#include <cstdio>

// Parses the tag at szText. szTag needs 256 bytes, szValue 3840, szTarget the enclosed text's
// length plus 1. Returns the position behind the tag (or its closing tag), or null.
char* ParseTag(char* szText, char* szTag, char* szValue, char* szTarget);

const char* NextChar(const char* pos);
const char* PrevChar(const char* start, const char* pos);
unsigned short GetWord(const char* pos);
unsigned short GetReverseWord(const char* pos);
uint32_t GetReverseDWord(const char* pos);
unsigned short fGetWord(FILE* fp);
unsigned short fGetReverseWord(FILE* fp);
uint32_t fGetReverseDWord(FILE* fp);
float fGetReverseFloat(FILE* fp);
long FileLen(FILE* fp);
int IsInSBCWordList(unsigned short code, const char* list);
int IsMatching(const char* text, const char* list);
int IsMatching2(const char* text, const char* list, int n);
int IsMatching3(const char* text, const char* list, int n);
const char* IsOccurAround(const char* start, const char* pos, const char* end, const char* keyword);
int StrcmpNoCaseType(const char* a, const char* b);
int StrncmpNoCaseType(const char* a, const char* b, int n);
char* Lower(char* text);
double floorint(double v);
char* IntToStr(int number, char* buffer, int base);
int InStrSBC(const char* text, unsigned short code);
int InStrSBCA(const char* text, unsigned short code);
int ChnSymIndex(unsigned short code, const unsigned short* array, int count);
int IsInString(char c, const char* text);
int SplitValue(const char* value, char (*pieces)[64], int max_pieces);
int IsDigit(const char* pos);

namespace etts {

enum PUNC_type {
    PUNC_NULL = 0,
    PUNC_DUN,
    PUNC_DOU,
    PUNC_FEN,
    PUNC_JU,
    PUNC_WEN,
    PUNC_TAN,
    PUNC_MAO,
    PUNC_ZUOSHU,
    PUNC_YOUSHU,
    PUNC_ZUOYIN,
    PUNC_YOUYIN,
    PUNC_ZUOKUO,
    PUNC_YOUKUO,
    PUNC_SHENGLUE,
    PUNC_POZHE,
    TN_BEGIN,
    TN_END,
    POIB,
    POIE,
};

constexpr int kPuncSetSize = 50;
extern const char* const PUNC_set[kPuncSetSize];

unsigned GetPuncType(const char* puncStr);

}  // namespace etts
