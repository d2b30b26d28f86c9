/*
 * Runs the segmenter over small handmade dictionaries and checks the terms, their marks and the
 * bookkeeping of loaded dictionaries. A test first calls load() or writes its own archive, then
 * cuts text either by longest match or, when the tagger is passed too, by the cheapest path
 * through a lattice of words. Both ways leave their result in seg_.segInfo, which the next
 * accepted call overwrites, so marks are checked straight after the cut they belong to. Other
 * tests stack, drop and damage dictionaries and watch the word count, the frequency sum and the
 * word indexes.
 */
#include <cmath>
#include <cstring>

#include "ta_fixture.h"

namespace {

using tatest::gbk;

class WdSegTest : public tatest::TaData {
protected:
    // The strategy stays set in seg_ after the call. The default 23 is 0x17 and so contains the
    // bits 0x01, 0x02 and 0x10, which the merge tests below switch on one at a time.
    std::vector<std::string> cut(const std::string& utf8_text, uint32_t strategy = 23) {
        seg_.strategySwitch = strategy;
        std::string g = gbk(utf8_text);
        return terms(seg_.MaxLengthSegment(g.c_str()));
    }
    // Passing the tagger selects the lattice overload; strategy 0 keeps the merging steps out of
    // the result.
    std::vector<std::string> lattice(const std::string& utf8_text, uint32_t strategy = 0) {
        seg_.strategySwitch = strategy;
        std::string g = gbk(utf8_text);
        return terms(seg_.MaxLengthSegment(g.c_str(), tag_));
    }
    using V = std::vector<std::string>;
};

TEST_F(WdSegTest, LooksUpNormalisedTextAndHandsBackInputCharacters) {
    load({"ab\t7\t0+0|n1", "abcd\t1\t0+0|n1", "中国\t20\tzhong1guo2+ns|ns5"});
    EXPECT_EQ(3u, seg_.vocaSize);
    // The frequencies add up: 7 + 1 + 20.
    EXPECT_EQ(28u, seg_.freqCount);
    ASSERT_TRUE(seg_.MaxLengthSegment(gbk("ＡB中国").c_str()));
    const etts::SegInfo& s = seg_.segInfo;
    // Full-width "Ａ" and capital "B" are matched as "ab", while the term handed back below still
    // has the input's own characters.
    EXPECT_STREQ(gbk("ab中国").c_str(), s.normalizedStr);
    EXPECT_EQ(4, s.nWd);
    EXPECT_EQ(V({"ＡB", "中国"}), terms(&s));
    // The candidate "abc" has an odd length over 2 bytes: the search ends there, so "abcd"
    // is never found.
    int idx[10], ed[10];
    seg_.MaxLengthSegment("ABCD");
    EXPECT_EQ(1, seg_.prefix_search(0, idx, ed, 10));
    EXPECT_EQ(2, ed[0]);
    EXPECT_EQ(0, seg_.prefix_search(0, idx, ed, 9));  // "num==10"
}

TEST_F(WdSegTest, WordsAreAtMostTenCharacters) {
    load({"一二三四五六七八九十\t1\t0+0|m1", "一二三四五六七八九十百\t1\t0+0|m1"});
    ASSERT_TRUE(seg_.MaxLengthSegment(gbk("一二三四五六七八九十百").c_str()));
    int idx[10], ed[10];
    // Both entries match the text, but the one of eleven characters is over the limit, so a single
    // match ending at character 10 is found and "百" is left as a term of its own.
    EXPECT_EQ(1, seg_.prefix_search(0, idx, ed, 10));
    EXPECT_EQ(10, ed[0]);
    EXPECT_EQ(V({"一二三四五六七八九十", "百"}), terms(&seg_.segInfo));
}

TEST_F(WdSegTest, CharactersWithoutWordsAreFixed) {
    load({"中\t1\t0+0|n1"});
    // Without merging, the six characters stay six terms, and each property can be checked by
    // itself.
    seg_.strategySwitch = 0;
    ASSERT_TRUE(seg_.MaxLengthSegment(gbk("中的a-bc").c_str()));
    const etts::SegInfo& s = seg_.segInfo;
    ASSERT_EQ(6, s.nTerm);
    EXPECT_EQ(1, s.termProperty[0]);
    EXPECT_EQ(0x40000000, s.termProperty[1]);  // a Chinese character no word starts with
    EXPECT_EQ(0x40000000, s.termProperty[2]);  // a letter before "-"
    EXPECT_EQ(0, s.termProperty[4]);           // a letter before a letter
    // The slot after the last term holds the character count, which closes that term.
    EXPECT_EQ(6, s.termStWdIdx[6]);
}

TEST_F(WdSegTest, MergesLetterAndDigitRuns) {
    load({"12\t1\t0+0|m1", "中\t1\t0+0|n1"});
    struct Case {
        const char* text;
        V want;
    } cases[] = {
        {"ab3中", {"ab3", "中"}},
        {"-13中", {"-", "13", "中"}},
        {"ab-中", {"ab", "-", "中"}},
        {"中x9", {"中", "x9"}},    // a run at the sentence end keeps its last term
        {"x12中", {"x12", "中"}},  // a dictionary word starting with a digit ends the run
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, cut(c.text, 0x01)) << c.text;
    // The loop left the last case in segInfo, so the first one is cut again before its marks are
    // read.
    cut("ab3中", 0x01);
    EXPECT_EQ(0x03, seg_.segInfo.termOutProperty[0]);
    EXPECT_EQ(0, seg_.segInfo.termProperty[0]);
}

TEST_F(WdSegTest, MergesBookTitlesAndChineseNumerals) {
    // The number column carries property bits here: 0x200000 on the opening mark, 0x400000 on the
    // closing mark and 0x800000 on the numerals. The merging steps go by these bits.
    load({"《\t2097152\t0+0|w1", "》\t4194304\t0+0|w1", "一\t8388608\t0+0|m1", "二\t8388608\t0+0|m1",
          "三\t8388608\t0+0|m1", "书\t1\t0+0|n1"});
    EXPECT_EQ(V({"》", "书"}), cut("》书", 0x02));
    // A second opening mark restarts the title, so only the inner pair is merged and the first "《"
    // stays alone.
    EXPECT_EQ(V({"《", "书", "《书》"}), cut("《书《书》", 0x02));
    EXPECT_EQ(0x05, seg_.segInfo.termOutProperty[2]);
    // Three numerals in a row become one term marked 0x41; the single "一" at the end stays
    // unmarked.
    EXPECT_EQ(V({"一二三", "书", "一"}), cut("一二三书一", 0x10));
    EXPECT_EQ(0x41, seg_.segInfo.termOutProperty[0]);
    EXPECT_EQ(0, seg_.segInfo.termOutProperty[2]);
}

TEST_F(WdSegTest, WeightsPreferAShorterWordBeforeALongerPair) {
    // Both texts have the same shape, a word of three characters against two pairs. Frequency 5 on
    // the pairs beats 1 on the longer word in the first; in the second all have 1.
    load({"甲乙丙\t1\t0+0|n1", "甲乙\t5\t0+0|n1", "丙丁\t5\t0+0|n1", "戊己庚\t1\t0+0|n1", "戊己\t1\t0+0|n1",
          "庚辛\t1\t0+0|n1"});
    EXPECT_EQ(V({"甲乙", "丙丁"}), cut("甲乙丙丁", 0));
    // Equal weighted lengths keep the longest word.
    EXPECT_EQ(V({"戊己庚", "辛"}), cut("戊己庚辛", 0));
}

TEST_F(WdSegTest, OutputMarksFromProperties) {
    // The numbers are the property bits 0x2000000 and 0x4000000, which come out as the marks 0x10
    // and 0x20.
    load({"张三\t33554432\t0+0|nr1", "某地\t67108864\t0+0|ns1"});
    cut("张三某地", 0);
    EXPECT_EQ(0x10, seg_.segInfo.termOutProperty[0]);
    EXPECT_EQ(0x20, seg_.segInfo.termOutProperty[1]);
}

TEST_F(WdSegTest, RefusesEmptyAndOverlongInput) {
    load({"中\t1\t0+0|n1"});
    // A good cut first, so that there is a result the refused calls could disturb. The longest
    // accepted text is 1023 bytes.
    ASSERT_TRUE(seg_.MaxLengthSegment(gbk("中").c_str()));
    EXPECT_EQ(nullptr, seg_.MaxLengthSegment(""));
    EXPECT_EQ(nullptr, seg_.MaxLengthSegment(std::string(1024, 'a').c_str()));
    EXPECT_EQ(nullptr, seg_.MaxLengthSegment(std::string(1024, 'a').c_str(), tag_));
    EXPECT_EQ(1, seg_.segInfo.nWd);  // unchanged
    EXPECT_TRUE(seg_.MaxLengthSegment(std::string(1023, 'a').c_str()));
}

TEST_F(WdSegTest, StackedDictionariesKeepEarlierEntries) {
    load({"中国\t5\tzhong1guo2+ns|ns5", "人\t3\tren2+n|n3"});
    write_archive("d1.dat", {{"seg.gbk.dict", seg_member({"中国\t9\tzhong1guo2+n|n1", "银行\t4\tyin2hang2+n|n4"}), false}});
    write_archive("d2.dat", {{"seg.gbk.dict", seg_member({"民\t1\tmin2+n|n1"}), false}});
    int main_idx = index_of("人");
    // Mode 1 stacks a dictionary on those already loaded, where the 0 used by load() starts
    // afresh. The sum goes from 8 to 12: "银行" adds 4, and the 9 of the repeated "中国" is left out.
    ASSERT_TRUE(seg_.read_dict("d1.dat:seg.gbk.dict", "", 1));
    EXPECT_EQ(3u, seg_.vocaSize);  // the repeated word is not counted
    EXPECT_EQ(12u, seg_.freqCount);
    char* wd = nullptr;
    int prop = 0, weight = 0;
    ASSERT_TRUE(seg_.get_dict_info(index_of("中国"), &wd, prop, weight));
    EXPECT_EQ(5, prop);
    // Indexes run on through the stack: the main dictionary has 0 and 1, so the first new word
    // gets 2.
    EXPECT_EQ(2, index_of("银行"));
    ASSERT_TRUE(seg_.read_dict("d2.dat:seg.gbk.dict", "", 1));
    ASSERT_TRUE(seg_.read_dict("d1.dat:seg.gbk.dict", "", 1));
    EXPECT_EQ(4, seg_.ta_get_dict()->GetSize());
    char d1[] = "d1.dat:seg.gbk.dict";
    // "银行" goes with this copy, because it was already known when the second copy was read. "民"
    // then moves down from 3 to 2.
    ASSERT_TRUE(seg_.delete_vector(d1));  // the first of the two; the second added nothing new
    EXPECT_EQ(3, seg_.ta_get_dict()->GetSize());
    EXPECT_EQ(2, index_of("民"));
    EXPECT_EQ(-1, index_of("银行"));
    char main_name[] = "text.dat:seg.gbk.dict", none[] = "none";
    // The main dictionary cannot be dropped by name, and an unknown name is refused as well.
    EXPECT_FALSE(seg_.delete_vector(main_name));
    EXPECT_FALSE(seg_.delete_vector(none));
    ASSERT_TRUE(seg_.read_dict("d2.dat:seg.gbk.dict", "", 1));
    uint32_t voca = seg_.vocaSize, freq = seg_.freqCount;
    // Without a name, all stacked dictionaries go and the main one keeps its indexes. The two
    // totals keep the values they had before the call.
    EXPECT_TRUE(seg_.delete_vector());
    EXPECT_EQ(1, seg_.ta_get_dict()->GetSize());
    EXPECT_EQ(main_idx, index_of("人"));
    EXPECT_EQ(-1, index_of("银行"));
    EXPECT_EQ(voca, seg_.vocaSize);
    EXPECT_EQ(freq, seg_.freqCount);
}

TEST_F(WdSegTest, DamagedMembersLeaveEmptyOrCutDictionaries) {
    std::string good = seg_member({"中\t1\t0+0|n1", "国\t2\t0+0|n1"});
    auto with_len = [](std::string m, uint32_t len) {
        // The length is stored in four bytes, lowest first: 300 is 0x12C and becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) m[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
        return m;
    };
    auto body = [&](const std::string& plain) {  // a plain body, scrambled and sized
        // The four spaces just make room for the length that with_len writes over them.
        return with_len("    " + ettstool::scramble(plain), static_cast<uint32_t>(plain.size()));
    };
    std::string plain = ettstool::unscramble(good.substr(4));
    // Each case breaks one part of the member: the length, the entry count or a record. Records
    // before the broken one are kept, so cutting the last byte leaves 1 of 2, while an empty term
    // at the front leaves none.
    struct Case {
        const char* what;
        std::string member;
        int kept;
    } cases[] = {
        {"good", good, 2},
        {"length past the member", with_len(good, static_cast<uint32_t>(good.size())), 0},
        {"no entry count", body(plain.substr(0, 3)), 0},
        {"entry count beyond the body", body(std::string("\xFF\xFF\x00\x00", 4) + plain.substr(4)), 0},
        {"record past the body", body(plain.substr(0, plain.size() - 1)), 1},
        {"empty term", body(plain.substr(0, 4) + std::string("\x02\x00\x10", 3) + plain.substr(4)), 0},
        {"no member", "", 0},
    };
    for (const Case& c : cases) {
        // An empty member stands for an archive that exists but lacks the dictionary.
        if (c.member.empty())
            write_archive("bad.dat", {{"other", "x", false}});
        else
            write_archive("bad.dat", {{"seg.gbk.dict", c.member, false}});
        EXPECT_TRUE(seg_.read_dict("bad.dat:seg.gbk.dict", "bad.dat:name.gbk.dict", 0)) << c.what;
        ASSERT_EQ(1, seg_.ta_get_dict()->GetSize()) << c.what;
        // Get() returns the address of the stored pointer, hence the cast to a double pointer and
        // the dereference. The size check above has to stop the test before this if there is no
        // entry.
        etts::dict_vector* d = *static_cast<etts::dict_vector**>(seg_.ta_get_dict()->Get(0));
        EXPECT_EQ(c.kept, d->entry_size) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(c.kept), seg_.vocaSize) << c.what;
        EXPECT_TRUE(seg_.MaxLengthSegment(gbk("中国").c_str())) << c.what;
    }
}

