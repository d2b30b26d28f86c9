/*
 * Checks the pinyin tables of two dialects, 0 for Mandarin and 1 for Cantonese, and the functions
 * that move between their forms. A syllable's table index times ten plus its tone is its code: hua
 * is entry 127, so hua1 is 1271. From a code the functions lead back to the spelling or on to the
 * initial and final phones. Failure looks different from function to function (0xFFFF, 0 or an
 * empty string), so the expected values also record which one a caller must test for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pinyin_tables.h"

namespace {

// Tone 0 and tone 5 share the neutral code, so ma0 and ma5 are both 1945, while ma6 falls back to
// the first tone, 1941. Case matters: E5 and e5 are different syllables. A bad reading gives
// 0xFFFF, but an unknown dialect gives 0.
TEST(PinyinTables, ReadingCodes) {
    struct Case { const char* reading; int dialect; unsigned short code; } cases[] = {
        {"hua1", 0, 1271}, {"huar1", 0, 5001}, {"ma0", 0, 1945}, {"ma5", 0, 1945}, {"ma6", 0, 1941},
        {"E5", 0, 805}, {"e5", 0, 795}, {"", 0, 0xFFFF}, {"zhunr1", 0, 5751}, {"shur2", 0, 6292},
        {"zhangr1", 0, 0xFFFF},  // an erhua syllable the table does not list
        {"biang2", 0, 6912}, {"ong1", 0, 5941}, {"a", 0, 0xFFFF},
        // A tone byte that is no digit gives no code rather than a code of another syllable.
        {"ma*", 0, 0xFFFF}, {"maa", 0, 0xFFFF},
        {"aa1", 1, 1}, {"zyut6", 1, 6186}, {"zl3", 1, 6473}, {"aaz", 1, 0xFFFF}, {"", 1, 0xFFFF},
        {"hua1", 2, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, GetiCode(c.reading, c.dialect)) << c.reading << " " << c.dialect;
    EXPECT_EQ(1271, GetiCodeMandarin("hua1"));
    EXPECT_EQ(6186, GetiCodeCantonese("zyut6"));
}

// A result of 2 means the last digit of the code was replaced: 10 ends in 0 and reads ai5, 1947
// ends in 7 and reads ma2. A digit used as it stands gives 1, and 0 means no text. Cantonese 6187
// gives 1 with an empty text, so a caller there must look at the text as well.
TEST(PinyinTables, ReadingsOfCodes) {
    struct Case { unsigned short code; int dialect, size, result; const char* text; } cases[] = {
        {10, 0, 10, 2, "ai5"}, {5821, 0, 10, 1, "zhunr1"}, {4721, 0, 10, 1, "chuangr1"},
        {4721, 0, 8, 0, ""},  // "chuangr1" needs 9 bytes
        {1947, 0, 10, 2, "ma2"}, {6920, 0, 10, 0, ""}, {6915, 0, 10, 1, "biang5"},
        {6186, 1, 10, 1, "zyut6"}, {6187, 1, 10, 1, ""}, {6480, 1, 10, 0, ""}, {1271, 2, 10, 0, ""},
    };
    for (const Case& c : cases) {
        char out[12];
        memset(out, 0, sizeof out);
        EXPECT_EQ(c.result, GetPinyinSized(c.code, out, c.size, c.dialect)) << c.code;
        EXPECT_STREQ(c.text, out) << c.code;
    }
}

// These functions take no size, so callers must provide eight bytes, and a longer reading is
// refused rather than cut.
TEST(PinyinTables, ExportedReadingsFillEightBytes) {
    // code, dialect, result and text of GetPinyin; the dialect's own function gives the same.
    struct Case { unsigned short code; int dialect, result; const char* text; } cases[] = {
        {10, 0, 2, "ai5"}, {1947, 0, 2, "ma2"}, {5821, 0, 1, "zhunr1"}, {6915, 0, 1, "biang5"},
        {4721, 0, 0, ""},  // "chuangr1" and its NUL need 9 bytes: nothing is written
        {6920, 0, 0, ""}, {6186, 1, 1, "zyut6"}, {6187, 1, 1, ""}, {6480, 1, 0, ""}, {1271, 2, 0, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        // The filler shows a write past the eighth byte, and the zero in front makes an untouched
        // buffer read as an empty string.
        memset(out, '#', sizeof out);
        out[0] = '\0';
        EXPECT_EQ(c.result, GetPinyin(c.code, out, c.dialect)) << c.code;
        EXPECT_STREQ(c.text, out) << c.code;
        for (int i = 8; i < 16; ++i) EXPECT_EQ('#', out[i]) << c.code << " wrote past the 8 bytes";
        char own[16];
        memset(own, '#', sizeof own);
        own[0] = '\0';
        // The two functions of their own cover dialects 0 and 1, so there is nothing to compare
        // for dialect 2.
        if (c.dialect > 1) continue;
        EXPECT_EQ(c.result, c.dialect == 0 ? GetPinyinMandarin(c.code, own) : GetPinyinCantonese(c.code, own)) << c.code;
        EXPECT_EQ(0, memcmp(out, own, sizeof out)) << c.code;
    }
}

// The result is the number of phones: 2 for initial and final, 1 for a final alone, 0 for a code
// that is refused. Mandarin passes the tone digit 7 through as it is, while Cantonese refuses the
// digits 7 and 0.
TEST(PinyinTables, SeparatePhones) {
    struct Case { int code, dialect, result; const char *ini, *fin; int tone; } cases[] = {
        {1, 0, 1, "", "a", 1}, {51, 0, 2, "b", "a", 1}, {4181, 0, 2, "bl", "iyl", 1}, {57, 0, 2, "b", "a", 7},
        {4171, 0, 1, "", "eyl", 1}, {6001, 0, 1, "", "air", 1}, {5751, 0, 2, "zh", "uenr", 1},
        {6920, 0, 0, "", "", 0}, {-1, 0, 0, "", "", 0},
        {57, 1, 0, "", "", 0}, {50, 1, 0, "", "", 0}, {6421, 1, 2, "bl", "uhl", 1}, {5571, 1, 1, "", "uaa", 1},
        {51, 2, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a refused code must leave the texts empty and the tone 0. The
        // tone comes back as a number, not as a digit character.
        char ini[8] = "", fin[8] = "", tone = 0;
        EXPECT_EQ(c.result, Get_SeperatePinyin(c.code, ini, fin, &tone, c.dialect)) << c.code;
        EXPECT_STREQ(c.ini, ini) << c.code;
        EXPECT_STREQ(c.fin, fin) << c.code;
        EXPECT_EQ(c.tone, tone) << c.code;
    }
    char ini[8], fin[8];
    // A caller that does not need the tone may pass null for it.
    EXPECT_EQ(2, Get_SeperatePinyin(51, ini, fin, nullptr, 0));
}

// Every syllable's code leads back to its spelled and phone forms, so the two tables line up.
TEST(PinyinTables, EverySyllableRoundTrips) {
    for (int dialect = 0; dialect < 2; ++dialect) {
        for (int i = 0; i < pnPinYinArrayLength[dialect]; ++i) {
            std::string spelled = g_psz_pinyin_array[dialect][i];
            int code = GetiCode((spelled + "2").c_str(), dialect);
            // The spellings at 582 and 643 already occur at 575 and 629. A lookup by spelling
            // stops at the earlier entry, which gives 5752 and 6292 with tone 2.
            bool second = (dialect == 0 && (i == 582 || i == 643));
            EXPECT_EQ(second ? (i == 582 ? 5752 : 6292) : i * 10 + 2, code) << spelled;
            char ini[8], fin[8], tone = 0;
            int n = Get_SeperatePinyin(i * 10 + 2, ini, fin, &tone, dialect);
            // Initial and final are joined by one space, as in the phone table, and a lone final
            // has no space.
            std::string form = n == 2 ? std::string(ini) + " " + fin : fin;
            EXPECT_EQ(pszPinYinarray1[dialect][i], form) << i;
            EXPECT_EQ(n == 2, strchr(pszPinYinarray1[dialect][i], ' ') != nullptr) << i;
            if (dialect == 0) {
                // Several entries can share the same phones, and the lookup returns the first. An
                // earlier index is accepted if its phone form is equal.
                int first = get_mandarain_pinyin_index_sep(form.c_str());
                EXPECT_TRUE(first == i || (first < i && !strcmp(Mandarinpinyinarray1[first], form.c_str()))) << i;
                // Every plain or erhua syllable is made of the table's phones.
                if (i < 417 || i > 445) {
                    // The entries 417 to 445 left out here are the letter syllables, whose
                    // initials, such as bl, are not in the list of 21.
                    EXPECT_TRUE(n == 1 || isInArray(ini, MandarinInitialArray, 21)) << i;
                }
            }
        }
    }
}

// The phone form must match exactly, so a second space makes it unknown. GetPinyinIndex answers 0
// for dialect 1, which is also the index of a real syllable, and an index outside the table gives
// an empty string.
TEST(PinyinTables, IndexLookups) {
    EXPECT_EQ(373, get_mandarain_pinyin_index_sep("iou"));
    EXPECT_EQ(60, get_mandarain_pinyin_index_sep("d ao"));
    EXPECT_EQ(575, get_mandarain_pinyin_index_sep("zh uenr"));
    EXPECT_EQ(0xFFFF, get_mandarain_pinyin_index_sep("d  ao"));
    EXPECT_EQ(575, GetMandarinPinyinIndex("zhunr"));
    EXPECT_EQ(629, GetMandarinPinyinIndex("shur"));
    EXPECT_EQ(691, GetMandarinPinyinIndex("biang"));
    EXPECT_EQ(0xFFFF, GetMandarinPinyinIndex("Hua"));
    EXPECT_EQ(127, GetPinyinIndex("hua", 0));
    EXPECT_EQ(0, GetPinyinIndex("hua", 1));
    EXPECT_STREQ("biang", get_mandarain_pinyin_str(691));
    EXPECT_STREQ("al", get_mandarain_pinyin_str(417));
    EXPECT_STREQ("", get_mandarain_pinyin_str(692));
    EXPECT_STREQ("", get_mandarain_pinyin_str(-1));
}

// One list serves the tests because they share a signature. The text NULL is what
// get_seperate_pinyin writes for a missing initial, so it must not count as voiceless. isErhua
// accepts a syllable with or without its tone digit, but not er itself.
TEST(PinyinTables, PhoneClasses) {
    struct Case { int (*test)(const char*); const char* phone; int result; } cases[] = {
        {IsVowelMandarin, "ueir", 1}, {IsVowelMandarin, "eR", 1}, {IsVowelMandarin, "uair", 0},
        {IsVowelMandarin, "E", 0}, {IsVowelMandarin, "iii", 1}, {IsVowelMandarin, "zh", 0},
        {IsVowelCantonese, "uok", 1}, {IsVowelCantonese, "ng", 0}, {IsVowelCantonese, "yut", 0},
        {IsVowelEngLetter, "yuwl", 1}, {IsVowelEngLetter, "bl", 0},
        {IsEngPhone, "zl", 1}, {IsEngPhone, "uhl", 0},
        {IsPausePhone, "sil", 1}, {IsPausePhone, "sp1", 1}, {IsPausePhone, "sp2", 1}, {IsPausePhone, "sp", 1},
        {IsPausePhone, "sp3", 0}, {IsPausePhone, "", 0},
        {IsVoiceLessInitial, "b", 1}, {IsVoiceLessInitial, "zh", 1}, {IsVoiceLessInitial, "l", 0},
        {IsVoiceLessInitial, "a", 0}, {IsVoiceLessInitial, "NULL", 0}, {IsVoiceLessInitial, "N", 1},
        {isErhua, "huar1", 1}, {isErhua, "her", 1}, {isErhua, "ar1", 0}, {isErhua, "er", 0}, {isErhua, "hua1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.test(c.phone)) << c.phone;
    EXPECT_EQ(0, IsVowelMandarin(nullptr));
    const char* list[] = {"x", "y", "z"};
    EXPECT_EQ(1, isInArray("y", list, 3));
    // The count limits the search: z is in the list, but after the first two entries.
    EXPECT_EQ(0, isInArray("z", list, 2));
}

TEST(PinyinTables, LettersAndTones) {
    EXPECT_EQ(3, GetLetterSylCnt('W'));
    EXPECT_EQ(2, GetLetterSylCnt('x'));
    EXPECT_EQ(1, GetLetterSylCnt('a'));
    EXPECT_EQ(0, GetLetterSylCnt('1'));
    EXPECT_EQ(0, GetLetterSylCnt('\xC1'));
    EXPECT_EQ(3, GetTone("ma3"));
    EXPECT_EQ(0, GetTone(""));
    EXPECT_STREQ("\xDA\xC0", LtoCMap[0][0]);
    // Row 22 is W, and the ampersand separates the characters of its three syllables, in line with
    // the count of 3 above.
    EXPECT_STREQ("\xB4\xF3&\xB2\xBB&\xC1\xEF", LtoCMap[22][2]);
    EXPECT_STREQ("*", LtoCMap[1][1]);
    // The spelled forms of the letter map are the letter syllables of both tables.
    for (int k = 0; k < 26; ++k) {
        std::string forms = LtoCMap[k][3];
        // Counts the slashes passed, since the loop breaks at the last form before adding to n.
        // The number of forms is therefore n + 1.
        int n = 0;
        for (size_t start = 0; start <= forms.size(); ++n) {
            size_t slash = forms.find('/', start);
            std::string one = forms.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (isdigit(static_cast<unsigned char>(one.back()))) one.pop_back();
            int m = GetMandarinPinyinIndex(one.c_str());
            EXPECT_TRUE(m >= 417 && m <= 445) << one;
            // The letter syllables stand in the same order in both tables, 202 places later in the
            // Cantonese one, so 417 there is 619. The added 0 is just a tone digit to make a full
            // reading.
            EXPECT_EQ(m + 202, GetiCodeCantonese((one + "0").c_str()) / 10) << one;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        EXPECT_EQ(LetterSylCnt[k], n + 1) << k;
    }
}

// Works on the spelling itself. A missing part becomes the text NULL, and Mandarin spellings with
// y or w are turned into their finals: ya gives ia, you gives iou and yue gives ve.
TEST(PinyinTables, SplitByLetters) {
    struct Case { const char* reading; int dialect; const char *ini, *fin; short tone; } cases[] = {
        {"zhang1", 0, "zh", "ang", 1}, {"an4", 0, "NULL", "an", 4}, {"E5", 0, "NULL", "E", 5},
        {"yi2", 0, "NULL", "i", 2}, {"ya1", 0, "NULL", "ia", 1}, {"you3", 0, "NULL", "iou", 3},
        {"yue4", 0, "NULL", "ve", 4}, {"wu3", 0, "NULL", "u", 3}, {"wo3", 0, "NULL", "uo", 3},
        {"jue2", 0, "j", "ve", 2}, {"b1", 0, "b", "NULL", 1}, {"gwaa1", 1, "g", "waa", 1},
    };
    for (const Case& c : cases) {
        char ini[10] = "", fin[10] = "";
        short tone = 0;
        EXPECT_EQ(1, get_seperate_pinyin(c.reading, ini, fin, &tone, c.dialect));
        EXPECT_STREQ(c.ini, ini) << c.reading;
        EXPECT_STREQ(c.fin, fin) << c.reading;
        EXPECT_EQ(c.tone, tone) << c.reading;
    }
    char ini[10], fin[10];
    // The final is 16 letters long after zh; nine of them and the end mark fill the buffer. A null
    // tone pointer is accepted here as well.
    get_seperate_pinyin("zhuangzhuangzhuang1", ini, fin, nullptr, 0);
    EXPECT_STREQ("uangzhuan", fin);  // cut to the 10-byte buffer
}

}  // namespace
