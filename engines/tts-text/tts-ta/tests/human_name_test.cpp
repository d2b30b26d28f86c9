/*
 * Checks how the segmenter joins a surname and the following characters into one name term, and
 * how the name table behind this is built and read. The table is made from text, packed beside a
 * small dictionary and loaded; then sentences are cut and the terms compared. Dictionary values
 * carry the part a term can play in a name as bits, while the table supplies scores and the rule
 * words that forbid a join. Damaged tables are read directly, without the segmenter.
 */
#include <cmath>
#include <cstring>

#include "human_name.h"
#include "ta_fixture.h"

namespace {

using tatest::gbk;
using V = std::vector<std::string>;

// Surnames 王, 李 and 赵, middle 小, ends 明 and 华; rules 老王 (left) and 李华 (right).
std::string name_text() {
    // The first three score columns stand for surname, middle and end. A part that suits the
    // character has -10000 and the others -300000, so the wanted name is clearly ahead; 华 suits
    // both middle and end.
    return gbk("chinese\n"
               "王 -10000 -300000 -300000 -200000\n"
               "李 -10000 -300000 -300000 -200000\n"
               "小 -300000 -10000 -300000 -200000\n"
               "明 -300000 -300000 -10000 -200000\n"
               "华 -300000 -10000 -10000 -200000\n"
               "赵 -10000 -300000 -300000 -200000\n"
               "foreign\n"
               "约 -1 -2 -3 -4\n"
               "left\n"
               "老王\n"
               "right\n"
               "李华\n");
}

class HumanName : public tatest::TaData {
protected:
    void SetUp() override {
        TaData::SetUp();
        testing::internal::CaptureStdout();
        bool ok = tatool::build_name_dict(name_text(), name_);
        counts_ = testing::internal::GetCapturedStdout();
        // The capture is closed before this check, since a failed ASSERT leaves SetUp at once and
        // an open capture would break the next one.
        ASSERT_TRUE(ok);
        // 16384 surname, 65536 middle, 131072 end, 262144 third-character shortcut.
        load({"王\t16384\t0+0|nr1", "李\t16384\t0+0|nr1", "老\t1\t0+0|a1", "小\t65536\t0+0|a1",
              "明\t131072\t0+0|a1", "华\t131072\t0+0|a1", "大伟\t131072\t0+0|nr1", "是\t1\t0+0|v1",
              "赵\t16384\t0+0|nr1", "赵小\t524288\t0+0|nr1", "光\t1179648\t0+0|a1"},
             name_);
        seg_.strategySwitch = 0x04;
    }
    V cut(const std::string& utf8_text) { return terms(seg_.MaxLengthSegment(gbk(utf8_text).c_str())); }
    std::string name_, counts_;
};

TEST_F(HumanName, BuilderWritesCountsRecordsAndRules) {
    EXPECT_EQ("chnWd size    :6\nfrnWd size    :1\nleftRule size :1\nrightRule size:1\n", counts_);
    // 16 bytes of counts, then 19 for each of the seven characters (two bytes and NUL, four scores
    // of four bytes), then two rules of four bytes and NUL.
    ASSERT_EQ(16u + 7 * 19 + 5 + 5, name_.size());
    EXPECT_EQ(std::string("\x06\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00", 16), name_.substr(0, 16));
    EXPECT_EQ(ettstool::scramble(gbk("华") + '\0'), name_.substr(16, 3));  // byte order: 华 BBAA first
    EXPECT_EQ(6, seg_.humanNameUnk.chnWdVec.GetSize());
    EXPECT_EQ(1, seg_.humanNameUnk.rightRuleVec.GetSize());
}

TEST_F(HumanName, SurnameAndTwoCharactersBecomeOneTerm) {
    EXPECT_EQ(V({"王小明", "是"}), cut("王小明是"));
    EXPECT_EQ(2, seg_.segInfo.nTerm);
    EXPECT_EQ(0x11, seg_.segInfo.termOutProperty[0]);
    // The joined term keeps the surname's value. Start positions count characters and go one entry
    // past the last term: 3 for the name and 1 for 是 give 4.
    EXPECT_EQ(16384, seg_.segInfo.termProperty[0]);
    EXPECT_EQ(4, seg_.segInfo.termStWdIdx[2]);
}

TEST_F(HumanName, RulesAndFixedTermsBlockNames) {
    EXPECT_EQ(V({"老", "王", "小", "明"}), cut("老王小明"));  // left rule 老王
    EXPECT_EQ(V({"王", "的", "小", "明"}), cut("王的小明"));  // a fixed term after the surname
    EXPECT_EQ(V({"李", "华"}), cut("李华"));                  // right rule 李华
    EXPECT_EQ(V({"约", "翰"}), cut("约翰"));                  // foreign names are left alone
}

TEST_F(HumanName, SurnameAndTwoCharacterGivenName) {
    EXPECT_EQ(V({"王大伟", "是"}), cut("王大伟是"));
    EXPECT_EQ(0x11, seg_.segInfo.termOutProperty[0]);
    // Fallback scores of a span the name table does not hold.
    etts::HumanNameUnkProcess::Scores s;
    std::string text = gbk("大伟");
    // With the last argument true, each of the two characters adds a default score: -68042 for the
    // second and, with 20794 on top, -47248 for the third. With false the call fails, and a span
    // of 256 fails even when defaults are allowed.
    ASSERT_TRUE(seg_.humanNameUnk.GetProb(&seg_.humanNameUnk.chnWdVec, text.c_str(), 0, 4, 0x20000, s, true));
    EXPECT_EQ(-2 * 253284, s.s[0]);
    EXPECT_EQ(-2 * 34021, s.s[1]);
    EXPECT_EQ(-2 * 34021 + 20794, s.s[2]);
    EXPECT_EQ(-2 * 253284, s.s[3]);
    EXPECT_FALSE(seg_.humanNameUnk.GetProb(&seg_.humanNameUnk.chnWdVec, text.c_str(), 0, 4, 0x20000, s, false));
    EXPECT_FALSE(seg_.humanNameUnk.GetProb(&seg_.humanNameUnk.chnWdVec, text.c_str(), 0, 256, 0x20000, s, true));
}

// 赵小 carries 524288 in place of the surname's 16384, and the value of 光 is 131072 for an end plus
// 1048576.
TEST_F(HumanName, TwoCharacterTermAndEnding) {
    // 赵小 (surname and middle character in one word) and 光 (ends such a name).
    EXPECT_EQ(V({"赵小光"}), cut("赵小光"));
    EXPECT_EQ(0x11, seg_.segInfo.termOutProperty[0]);
}

TEST_F(HumanName, DamagedMembersLeaveNoNameData) {
    std::string good = name_;
    auto count = [](std::string m, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return m;
    };
    // Offset 18 in the last case is the terminator of the first key, after 16 count bytes and the
    // two bytes of the character.
    struct Case {
        const char* what;
        std::string member;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"too many characters", count(good, 0, 7), false},
        {"negative count", count(good, 4, 0xFFFFFFFF), false},
        {"too many rules", count(good, 12, 9), false},
        {"rule without its NUL", good.substr(0, good.size() - 1), false},
        {"short counts", good.substr(0, 10), false},
        {"key without its NUL", good.substr(0, 18) + ettstool::scramble("x") + good.substr(19), false},
    };
    for (const Case& c : cases) {
        write_archive("n.dat", {{"name.gbk.dict", c.member, false}});
        etts::HumanNameUnkProcess h;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ok, h.Read("n.dat:name.gbk.dict")) << c.what;
        testing::internal::GetCapturedStdout();
        // A refused member must leave the vector empty, not filled up to the damage; Free is
        // called in that case too.
        EXPECT_EQ(c.ok ? 6 : 0, h.chnWdVec.GetSize()) << c.what;
        h.Free();
    }
}

}  // namespace
