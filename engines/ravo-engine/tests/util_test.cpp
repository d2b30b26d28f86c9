/*
 * Pins down the edge cases of small text, number and file helpers: empty and null input, full
 * buffers, trailing separators and values out of range. Most tests run a table of inputs against
 * fixed results, and file tests work in a temporary directory. Several helpers look alike but
 * follow different rules, above all the two families of string splitters, so the expected values
 * here show which one a caller needs.
 */
#include "ravo_util.h"

#include "resource_packer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(TextUtil, LineEndsAndWhiteSpace) {
    char a[] = "text\r\n\t\n";
    EXPECT_STREQ(speech_ravo::Chomp(a), "text");
    char b[] = "text \t \t";
    EXPECT_STREQ(speech_ravo::DelEndSpace(b), "text");
    char c[] = "ab\tcd";
    EXPECT_EQ(FindFirstSpace(c), c + 2);
    char d[] = " \r\n\tx";
    EXPECT_EQ(FindFirstNonSpace(d), d + 4);
    char e[] = " \t";
    // Text of white space alone gives null, not a pointer to the terminator, so callers have to
    // test the result.
    EXPECT_EQ(FindFirstNonSpace(e), nullptr);
    EXPECT_EQ(FindFirstSpace(nullptr), nullptr);
    EXPECT_EQ(FindFirstNonSpace(nullptr), nullptr);
}

TEST(TextUtil, GetLineFromFileSkipsEmptyLinesAndStopsAtEnd) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("t"), "\n  \r\nfirst line \t\r\n\nsecond\n\t\nthird");
    FILE* f = std::fopen(dir.file("t").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    std::vector<std::string> lines;
    while (GetLine(buf, sizeof buf, f, 0)) lines.push_back(buf);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "third"}));
    EXPECT_EQ(buf[0], '\0');
    // With an end offset, lines starting at or after it are not read.
    std::rewind(f);
    // The first line starts at byte 5 and its newline is byte 18, so it is read whole although it
    // reaches the limit. The next read would start at byte 19 and is refused.
    lines.clear();
    while (GetLine(buf, sizeof buf, f, 18)) lines.push_back(buf);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line"}));
    std::fclose(f);
    EXPECT_EQ(GetLine(buf, sizeof buf, static_cast<FILE*>(nullptr), 0), nullptr);
}

TEST(TextUtil, GetLineFromMemory) {
    char text[] = "one\r\n\n  \ntwo \t\nlone\rcr\nlast";
    char* cursor = text;
    // Eight bytes hold seven characters and the terminator, which "lone\rcr" fills exactly.
    char buf[8];
    std::vector<std::string> lines;
    while (GetLine(buf, sizeof buf, &cursor)) lines.push_back(buf);
    // A lone carriage return is an ordinary byte; a line longer than 7 bytes is cut.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "lone\rcr", "last"}));
    char longer[] = "abcdefghijk\nx";
    cursor = longer;
    // The cut line is still consumed to its newline: "hijk" is dropped, and the next call returns
    // "x", not the remainder.
    ASSERT_NE(GetLine(buf, sizeof buf, &cursor), nullptr);
    EXPECT_STREQ(buf, "abcdefg");
    ASSERT_NE(GetLine(buf, sizeof buf, &cursor), nullptr);
    EXPECT_STREQ(buf, "x");
    char** none = nullptr;
    EXPECT_EQ(GetLine(buf, sizeof buf, none), nullptr);
}

