/*
 * Parses one inline tag at a time out of marked-up text, and supplies the character, number and
 * string primitives for working on GBK text and binary data. Text is walked with NextChar, which
 * takes a byte of 0x80 or above as the first of a pair, and GetWord packs such a pair into the
 * 16-bit code that the list searches compare. The stream readers return 0 on a failed read, which
 * looks the same as a stored 0, so callers that care must check the stream themselves.
 */
#include "tag_parser.h"

#include <cmath>
#include <cstring>

#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "tts_error.h"

namespace etts {

MemPool_tts mem_tts;

// The position in this array is the number GetPuncType returns, so reordering it changes the
// types: "\xA3\xAC" is 2. Slot 0 is kept empty because 0 means not found.
const char* const PUNC_set[kPuncSetSize] = {
    "",
    "\xA1\xA2", "\xA3\xAC", "\xA3\xBB", "\xA1\xA3", "\xA3\xBF", "\xA3\xA1", "\xA3\xBA",
    "\xA1\xB6", "\xA1\xB7", "\xA1\xB0", "\xA1\xB1", "\xA3\xA8", "\xA3\xA9",
    "\xA1\xAD", "\xA1\xAA", "[", "]",
};

unsigned GetPuncType(const char* puncStr) {
    if (!puncStr) return 0;
    for (unsigned i = 1; i < kPuncSetSize && PUNC_set[i]; ++i)
        if (strcmp(PUNC_set[i], puncStr) == 0) return i;
    return 0;
}

}  // namespace etts

namespace {

// Both limits include the terminator, so a tag has at most 255 bytes and a value 3839. The
// caller's buffers must hold 256 and 3840 bytes.
constexpr int kTagMax = 256;
constexpr int kValueMax = 3840;

// These stand alone; the names in kPairedTags need a closing tag.
const char* const kSingleTags[] = {"sil", "silratio", "punc", "pause"};
const char* const kPairedTags[] = {"py", "token", "num", "word", "pos", "nobreak", "emphlvl",
                                   "pitchlvl", "pitchval", "energylvl", "energyval", "durlvl",
                                   "durval", "intonation", "emotion", "repeat", "parenthesis",
                                   "letter", "rhythm"};

template <size_t N>
bool in_list(const char* name, const char* const (&list)[N]) {
    for (const char* n : list)
        if (strcmp(n, name) == 0) return true;
    return false;
}

int lower_byte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

}  // namespace

// Returns the position after the whole tag, or null. "<py=hao3>X</py>b" gives tag py, value hao3,
// target X and a pointer to b, while "<sil=200>a" leaves the target empty and points to a.
// szTarget is not bounded here, so it must have room for all the text up to the closing tag.
char* ParseTag(char* szText, char* szTag, char* szValue, char* szTarget) {
    if (szTag) szTag[0] = '\0';
    if (szValue) szValue[0] = '\0';
    if (szTarget) szTarget[0] = '\0';
    if (!szText || !szTag || !szValue || !szTarget || szText[0] != '<') return nullptr;
    int nt = 0, nv = 0;
    bool in_value = false;
    char* p = szText + 1;
    for (; *p && *p != '>'; ++p) {
        // Each equals sign is dropped, so "=b=c" gives the value "bc".
        if (*p == '=') {
            in_value = true;
            continue;
        }
        if (in_value) szValue[nv++] = *p; else szTag[nt++] = *p;
        if (nt >= kTagMax || nv >= kValueMax) {
            szTag[0] = szValue[0] = '\0';
            return nullptr;
        }
    }
    szTag[nt] = '\0';
    szValue[nv] = '\0';
    if (*p != '>') {
        szTag[0] = szValue[0] = '\0';
        return nullptr;
    }
    ++p;
    if (in_list(szTag, kSingleTags)) return p;
    // For an unknown name the tag and value stay filled in, although the result is null.
    if (!in_list(szTag, kPairedTags)) return nullptr;
    char closing[kTagMax + 4];
    snprintf(closing, sizeof closing, "</%s>", szTag);
    // The first closing tag ends the target, so a tag nested in one of the same name closes the
    // outer one.
    char* end = strstr(p, closing);
    if (!end) {
        ttsERROR(22, "ParseTag", "Wrong tag format\n");
        return nullptr;
    }
    memcpy(szTarget, p, static_cast<size_t>(end - p));
    szTarget[end - p] = '\0';
    return end + strlen(closing);
}