TEST_F(WdSegTest, RefusesEntriesPastTheFrequencyLimit) {
    load({"中\t1\t0+0|n1"});
    write_archive("d.dat", {{"seg.gbk.dict", seg_member({"甲\t3\t0+0|n1", "乙\t3\t0+0|n1", "丙\t3\t0+0|n1"}), false}});
    // Starts 7 below the limit, so two entries of 3 fit and leave 1, and the third is refused. In
    // GBK byte order the entries are "丙", "甲", "乙", which after "中" at 0 gives "甲" index 2.
    seg_.freqCount = 0xFFFFFFF0u - 7;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    seg_.read_dict("d.dat:seg.gbk.dict", "", 1);
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("freqCount < 0xfffffff0")) << log;
    EXPECT_EQ(0xFFFFFFF0u - 1, seg_.freqCount);
    EXPECT_EQ(2, index_of("甲"));
    EXPECT_EQ(-1, index_of("乙"));  // the third in term order
}

TEST_F(WdSegTest, LatticeCostsAndTies) {
    load({"甲乙\t10\t0+0|n1", "乙丙\t10\t0+0|n1", "甲\t10\t0+0|n1", "丙\t10\t0+0|n1"});
    // 40 + 4 = 44. A word of frequency f costs -ln((f + 1) / 44), so frequency 10 costs ln 4,
    // about 1.39, and each path of two words about 2.77. The added 1 keeps the cost finite at
    // frequency 0.
    double z = seg_.freqCount + seg_.vocaSize;
    EXPECT_DOUBLE_EQ(-std::log(1.0 / z), seg_.get_cost_score(0));
    EXPECT_DOUBLE_EQ(-std::log(11.0 / z), seg_.get_cost_score(10));
    // Both paths cost the same: the word at the earlier position reaches the end first.
    EXPECT_EQ(V({"甲", "乙丙"}), lattice("甲乙丙"));
    const etts::SegInfo& s = seg_.segInfo;
    EXPECT_EQ(3, s.termStWdIdx[2]);
    EXPECT_EQ(0, s.termProperty[2]);
    EXPECT_EQ(V({"丁"}), lattice("丁"));
    EXPECT_EQ(1, seg_.segInfo.termStWdIdx[1]);
    etts::WdSeg::ci_term end{};
    seg_.init_citerm_param(&end, 2, 2, 0, 0);
    char name[64];
    seg_.get_term_name(&end, name);
    EXPECT_STREQ("#END#", name);
    EXPECT_EQ(-1, seg_.init_citerm_param(nullptr, 1, 1, 0, 0));
}

