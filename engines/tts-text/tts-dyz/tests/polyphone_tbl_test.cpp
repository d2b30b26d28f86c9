/*
 * Checks the polyphone table from its rule sources to its use. The compiler turns a directory of
 * rule texts into a binary member, the reader checks and loads that member from an archive, and
 * Correct replaces readings in a sentence by comparing the context of a word with the stored
 * rules. Most tests get their member from tatool::build_dyz_mix, and the compiler's output is
 * compared with it byte for byte, so the writer ties both halves together. A table must be loaded
 * before it changes anything, and Free empties it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "dyz_test_support.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "polyphone_tbl.h"
#include "polyphone_writer.h"
#include "temp_dir.h"

namespace {

using dyztest::readings;
using etts::PolyphoneTbl;
using etts::Utterance_word_dyz;
using tatool::PolyphoneChar;

const std::string kXing = "\xD0\xD0";  // 行
const std::string kRen = "\xC8\xCB";   // 人
const std::string kYin = "\xD2\xF8";   // 银
const std::string kChang = "\xB3\xA4"; // 长
const std::string kDa = "\xB4\xF3";    // 大

// A word with its tag but without a pause, because the table's rules look at texts and tags.
struct Word {
    std::string text, tag, readings;
};

std::vector<Utterance_word_dyz> words(const std::vector<Word>& in) {
    std::vector<Utterance_word_dyz> out = dyztest::blank_words(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        dyztest::set_word(out[i], in[i].text, in[i].readings);
        snprintf(out[i].tagStr, sizeof out[i].tagStr, "%s", in[i].tag.c_str());
    }
    return out;
}

// 行: a rule on the next word, a later one on the next word and its tag (which wins when both
// match), one on the word before and the word itself; 长 twice, only the first entry counts.
std::vector<PolyphoneChar> sample_table() {
    // A rule is a set of context bits, the key those bits must produce and the reading to set.
    // 0x0020 is the next word, 0x0010 its tag, 0x0040 the word's own tag, 0x0200 the word before
    // and 0x2000 the word three places before. The parts of a key follow the bits from high to
    // low, and each ends with a space.
    return {
        {kXing,
         {{0x0020, kRen + " ", "hang2"}, {0x0030, kRen + " n ", "heng2"}, {0x2200, "- " + kYin + " ", "hang4"}}},
        {kChang, {{0x0040, "a ", "chang2"}}},
        {kChang, {{0x0040, "v ", "zhang3"}}},
        {kDa, {}},
    };
}

class PolyphoneTable : public etts_test::EngineMemory {
protected:
    // Loads the member from an archive of the test folder.
    bool load(const std::string& member) {
        // Names of the form archive:member are looked up in this folder, so it must be set before
        // Read.
        etts::set_member_folder(dir_.path().c_str());
        ettstool::write_bytes(dir_.file("text.dat"), ettstool::build_archive({{"dyz_mix", member, false}}));
        return tbl_.Read("text.dat:dyz_mix");
    }
    void TearDown() override {
        // The folder is a setting outside the fixture, so it is put back for the tests that
        // follow.
        etts::set_member_folder("");
        tbl_.Free();
        EngineMemory::TearDown();
    }
    zltest::TempDir dir_;
    PolyphoneTbl tbl_;
};

// Unlike the hand rules, the table goes on after a match. With ren tagged n both the first and
// second rule of xing fit, and heng2 replaces hang2. The rule with 0x2200 needs no word three
// places before, written as "-"; with four words da stands there and the key differs.
TEST_F(PolyphoneTable, LaterMatchingRuleDecides) {
    ASSERT_TRUE(load(tatool::build_dyz_mix(sample_table())));
    // Four entries, as the character listed twice counts twice, and 3 + 1 + 1 + 0 rules.
    EXPECT_EQ(4, tbl_.mPolyphoneNum);
    EXPECT_EQ(5, tbl_.mRuleNum);
    struct Case {
        const char* what;
        std::vector<Word> in;
        const char* expected;
    } cases[] = {
        {"next word", {{kXing, "v", "xing2"}, {kRen, "r", "ren2"}}, "hang2 ren2"},
        {"next word and its tag: the later rule", {{kXing, "v", "xing2"}, {kRen, "n", "ren2"}}, "heng2 ren2"},
        {"no rule matches", {{kXing, "v", "xing2"}, {kDa, "a", "da4"}}, "xing2 da4"},
        {"a missing word before is \"-\"", {{kYin, "n", "yin2"}, {kXing, "v", "xing2"}}, "yin2 hang4"},
        {"position -3 exists here",
         {{kDa, "a", "da4"}, {kRen, "n", "ren2"}, {kYin, "n", "yin2"}, {kXing, "v", "xing2"}},
         "da4 ren2 yin2 xing2"},
        {"first entry of a character twice", {{kChang, "a", "zhang3"}}, "chang2"},
        {"the second entry is never used", {{kChang, "v", "chang2"}}, "chang2"},
        {"a character without rules", {{kDa, "a", "dai4"}}, "dai4"},
    };
    for (const Case& c : cases) {
        auto w = words(c.in);
        EXPECT_TRUE(tbl_.Correct(w.data(), static_cast<int>(w.size())));
        EXPECT_EQ(c.expected, readings(w)) << c.what;
    }
    // A match marks the reading as the table's; readings of dictionary words and pinyin notes stay.
    auto w = words({{kXing, "v", "xing2"}, {kRen, "r", "ren2"}});
    tbl_.Correct(w.data(), 2);
    EXPECT_EQ(etts::ZY_DYZ_TBL, w[0].zyTypeArr[0]);
    EXPECT_EQ(etts::ZY_TA_DICT_SYLL, w[1].zyTypeArr[0]);
    for (etts::ZY_type src : {etts::ZY_TA_DICT_WORD, etts::ZY_TN_FORCE}) {
        w = words({{kXing, "v", "xing2"}, {kRen, "r", "ren2"}});
        // These sources outrank the table, so both the reading and its mark must come through
        // unchanged although a rule fits.
        w[0].zyTypeArr[0] = src;
        tbl_.Correct(w.data(), 2);
        EXPECT_EQ("xing2 ren2", readings(w)) << src;
        EXPECT_EQ(src, w[0].zyTypeArr[0]);
    }
    char c[3] = "";
    memcpy(c, kRen.data(), 2);
    EXPECT_EQ(-1, tbl_.GetWdIdx(c));
    memcpy(c, kChang.data(), 2);
    // The lookup returns the first of the two entries, which is why the rules of the second do not
    // apply.
    EXPECT_EQ(1, tbl_.GetWdIdx(c));
    EXPECT_TRUE(tbl_.Free());
    EXPECT_EQ(0, tbl_.mRuleNum);
    EXPECT_EQ(nullptr, tbl_.totalBuffer);
    w = words({{kXing, "v", "xing2"}, {kRen, "r", "ren2"}});
    // Correct still returns true after Free, so its result does not tell whether a table is
    // loaded.
    EXPECT_TRUE(tbl_.Correct(w.data(), 2));  // an empty table changes nothing
    EXPECT_EQ("xing2 ren2", readings(w));
}

// Fourteen bits stand for a word and its tag at the places -3 to +3, from 0x2000 down to 0x0001.
// 0x0033 at word 1 picks the word and tag at +1 and at +3: da and a, then two "-" because the
// sentence ends. With no bits set the key is empty.
TEST_F(PolyphoneTable, ContextKeys) {
    auto w = words({{kYin, "n", "yin2"}, {kXing + kRen, "n", "xing2 ren2"}, {kDa, "a", "da4"}});
    char key[etts::kPolyphoneKeySize];
    struct Case {
        unsigned short bits;
        int word;
        std::string key;
    } cases[] = {
        {0x2200, 1, "- " + kYin + " "},
        {0x0280, 1, kYin + " " + kXing + kRen + " "},
        {0x00C0, 1, kXing + kRen + " n "},
        {0x0033, 1, kDa + " a - - "},
        {0x3FFF, 0, "- - - - - - " + kYin + " n " + kXing + kRen + " n " + kDa + " a - - "},
        {0, 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(tbl_.MakeRuleStr(c.bits, c.word, w.data(), 3, key));
        EXPECT_EQ(c.key, key) << std::hex << c.bits;
    }
}

// The head's twelve values, and the member with one of them replaced.
std::string with_head_value(std::string member, int field, int32_t value) {
    // The head is twelve values of four bytes, so field 9 starts at byte 36.
    memcpy(&member[4 * static_cast<size_t>(field)], &value, 4);
    return member;
}

// Each damaged copy changes one part of a good member, so it is the check on that part that must
// refuse it. The offsets come from the head that the writer filled in, not from fixed numbers.
TEST_F(PolyphoneTable, ReaderRefusesDamagedMembers) {
    // One character of odd count: the rule index and the rules sit at unaligned offsets.
    const std::vector<PolyphoneChar> one = {{kXing, {{0x0020, kRen + " ", "hang2"}, {0x0080, kRen + " ", "xing2"}}}};
    etts::PolyphoneHead h{};
    const std::string good = tatool::build_dyz_mix(one, &h);
    ASSERT_EQ(48u + static_cast<size_t>(h.pyBufferEd), good.size());
    // Offsets in the head count from the start of the body, which follows the 48 bytes of the
    // head.
    auto at = [&](int32_t body_offset) { return static_cast<size_t>(48 + body_offset); };
    std::string bad_index = good, bad_rule_offset = good, bad_zhuyin_offset = good, no_end = good, decreasing = good;
    const int32_t big = 99;
    memcpy(&bad_index[at(h.polyphoneRuleIdxSt)], &big, 4);
    // A rule takes eight bytes: context bits (2), offset of the reading (2) and offset of the key
    // (4). This lands on the key offset of the second rule, and the next write on the reading
    // offset of the first.
    memcpy(&bad_rule_offset[at(h.polyphoneRuleSt + 8 + 4)], &big, 4);
    const uint16_t zy = 60;
    memcpy(&bad_zhuyin_offset[at(h.polyphoneRuleSt + 2)], &zy, 2);
    no_end[good.size() - 1] = ettstool::scramble("x")[0];  // no longer a terminator
    struct Case {
        const char* what;
        std::string member;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"short head", good.substr(0, 40), false},
        {"body cut", good.substr(0, good.size() - 1), false},
        {"characters disagree with the count", with_head_value(good, 0, 2), false},
        {"rules disagree with the count", with_head_value(good, 1, 3), false},
        {"decreasing range", with_head_value(with_head_value(good, 8, h.ruleBufferEd + 1), 9, h.ruleBufferEd), false},
        {"range beyond the body", with_head_value(good, 9, h.pyBufferEd + 4), false},
        {"negative start", with_head_value(good, 2, -2), false},
        {"rule index beyond the rules", bad_index, false},
        {"key offset outside its section", bad_rule_offset, false},
        {"reading offset outside its section", bad_zhuyin_offset, false},
        {"reading section without terminator", no_end, false},
        {"empty table", tatool::build_dyz_mix({}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, load(c.member)) << c.what;
        if (!c.ok) {
            // A refused member must leave no buffer behind, or Correct would work on data that
            // failed its checks.
            EXPECT_EQ(nullptr, tbl_.totalBuffer) << c.what;
        }
        tbl_.Free();
    }
    EXPECT_FALSE(tbl_.Read("text.dat:arti_rule"));  // no such member
    EXPECT_FALSE(tbl_.Read(nullptr));
    // The same object has been through the refusals above and must still load a good member and
    // work.
    ASSERT_TRUE(load(good));
    auto w = words({{kXing, "v", "xing2"}, {kRen, "r", "ren2"}});
    tbl_.Correct(w.data(), 2);
    EXPECT_EQ("hang2 ren2", readings(w));
}

// Fixes the bytes on disk, since files already written depend on them. After the two counts the
// head holds five start and end pairs: characters 0 to 2, index 2 to 6, rules 6 to 14, keys 14 to
// 18, readings 18 to 24.
TEST_F(PolyphoneTable, WrittenBytesKeepTheirLayout) {
    // One character, one rule: head, scrambled character, index, rule, key and reading.
    const std::string m = tatool::build_dyz_mix({{kXing, {{0x0080, kXing + " ", "xing2"}}}});
    const unsigned char expected_head[48] = {1, 0, 0, 0, 1, 0, 0, 0, 0,  0, 0, 0, 2,  0, 0, 0,
                                             2, 0, 0, 0, 6, 0, 0, 0, 6,  0, 0, 0, 14, 0, 0, 0,
                                             14, 0, 0, 0, 18, 0, 0, 0, 18, 0, 0, 0, 24, 0, 0, 0};
    // 48 bytes of head and 24 of body.
    ASSERT_EQ(72u, m.size());
    EXPECT_EQ(0, memcmp(m.data(), expected_head, 48));
    const unsigned char plain[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};  // index, then the rule
    // Index and rules are stored plain, directly after the one character, at 48 + 2.
    EXPECT_EQ(0, memcmp(m.data() + 50, plain, sizeof plain));
    // Keys start at 48 + 14 and run straight into the readings, and both are unscrambled together.
    // The characters are a separate piece, unscrambled on their own below.
    std::string strings = m.substr(62);
    etts::JieMi(reinterpret_cast<unsigned char*>(&strings[0]), static_cast<int>(strings.size()));
    // The length is given because the text holds zero bytes, which end the key and the reading.
    EXPECT_EQ(kXing + std::string(" \0xing2\0", 8), strings);
    std::string ch = m.substr(48, 2);
    etts::JieMi(reinterpret_cast<unsigned char*>(&ch[0]), 2);
    EXPECT_EQ(kXing, ch);
}

// A token is word/tag/readings, and a space or a tab ends it. The readings are written without a
// gap and are split at their tone digits, so a missing digit is an error. An empty text is a valid
// sentence without words.
TEST_F(PolyphoneTable, TextForm) {
    ASSERT_TRUE(load(tatool::build_dyz_mix(sample_table())));
    struct Case {
        std::string input;
        bool ok;
    } cases[] = {
        {kXing + "/v/xing2 " + kRen + "/n/ren2", true},
        {kXing + kRen + "/n/xing2ren2\t" + kDa + "/a/da4", true},
        {"", true},
        {kXing + "/v", false},                       // two parts
        {kXing + "/v/xing2/x", false},               // four parts
        {kXing + "x/v/xing2", false},                // odd word length
        {kXing + "/v/xing", false},                  // no tone digit
        {kXing + "/v/xing2ren2", false},             // more readings than characters
        {kXing + "/toolongtag/xing2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, tbl_.Correct(c.input.c_str(), nullptr)) << c.input;
    std::string many;
    // Each token is nine bytes long, so cutting nine from the front below leaves exactly 80.
    for (int i = 0; i < 81; ++i) many += kDa + "/a/da4 ";
    EXPECT_FALSE(tbl_.Correct(many.c_str(), nullptr));
    EXPECT_TRUE(tbl_.Correct(many.substr(9).c_str(), nullptr));  // 80 tokens
    EXPECT_FALSE(tbl_.inTBL(nullptr, (kXing + kRen).c_str()));
}

// Writes the rule directory's files.
void put(const std::string& path, const std::string& text) { ASSERT_TRUE(zltest::write_file(path, text)); }

// A missing or empty rule file drops its character with a message, but the build goes on. Two of
// the four characters survive here, with three rules and one.
TEST(PolyphoneCompiler, BuildsTheMemberFromARuleDirectory) {
    zltest::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(0, mkdir((d + "/fix_rule").c_str(), 0700));
    ASSERT_EQ(0, mkdir((d + "/pos_rule").c_str(), 0700));
    // The columns are the number, the character and the kind. Kind 1 reads pos_rule/N_pos_rule.rls
    // and kind 0 reads fix_rule/N_fix_rule.rls; blank lines are skipped. No file is written for
    // number 4, on purpose.
    put(d + "/map.txt", "1 " + kXing + " 1\n\n2 " + kChang + " 0\n3 " + kDa + " 0\n4 " + kYin + " 1\n");
    put(d + "/pos_rule/1_pos_rule.rls",
        "# rules of xing\n"
        "GOOD: 5 BAD: 1 ci1r= " + kRen + " sense= hang2\n"
        "GOOD: 0 BAD: 0 pos0= v sense= heng2\n"  // dropped: nothing good and a tag field
        "GOOD: 3 pos1r= n ci1r= " + kRen + " sense= heng2\n"
        "GOOD: 2 ci1l= " + kYin + " ci3l= - sense= hang2\n");
    // GOOD is 0 here too, but the rule has no tag field and is kept. The rule of the next file has
    // one and is dropped, which leaves that file empty.
    put(d + "/fix_rule/2_fix_rule.rls", "#\nGOOD: 0 ci0= " + kChang + " sense= zhang3\n");
    put(d + "/fix_rule/3_fix_rule.rls", "# nothing kept\nGOOD: 0 pos0= a sense= da4\n");
    testing::internal::CaptureStdout();
    etts::PolyphoneTbl tbl;
    const std::string out = dir.file("dyz_mix");
    ASSERT_TRUE(tbl.MakeDict((d + "/").c_str(), out.c_str()));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("error, " + d + "/pos_rule/4_pos_rule.rls no exist, omit\n")) << log;
    EXPECT_NE(std::string::npos, log.find("error, 3 is empty, omit\n")) << log;
    EXPECT_NE(std::string::npos, log.find("1 " + kXing + " " + d + "/pos_rule/1_pos_rule.rls 3\n")) << log;
    EXPECT_NE(std::string::npos, log.find("total polyphone num: 2\ntotal rule num: 4\n")) << log;
    // hang2 is used by two rules but counted once, which leaves hang2, heng2 and zhang3.
    EXPECT_NE(std::string::npos, log.find("the zhuyin number is:3\n")) << log;
    // The index follows two characters of two bytes, hence 4, and has one entry of four bytes for
    // each of them, hence 12.
    EXPECT_NE(std::string::npos, log.find("polyphoneRuleIdxSt:4\npolyphoneRuleIdxEd:12\n")) << log;
    // The same bytes as the writer gives for the rules kept, templates in field order.
    const std::string expected = tatool::build_dyz_mix(
        {{kXing,
          {{0x0020, kRen + " ", "hang2"}, {0x0030, kRen + " n ", "heng2"}, {0x2200, "- " + kYin + " ", "hang2"}}},
         {kChang, {{0x0080, kChang + " ", "zhang3"}}}});
    // The source gives pos1r before ci1r, but the key holds the word before its tag, so the order
    // in the rule file does not reach the member.
    EXPECT_EQ(expected, zltest::read_file(out));
}

// Broken input, unlike a missing file, stops the build: MakeDict returns false, writes a message
// to stderr and leaves no output file. A rule file needs exactly one header line starting with #,
// and its rules need both GOOD: and sense=.
TEST(PolyphoneCompiler, RefusesBrokenInput) {
    struct Case {
        const char* what;
        std::string map, rules;
    } cases[] = {
        {"kind 2", "1 " + kXing + " 2\n", "#\nGOOD: 1 ci0= x sense= a1\n"},
        {"no kind", "1 " + kXing + "\n", "#\nGOOD: 1 ci0= x sense= a1\n"},
        {"no header", "1 " + kXing + " 0\n", "GOOD: 1 ci0= x sense= a1\n"},
        {"a second header", "1 " + kXing + " 0\n", "#\n# again\n"},
        {"no GOOD:", "1 " + kXing + " 0\n", "#\nci0= x sense= a1\n"},
        {"no sense=", "1 " + kXing + " 0\n", "#\nGOOD: 1 ci0= x\n"},
        {"long line", "1 " + kXing + " 0\n", "#\nGOOD: 1 ci0= " + std::string(300, 'x') + " sense= a1\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so an output file cannot be left over from the case before.
        zltest::TempDir dir;
        const std::string d = dir.path();
        ASSERT_EQ(0, mkdir((d + "/fix_rule").c_str(), 0700));
        put(d + "/map.txt", c.map);
        put(d + "/fix_rule/1_fix_rule.rls", c.rules);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(etts::PolyphoneTbl().MakeDict(d.c_str(), dir.file("out").c_str())) << c.what;
        // The text is not needed, but the capture has to end here, as gtest allows one at a time
        // for each stream.
        testing::internal::GetCapturedStdout();
        EXPECT_NE("", testing::internal::GetCapturedStderr()) << c.what;
        EXPECT_FALSE(zltest::file_exists(dir.file("out"))) << c.what;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(etts::PolyphoneTbl().MakeDict("/nonexistent-folder", "/tmp/never"));
    testing::internal::GetCapturedStderr();
    char v[256];
    // The value starts after the blanks that follow the name and ends at the next blank, here a
    // tab.
    EXPECT_TRUE(etts::GetField("GOOD:  7\tci0= x", "GOOD:", v));
    EXPECT_STREQ("7", v);
    EXPECT_FALSE(etts::GetField("GOOD: 7", "sense=", v));
    // A rule is dropped when both hold: GOOD is 0 and it uses a tag field. The next two lines each
    // break one half.
    EXPECT_TRUE(etts::OmitRule("GOOD: 0 pos0= v"));
    EXPECT_FALSE(etts::OmitRule("GOOD: 0 ci0= v"));
    EXPECT_FALSE(etts::OmitRule("GOOD: 2 pos0= v"));
}

}  // namespace
