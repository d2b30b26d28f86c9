#pragma once
// Pinyin and phone tables of the synthesis engine and the lookups over them. The syllable code
// is syllable index x 10 + tone; 0xFFFF stands for no code. Dialect 0 is Mandarin, 1 Cantonese.
// The functions keep their plain names in the shared library; all comparisons are exact and
// every lookup returns the first match in table order.
#include "tts_error.h"

extern const char* const g_mandarin_pinyin_array[692];
extern const char* const Mandarinpinyinarray1[692];
extern const char* const g_cantonese_pinyin_array[648];
extern const char* const Cantonesepinyinarray1[648];
extern const char* const MandarinPhonemes[93];
extern const char* const g_mandarin_phonemes_noerhua[59];
extern const char* const MandarinFinalArray[72];
extern const char* const MandarinInitialArray[21];
extern const char* const CantonesePhonemes[71];
extern const char* const CantoneseFinalArray[54];
extern const char* const CantoneseInitialArray[19];
extern const char* const CantoneseVowelArray[57];
extern const char* const g_english_phonemes[30];
extern const char* const pszEnglishLetterVowel[12];
extern const char* const PausePhonemes[4];

// Indexed by dialect.
extern const char* const* const g_psz_pinyin_array[2];
extern const char* const* const pszPinYinarray1[2];
extern const char* const* const pszInitialArray[2];
extern const char* const* const pszFinalArray[2];
extern const char* const* const pszPhonemesArray[2];
extern const int pnPinYinArrayLength[2];
extern const int nInitialNum[2];

// Row k for the letter A + k: characters for tone 1, tone 5, tone 4, then the spelled form(s).
extern const char* const LtoCMap[26][4];
extern const int LetterSylCnt[26];

// Code of a reading (spelled form and one tone digit; 0 and 5 are the neutral tone).
ETTS_EXPORT unsigned short GetiCodeMandarin(const char* reading);
ETTS_EXPORT unsigned short GetiCodeCantonese(const char* reading);
ETTS_EXPORT unsigned short GetiCode(const char* reading, int dialect);

// Index of a toneless spelled form, or 0xFFFF.
ETTS_EXPORT int GetMandarinPinyinIndex(const char* pinyin);
ETTS_EXPORT int GetPinyinIndex(const char* pinyin, int dialect);
// Spelled form of a Mandarin index; "" outside 0 to 691.
ETTS_EXPORT const char* get_mandarain_pinyin_str(int index);
// Index of a Mandarin phone form ("initial final" or the final alone), or 0xFFFF.
ETTS_EXPORT int get_mandarain_pinyin_index_sep(const char* phones);

// The reading of a code into out (size bytes, 10 for a reading record): 0 when the code is
// invalid or the reading does not fit (nothing written), 1 written, 2 written with a repaired
// tone (Mandarin only). The project's own callers use these.
int GetPinyinMandarinSized(unsigned short code, char* out, int size);
int GetPinyinCantoneseSized(unsigned short code, char* out, int size);
int GetPinyinSized(unsigned short code, char* out, int size, int dialect);
// The exported forms write into a buffer of 8 bytes; a reading that needs more (an erhua
// syllable such as "chuangr1") gives 0 and writes nothing.
constexpr int kPinyinOutBytes = 8;
ETTS_EXPORT int GetPinyinMandarin(unsigned short code, char* out);
ETTS_EXPORT int GetPinyinCantonese(unsigned short code, char* out);
ETTS_EXPORT int GetPinyin(unsigned short code, char* out, int dialect);

// Splits a code into the phones of its phone form (buffers of 8 bytes) and its tone as a
// number (tone may be null): 0 invalid, 1 final only, 2 initial and final.
ETTS_EXPORT int Get_SeperatePinyin(int code, char* initial, char* final_, char* tone, int dialect);

// The number written by the reading's last character.
ETTS_EXPORT short GetTone(const char* reading);

// Membership of a phone in a phone class: 1 or 0.
ETTS_EXPORT int IsVowelMandarin(const char* phone);
ETTS_EXPORT int IsVowelCantonese(const char* phone);
ETTS_EXPORT int IsVowelEngLetter(const char* phone);
ETTS_EXPORT int IsEngPhone(const char* phone);
ETTS_EXPORT int IsPausePhone(const char* phone);
// 0 for a phone that begins with a voiced sound (a e o l m n w y r i u v) or is "NULL".
ETTS_EXPORT int IsVoiceLessInitial(const char* phone);
ETTS_EXPORT int isErhua(const char* reading);
ETTS_EXPORT int isInArray(const char* text, const char* const* list, int count);
ETTS_EXPORT int GetLetterSylCnt(char letter);

// Splits a reading by its letters rather than by the tables ("NULL" for a missing initial or
// final); initial and final hold 10 bytes each, the final is cut at 9 characters. Returns 1.
ETTS_EXPORT int get_seperate_pinyin(const char* reading, char* initial, char* final_, short* tone, int dialect);
