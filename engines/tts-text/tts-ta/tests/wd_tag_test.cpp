#include <cmath>
#include <cstring>

#include "ta_fixture.h"

namespace {

using tatest::gbk;

int tag_no(const char* name) {
    std::vector<std::string> n = tatest::tag_names();
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

class WdTagTest : public tatest::TaData {
protected:
    void SetUp() override {
        TaData::SetUp();
        words_ = {"行\t5\thang2+n+xing2+v|n1v9", "银行\t5\tyin2hang2+n|n40", "好\t5\thao3+a+hao4+v|a3v3",
                  "空\t1\t0+0|a2", "怪\t1\t0+0|", "书\t1\tshu1+n|n5zzz9"};
    }
    // Tokens of the words (UTF-8), marks by position.
    std::vector<pos_token_t> tokens(const std::vector<std::string>& words, const std::vector<uint32_t>& marks = {}) {
        std::vector<pos_token_t> t(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            memset(&t[i], 0, sizeof t[i]);
            std::string g = gbk(words[i]);
            snprintf(t[i].buffer, sizeof t[i].buffer, "%s", g.c_str());
            t[i].length = static_cast<uint32_t>(g.size());
            t[i].prop.m_lprop = i < marks.size() ? marks[i] : 0;
            t[i].index = 77;
        }
        return t;
    }
    std::vector<std::string> words_;
};

TEST_F(WdTagTest, ReadsTheTagSetAndRefusesBadMembers) {
    load(words_);
    EXPECT_EQ(40, tag_.m_nTag);
    EXPECT_STREQ("w", tag_.wd_get_tag(37));
    EXPECT_STREQ("a", tag_.wd_get_tag(1));
    EXPECT_EQ(nullptr, tag_.wd_get_tag(41));
    EXPECT_EQ(nullptr, tag_.wd_get_tag(0));
    EXPECT_EQ(tag_no("nr"), tag_.wd_get_tag_index("nr"));
    EXPECT_EQ(0, tag_.wd_get_tag_index("none"));
    std::vector<std::string> all = tatest::tag_names();
    std::vector<std::string> few(all.begin(), all.begin() + 36);
    std::vector<std::string> no_n = tatest::tag_names();
    no_n[18] = "nn";
    std::vector<std::string> long_name = tatest::tag_names();
    long_name[3] = "abcdefghij";
    std::string good = tag_member();
    auto table = [](const std::vector<std::string>& names) {
        size_t n = names.size();
        return tatool::build_tag_freq(names, std::vector<double>(n, 0), std::vector<std::vector<double>>(n, std::vector<double>(n, 0)));
    };
    struct Case {
        const char* what;
        std::string member;
    } cases[] = {
        {"36 tags", table(few)},
        {"no n", table(no_n)},
        {"a name over 9 characters", table(long_name)},
        {"short tables", good.substr(0, good.size() - 8)},
        {"count and names differ", "41" + good.substr(2)},
        {"51 tags", "51" + good.substr(2)},
    };
    for (const Case& c : cases) {
        write_archive("t.dat", {{"trans_tag_freq", c.member, false}});
        etts::WdTag t;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(t.read_tag_dict("t.dat:trans_tag_freq", seg_.ta_get_dict())) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, t.m_nTag) << c.what;
    }
    etts::WdTag t;
    EXPECT_FALSE(t.read_tag_dict("t.dat:none", seg_.ta_get_dict()));
    EXPECT_EQ(nullptr, t.m_pDict);
}

TEST_F(WdTagTest, CandidatesFromTheEntry) {
    load(words_);
    int tags[70];
    double probs[70];
    ASSERT_EQ(2, tag_.get_tag_info(gbk("好").c_str(), tags, probs, 0));
    EXPECT_EQ(tag_no("a"), tags[0]);
    EXPECT_DOUBLE_EQ(std::log(4.0), probs[0]);
    ASSERT_EQ(1, tag_.get_tag_info(gbk("无").c_str(), tags, probs, 0));
    EXPECT_EQ(tag_no("n"), tags[0]);
    EXPECT_DOUBLE_EQ(0.6931471805599453, probs[0]);
    ASSERT_EQ(1, tag_.get_tag_info(gbk("无").c_str(), tags, probs, 1));
    EXPECT_DOUBLE_EQ(2.0, probs[0]);
    // A tag the model does not know is skipped; an entry without counts is a word without entry.
    ASSERT_EQ(1, tag_.get_tag_info(gbk("书").c_str(), tags, probs, 1));
    EXPECT_EQ(tag_no("n"), tags[0]);
    EXPECT_DOUBLE_EQ(6.0, probs[0]);
    ASSERT_EQ(1, tag_.get_tag_info(gbk("怪").c_str(), tags, probs, 1));
    EXPECT_DOUBLE_EQ(2.0, probs[0]);
}

TEST_F(WdTagTest, ForcedTags) {
    load(words_);
    std::vector<pos_token_t> t = tokens({",", "，", "ab", "王明", "三十", "无", "好"}, {0, 0, 0x03, 0x11, 0x41, 0, 0});
    ASSERT_TRUE(tag_.PreTreat(t.data(), static_cast<int>(t.size())));
    EXPECT_EQ(37u, t[0].type);
    EXPECT_EQ(21u, t[1].type);  // a full-width mark is no delimiter
    EXPECT_EQ(20u, t[2].type);
    EXPECT_EQ(22u, t[3].type);
    EXPECT_EQ(20u, t[4].type);
    EXPECT_EQ(21u, t[5].type);
    EXPECT_EQ(0x800000u, t[5].weight & 0x800000u);
    EXPECT_EQ(0u, t[6].type);
    EXPECT_EQ(0u, t[6].weight);
}

TEST_F(WdTagTest, ViterbiChoosesByCountsAndTransitions) {
    size_t n = tatest::tag_names().size();
    std::vector<double> p(n, 0.0);
    p[tag_no("n") - 1] = 10;  // a one-word sentence ignores P
    std::vector<std::vector<double>> tr(n, std::vector<double>(n, 0.0));
    load(words_, "", tag_member(p, tr));
    std::vector<pos_token_t> one = tokens({"行"});
    ASSERT_TRUE(tag_.ViterbiTag(one.data(), 1));
    EXPECT_EQ(static_cast<uint32_t>(tag_no("v")), one[0].type);
    EXPECT_EQ(77, one[0].index);
    // Equal counts: the earlier candidate.
    std::vector<pos_token_t> tie = tokens({"好"});
    ASSERT_TRUE(tag_.ViterbiTag(tie.data(), 1));
    EXPECT_EQ(static_cast<uint32_t>(tag_no("a")), tie[0].type);
    std::vector<pos_token_t> two = tokens({"好", "好"});
    ASSERT_TRUE(tag_.ViterbiTag(two.data(), 2));
    EXPECT_EQ(static_cast<uint32_t>(tag_no("a")), two[0].type);
    EXPECT_EQ(static_cast<uint32_t>(tag_no("a")), two[1].type);
    // A likely step v -> v outweighs the counts.
    tr[tag_no("v") - 1][tag_no("v") - 1] = 5;
    load(words_, "", tag_member(p, tr));
    ASSERT_TRUE(tag_.ViterbiTag(two.data(), 2));
    EXPECT_EQ(static_cast<uint32_t>(tag_no("v")), two[0].type);
    EXPECT_EQ(static_cast<uint32_t>(tag_no("v")), two[1].type);
    // Forced tags stay; the context after the sentence is the delimiter tag.
    tr[tag_no("v") - 1][tag_no("v") - 1] = 0;
    tr[tag_no("v") - 1][36] = 3;
    load(words_, "", tag_member(p, tr));
    std::vector<pos_token_t> three = tokens({"。", "无", "好"});
    ASSERT_TRUE(tag_.ViterbiTag(three.data(), 3));
    EXPECT_EQ(21u, three[1].type);
    EXPECT_EQ(static_cast<uint32_t>(tag_no("v")), three[2].type);
}

TEST_F(WdTagTest, ReadingsFollowTheChosenTag) {
    load(words_);
    std::vector<pos_token_t> t = tokens({"行", "行", "空", "无", "银行"});
    t[0].type = tag_no("v");
    t[1].type = tag_no("n");
    ASSERT_TRUE(tag_.GetPinyin(t.data(), 5));
    EXPECT_STREQ("xing2hang2", t[0].pinyin);
    EXPECT_STREQ("hang2xing2", t[1].pinyin);
    EXPECT_STREQ("", t[2].pinyin);
    EXPECT_STREQ("", t[3].pinyin);
    EXPECT_STREQ("yin2hang2", t[4].pinyin);
}

}  // namespace