TEST_F(WdSegTest, LatticePrefersCheapWordsAndLikelyTagSteps) {
    std::vector<std::string> names = tatest::tag_names();
    auto tag = [&](const char* n) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return static_cast<int>(i);
        return -1;
    };
    std::vector<std::vector<double>> t(names.size(), std::vector<double>(names.size(), 0.0));
    // The row is the earlier tag, the column the next one. "甲乙" as v before "丙" as q gains from
    // this step, which breaks the tie that otherwise goes to "甲", "乙丙".
    t[tag("v")][tag("q")] = 5;
    load({"甲乙\t10\tjia3yi3+v|v1", "乙丙\t10\t0+0|d1", "甲\t10\t0+0|a1", "丙\t10\t0+0|q1", "戊己\t0\t0+0|n1",
          "己庚\t100\t0+0|n1", "戊\t0\t0+0|n1", "庚\t0\t0+0|n1"},
         "", tag_member({}, t));
    EXPECT_EQ(V({"甲乙", "丙"}), lattice("甲乙丙"));
    // No tag step counts here, only frequency: with a total of 140 + 8 = 148, "己庚" costs about
    // 0.38 and a word of frequency 0 about 5.0, so the path through "己庚" is cheaper.
    EXPECT_EQ(V({"戊", "己庚"}), lattice("戊己庚"));
    // An unknown character is a term of its own on every path.
    EXPECT_EQ(V({"戊", "丁", "庚"}), lattice("戊丁庚"));
    EXPECT_EQ(0x40000000, seg_.segInfo.termProperty[1]);
}

TEST_F(WdSegTest, LineScramblerWritesLengthAndScrambledBytes) {
    // Trailing spaces are cut and the empty line yields no record.
    ASSERT_TRUE(zltest::write_file(dir_.file("in.txt"), "ab  \n\ncd\n"));
    ASSERT_TRUE(etts::WdSeg::MakeDict(dir_.file("in.txt").c_str(), dir_.file("out.bin").c_str()));
    EXPECT_EQ("\x02" + ettstool::scramble("ab") + "\x02" + ettstool::scramble("cd"), zltest::read_file(dir_.file("out.bin")));
    // A record's length is a single byte, so a line of 256 characters cannot be stored and the
    // call fails.
    ASSERT_TRUE(zltest::write_file(dir_.file("long.txt"), std::string(256, 'x') + "\n"));
    // The output of the two failing calls is captured and dropped to keep the test log short.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(etts::WdSeg::MakeDict(dir_.file("long.txt").c_str(), dir_.file("out.bin").c_str()));
    EXPECT_FALSE(etts::WdSeg::MakeDict(dir_.file("none.txt").c_str(), dir_.file("out.bin").c_str()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

}  // namespace
