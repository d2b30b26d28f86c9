// Lookups over the pinyin and phone tables: linear scans that return the first match.
#include <cstdio>
#include <cstring>

#include "pinyin_tables.h"

namespace {

// No table entry encodes to this value: the highest Mandarin code is 691 * 10 + 5 = 6915 and the
// highest Cantonese one 647 * 10 + 9 = 6479.
const unsigned short kNoCode = 0xFFFF;
const int kMandarinCount = 692;
const int kCantoneseCount = 648;

int find(const char* text, const char* const* list, int count) {
    if (!text) return -1;
    for (int i = 0; i < count; ++i)
        if (strcmp(text, list[i]) == 0) return i;
    return -1;
}

// Looks up the reading without its last byte; the byte itself must be a digit, so that no
// other character turns into a tone that reaches into the next syllable's codes.
int find_reading(const char* reading, const char* const* list, int count, int& digit) {
    if (!reading) return -1;
    size_t n = strlen(reading);
    // At least one letter must precede the digit. With 16 bytes at most, the copied base is 15 or
    // fewer plus its terminator, which fits base.
    if (n < 2 || n > 16) return -1;
    digit = reading[n - 1] - '0';
    if (digit < 0 || digit > 9) return -1;
    char base[17];
    memcpy(base, reading, n - 1);
    base[n - 1] = '\0';
    return find(base, list, count);
}

// Writes "%s%d" when it fits into size bytes.
int write_reading(const char* spelled, int tone, char* out, int size) {
    if (!out || size <= 0) return 0;
    size_t n = strlen(spelled);
    // The 2 covers a one-digit tone and the terminator, so "ma3" needs 4 bytes; too small a buffer
    // is left untouched rather than cut.
    if (n + 2 > static_cast<size_t>(size)) return 0;
    snprintf(out, static_cast<size_t>(size), "%s%d", spelled, tone);
    return 1;
}

// Copies at most max characters and the terminator.
void copy_cut(char* to, const char* from, size_t max) {
    size_t n = strlen(from);
    if (n > max) n = max;
    memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

unsigned short GetiCodeMandarin(const char* reading) {
    int digit = 0;
    int i = find_reading(reading, g_mandarin_pinyin_array, kMandarinCount, digit);
    if (i < 0) return kNoCode;
    // Tones fold into 1 to 5, with 0 and 5 both stored as 5: "ma3" (index 194) gives 1943, "ma0"
    // gives 1945 and "ma7" gives 1942.
    int tone = digit % 5;
    if (tone == 0) tone = 5;
    return static_cast<unsigned short>(i * 10 + tone);
}

unsigned short GetiCodeCantonese(const char* reading) {
    int digit = 0;
    int i = find_reading(reading, g_cantonese_pinyin_array, kCantoneseCount, digit);
    if (i < 0) return kNoCode;
    // The digit is kept unfolded, so "baa1" at index 9 gives 91.
    return static_cast<unsigned short>(i * 10 + digit);
}

unsigned short GetiCode(const char* reading, int dialect) {
    if (dialect == 0) return GetiCodeMandarin(reading);
    if (dialect == 1) return GetiCodeCantonese(reading);
    return 0;
}

// Failure is 65535 in an int, so test for that value and not for a negative result.
int GetMandarinPinyinIndex(const char* pinyin) {
    int i = find(pinyin, g_mandarin_pinyin_array, kMandarinCount);
    return i < 0 ? kNoCode : i;
}

int GetPinyinIndex(const char* pinyin, int dialect) { return dialect == 0 ? GetMandarinPinyinIndex(pinyin) : 0; }

const char* get_mandarain_pinyin_str(int index) {
    return index >= 0 && index < kMandarinCount ? g_mandarin_pinyin_array[index] : "";
}

// Expects the spaced phone form, such as "zh iii" (398). Some forms occur twice: "iou" stands at
// 373 and 375, and the first position is returned.
int get_mandarain_pinyin_index_sep(const char* phones) {
    int i = find(phones, Mandarinpinyinarray1, kMandarinCount);
    return i < 0 ? kNoCode : i;
}

int GetPinyinMandarinSized(unsigned short code, char* out, int size) {
    int index = code / 10, tone = code % 10;
    if (index >= kMandarinCount) return 0;
    int result = 1;
    // Result 2 tells the caller that the tone was folded: 1943 writes "ma3" and returns 1, while
    // 1947 writes "ma2" and returns 2.
    if (tone == 0 || tone > 5) {
        tone %= 5;
        if (tone == 0) tone = 5;
        result = 2;
    }
    return write_reading(g_mandarin_pinyin_array[index], tone, out, size) ? result : 0;
}

int GetPinyinCantoneseSized(unsigned short code, char* out, int size) {
    int index = code / 10, tone = code % 10;
    if (index >= kCantoneseCount) return 0;
    if (tone < 1 || tone > 6) return 1;
    return write_reading(g_cantonese_pinyin_array[index], tone, out, size);
}

int GetPinyinSized(unsigned short code, char* out, int size, int dialect) {
    if (dialect == 0) return GetPinyinMandarinSized(code, out, size);
    if (dialect == 1) return GetPinyinCantoneseSized(code, out, size);
    return 0;
}

// These three forms take no size, so the caller's buffer must hold kPinyinOutBytes bytes.
int GetPinyinMandarin(unsigned short code, char* out) { return GetPinyinMandarinSized(code, out, kPinyinOutBytes); }
int GetPinyinCantonese(unsigned short code, char* out) { return GetPinyinCantoneseSized(code, out, kPinyinOutBytes); }
int GetPinyin(unsigned short code, char* out, int dialect) { return GetPinyinSized(code, out, kPinyinOutBytes, dialect); }

// Returns 2 for an initial plus final, 1 for a final alone and 0 on failure. Code 3981 in dialect
// 0 selects "zh iii", giving "zh", "iii" and tone 1. No sizes are passed; the longest final in the
// tables has five letters.
int Get_SeperatePinyin(int code, char* initial, char* final_, char* tone, int dialect) {
    if (code < 0 || !initial || !final_) return 0;
    int index = code / 10, t = code % 10;
    if (dialect == 0) {
        if (index >= kMandarinCount) return 0;
    } else if (dialect == 1) {
        if (t == 0 || t > 6 || index >= kCantoneseCount) return 0;
    } else {
        return 0;
    }
    // The tone is stored as a number, not as a digit character.
    if (tone) *tone = static_cast<char>(t);
    const char* form = pszPinYinarray1[dialect][index];
    const char* space = strchr(form, ' ');
    if (!space) {
        initial[0] = '\0';
        strcpy(final_, form);
        return 1;
    }
    size_t n = static_cast<size_t>(space - form);
    memcpy(initial, form, n);
    initial[n] = '\0';
    strcpy(final_, space + 1);
    return 2;
}

// The reading must end in its digit, because the last byte is converted unchecked; "ma" would give
// 49.
short GetTone(const char* reading) {
    if (!reading || !reading[0]) return 0;
    return static_cast<short>(reading[strlen(reading) - 1] - '0');
}

int IsVowelMandarin(const char* phone) { return find(phone, MandarinFinalArray, 72) >= 0; }
int IsVowelCantonese(const char* phone) { return find(phone, CantoneseVowelArray, 57) >= 0; }
int IsVowelEngLetter(const char* phone) { return find(phone, pszEnglishLetterVowel, 12) >= 0; }
int IsEngPhone(const char* phone) { return find(phone, g_english_phonemes, 30) >= 0; }
int IsPausePhone(const char* phone) { return find(phone, PausePhonemes, 4) >= 0; }

int IsVoiceLessInitial(const char* phone) {
    if (!phone) return 0;
    // "NULL" is the absent initial written by get_seperate_pinyin. Its capital N is not in the
    // list below, so it needs its own test.
    if (strcmp(phone, "NULL") == 0) return 0;
    return phone[0] && strchr("aeolmnwyriuv", phone[0]) ? 0 : 1;
}

int isErhua(const char* reading) {
    if (!reading) return 0;
    size_t n = strlen(reading);
    // The length limits keep plain "er" and "er2" from counting as erhua, while "ger2" and "bar"
    // do.
    if (n > 3 && reading[n - 2] == 'r' && reading[n - 1] >= '0' && reading[n - 1] <= '9') return 1;
    return n > 2 && reading[n - 1] == 'r' ? 1 : 0;
}

int isInArray(const char* text, const char* const* list, int count) {
    if (!list) return 0;
    return find(text, list, count) >= 0;
}

int GetLetterSylCnt(char letter) {
    if (letter >= 'a' && letter <= 'z') return LetterSylCnt[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return LetterSylCnt[letter - 'A'];
    return 0;
}

// Works from spelling rules instead of the syllable tables, so unlisted readings are split too:
// "xue2" gives "x", "ve" and 2, and "you3" gives "NULL", "iou" and 3. final_ needs 10 bytes, since
// up to 9 characters are copied.
int get_seperate_pinyin(const char* reading, char* initial, char* final_, short* tone, int dialect) {
    const size_t kPart = 9;
    if (!reading || !initial || !final_) return 1;
    if (dialect != 0 && dialect != 1) dialect = 0;
    size_t n = strlen(reading);
    if (n > 0 && reading[n - 1] >= '0' && reading[n - 1] <= '9') --n;  // the tone digit
    char letters[32];
    if (n >= sizeof letters) n = sizeof letters - 1;
    memcpy(letters, reading, n);
    letters[n] = '\0';
    char fin[32] = "";
    bool ue_to_ve = true;
    strcpy(initial, "NULL");
    char c = letters[0];
    if (c == 'a' || c == 'e' || c == 'E' || c == 'o') {
        strcpy(fin, letters);
    } else if (c == 'y') {
        if (letters[1] == 'i' || letters[1] == 'u') {
            strcpy(fin, letters + 1);
        } else {
            strcpy(fin, letters);
            fin[0] = 'i';
        }
    } else if (c == 'w') {
        ue_to_ve = false;
        // Without this case "wu" would become "uu" instead of "u".
        if (letters[1] == 'u') {
            strcpy(fin, "u");
        } else {
            strcpy(fin, letters);
            fin[0] = 'u';
        }
    } else {
        const char* const* inits = pszInitialArray[dialect];
        size_t skip = 0;
        for (int i = 0; i < nInitialNum[dialect]; ++i) {
            size_t len = strlen(inits[i]);
            if (strncmp(letters, inits[i], len) == 0) {
                copy_cut(initial, inits[i], kPart);
                skip = len;
                break;
            }
        }
        strcpy(fin, letters + skip);
    }
    if (ue_to_ve && strcmp(fin, "ue") == 0) strcpy(fin, "ve");
    // A reading that is only an initial, such as "m4", ends up with the final "NULL".
    if (!fin[0]) strcpy(fin, "NULL");
    copy_cut(final_, fin, kPart);
    if (tone) *tone = GetTone(reading);
    return 1;
}
