/*
 * Checks the byte coding of dictionary entries in both directions. Numbers, tags, syllables and
 * the head byte are encoded and decoded on their own first, then whole entries are turned back
 * into text. The entry used for that is put together by hand from the small codes, so decoding is
 * tested without the writer. Where a function reports on standard output, the call runs inside a
 * capture and the message is checked along with the return value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dict_code.h"

namespace {

using etts::GetTextByDict;

// Takes int because values above 0x7F in a braced list would be a narrowing error where char is
// signed.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// The top two bits of the first byte hold the code's length less one, which leaves 6, 14, 22 or 30
// bits for the value, high byte first. So 65541, which is 0x10005, becomes 0x81 0x00 0x05.
TEST(DictCode, FrequencyCodes) {
    struct Case { unsigned int value; std::string code; } cases[] = {
        {0, bytes({0x00})}, {63, bytes({0x3F})}, {64, bytes({0x40, 0x40})}, {16383, bytes({0x7F, 0xFF})},
        {16384, bytes({0x80, 0x40, 0x00})}, {65541, bytes({0x81, 0x00, 0x05})}, {4194303, bytes({0xBF, 0xFF, 0xFF})},
        {4194304, bytes({0xC0, 0x40, 0x00, 0x00})}, {1073741823, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        unsigned char code[4] = {};
        int len = 0;
        ASSERT_EQ(0, etts::GetFreqCode(c.value, code, len));
        EXPECT_EQ(c.code, std::string(reinterpret_cast<char*>(code), len)) << c.value;
        unsigned int back = 0;
        int back_len = 0;
        etts::Code2Freq(code, back, back_len);
        EXPECT_EQ(c.value, back);
        EXPECT_EQ(len, back_len);
    }
    // Longer codes than needed still decode.
    const unsigned char five[] = {0xC0, 0x00, 0x00, 0x05};
    unsigned int v = 0;
    int len = 0;
    etts::Code2Freq(five, v, len);
    EXPECT_EQ(5u, v);
    EXPECT_EQ(4, len);
    testing::internal::CaptureStdout();
    unsigned char code[4];
    // This is 2 to the 30th, one more than the 30 value bits of the longest code can hold.
    EXPECT_EQ(-1, etts::GetFreqCode(1073741824, code, len));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error freq is wrong!"));
}

TEST(DictCode, TagsSyllablesAndHead) {
    // A code of -1 marks a name that must be refused; the others are also turned back, so both
    // directions have to agree.
    struct { const char* name; int code; } tags[] = {{"zzz", 0}, {"a", 1}, {"Ng", 21}, {"z", 44}, {"0", 128}, {"xx", -1}, {"", -1}};
    for (const auto& t : tags) {
        unsigned char code = 0;
        int r = etts::GetPosCode(t.name, code);
        EXPECT_EQ(t.code < 0 ? -1 : 0, r) << t.name;
        if (r == 0) {
            EXPECT_EQ(t.code, code) << t.name;
            char back[4];
            ASSERT_EQ(0, etts::Code2Pos(code, back));
            EXPECT_STREQ(t.name, back);
        }
    }
    char pos[4] = "x";
    EXPECT_EQ(-1, etts::Code2Pos(45, pos));
    EXPECT_STREQ("", pos);

    // A syllable code is the table index times ten plus the tone. ra stands at both 420 and 424
    // and encoding picks the lower, yet 4242 must still decode to ra2.
    EXPECT_EQ(4202, etts::GetPyCode("ra2"));  // 420, not 424
    EXPECT_EQ(0xFFFF, etts::GetPyCode(""));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xFFFF, etts::GetPyCode("zzz1"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error no this pinyin: zzz1\n"));
    uint16_t codes[20];
    // A tail without a tone digit yields no code, so this counts as one syllable.
    EXPECT_EQ(1, etts::GetPyCodes("ma1ma", codes, 20));
    EXPECT_EQ(etts::GetPyCode("ma1"), codes[0]);
    ASSERT_EQ(2, etts::GetPyCodes("zhong1guo2", codes, 20));
    EXPECT_EQ(etts::GetPyCode("guo2"), codes[1]);
    EXPECT_EQ(1, etts::GetPyCodes("0", codes, 20));
    EXPECT_EQ(0x8000, codes[0]);
    EXPECT_EQ(-1, etts::GetPyCodes("a1a1a1", codes, 2));

    char py[8];
    // In an entry the high byte carries 0x80 as a mark, so 4242 is stored as 0x90 0x92.
    const unsigned char ra[] = {0x80 | (4242 >> 8), 4242 & 0xFF};
    EXPECT_EQ(0, etts::Code2Py(py, ra));
    EXPECT_STREQ("ra2", py);
    const unsigned char beyond[] = {0x80 | (4280 >> 8), 4280 & 0xFF};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, etts::Code2Py(py, beyond));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error no this pinyin!"));
    EXPECT_STREQ("", py);

    // The head packs a 1-bit flag, 3 bits of pronunciation count and 4 bits of postfix count. 0x92
    // is 1 001 0010 and splits into 1, 1 and 2.
    etts::EntryHead head{1, 7, 15, 0, 0, 0, 0};
    unsigned char h = 0;
    ASSERT_EQ(0, etts::GetHeadCode(head, h));
    EXPECT_EQ(0xFF, h);
    etts::EntryHead back{};
    int offset = 3;
    etts::Code2Head(back, 0x92, offset);
    EXPECT_EQ(4, offset);
    EXPECT_EQ(1, back.pyZero);
    EXPECT_EQ(1, back.epNum);
    EXPECT_EQ(2, back.postNum);
    // Three heads are one past the range of a field and the last is negative; packed anyway, they
    // would spill into neighbouring bits.
    etts::EntryHead bad[] = {{2, 0, 0, 0, 0, 0, 0}, {1, 8, 0, 0, 0, 0, 0}, {1, 0, 16, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0, 0}};
    testing::internal::CaptureStdout();
    for (const auto& b : bad) EXPECT_EQ(-1, etts::GetHeadCode(b, h));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error the head info~"));
}

// Counts characters, not bytes. A lead byte takes its successor along only when that is a valid
// trail byte, so D6 30 counts as two and a lone D6 as one.
TEST(DictCode, TermSize) {
    struct { const char* term; int size; } cases[] = {
        {"", 0}, {"ab", 2}, {"\xD6\xD0\xB9\xFA", 2}, {"a\xD6\xD0", 2}, {"\xD6", 1}, {"\xD6\x30", 2}, {"\xD6\xFF", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.size, etts::TermSize(c.term)) << c.term;
}

// "\xD6\xD0" with value 100, zhong1 as n and zhong4 as v, postfix n12 and z65541.
std::string sample_entry() {
    // Head 0xA2 announces two pronunciations and two postfix pairs. A pronunciation is its
    // syllable code and a tag, 20 for n and 36 for v; a postfix pair holds 0xFF minus the tag
    // code, then the count in the frequency coding.
    uint16_t z1 = etts::GetPyCode("zhong1"), z4 = etts::GetPyCode("zhong4");
    return bytes({0xD6, 0xD0, 0x00, 0xA2, 0x40, 100, 0x80 | (z1 >> 8), z1 & 0xFF, 20, 0x80 | (z4 >> 8), z4 & 0xFF, 36,
                  0xFF - 20, 12, 0xFF - 44, 0x81, 0x00, 0x05});
}

TEST(DictCode, DecodesBothModes) {
    std::string e = sample_entry();
    char out[256];
    ASSERT_EQ(0, GetTextByDict(e.data(), static_cast<int>(e.size()), out, sizeof out, 1));
    EXPECT_STREQ("\xD6\xD0\t100\tzhong1+n+zhong4+v|n12z65541", out);
    ASSERT_EQ(0, GetTextByDict(e.data(), static_cast<int>(e.size()), out, sizeof out, 0));
    EXPECT_STREQ("\xD6\xD0", out);
    uint32_t prop = 0;
    // Mode 0 gives the term with its NUL, four raw value bytes, then the text, so the value starts
    // at 3 and the text at 7. The value is not aligned, hence the copy.
    memcpy(&prop, out + 3, 4);
    EXPECT_EQ(100u, prop);
    EXPECT_STREQ("zhong1+n+zhong4+v|n12z65541", out + 7);
    unsigned int value = 0;
    EXPECT_EQ(0, etts::GetPropByDict(e.data(), static_cast<int>(e.size()), value));
    EXPECT_EQ(100u, value);

    // A zero head has neither pronunciations nor postfix pairs and reads back as 0+0 with nothing
    // after the bar.
    std::string none = bytes({'a', 0x00, 0x00, 0x05});
    ASSERT_EQ(0, GetTextByDict(none.data(), static_cast<int>(none.size()), out, sizeof out, 1));
    EXPECT_STREQ("a\t5\t0+0|", out);
}

TEST(DictCode, RefusesDamagedEntries) {
    std::string e = sample_entry();
    char out[256];
    // Every cut of the entry leaves a field short.
    for (size_t n = 0; n < e.size(); ++n) {
        // The filler shows that a refusal also empties the output, so half an entry is not left
        // behind.
        strcpy(out, "x");
        EXPECT_EQ(-1, GetTextByDict(e.data(), static_cast<int>(n), out, sizeof out, 1)) << n;
        EXPECT_STREQ("", out);
    }
    unsigned int value = 0;
    // Five bytes end inside the two-byte value code; the next call has no NUL within its length.
    EXPECT_EQ(-1, etts::GetPropByDict(e.data(), 5, value));
    EXPECT_EQ(-1, etts::GetPropByDict("ab", 2, value));
    // Offset 6 is the first syllable code, 8 its tag and 12 the first postfix tag. A b1 of -1
    // leaves the following byte as it was.
    struct Case { size_t at; int b0, b1; } cases[] = {
        {8, 45, -1},                              // tag code beyond the table
        {12, 0xFF - 45, -1},                      // postfix tag beyond the table
        {6, 0x80 | (4280 >> 8), 4280 & 0xFF},     // syllable index 428
        {6, 0xFF, -1},
    };
    for (const Case& c : cases) {
        std::string bad = e;
        bad[c.at] = static_cast<char>(c.b0);
        if (c.b1 >= 0) bad[c.at + 1] = static_cast<char>(c.b1);
        EXPECT_EQ(-1, GetTextByDict(bad.data(), static_cast<int>(bad.size()), out, sizeof out, 1)) << c.at;
    }
    // The text must fit the output with its terminator.
    const int need = static_cast<int>(strlen("\xD6\xD0\t100\tzhong1+n+zhong4+v|n12z65541")) + 1;
    EXPECT_EQ(-1, GetTextByDict(e.data(), static_cast<int>(e.size()), out, need - 1, 1));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, GetTextByDict(e.data(), static_cast<int>(e.size()), out, need, 1));
    EXPECT_EQ(-1, GetTextByDict(e.data(), static_cast<int>(e.size()), out, sizeof out, 2));
    EXPECT_EQ(-1, GetTextByDict(nullptr, 4, out, sizeof out, 1));
}

TEST(DictCode, BodyRecords) {
    // The body starts with the record count, low byte first; the length byte of a record does not
    // count itself.
    std::string body = bytes({2, 0, 0, 0}) + bytes({4, 'a', 0, 0, 1}) + bytes({4, 'b', 0, 0, 2});
    unsigned int count = 0;
    int pos = 0;
    ASSERT_EQ(0, etts::GetEntryCount(body.data(), static_cast<int>(body.size()), count, pos));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(4, pos);
    char entry[256];
    int len = 0;
    std::vector<std::string> terms;
    while (etts::GetBinEntry(entry, body.data(), pos, len, static_cast<int>(body.size())) == 0) {
        EXPECT_EQ(4, len);
        terms.push_back(entry);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), terms);
    EXPECT_EQ(-1, etts::GetBinEntry(entry, body.data(), pos, len, static_cast<int>(body.size())));
    // Offset 9 is the second record, after 4 bytes of count and 5 of the first record. With the
    // size cut by one it passes the end, which -2 tells apart from the plain end, and pos stays in
    // place.
    pos = 9;
    EXPECT_EQ(-2, etts::GetBinEntry(entry, body.data(), pos, len, static_cast<int>(body.size()) - 1));
    EXPECT_EQ(9, pos);
    pos = 0;
    count = 0;
    EXPECT_EQ(-1, etts::GetEntryCount(body.data(), 3, count, pos));
}

}  // namespace
