/*
 * Runs the dictionary tools on files in a temporary directory: text is packed into the binary
 * body, unpacked again and compared, and single entries are parsed to look at their bytes and
 * sizes. The limits of the coding are tested from the text side through Compress, damaged bodies
 * from the binary side through DeCompress. Both tools report by printing, so two helpers pair the
 * return value with the captured output. A run that fails on its input's content must leave no
 * output file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict_writer.h"
#include "temp_dir.h"

namespace {

struct ToolRun {
    int result;
    std::string out;
};

ToolRun compress(const std::string& in, const std::string& out) {
    testing::internal::CaptureStdout();
    int r = etts::Compress(in.c_str(), out.c_str());
    return {r, testing::internal::GetCapturedStdout()};
}

ToolRun decompress(const std::string& in, const std::string& out) {
    testing::internal::CaptureStdout();
    int r = etts::DeCompress(in.c_str(), out.c_str());
    return {r, testing::internal::GetCapturedStdout()};
}

const std::string kZhong = "\xD6\xD0";

// The text that comes back is normalised, not identical. The empty line and trailing blanks
// vanish, groups are ordered by pronunciation, and groups of equal pronunciation keep their order,
// as n before a under zhong1 shows. The first line has no pronunciation, so its postfix part n12v,
// whose v lacks a count, is dropped whole instead of being refused.
TEST(DictWriter, RoundTripOrdersGroups) {
    zltest::TempDir dir;
    std::string text =
        "a\t5\t0+0|n12v\n"
        "\n"
        "b\t1073741823\t0+0|n3  \t\n" +
        kZhong + "\t64\tzhong4+v+zhong1+n|n125v3\n" +
        kZhong + "\xB9\xFA\t16384\tzhong1guo2+ns+zhong1guo2+n|ns65541\n"
        "\xD6\xD6\t0\tzhong1+n+zhong4+v+zhong1+a|a1Ng2z3zzz4\n";
    ASSERT_TRUE(zltest::write_file(dir.file("dict.txt"), text));
    ToolRun c = compress(dir.file("dict.txt"), dir.file("dict.bin"));
    ASSERT_EQ(0, c.result) << c.out;
    EXPECT_EQ("Compress finished! EntryTotal is 5\n", c.out);
    std::string body = zltest::read_file(dir.file("dict.bin"));
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(std::string("\x05\x00\x00\x00", 4), body.substr(0, 4));
    // The first record: term, head of one group without pronunciation, value, no postfix pairs.
    EXPECT_EQ(std::string("\x04" "a\x00\x10\x05", 5), body.substr(4, 5));
    ToolRun d = decompress(dir.file("dict.bin"), dir.file("back.txt"));
    ASSERT_EQ(0, d.result) << d.out;
    EXPECT_EQ("DeCompress finished!\n", d.out);
    EXPECT_EQ("a\t5\t0+0|\n"
              "b\t1073741823\t0+0|n3\n" +
                  kZhong + "\t64\tzhong1+n+zhong4+v|n125v3\n" +
                  kZhong + "\xB9\xFA\t16384\tzhong1guo2+ns+zhong1guo2+n|ns65541\n"
                  "\xD6\xD6\t0\tzhong1+n+zhong1+a+zhong4+v|a1Ng2z3zzz4\n",
              zltest::read_file(dir.file("back.txt")));
}

TEST(DictWriter, RecordBytes) {
    etts::Entry en{};
    ASSERT_EQ(0, etts::ParseEntry(en, (kZhong + "\t100\tzhong1+n|z65541").c_str()));
    zltest::TempDir dir;
    FILE* f = fopen(dir.file("one").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, etts::Write2Disk(en, f));
    // Closing flushes the record, which is read back from the file below.
    fclose(f);
    uint16_t z = etts::GetPyCode("zhong1");
    // 0x0D counts the 13 bytes after it. Head 0x91 means one pronunciation and one postfix pair,
    // 0x40 0x64 is the value 100, and further on 0x14 is the tag n and 0xD3 is 0xFF minus 44 for
    // z.
    std::string expect = std::string("\x0D\xD6\xD0\x00\x91\x40\x64", 7);
    expect += static_cast<char>(0x80 | (z >> 8));
    expect += static_cast<char>(z & 0xFF);
    expect += std::string("\x14\xD3\x81\x00\x05", 5);
    EXPECT_EQ(expect, zltest::read_file(dir.file("one")));
}

TEST(DictWriter, MismatchedPinyinIsOnlyReported) {
    etts::Entry en{};
    testing::internal::CaptureStdout();
    // One character stands against two syllables. The entry is still accepted, but it keeps only
    // as many syllable codes as the term has characters.
    ASSERT_EQ(0, etts::ParseEntry(en, (kZhong + "\t1\tzhong1guo2+n|n1").c_str()));
    EXPECT_EQ("Error match dict term and pinyin: " + kZhong + ", zhong1guo2\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, en.head.epNum);
    EXPECT_EQ(3, en.head.pyposSize);  // one character's code and the tag
}

TEST(DictWriter, RefusesLinesTheCodingCannotHold) {
    std::string many_groups, many_post, long_term(128, 'a'), twenty_one, long_entry;
    const char* syllables[] = {"a1", "ai1", "an1", "ang1", "ao1", "ba1", "bai1", "ban1"};
    // Eight pronunciations are one too many for the 3-bit count in the head, and the sixteen
    // postfix pairs of the next loop are one too many for its 4-bit count.
    for (const char* py : syllables) many_groups += std::string(many_groups.empty() ? "" : "+") + py + "+n";
    for (int i = 0; i < 16; ++i) many_post += "n" + std::to_string(i);
    for (int i = 0; i < 21; ++i) twenty_one += kZhong;
    std::string twenty_one_py;
    for (int i = 0; i < 21; ++i) twenty_one_py += "a1";
    // Seven pronunciations of a twenty-character word take 7 x 41 bytes.
    const char* first[] = {"a1", "a2", "a3", "a4", "a5", "e1", "e2"};
    std::string rest, twenty;
    for (int i = 0; i < 19; ++i) rest += "a1";
    for (int i = 0; i < 20; ++i) twenty += kZhong;
    // Each pronunciation takes 20 codes of two bytes and a tag, so seven make 287 bytes. The
    // number of pronunciations is allowed, but the record passes the 255 bytes its length byte can
    // express.
    for (const char* py : first) long_entry += std::string(long_entry.empty() ? "" : "+") + py + rest + "+n";
    // The second member is a piece of the expected message, so a line refused for another reason
    // fails the test as well.
    struct Case { std::string line, why; } cases[] = {
        {"a 5 0+0|", "three TAB-separated fields"},
        {"a\t5\t0+0", "\"|\""},
        {"\t5\t0+0|", "empty term"},
        {long_term + "\t5\t0+0|", "128 bytes"},
        {"a\t1073741824\t0+0|", "value outside"},
        {"a\t-1\t0+0|", "value outside"},
        {"a\t5\ta1+xx|n1", "tag not in the table"},
        {"a\t5\ta1|n1", "without its tag"},
        {"a\t5\ta1+0|n1", "pinyin 0"},
        {"a\t5\t0+n|n1", "pinyin 0"},
        {"a\t5\t0+0+a1+n|n1", "pinyin 0"},
        {"a\t5\tqq1+n|n1", "not in the table"},
        {"a\t5\t" + many_groups + "|n1", "7 pronunciations"},
        {"a\t5\t0+0|" + many_post, "15 postfix"},
        {"a\t5\t0+0|xx1", "postfix tag"},
        {"a\t5\t0+0|01", "postfix tag"},
        {"a\t5\t0+0|n1073741824", "postfix count"},
        {"a\t5\ta1+n|n12v", "without a postfix pair"},
        {"a\t5\ta1+n|", "without a postfix pair"},
        {twenty_one + "\t5\t" + twenty_one_py + "+n|n1", "20 syllables"},
        {twenty + "\t5\t" + long_entry + "|n1", "255 bytes"},
        {"a\t5\t0+0|n1" + std::string(1100, '1'), "1023 bytes"},
    };
    zltest::TempDir dir;
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file(dir.file("in.txt"), "a\t1\t0+0|\n" + c.line + "\nb\t1\t0+0|\n"));
        ToolRun r = compress(dir.file("in.txt"), dir.file("out.bin"));
        EXPECT_EQ(-1, r.result) << c.line;
        EXPECT_NE(std::string::npos, r.out.find("Error line 2: ")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.why)) << r.out;
        EXPECT_FALSE(zltest::file_exists(dir.file("out.bin"))) << c.line;
    }
}

TEST(DictWriter, ToolFailures) {
    zltest::TempDir dir;
    ToolRun r = compress(dir.file("missing.txt"), dir.file("out.bin"));
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ("can't open " + dir.file("missing.txt") + "\n", r.out);
    // The second body claims a record of 9 bytes and has 3. The last one has head 0x81, which
    // promises a postfix pair, but its record ends after the value 5. Literals are split before
    // the letter a because the hex escape would swallow it.
    struct Case { std::string body, message; } cases[] = {
        {std::string("\x01\x00", 2), "too short"},
        {std::string("\x01\x00\x00\x00\x09" "a\x00\x00", 8), "passes the end"},
        {std::string("\x01\x00\x00\x00\x03\x00\x00\x05", 8), "strlen(str) != 0"},
        {std::string("\x01\x00\x00\x00\x04" "a\x00\x81\x05", 9), "cannot be decoded"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file(dir.file("in.bin"), c.body));
        ToolRun d = decompress(dir.file("in.bin"), dir.file("out.txt"));
        EXPECT_EQ(-1, d.result) << c.message;
        EXPECT_NE(std::string::npos, d.out.find(c.message)) << d.out;
        EXPECT_FALSE(zltest::file_exists(dir.file("out.txt")));
    }
}

}  // namespace