TEST(TextUtil, SplitString) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Empty pieces before or between separators are kept, but nothing is added after a trailing
    // one: "a," gives one piece, and "," gives the single empty piece before it.
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {",", {""}},
        {"abc", {"abc"}},
        {",a", {"", "a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces{"old"};
        EXPECT_EQ(ravo_engine::split_string(c.text, ",", &pieces), 1) << c.text;
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
    std::vector<std::string> untouched{"keep"};
    // On failure the vector keeps its contents, whereas a successful split replaces them.
    EXPECT_EQ(ravo_engine::split_string("", ",", &untouched), 0);
    EXPECT_EQ(ravo_engine::split_string("a", "", &untouched), 0);
    EXPECT_EQ(ravo_engine::split_string("a", ",", nullptr), 0);
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

std::string pieces(int n, const char* tail = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(1, static_cast<char>('a' + i));
    return s + tail;
}

TEST(TextUtil, SplitStrCountsAndLimits) {
    struct Case {
        std::string text;
        const char* sep;
        int result;
    };
    // Unlike split_string, this splitter does not count empty pieces. More than 16 pieces give -1,
    // and a piece of 128 characters gives -2 because its slot also needs the terminator.
    const Case cases[] = {
        {"a,,b", ",", 2},
        {",a", ",", 1},
        {pieces(16), ",", 16},
        {pieces(16, ","), ",", -1},
        {pieces(17), ",", -1},
        {std::string(127, 'x'), ",", 1},
        {std::string(128, 'x'), ",", -2},
        {"a<>b<><>c", "<>", 3},
        {"", ",", 0},
        {"a", "", 0},
    };
    for (const Case& c : cases) {
        char out[16][128];
        EXPECT_EQ(SplitStr(c.text.c_str(), c.sep, out), c.result) << c.text;
    }
    char out[16][128];
    // A trailing separator leaves an empty string in the slot after the counted pieces. With 16
    // pieces there is no such slot, which is why that case gives -1.
    ASSERT_EQ(SplitStr("x,,yy,", ",", out), 2);
    EXPECT_STREQ(out[0], "x");
    EXPECT_STREQ(out[1], "yy");
    EXPECT_STREQ(out[2], "");
    EXPECT_EQ(SplitStr(nullptr, ",", out), 0);
    char big[20][128];
    EXPECT_EQ(SplitStrBig(pieces(20).c_str(), ",", big), 20);
    EXPECT_EQ(SplitStrBig(pieces(20, ",").c_str(), ",", big), -1);
    EXPECT_STREQ(big[19], "t");
}

TEST(TextUtil, SubStrings) {
    char out[1024];
    EXPECT_STREQ(DeleteSubStr("abcabc", "bc", out), "aa");
    EXPECT_STREQ(ReplaceSubStr("xabyab", "ab", "c", out), "xcyc");
    EXPECT_EQ(std::strlen(out), std::strlen("xabyab") - 2);
    // Matches are taken from left to right without overlap: the first two letters become "b" and
    // the third stays. For the same reason "aaaa" holds "aa" twice, not three times.
    EXPECT_STREQ(ReplaceSubStr("aaa", "aa", "b", out), "ba");
    EXPECT_EQ(GetSubStrNum("aaaa", "aa"), 2);
    EXPECT_EQ(GetSubStrNum("aaaa", ""), 0);
    EXPECT_EQ(DeleteSubStr("", "a", out), nullptr);
    EXPECT_EQ(ReplaceSubStr("a", "", "b", out), nullptr);
    EXPECT_EQ(ReplaceSubStr("a", "a", nullptr, out), nullptr);
    // Results beyond 1023 bytes are cut there, never past the output.
    std::string text(600, 'a');
    // The full result would be 1200 bytes. 1023 and the terminator fill the 1024 bytes of out.
    ASSERT_NE(ReplaceSubStr(text.c_str(), "a", "bb", out), nullptr);
    EXPECT_EQ(std::strlen(out), 1023u);
}

TEST(TextUtil, CharacterTests) {
    const char* ni = "\xE4\xBD\xA0";  // a three-byte character whose tail bytes are no letters
    EXPECT_EQ(IsAlpha('q'), 1);
    EXPECT_EQ(IsAlpha('5'), 0);
    EXPECT_EQ(HaveAlpha((std::string(ni) + "1").c_str()), 0);
    EXPECT_EQ(HaveAlpha((std::string(ni) + "k").c_str()), 1);
    EXPECT_EQ(HaveNumber((std::string(ni) + "7").c_str()), 1);
    // The tail bytes of a three-byte character are skipped even when they look like ASCII.
    EXPECT_EQ(HaveAlpha("\xE4" "ab"), 0);
    // The test is stricter than valid UTF-8: a single ASCII character, or an empty string, gives
    // 0.
    EXPECT_EQ(IsOnlyUTF8((std::string(ni) + ni).c_str()), 1);
    EXPECT_EQ(IsOnlyUTF8((std::string(ni) + "ab1").c_str()), 0);
    EXPECT_EQ(IsOnlyUTF8(""), 0);
    EXPECT_EQ(IsSil("sil"), 1);
    EXPECT_EQ(IsSil("sil:2"), 1);
    EXPECT_EQ(IsSil("silence"), 0);
    EXPECT_EQ(IsSil(nullptr), 0);
}

TEST(TextUtil, AddEndPunc) {
    const std::string q = "\xEF\xBC\x9F", stop = "\xE3\x80\x82";
    struct Case {
        std::string text, expect;
    };
    // The third text has the same three-byte character on both sides of its middle one and gets q
    // like a question. Empty text stays empty.
    const Case cases[] = {
        {"\xE5\x90\x97", "\xE5\x90\x97" + q},                     // only "吗"
        {"ab", "ab" + stop},
        {"\xE5\xA5\xBD\xE4\xB8\x8D\xE5\xA5\xBD", "\xE5\xA5\xBD\xE4\xB8\x8D\xE5\xA5\xBD" + q},
        {"x\xE9\xBA\xBC", "x\xE9\xBA\xBC" + q},
        {"", ""},
    };
    for (const Case& c : cases) {
        // memcpy brings no terminator, so the zero fill supplies it, and the spare bytes leave
        // room for the added mark.
        char buf[64] = {};
        std::memcpy(buf, c.text.data(), c.text.size());
        AddEndPunc(buf);
        EXPECT_EQ(std::string(buf), c.expect);
    }
}

TEST(NumberUtil, LogAddAndSizes) {
    EXPECT_DOUBLE_EQ(LAdd(0, 0), std::log(2.0));
    EXPECT_DOUBLE_EQ(LAdd(0, -1.0e10), 0);
    // With both operands this low the sum counts as the logarithm of zero, and -1.0e10 is returned
    // in place of the larger operand.
    EXPECT_DOUBLE_EQ(LAdd(-0.6e10, -1.0e10), -1.0e10);
    EXPECT_NEAR(LAdd(-1, -2), std::log(std::exp(-1.0) + std::exp(-2.0)), 1e-12);
    // The exact sum is about 9e-14, which this comparison would reject, so the small operand has
    // to be dropped entirely.
    EXPECT_DOUBLE_EQ(LAdd(-30, 0), 0);
    struct Size {
        int n, buf, shift;
    };
    // The size is the smallest power of two strictly above n, so 8 gives 16, and the shift is its
    // exponent.
    for (Size s : {Size{1, 2, 1}, Size{7, 8, 3}, Size{8, 16, 4}, Size{1024, 2048, 11}, Size{0, 1, 0}}) {
        EXPECT_EQ(GetNextBufSize(s.n), s.buf) << s.n;
        EXPECT_EQ(GetNextShiftSize(s.n), s.shift) << s.n;
    }
    EXPECT_EQ(GetShort(40000), 32767);
    // The range is symmetric: even -32768, which a short can hold, becomes -32767.
    EXPECT_EQ(GetShort(-32768), -32767);
    EXPECT_EQ(GetShort(-40000), -32767);
    EXPECT_EQ(GetShort(-5), -5);
    // The leading 0xFF puts the integer at an odd offset from the array start and would spoil the
    // value if reading began one byte early.
    const unsigned char bytes[] = {0xFF, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(GetInt(bytes + 1), 0x12345678);
    EXPECT_EQ(GetInt(nullptr), 0);
    EXPECT_EQ(SwapShort(0x1234), 0x3412);
    short a = 1, b = 2;
    Swap(a, b);
    EXPECT_EQ(a, 2);
    double x = 1.5, y = -2;
    Swap(x, y);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(TimeStatic(3, "x"), 1);
}

TEST(NumberUtil, EditDistance) {
    const short kitten[] = {'k', 'i', 't', 't', 'e', 'n'};
    const short sitting[] = {'s', 'i', 't', 't', 'i', 'n', 'g'};
    EXPECT_EQ(GetED(kitten, 6, sitting, 7), 3);
    EXPECT_EQ(GetED(kitten, 6, kitten, 6), 0);
    EXPECT_EQ(GetED(kitten, 6, sitting, 0), 6);
    EXPECT_EQ(GetED(kitten, 0, sitting, 7), 7);
    std::vector<short> many(200, 1);
    EXPECT_EQ(GetED(many.data(), 199, many.data(), 199), 0);
    // The length limit applies to one sequence alone: 200 is refused even against a single
    // element.
    EXPECT_EQ(GetED(many.data(), 200, many.data(), 1), -1);  // beyond the table
}

TEST(FileUtil, WaveHeaderOfOneSecond) {
    zltest::TempDir dir;
    FILE* f = std::fopen(dir.file("w.wav").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WriteHead(f, 32000, 16000, 2);
    std::fclose(f);
    std::string h = zltest::read_file(dir.file("w.wav"));
    ASSERT_EQ(h.size(), 44u);
    // Bytes are joined in little-endian order whatever the host uses. The unsigned char casts keep
    // bytes of 0x80 and above from spreading their sign into the higher bits.
    auto u32 = [&h](int at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(h[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(h[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(h[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(h[at + 3])) << 24;
    };
    auto u16 = [&u32](int at) { return u32(at) & 0xFFFF; };
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 32000 + 44 - 8. No samples are written, so
    // the sizes come from the arguments.
    EXPECT_EQ(u32(4), 32036u);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);      // PCM
    EXPECT_EQ(u16(22), 1u);      // mono
    EXPECT_EQ(u32(24), 16000u);  // rate
    EXPECT_EQ(u32(28), 32000u);  // bytes per second: the data is one second
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(h.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 32000u);
}

TEST(FileUtil, ExistFileFollowsTheResourcePath) {
    zltest::TempDir dir;
    ravo_tools::ResourcePacker p;
    ASSERT_TRUE(p.add("f_5", "dict"));
    ASSERT_TRUE(p.write(dir.file("res")));
    // A path may name an entry inside a packed file after a colon. The packed file being there is
    // not enough: the entry must exist too.
    EXPECT_EQ(ExistFile((dir.file("res") + ":f_5").c_str()), 1);
    EXPECT_EQ(ravo_engine::exist_file((dir.file("res") + ":f_5").c_str()), 1);
    EXPECT_EQ(ExistFile((dir.file("res") + ":f_6").c_str()), 0);
    EXPECT_EQ(ravo_engine::exist_file(dir.file("gone").c_str()), 0);
}

}  // namespace