const char* NextChar(const char* pos) {
    if (!pos || !*pos) return pos;
    // A high byte right before the terminator moves by one, which keeps the walk from stepping
    // over the end.
    if (static_cast<unsigned char>(*pos) < 0x80 || pos[1] == '\0') return pos + 1;
    return pos + 2;
}

const char* PrevChar(const char* start, const char* pos) {
    if (!start || !pos || pos <= start) return start;
    if (pos - start >= 2 && static_cast<unsigned char>(pos[-1]) >= 0x80) return pos - 2;
    return pos - 1;
}

// High byte first: B0 A1 gives 0xB0A1, where GetReverseWord gives 0xA1B0. Two bytes must be
// readable.
unsigned short GetWord(const char* p) {
    return static_cast<unsigned short>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

unsigned short GetReverseWord(const char* p) {
    return static_cast<unsigned short>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

uint32_t GetReverseDWord(const char* p) {
    // Unsigned bytes keep values of 0x80 and above from being sign-extended into the higher bits.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16) |
           (static_cast<uint32_t>(u[3]) << 24);
}

unsigned short fGetWord(FILE* fp) {
    unsigned char b[2] = {0, 0};
    if (!fp || fread(b, 1, 2, fp) != 2) return 0;
    return static_cast<unsigned short>((b[0] << 8) | b[1]);
}

unsigned short fGetReverseWord(FILE* fp) {
    unsigned char b[2] = {0, 0};
    if (!fp || fread(b, 1, 2, fp) != 2) return 0;
    return static_cast<unsigned short>(b[0] | (b[1] << 8));
}

uint32_t fGetReverseDWord(FILE* fp) {
    char b[4] = {0, 0, 0, 0};
    if (!fp || fread(b, 1, 4, fp) != 4) return 0;
    return GetReverseDWord(b);
}

float fGetReverseFloat(FILE* fp) {
    uint32_t bits = fGetReverseDWord(fp);
    float f;
    // Copies the bit pattern instead of converting the number: the bytes 00 00 80 3F give 1.0. A
    // failed read gives 0.0.
    memcpy(&f, &bits, 4);
    return f;
}

long FileLen(FILE* fp) {
    long n = etts::stream_size(fp);
    return n < 0 ? 0 : n;
}

// Returns the position counted in characters from 1. ASCII characters are counted but cannot
// match: in "a\xB0\xA1" the code 0xB0A1 is found at 2.
int IsInSBCWordList(unsigned short code, const char* list) {
    if (!list) return 0;
    int idx = 1;
    for (const char* p = list; *p; p = NextChar(p), ++idx)
        if (static_cast<unsigned char>(*p) >= 0x80 && p[1] && GetWord(p) == code) return idx;
    return 0;
}

int IsMatching(const char* text, const char* list) {
    if (!text || !list || !*text || !*list) return 0;
    size_t n = strlen(text);
    // Stepping by characters keeps a match from starting on the second byte of a pair.
    for (const char* p = list; *p; p = NextChar(p))
        if (strncmp(p, text, n) == 0) return 1;
    return 0;
}

int IsMatching2(const char* text, const char* list, int n) {
    if (!text || !list || n != static_cast<int>(strlen(text)) || n == 0) return 0;
    int idx = 1;
    for (const char* p = list; *p; p = NextChar(p), ++idx)
        if (strncmp(p, text, static_cast<size_t>(n)) == 0) return idx;
    return 0;
}

// Reads the list as records of n bytes and returns the record number from 1: "two" in "onetwo" is
// 2, where IsMatching2 counts characters and returns 4.
int IsMatching3(const char* text, const char* list, int n) {
    if (!text || !list || n <= 0 || n != static_cast<int>(strlen(text))) return 0;
    size_t len = strlen(list);
    for (size_t i = 0, idx = 1; i + static_cast<size_t>(n) <= len; i += static_cast<size_t>(n), ++idx)
        if (memcmp(list + i, text, static_cast<size_t>(n)) == 0) return static_cast<int>(idx);
    return 0;
}

// Looks backwards from pos first, so a hit before pos wins even when one after it is nearer.
const char* IsOccurAround(const char* start, const char* pos, const char* end, const char* keyword) {
    if (!start || !pos || !end || !keyword || !*keyword) return nullptr;
    size_t n = strlen(keyword);
    for (const char* p = pos; p > start;) {
        p = PrevChar(start, p);
        if (strncmp(p, keyword, n) == 0) return p;
    }
    // end is the last byte that counts, hence the + 1: a keyword finishing exactly on it is still
    // found.
    for (const char* p = pos; p + n <= end + 1 && *p; p = NextChar(p))
        if (strncmp(p, keyword, n) == 0) return p;
    return nullptr;
}

// Compares at most 128 bytes, so strings that differ only later count as equal. A null sorts
// before any string.
int StrcmpNoCaseType(const char* a, const char* b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (int i = 0; i < 128; ++i) {
        int ca = lower_byte(static_cast<unsigned char>(a[i])), cb = lower_byte(static_cast<unsigned char>(b[i]));
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

int StrncmpNoCaseType(const char* a, const char* b, int n) {
    // A count of 128 or more gives 1 without comparing anything.
    if (n >= 128) return 1;
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (int i = 0; i < n; ++i) {
        int ca = lower_byte(static_cast<unsigned char>(a[i])), cb = lower_byte(static_cast<unsigned char>(b[i]));
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

char* Lower(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 0x20);
    return text;
}

double floorint(double v) { return std::floor(v); }

// The buffer must hold 12 bytes for base 10, 9 for base 16 and 33 for base 2. Any other base
// leaves it untouched.
char* IntToStr(int number, char* buffer, int base) {
    if (!buffer) return buffer;
    if (base == 10) {
        snprintf(buffer, 12, "%d", number);
    } else if (base == 16) {
        snprintf(buffer, 9, "%x", static_cast<unsigned>(number));
    } else if (base == 2) {
        unsigned u = static_cast<unsigned>(number);
        char tmp[33];
        int n = 0;
        // Digits come out lowest first and are turned round afterwards: 6 yields 0, 1, 1 and is
        // written as "110". The do loop makes 0 give one digit.
        do {
            tmp[n++] = static_cast<char>('0' + (u & 1));
            u >>= 1;
        } while (u);
        for (int i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
        buffer[n] = '\0';
    }
    return buffer;
}

int InStrSBCA(const char* text, unsigned short code) {
    if (!text) return -1;
    size_t len = strlen(text);
    // Moves two bytes at a time without looking at them, so the text must consist of two-byte
    // characters only. The index counts from 0.
    for (size_t i = 0; i + 1 < len; i += 2)
        if (GetWord(text + i) == code) return static_cast<int>(i / 2);
    return -1;
}

int InStrSBC(const char* text, unsigned short code) { return InStrSBCA(text, code) >= 0 ? 1 : 0; }

int ChnSymIndex(unsigned short code, const unsigned short* array, int count) {
    if (!array) return -1;
    for (int i = 0; i < count; ++i)
        if (array[i] == code) return i;
    return -1;
}

int IsInString(char c, const char* text) {
    if (!text) return 0;
    for (; *text; ++text)
        if (*text == c) return 1;
    return 0;
}

// Returns the number of slashes, not of pieces: "a/b/c" with room for two stores a and b and
// returns 2. Longer pieces are cut to 63 bytes.
int SplitValue(const char* value, char (*pieces)[64], int max_pieces) {
    if (!value || !pieces || max_pieces <= 0) return 0;
    int seps = 0, piece = 0, n = 0;
    for (const char* p = value;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (piece < max_pieces) pieces[piece][n] = '\0';
            if (*p == '\0') break;
            ++seps;
            ++piece;
            n = 0;
            continue;
        }
        if (piece < max_pieces && n < 63) pieces[piece][n++] = *p;
    }
    return seps;
}

int IsDigit(const char* p) {
    if (!p) return 0;
    unsigned char a = static_cast<unsigned char>(p[0]);
    if (a >= '0' && a <= '9') return 1;
    // The full-width digits are the pairs A3 B0 to A3 B9. The result is 1 for both widths, so the
    // caller has to work out how far to advance.
    if (a == 0xA3 && static_cast<unsigned char>(p[1]) >= 0xB0 && static_cast<unsigned char>(p[1]) <= 0xB9) return 1;
    return 0;
}
