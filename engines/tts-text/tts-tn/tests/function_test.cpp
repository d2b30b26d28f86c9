/*
 * Pins the spoken Chinese that two sets of number readers, Function and FunctionDH, give for
 * integers, digit strings, dates, times, codes and decimals, along with the splitting and
 * conversion helpers under them. A fixture loads one dictionary from an in-test archive and hands
 * its address to both sets before a test body runs. Tables hold UTF-8 text, which is turned into
 * GBK on the way in and for the comparison, since the readers work on GBK bytes. Refusal is an
 * ordinary result here: a reader returns the text Error instead of throwing.
 */
#include <string>
#include <vector>

#include "function.h"
#include "function_dh.h"
#include "gbk_text.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::Function;
using etts::FunctionDH;
using etts::IString;
using tn_test::gbk;

// Setup goes base memory, archive, dictionary, readers, because each step uses the one before it.
// A failed ASSERT in SetUp skips the test body, but googletest still runs TearDown, so the frees
// must cope with objects that were never fully initialised.
class ReaderTest : public tn_test::TnMemory {
protected:
    void SetUp() override {
        tn_test::TnMemory::SetUp();
        open_archive(tntool::dictionary_members());
        dict_.Initial(0);
        ASSERT_EQ(17, dict_.Read("null:"));
        ASSERT_EQ(1, func_.func_initial(&dict_, nullptr, nullptr, 0, 0));
        ASSERT_TRUE(dh_.Initial(&dict_));
    }
    // Releases in the reverse order of setup: the readers were given the dictionary's address, so
    // they go before it. Two tests free a reader set themselves, so a second free of the same
    // object has to be harmless.
    void TearDown() override {
        func_.func_free();
        dh_.Free();
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    // Declared ahead of the readers that point to it, so it is also destroyed after them.
    etts::MapData dict_;
    Function func_;
    FunctionDH dh_;
};

using Reader = IString (Function::*)(const IString&);
// One row of the readings table. Both strings are written in UTF-8 and converted when the row
// runs; name only labels a failure.
struct Case {
    Reader reader;
    const char* name;
    std::string in;
    std::string want;  // UTF-8
};

// Covers the readers that share the signature of one IString in and one IString out. In the
// results, pause=& ties a digit to its unit or to the next digit, while a pause holding a blank
// separates the larger parts of a number: 2001 becomes 两, &, 千, blank, 零一.
TEST_F(ReaderTest, Readings) {
    // The reader also has a long long overload, so the typed pointer is what selects the string
    // version. Its rows fix when 2 is 两: as the leading digit before 千, 万, 亿 or 兆, but not before
    // 十, so 2222 starts 两千 and goes on 二百二十二. If only zeros follow, as in 2000, the pause mark is
    // dropped too. Commas are skipped, leading zeros ignored, and 17 digits refused.
    const Reader integer = &Function::func_arabic_to_integer;
    // Groups a digit run and puts pause=| before, between and after the groups, so 13912345678
    // comes out as 3, 4 and 4 digits. A hyphen or blank between runs adds a mark of its own:
    // 010-12345678 has three in a row, one closing 010, one for the hyphen and one opening the
    // next run. Brackets add none, so (010)1234 has a single mark there.
    const Reader yao = &Function::func_pause_sequence_yao;
    // Rows worth knowing before a change: a lone 1 is 一 but 幺 inside a longer string; 25/12 and
    // 12-25 give the same date, since 25 cannot be a month; 8:00 drops its minutes while 8:00:30
    // must say 零分 to reach the seconds; 3.00 loses its decimals but 3.0 keeps them. An
    // 18-character identity number splits 3, 3, 4, 4, 4 and a 15-digit one 3, 3, 2, 4, 3, the year
    // being two digits shorter.
    const Case cases[] = {
        {integer, "int", "", ""},
        {integer, "int", "2000", "两千"},
        {integer, "int", "2001", "两<pause=&>千<pause= >零一"},
        {integer, "int", "1,000,000", "一<pause=&>百<pause=&>万"},
        {integer, "int", "20000", "两万"},
        {integer, "int", "25000", "两<pause=&>万<pause= >五<pause=&>千"},
        {integer, "int", "120000", "十二<pause=&>万"},
        {integer, "int", "100000000", "一<pause=&>亿"},
        {integer, "int", "100000001", "一<pause=&>亿<pause= >零一"},
        {integer, "int", "200000000", "两亿"},
        {integer, "int", "2000000000000", "两兆"},
        {integer, "int", "0", "零"},
        {integer, "int", "007", "七"},
        {integer, "int", "12", "十二"},
        {integer, "int", "20", "二<pause=&>十"},
        {integer, "int", "101", "一<pause=&>百<pause= >零一"},
        {integer, "int", "111", "一<pause=&>百<pause= >一<pause=&>十<pause= >一"},
        {integer, "int", "1050", "一<pause=&>千<pause= >零五<pause=&>十"},
        {integer, "int", "2222", "两<pause=&>千<pause= >二<pause=&>百<pause= >二<pause=&>十<pause= >二"},
        {integer, "int", "-5", "Error"},
        // 9 to 16 digits are converted without loss.
        {integer, "int", "1234567890", "十二<pause=&>亿<pause= >三<pause=&>千<pause= >四<pause=&>百<pause= >五"
                                       "<pause=&>十<pause= >六<pause=&>万<pause= >七<pause=&>千<pause= >八<pause=&>百"
                                       "<pause= >九<pause=&>十"},
        {integer, "int", "12345678901234", "十二<pause=&>兆<pause= >三<pause=&>千<pause= >四<pause=&>百<pause= >五"
                                           "<pause=&>十<pause= >六<pause=&>亿<pause= >七<pause=&>千<pause= >八"
                                           "<pause=&>百<pause= >九<pause=&>十<pause=&>万<pause= >一<pause=&>千"
                                           "<pause= >二<pause=&>百<pause= >三<pause=&>十<pause= >四"},
        {integer, "int", "100000000000001", "一<pause=&>百<pause=&>兆<pause= >零一"},
        {integer, "int", "9999000000000000", "九<pause=&>千<pause= >九<pause=&>百<pause= >九<pause=&>十"
                                             "<pause= >九<pause=&>兆"},
        {integer, "int", "10000000000000000", "Error"},
        {&Function::func_arabic_to_integer_zero, "zero", "", ""},
        {&Function::func_arabic_to_integer_zero, "zero", "00", ""},
        {&Function::func_arabic_to_integer_zero, "zero", "05", "零五"},
        {&Function::func_arabic_to_integer_zero, "zero", "0", "零"},
        {&Function::func_arabic_to_integer_zero, "zero", "15", "十五"},
        {&Function::func_sequence_yao, "yao", "1", "一"},
        {&Function::func_sequence_yao, "yao", "11", "幺<pause=&>幺"},
        {&Function::func_sequence_yao, "yao", "01", "零一"},
        {&Function::func_sequence_yao, "yao", "02", "零<pause=&>二"},
        {&Function::func_sequence_yao, "yao", "110", "幺<pause=&>幺<pause=&>零"},
        {&Function::func_sequence_yao, "yao", "1a", "Error"},
        {&Function::func_sequence_yao, "yao", "", ""},
        {&Function::func_year, "year", "2011", "二<pause=&>零<pause=&>一<pause=&>一"},
        {&Function::func_year, "year", "20x1", "Error"},
        {yao, "pause", "13912345678", "<pause=|>幺<pause=&>三<pause=&>九<pause=|>幺<pause=&>二<pause=&>三<pause=&>四"
                                      "<pause=|>五<pause=&>六<pause=&>七<pause=&>八<pause=|>"},
        {yao, "pause", "010-12345678", "<pause=|>零<pause=&>幺<pause=&>零<pause=|><pause=|><pause=|>幺<pause=&>二"
                                       "<pause=&>三<pause=&>四<pause=|>五<pause=&>六<pause=&>七<pause=&>八<pause=|>"},
        {yao, "pause", "(010)1234", "<pause=|>零<pause=&>幺<pause=&>零<pause=|>幺<pause=&>二<pause=&>三<pause=&>四"
                                    "<pause=|>"},
        {yao, "pause", "12 34", "<pause=|>幺<pause=&>二<pause=|><pause=|><pause=|>三<pause=&>四<pause=|>"},
        {&Function::func_area_code, "area", "010", "零<pause=&>幺<pause=&>零"},
        {&Function::func_area_code, "area", "86-0755", "八六<pause=|>零<pause=&>七<pause=&>五<pause=&>五"},
        {&Function::func_area_code, "area", "0999", "Error"},
        {&Function::func_print_origin, "origin", "a-b", "a-b"},
        {&Function::func_month_day, "md", "12-25", "十二月二<pause=&>十<pause= >五日"},
        {&Function::func_month_day, "md", "25/12", "十二月二<pause=&>十<pause= >五日"},
        {&Function::func_month_day, "md", "5.1号", "五月一号"},
        {&Function::func_month_day, "md", "1-2-3", "Error"},
        {&Function::func_month_day, "md", "12", "Error"},
        {&Function::func_day, "day", "15号", "十五号"},
        {&Function::func_day, "day", "3", "三日"},
        {&Function::func_time, "time", "8:00", "八点"},
        {&Function::func_time, "time", "8:05", "八点零五分"},
        {&Function::func_time, "time", "2:30:00", "两点三<pause=&>十分"},
        {&Function::func_time, "time", "8:00:30", "八点零分三<pause=&>十秒"},
        {&Function::func_time, "time", "00:30", "零点三<pause=&>十分"},
        {&Function::func_time, "time", "12:00:00", "十二点零分"},
        {&Function::func_time, "time", "9点", "Error"},
        {&Function::func_float, "float", "3.00", "三"},
        {&Function::func_float, "float", "3.0", "三点零"},
        {&Function::func_float, "float", ".5", "零点五"},
        {&Function::func_float, "float", "0.50", "零点五零"},
        {&Function::func_float, "float", "12.00", "十二"},
        {&Function::func_float, "float", "1,234.5", "一<pause=&>千<pause= >二<pause=&>百<pause= >三<pause=&>十"
                                                  "<pause= >四点五"},
        {&Function::func_float, "float", "3.14159265", "三点一四一五<pause=|>九二六五"},
        {&Function::func_float, "float", "1.5a", "一点Error"},
        {&Function::func_identification, "id", "110105198001011234",
         "<pause=#>幺<pause=&>幺<pause=&>零<pause=#>幺<pause=&>零<pause=&>五<pause=#>幺<pause=&>九<pause=&>八"
         "<pause=&>零<pause=#>零<pause=&>幺<pause=&>零<pause=&>幺<pause=#>幺<pause=&>二<pause=&>三<pause=&>四<pause=#>"},
        {&Function::func_identification, "id", "44010519800101123X",
         "<pause=#>四<pause=&>四<pause=&>零<pause=#>幺<pause=&>零<pause=&>五<pause=#>幺<pause=&>九<pause=&>八"
         "<pause=&>零<pause=#>零<pause=&>幺<pause=&>零<pause=&>幺<pause=#>幺<pause=&>二<pause=&>三<pause=&>X<pause=#>"},
        {&Function::func_identification, "id", "310105800101123",
         "<pause=#>三<pause=&>幺<pause=&>零<pause=#>幺<pause=&>零<pause=&>五<pause=#>八<pause=&>零<pause=#>零"
         "<pause=&>幺<pause=&>零<pause=&>幺<pause=#>幺<pause=&>二<pause=&>三<pause=#>"},
        {&Function::func_identification, "id", "990105198001011234", "Error"},
        {&Function::func_ip, "ip", "192.168.*.1", "幺<pause=&>九<pause=&>二点幺<pause=&>六<pause=&>八点x点一"},
        {&Function::func_ip, "ip", "192.168.1", "Error"},
        {&Function::func_isbn, "isbn", "ISBN 978-7-111", "<pause=#>ISBN<pause=|>九<pause=&>七<pause=&>八<pause=|>"
                                                        "七<pause=&>幺<pause=&>幺<pause=&>幺<pause=|>"},
        {&Function::func_isbn, "isbn", "ISBN-10:7-111-2X", "<pause=#>ISBN十<pause=|>七<pause=&>幺<pause=&>幺"
                                                          "<pause=|>幺<pause=&>二<pause=|>X"},
    };
    // A single func_ serves the whole table, so a reader that kept state from one call to the next
    // would show up as a failure in a later row.
    for (const Case& c : cases) {
        IString out = (func_.*c.reader)(IString(gbk(c.in).c_str()));
        EXPECT_EQ(gbk(c.want), out.c_str()) << c.name << " " << c.in;
    }
}

// Checks the numeric layer beneath the string readers: the bounds of the small integer helpers,
// text to long long conversion, overlong readings, and behaviour after the dictionary has been
// released.
TEST_F(ReaderTest, IntegerCoreAndConversion) {
    EXPECT_STREQ("Error", func_.func_arabic_to_integer1(10000).c_str());
    EXPECT_STREQ("Error", func_.func_arabic_to_integer1(-1).c_str());
    // Zero gives an empty string, not 零, so the word for a bare zero has to come from the caller,
    // as the row for 0 in the readings table shows.
    EXPECT_STREQ("", func_.func_arabic_to_integer1(0).c_str());
    EXPECT_STREQ("Error", func_.func_arabic_to_integer2(10).c_str());
    EXPECT_STREQ("Error", func_.func_arabic_to_integer(-1LL).c_str());
    // Conversion keeps the digits before the first foreign character. In a longer string the
    // places from that character on count as zeros: 1234567a12 has ten places, so 1234567 is
    // scaled by 1000 to 1234567000.
    struct {
        const char* text;
        long long value;
    } conversions[] = {
        {"12345678", 12345678},       {"123456789012", 123456789012LL}, {"1234567890123456", 1234567890123456LL},
        {" 42x", 42},                 {"1234567a12", 1234567000LL},     {"", 0},
        {"12345678901234567890", 0},  // beyond every range: refused by the reader
    };
    for (const auto& c : conversions) {
        // The converter is handed a writable char pointer, so the literal is copied first. For the
        // empty row, &text[0] points at the terminating null, which is valid.
        std::string text = c.text;
        long long v = func_.string_to_longlong(&text[0]);
        // A zero in the table has two meanings. For the empty text it is the expected value; for
        // the 20-digit text it only marks that the result must be at least 10 to the 16th, the
        // first value the integer reader refuses.
        if (c.value == 0 && text.size() > 18)
            EXPECT_GE(v, 10000000000000000LL) << c.text;
        else
            EXPECT_EQ(c.value, v) << c.text;
    }
    // A reading cut at the string's capacity refuses.
    std::string digits(300, '1');
    // Spelled like 110, these 300 digits would need 300 two-byte characters and 299 nine-byte
    // marks, 3291 bytes in all. Whatever is printed on the way is captured and thrown away to keep
    // the test log readable.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(etts::reading_failed(func_.func_sequence_yao(IString(digits.c_str()))));
    testing::internal::GetCapturedStdout();
    char out[256];
    // The two bytes are the full-width digit one in GBK; success is 0, with the ASCII digit
    // written to out.
    EXPECT_EQ(0, func_.sbc_to_arabic("\xA3\xB1", out));
    EXPECT_STREQ("1", out);
    EXPECT_EQ(-1, func_.sbc_to_arabic("\xA3\xB9", out));
    // From here the object is in its released state: langMode is -1, and calls that worked above
    // must now report failure rather than reach for dictionary data.
    func_.func_free();
    EXPECT_EQ(-1, func_.langMode);
    EXPECT_EQ(-1, func_.sbc_to_arabic("\xA3\xB1", out));
    EXPECT_STREQ("Error", func_.func_sequence_yao(IString("12")).c_str());
}

// Each vector lists the end offset of every group, not its size, so the last entry equals the
// length. For 11 digits, 3, 7, 11 means groups of 3, 4 and 4; length 0 yields no groups.
TEST_F(ReaderTest, SequenceGroups) {
    struct {
        int len;
        std::vector<int> offsets;
    } cases[] = {
        {12, {4, 8, 12}},        {13, {4, 8, 13}},         {14, {4, 8, 11, 14}}, {15, {4, 8, 12, 15}},
        {17, {4, 8, 12, 17}},    {18, {4, 8, 12, 15, 18}}, {11, {3, 7, 11}},     {8, {4, 8}},
        {7, {3, 7}},             {10, {3, 6, 10}},         {5, {3, 5}},          {4, {4}},
        {0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.offsets, etts::sequence_groups(c.len)) << c.len;
}

// The splitters cut a string into the text before a run, the run, and the text after it, and the
// three parts joined give back the source. With no run, as in 中国, everything lands in back.
TEST_F(ReaderTest, Splitters) {
    struct {
        int kind;  // 0 digit, 1 letter, 2 flag, 3 digit and flag
        std::string src, flags, back, run, fore;
    } cases[] = {
        {0, "共1,234,个", "", "共", "1,234", ",个"},
        {0, "中国", "", "中国", "", ""},
        {1, "中ab3", "", "中", "ab", "3"},
        {2, "x中--7", "-", "x中", "--", "7"},
        {3, "12ab-3", "-", "12ab", "-3", ""},
        {3, "1-2", "-", "", "1-2", ""},
        {3, "12", "-", "", "12", ""},
    };
    // Mind the output order: back is the part before the run and fore the part after. A comma
    // stays in a digit run only between digits, so 1,234, leaves its last comma to fore. In 12ab-3
    // the run taken is -3, not the leading 12.
    for (const auto& c : cases) {
        IString src(gbk(c.src).c_str()), flags(c.flags.c_str()), back, run, fore;
        switch (c.kind) {
            case 0: func_.split_str_by_digit(src, back, run, fore); break;
            case 1: func_.split_str_by_letter(src, back, run, fore); break;
            case 2: func_.split_str_by_flag(src, back, run, fore, flags); break;
            default: func_.split_str_by_figit_and_flag(src, back, run, fore, flags); break;
        }
        EXPECT_EQ(gbk(c.back), back.c_str()) << c.src;
        EXPECT_EQ(c.run, run.c_str()) << c.src;
        EXPECT_EQ(gbk(c.fore), fore.c_str()) << c.src;
    }
    // The result is a byte offset, and the rows fit a limit of two bytes per unit of maxlen, so
    // maxlen 2 gives 4. A lead byte at the end without its partner is left out. The literals are
    // split before cd because a hex escape would otherwise swallow those letters.
    struct {
        std::string text;
        int maxlen, want;
    } lengths[] = {
        {"ab\xD6\xD0" "cd", 2, 4}, {"ab\xD6\xD0" "cd", 1, 2}, {"abc", 9, 3}, {"ab\xD6", 5, 2}, {"a\xD6\x20z", 1, 2},
    };
    for (const auto& c : lengths)
        EXPECT_EQ(c.want, func_.split_str_by_length(IString(c.text.c_str()), c.maxlen)) << c.text;
}

// The same kind of input through FunctionDH, whose wording differs: 2001 starts with 二 rather than
// 两, and 12 has a pause after 十. Its range ends at 2147483647, the largest 32-bit signed int; one
// more is refused.
TEST_F(ReaderTest, DhReadings) {
    struct {
        std::string in, want;
    } integers[] = {
        {"2000", "两千"},
        {"2001", "二<pause=&>千<pause= >零一"},
        {"12", "十<pause= >二"},
        {"22", "二<pause=&>十<pause= >二"},
        {"25000", "二<pause=&>万<pause= >五<pause=&>千"},
        {"1,000", "一<pause=&>千"},
        {"0", "零"},
        {"-3", "Error"},
        {"", ""},
        {"200000000", "两亿"},
        {"2147483647", "二<pause=&>十<pause= >一<pause=&>亿<pause= >四<pause=&>千<pause= >七<pause=&>百"
                       "<pause= >四<pause=&>十<pause= >八<pause=&>万<pause= >三<pause=&>千<pause= >六<pause=&>百"
                       "<pause= >四<pause=&>十<pause= >七"},
        {"2147483648", "Error"},
        {"2000000000000", "Error"},
    };
    for (const auto& c : integers)
        EXPECT_EQ(gbk(c.want), dh_.func_arabic_to_integer(IString(c.in.c_str())).c_str()) << c.in;
    // Grouping matches the Function reader, but the marks are pause=# in place of pause=|.
    struct {
        std::string in, want;
    } sequences[] = {
        {"010-12", "<pause=#>零<pause=&>幺<pause=&>零<pause=#><pause=#><pause=#>幺<pause=&>二<pause=#>"},
        {"13912345678", "<pause=#>幺<pause=&>三<pause=&>九<pause=#>幺<pause=&>二<pause=&>三<pause=&>四<pause=#>五"
                        "<pause=&>六<pause=&>七<pause=&>八<pause=#>"},
        {"1", "<pause=#>一<pause=#>"},
    };
    for (const auto& c : sequences)
        EXPECT_EQ(gbk(c.want), dh_.func_pause_sequence_yao(IString(c.in.c_str())).c_str()) << c.in;
    EXPECT_STREQ("x-y", dh_.func_print_origin(IString("x-y")).c_str());
    EXPECT_STREQ("Error", dh_.func_arabic_to_integer1(10000).c_str());
    EXPECT_STREQ("Error", dh_.func_arabic_to_integer2(-1).c_str());
    // Frees early to show that reading afterwards gives Error; TearDown then frees dh_ a second
    // time.
    dh_.Free();
    EXPECT_STREQ("Error", dh_.func_arabic_to_integer(IString("5")).c_str());
}

}  // namespace
