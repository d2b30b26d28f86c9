/*
 * Loads rule tables from in-memory archives, in plain and in compressed form, and checks which
 * rules are stored and which class a number in its context is given. A rule and the instance
 * written for a number use the same items, a value and a template index joined by a dash, so both
 * can be compared. The first rule in a table whose items the instance holds gives the class, and
 * -100 stands for no result. The template has to be loaded before lines are parsed, and the test
 * tagger installed before it is handed to Classify or WriteTrain.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "tag_stand_in.h"
#include "temp_dir.h"
#include "templ_rule_tbl.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using tn_test::gbk;
using tntool::TableRule;

// Template index of a feature name: its place among the names in byte order.
int idx(const std::string& name) {
    std::vector<std::string> names = tntool::rule_feature_names();
    std::sort(names.begin(), names.end());
    // A name that is not in the list gives the list's length, one past the last index, and no
    // error, so a misspelt feature shows only as a failed comparison.
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}
std::string item(const std::string& value, const std::string& name) { return value + "-" + std::to_string(idx(name)); }

class RuleTables : public tn_test::TnMemory {
protected:
    void TearDown() override {
        tbl_.Free();
        tn_test::TnMemory::TearDown();
    }
    bool load(const std::vector<ettstool::ArchiveMember>& members, int version) {
        open_archive(members);
        tbl_.Initial(version);
        return tbl_.Read("null:");
    }
    std::vector<std::string> rules(int table) {
        std::vector<std::string> out;
        for (int i = 0; i < tbl_.ruleVecArr[table].vec.GetSize(); ++i)
            out.push_back(*static_cast<char**>(tbl_.ruleVecArr[table].vec.Get(i)));
        return out;
    }
    TemplRuleTbl tbl_;
};

// The stored line keeps a feature as value and template index and puts the class last, while the
// GOOD, BAD and SCORE figures are dropped. Parsing needs only the template, so the archive is
// built without rule tables.
TEST_F(RuleTables, PlainLineIsStoredWithTemplateIndices) {
    ASSERT_TRUE(load(tntool::rule_table_members({}, true), 10800));
    char out[TemplRuleTbl::kRuleBytes];
    ASSERT_TRUE(tbl_.parse_tbl_rule(gbk("GOOD:25 BAD:3 SCORE:22 RULE: word1l=年 pos1r=20 => sense=1").c_str(), out));
    EXPECT_EQ(item(gbk("年"), "word1l") + " " + item("20", "pos1r") + " 1", out);
    // Lines that break the form fail.
    for (const char* bad : {"GOOD:1 BAD:0 SCORE:1 word1l=a => sense=1", "GOOD:1 BAD:0 SCORE:1 RULE: word1l=a",
                            "GOOD:1 BAD:0 SCORE:1 RULE: word1l => sense=1",
                            "GOOD:1 BAD:0 SCORE:1 RULE: nosuch=a => sense=1"})
        EXPECT_FALSE(tbl_.parse_tbl_rule(bad, out)) << bad;
    std::string huge = "GOOD:1 BAD:0 SCORE:1 RULE: ";
    // Two hundred features of 11 bytes each make a line of over 2200 bytes, which is refused as a
    // whole and not cut.
    for (int i = 0; i < 200; ++i) huge += "word1l=abc ";
    EXPECT_FALSE(tbl_.parse_tbl_rule((huge + "=> sense=1").c_str(), out));
}

// The same tables in both stored forms: the plain form for version 10800, else compressed.
class RuleForms : public RuleTables, public testing::WithParamInterface<bool> {};

// For 2008 followed by 年 the first rule fails on word1l, the second holds by word1r and pos0 and
// gives 0, and the third is not reached. As 0 is a real class, a caller has to test for -100 to
// find out that nothing matched.
TEST_P(RuleForms, FirstHoldingRuleDecides) {
    bool plain = GetParam();
    std::vector<std::pair<std::string, std::vector<TableRule>>> tables = {
        {"ymd.rls",
         {
             {{{"word1l", "x"}}, 7},                       // the instance lacks it
             {{{"word1r", gbk("年")}, {"pos0", "20"}}, 0},  // a class of 0 is a class
             {{{"word1r", gbk("年")}}, 3},                  // holds too, but comes later
         }},
        {"nn.rls", {{{{"ci1r", gbk("个")}, {"pos1r", "5"}}, 2}}},
    };
    ASSERT_TRUE(load(tntool::rule_table_members(tables, plain), plain ? 10800 : 10900));
    ASSERT_EQ(2, tbl_.nRuleVec);
    EXPECT_EQ(3u, rules(0).size());  // the plain header is no rule
    tn_test::StandInTagger tagger({{gbk("个"), 5}});
    EXPECT_EQ(0, tbl_.Classify(tagger.tagger(), "ymd.rls", ("2008" + gbk("年")).c_str(), "2008"));
    EXPECT_EQ(2, tbl_.Classify(tagger.tagger(), "nn.rls", ("a3" + gbk("个")).c_str(), "3"));
    EXPECT_EQ(-100, tbl_.Classify(tagger.tagger(), "nn.rls", ("a3" + gbk("米")).c_str(), "3"));
    EXPECT_EQ(-100, tbl_.Classify(tagger.tagger(), "sn.rls", "3", "3"));
    EXPECT_EQ(-100, tbl_.Classify(tagger.tagger(), "ymd.rls", "abc", "3"));  // number not in the text
}

INSTANTIATE_TEST_SUITE_P(Forms, RuleForms, testing::Values(true, false));

// Word features step by single characters, while pos and ci features step by the tagger's tokens:
// 个人 fills word1r and word2r but is one token in ci1r, with its tag 9 in pos1r. Places beyond
// either end of the text hold a dash.
TEST_F(RuleTables, InstanceOfANumberAtTheStart) {
    ASSERT_TRUE(load(tntool::rule_table_members({}, false), 0));
    tn_test::StandInTagger tagger({{gbk("个人"), 9}});
    char out[TemplRuleTbl::kInstanceBytes] = {};
    ASSERT_TRUE(tbl_.WriteTrain(tagger.tagger(), ("12" + gbk("个人") + "ab").c_str(), "12", out));
    std::string want = " ";
    for (int k = 8; k >= 1; --k) want += item("-", "word" + std::to_string(k) + "l") + " ";
    const std::string right[8] = {gbk("个"), gbk("人"), "a", "b", "-", "-", "-", "-"};
    for (int k = 1; k <= 8; ++k) want += item(right[k - 1], "word" + std::to_string(k) + "r") + " ";
    for (const char* f : {"pos3l", "pos2l", "pos1l"}) want += item("-", f) + " ";
    want += item("20", "pos0") + " " + item("9", "pos1r") + " " + item("1", "pos2r") + " " + item("1", "pos3r") + " ";
    for (const char* f : {"ci3l", "ci2l", "ci1l"}) want += item("-", f) + " ";
    want += item("12", "ci0") + " " + item(gbk("个人"), "ci1r") + " " + item("a", "ci2r") + " " + item("b", "ci3r") + " ";
    EXPECT_EQ(want, out);
    // An instance beyond 255 bytes is none.
    char big[TemplRuleTbl::kInstanceBytes] = {};
    // The 200 digits go into ci0, and the 16 word features take at least 4 bytes each with their
    // blank, so the instance would need 264 bytes or more.
    std::string number(200, '1');
    EXPECT_FALSE(tbl_.WriteTrain(tagger.tagger(), (number + "ab").c_str(), number.c_str(), big));
    EXPECT_EQ(-100, tbl_.Classify(tagger.tagger(), "ymd.rls", (number + "ab").c_str(), number.c_str()));
}

TEST_F(RuleTables, MissingMembersAndLimits) {
    // No configuration: nothing loads.
    EXPECT_FALSE(load(tntool::dictionary_members(), 0));
    EXPECT_EQ(-100, tbl_.Classify(nullptr, "ymd.rls", "12", "12"));
    tbl_.Free();

    // 52 tables named (an archive holds fewer members, so most are missing), one name of 64
    // bytes.
    std::vector<std::pair<std::string, std::string>> conf;
    std::vector<ettstool::ArchiveMember> members;
    // The overlong name takes up no slot: t0 still lands at index 0, and the 50 places go to t0 up
    // to t49.
    conf.push_back({std::string(64, 'n'), "long.txt"});
    for (int i = 0; i < 52; ++i) {
        std::string name = "t" + std::to_string(i);
        conf.push_back({name, name + ".txt"});
        // t50 is given a member as well, so its -100 at the end comes from the limit on tables and
        // not from missing data.
        if (i == 0 || i == 49 || i == 50) members.push_back({name, tntool::plain_rule_member({{{{"ci0", "1"}}, i}}), true});
    }
    members.push_back({"regexTN_fntblconfigure.txt", tntool::rule_config_member("templ.txt", conf), true});
    members.push_back({"templ.txt", tntool::rule_template_member(), true});
    open_archive(members);
    tbl_.Initial(10800);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool read = tbl_.Read("null:");
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read);
    EXPECT_NE(std::string::npos, log.find("too long")) << log;
    EXPECT_NE(std::string::npos, log.find("t50 ignored")) << log;
    EXPECT_EQ(50, tbl_.nRuleVec);
    EXPECT_STREQ("t0", tbl_.ruleVecArr[0].name);
    EXPECT_EQ(0u, rules(3).size());  // missing member: the table is there, empty
    EXPECT_EQ(-100, tbl_.Classify(nullptr, "t3", "1", "1"));
    // The rule asks only for ci0, the number itself, which is filled in without a tagger, so a
    // null tagger is enough here.
    EXPECT_EQ(49, tbl_.Classify(nullptr, "t49", "1", "1"));
    EXPECT_EQ(-100, tbl_.Classify(nullptr, "t50", "1", "1"));
}

// The template line has no ident and yields no features, so the rule on ci0 has no index to be
// stored under. Read still succeeds, but the table stays empty.
TEST_F(RuleTables, TemplateWithoutIdentHoldsNoFeatures) {
    auto members = tntool::rule_table_members({{"ymd.rls", {{{{"ci0", "1"}}, 1}}}}, true);
    tntool::set_member(members, "templ.txt", "word1l word1r sense\n");
    ASSERT_TRUE(load(members, 10800));
    EXPECT_EQ(0, tbl_.templVec.GetSize());
    EXPECT_EQ(0u, rules(0).size());
}

// The rule lines come as good, bad, good. Reading stops at the bogus feature, keeps what came
// before it and does not reach the last line, yet Read reports success.
TEST_F(RuleTables, BadLineEndsItsTable) {
    std::string plain = tntool::plain_rule_member({{{{"ci0", "1"}}, 1}}) +
                        "GOOD:1 BAD:0 SCORE:1 RULE: bogus=1 => sense=2\nGOOD:1 BAD:0 SCORE:1 RULE: ci0=1 => sense=3\n";
    auto members = tntool::rule_table_members({{"a", {}}}, true);
    tntool::set_member(members, "a", plain);
    ASSERT_TRUE(load(members, 10800));
    EXPECT_EQ(1u, rules(0).size());
}

// The data starts with four bytes of count, and substr(4) strips them so that a second entry can
// be put behind the first. The count is then still that of one entry, but the case with a value of
// 63 bytes gives two rules: the data decides where reading ends, not the count.
TEST_F(RuleTables, CompressedEntriesThatBreakTheFormEndTheTable) {
    std::string good = tntool::compressed_rule_member({{{{"ci0", "1"}}, 1}, {{{"ci1r", "a"}}, 2}});
    std::string one = tntool::compressed_rule_member({{{{"ci0", "1"}}, 1}});
    std::vector<TableRule> many(1);
    for (int i = 0; i < 129; ++i) many[0].features.push_back({"ci0", "1"});
    struct Case {
        const char* what;
        std::string data;
        size_t want;
    } cases[] = {
        {"two entries", good, 2},
        {"cut in the last entry", good.substr(0, good.size() - 2), 1},
        {"sense byte missing", good.substr(0, good.size() - 1), 1},
        {"more than 128 features", one + tntool::compressed_rule_member(many).substr(4), 1},
        {"value of 64 bytes", one + tntool::compressed_rule_member({{{{"ci0", std::string(64, 'v')}}, 1}}).substr(4), 1},
        {"value of 63 bytes", one + tntool::compressed_rule_member({{{{"ci0", std::string(63, 'v')}}, 1}}).substr(4), 2},
        {"unknown name number", one + tntool::compressed_rule_member({{{{"nosuch", "1"}}, 1}}).substr(4), 1},
        {"count only", good.substr(0, 4), 0},
        {"shorter than the count", good.substr(0, 3), 0},
    };
    for (const Case& c : cases) {
        auto members = tntool::rule_table_members({{"a", {}}}, false);
        tntool::set_member(members, "a", c.data);
        ASSERT_TRUE(load(members, 0)) << c.what;
        EXPECT_EQ(c.want, rules(0).size()) << c.what;
        tbl_.Free();
    }
}

// The result is the first character boundary beyond maxlen, or the end of the text if there is
// none. A limit of 3 in abcdef gives 4, and in a GBK string both 2 and 3 give 4, since the two
// bytes of a character are not parted. A lead byte alone at the end is not counted.
TEST_F(RuleTables, CharacterBoundary) {
    struct Case {
        std::string text;
        int maxlen, want;
    } cases[] = {
        {"abcdef", 3, 4},
        {"abc", 5, 3},
        {gbk("一二三"), 2, 4},
        {gbk("一二三"), 3, 4},
        {"a" + gbk("一"), 1, 3},
        {std::string("ab\xB0"), 5, 2},       // a lead byte at the end
        {std::string("\xB0\x20xyz"), 0, 1},  // no valid trail byte: the lead counts alone
        {std::string("\xB0\xFFxyz"), 1, 3},  // 0xFF trails nothing, so it leads the next pair
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, tbl_.SplitStrbyLength(c.text.c_str(), c.maxlen)) << c.text;
}

TEST_F(RuleTables, OfflineConvertersRoundTrip) {
    zltest::TempDir dir;
    std::string plain = dir.path() + "/t.txt", packed = dir.path() + "/t.bin", back = dir.path() + "/t.out";
    zltest::write_file(plain, "# comment\n" + tntool::plain_rule_member({{{{"word1l", "a"}, {"pos1r", "20"}}, 4, 25, 3, 22}})
                                                  .substr(std::string("GOOD BAD SCORE RULE\n").size()));
    TblComPress tc;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, tc.tbl_compress_dir(plain.c_str(), packed.c_str()));
    ASSERT_EQ(0, tc.tbl_de_compress_dir(packed.c_str(), back.c_str()));
    EXPECT_EQ(-1, tc.tbl_compress_dir((dir.path() + "/none").c_str(), packed.c_str()));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Compress is finished~"));
    EXPECT_NE(std::string::npos, log.find("Can't open"));
    // Read after the failed call, which named the same target, so the checks below also need that
    // call to have left the earlier output in place.
    std::string bin = zltest::read_file(packed);
    // The count bytes are left out because they differ: the converter counted two lines, the
    // helper one rule.
    EXPECT_EQ(tntool::compressed_rule_member({{{{"word1l", "a"}, {"pos1r", "20"}}, 4}}).substr(4), bin.substr(4));
    EXPECT_EQ(2, bin[0]);  // the count holds the comment line
    // The figures 25, 3 and 22 do not come back, since the compressed form keeps only the features
    // and the class.
    EXPECT_EQ("RULE: word1l=a pos1r=20 => sense=4\n", zltest::read_file(back));
}

}  // namespace
