/*
 * Feeds rule lines and GBK text to the regex normaliser and compares the stored rules and the
 * tagged output with exact strings. The rule text goes into an in-memory archive beside the
 * dictionaries, load reads both, and run then passes inputs through parse_txt. The dictionary
 * serves the function object and that serves the engine, so load sets them up in this order and
 * TearDown frees them in reverse. The log of the latest load or run is kept, because a match limit
 * is checked there.
 */
#include <string>
#include <vector>

#include "function.h"
#include "gbk_text.h"
#include "regex_tn.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::RegexTN;
using tn_test::gbk;
using tntool::TnRule;

// Links its objects by plain pointers: func_ is given the address of dict_, and engine_ that of
// func_. An object must not be freed before the one that uses it.
class RuleEngineTest : public tn_test::TnMemory {
protected:
    void TearDown() override {
        engine_.Free();
        func_.func_free();
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    // Loads the dictionaries and the rule file text; the log printed goes to log_.
    bool load(const std::string& rule_text) {
        auto members = tntool::dictionary_members();
        tntool::set_member(members, "ruleCHTN.txt", rule_text);
        open_archive(members);
        // A test may load twice, as RuleLines does, so the tables of the previous load are freed
        // first.
        dict_.Free();
        dict_.Initial(0);
        if (dict_.Read("null:") != 17) return false;
        func_.func_initial(&dict_, nullptr, nullptr, 0, 0);
        engine_.Initial(&func_);
        testing::internal::CaptureStdout();
        bool ok = engine_.Read("null:ruleCHTN.txt");
        log_ = testing::internal::GetCapturedStdout();
        return ok;
    }
    bool load(const std::vector<TnRule>& rules) { return load(tntool::rule_member(rules)); }
    // The normalised text of GBK input, or "FAIL".
    std::string run(const std::string& input, int out_size = 8192) {
        // Filled with x and not with zeros, so the text compared ends in the right place only if
        // parse_txt writes the terminator itself.
        std::vector<char> out(static_cast<size_t>(out_size), 'x');
        testing::internal::CaptureStdout();
        int rc = engine_.parse_txt(nullptr, input.c_str(), out.data(), out_size);
        log_ = testing::internal::GetCapturedStdout();
        return rc == 0 ? std::string(out.data()) : "FAIL";
    }
    // org_len counts the bytes of input behind the reading, not those of the reading: 2001
    // followed by one GBK character gives 4 + 2 = 6.
    static std::string tn(int org_len, const std::string& utf8) {
        return "<punc=tnbegin><orgLen=" + std::to_string(org_len) + ">" + gbk(utf8) + "<punc=tnend>";
    }
    etts::MapData dict_;
    etts::Function func_;
    RegexTN engine_;
    std::string log_;
};

// ParserRegexTrans splits a replacement at the & signs and returns the number of pieces, or -1 for
// a malformed one. A piece is stored with a dash and a number behind it, the group for a function
// call and 0 for literal text. The & inside a pause mark does not split, and empty pieces are not
// counted, so && alone gives 0.
TEST_F(RuleEngineTest, StoredTransforms) {
    RegexTN e;
    struct {
        std::string raw;
        int pieces;
        std::string stored;
    } cases[] = {
        {"&Func_year($1)&\xC4\xEA", 2, "Func_year-1\t\xC4\xEA-0"},
        {"a<pause=&>b", 1, "a<pause=&>b-0"},
        {"x&Func_time($2)&&Func_float($3)&", 3, "x-0\tFunc_time-2\tFunc_float-3"},
        {"", 0, ""},
        {"&&", 0, ""},
        {"&Func_year(1)&", -1, ""},
        {"&Func_year$1)(&", -1, ""},
        {"&($1)&", -1, ""},
        {"&Func_year($x)&", -1, ""},
        {"&Func_year($0)&", -1, ""},
        {std::string(254, 'a'), -1, ""},  // its stored form would pass 255 bytes
        {std::string(253, 'a'), 1, std::string(253, 'a') + "-0"},
        {std::string(255, 'a'), -1, ""},
    };
    for (const auto& c : cases) {
        char out[1024] = "";
        EXPECT_EQ(c.pieces, e.ParserRegexTrans(c.raw.c_str(), out)) << c.raw;
        // For 0 and -1 the return value alone is checked. With its -0 the case of 253 letters
        // fills exactly 255 bytes.
        if (c.pieces > 0) {
            EXPECT_EQ(c.stored, out) << c.raw;
        }
    }
}

// Three of the eight lines become rules. Left out are the #@ line, the empty one, the one without
// a level, the one whose pattern does not compile and the one whose group lacks its $. Text before
// OPENPY is dropped, blanks and a carriage return around the level do no harm, and a level that is
// no number counts as 0.
TEST_F(RuleEngineTest, RuleLines) {
    std::string text =
        "(\\d+)|||&Func_arabic2Integer($1)&|||7\n"
        "#@ (\\d+)|||&Func_year($1)&|||1\n"
        "ignored OPENPY|||(a)|||&Func_print_origin($1)&|||  3\r\n"
        "\n"
        "(b)|||&Func_print_origin($1)&\n"
        "(c|||&Func_print_origin($1)&|||1\n"
        "(d)|||&Func_print_origin(1)&|||1\n"
        "(e)|||&Func_print_origin($1)&|||x\n";
    ASSERT_TRUE(load(text));
    ASSERT_EQ(3, engine_.pcreVec.GetSize());
    EXPECT_EQ(3, engine_.levelVec.GetSize());
    const char* patterns[] = {"(\\d+)", "(a)", "(e)"};
    const int levels[] = {7, 3, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(patterns[i], *static_cast<char**>(engine_.expressVec.Get(i)));
        EXPECT_EQ(levels[i], *static_cast<int*>(engine_.levelVec.Get(i)));
    }
    EXPECT_NE(std::string::npos, log_.find("(d)"));
    EXPECT_FALSE(engine_.Read("null:noSuchRules.txt"));
    EXPECT_EQ(3, engine_.pcreVec.GetSize());
    // Reading again appends; Initial starts over.
    EXPECT_TRUE(engine_.Read("null:ruleCHTN.txt"));
    EXPECT_EQ(6, engine_.pcreVec.GetSize());
    engine_.Initial(&func_);
    EXPECT_EQ(0, engine_.pcreVec.GetSize());
    EXPECT_EQ("a1", run("a1"));
    ASSERT_TRUE(load(text));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(engine_.test_match("x7", nullptr));
    EXPECT_FALSE(engine_.test_match("zz", nullptr));
    EXPECT_EQ("Match express: (\\d+)\n0  1\n0  2\n", testing::internal::GetCapturedStdout());
}

TEST_F(RuleEngineTest, Normalisation) {
    ASSERT_TRUE(load(tntool::sample_rules()));
    std::string chinese = gbk("中国人民。你好，是的！");
    std::string mark_cut_pad(180, 'x');
    struct {
        std::string in, want;
    } cases[] = {
        {chinese, chinese},
        {"8:05", tn(4, "八点零五分")},
        {gbk("2001年"), tn(6, "二<pause=&>零<pause=&>零<pause=&>一年")},
        {gbk("12-25号"), tn(7, "十二月二<pause=&>十<pause= >五日号")},
        {"3.00", tn(4, "三")},
        {"3-5", tn(1, "三") + tn(1, "到") + tn(1, "五")},
        {"8:05-9", tn(4, "八点零五分") + tn(1, "<pause= >-<pause= >") + tn(1, "九")},
        {"3~5", tn(1, "三") + tn(1, "到") + tn(1, "五")},
        {"3*5", tn(1, "三") + tn(1, "乘") + tn(1, "五")},
        {"3:5", tn(1, "三") + tn(1, "比") + tn(1, "五")},
        {"3a5", tn(1, "三") + "a" + tn(1, "五")},
        {"3 5", tn(1, "三") + " " + tn(1, "五")},
        {gbk("中") + "\xD6", gbk("中")},
        {"\xD6\x20" "1", tn(1, "一")},
        {gbk("共１２个"), gbk("共") + tn(2, "十二") + gbk("个")},
        // User text cannot open internal tags; a "<" elsewhere stays.
        {"<py=zhong>a</py><pause=|>1<b", "py=zhong>a</py>pause=|>" + tn(1, "一") + "<b"},
        {"<letter><silratio=x><orgLen=y><punc=x>", "letter>silratio=x>orgLen=y>punc=x>"},
    };
    // The rules are loaded once for the whole table, so nothing of one input may carry over into
    // the next.
    for (const auto& c : cases) EXPECT_EQ(c.want, run(c.in)) << c.in;
}

TEST_F(RuleEngineTest, ChunkCuts) {
    ASSERT_TRUE(load(tntool::sample_rules()));
    std::string zh = gbk("中");
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    // Past 200 bytes the chunk goes back to its last full-width comma, so the number stays whole.
    std::string head = times(zh, 90) + gbk("，"), tail = times(zh, 9);
    // Head is 90 * 2 + 2 = 182 bytes and tail 18, so the digit 1 is byte 201 and passes the limit.
    // Going back to byte 182 puts tail and 123 together into the next chunk.
    EXPECT_EQ(head + tail + tn(3, "一<pause=&>百<pause= >二<pause=&>十<pause= >三"), run(head + tail + "123"));
    // Without a comma it is cut after the byte that passes 200.
    EXPECT_EQ(times(zh, 100) + tn(1, "一") + tn(2, "二<pause=&>十<pause= >三"), run(times(zh, 100) + "123"));
    // A comma of an earlier sentence does not move a later cut.
    std::string first = gbk("中，中。");
    EXPECT_EQ(first + times(zh, 100) + tn(1, "一") + tn(1, "二"), run(first + times(zh, 100) + "12"));
    // The output bound fails the call.
    EXPECT_EQ("FAIL", run("1234", 8));
    EXPECT_EQ("FAIL", run(gbk("中国人民"), 4));
}

// Where two rules of equal level match at the same offset, the earlier one is tried first: 12 is
// read digit by digit by the second rule, though the third fits too. For 12ab the second rule
// takes all four bytes but gives Error, so the third reads 12 and the letters are left to the
// fourth.
TEST_F(RuleEngineTest, RuleChoice) {
    ASSERT_TRUE(load(std::vector<TnRule>{
        {"(\\d)(x)?y", "&Func_sequence_yao($2)&z", 4},
        {"(\\d+[a-z]*)", "&Func_year($1)&", 1},
        {"(\\d+)", "&Func_arabic2Integer($1)&", 1},
        {"([a-z]+)", "<punc=english>&Func_print_origin($1)&", 4},
        {"(?<=#)(q*)", "&Func_print_origin($1)&", 4},
    }));
    const std::string eng_end = "<pause=|><punc=tnend>";
    struct {
        std::string in, want;
    } cases[] = {
        // An earlier rule's "Error" passes the match to the later rule at the same start.
        {"12ab", tn(2, "十二") + "<punc=tnbegin><orgLen=2><pause=|><punc=english>ab" + eng_end},
        {"12", tn(2, "一<pause=&>二")},
        {"ab", "<punc=tnbegin><orgLen=2><punc=english>ab" + eng_end},
        {"ab cd", "<punc=tnbegin><orgLen=2><punc=english>ab<punc=tnend> <punc=tnbegin><orgLen=2><punc=english>cd" +
                      eng_end},
        {"ab" + gbk("中") + "cd", "<punc=tnbegin><orgLen=2><punc=english>ab" + eng_end + gbk("中") +
                                      "<punc=tnbegin><orgLen=2><pause=|><punc=english>cd" + eng_end},
        // An empty winning match copies one character and moves on.
        {"#!", "#!"},
        // A group that took no part reads as empty text.
        {"5y", tn(2, "z")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, run(c.in)) << c.in;
}

// The nested repeat in the first pattern has to try an exponential number of ways to split the 24
// letters before it can fail, which runs into the match limit. The letters are then copied and the
// other rules go on working.
TEST_F(RuleEngineTest, MatchLimitsAndTheMatchCache) {
    ASSERT_TRUE(load(std::vector<TnRule>{
        {"(a+)+[bc]", "&Func_print_origin($1)&", 1},
        {"\\G(\\d)", "&Func_sequence_yao($1)&g", 1},
        {"(\\d+)", "&Func_arabic2Integer($1)&", 1},
        {"(z)", "&Func_year($1)&", 1},
    }));
    std::string slow(24, 'a');
    EXPECT_EQ(slow + " " + tn(1, "五") + " " + slow + " " + tn(1, "六"), run(slow + " 5 " + slow + " 6"));
    size_t first = log_.find("match limit");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log_.find("match limit", first + 1));
    // Cached and fresh matching give the same text, also for a pattern anchored at the scan.
    std::string mixed = "12 x3.4-56" + gbk("中") + "7:08 2001 9";
    std::string cached = run(mixed);
    engine_.cache_matches = false;
    EXPECT_EQ(cached, run(mixed));
    // \G matches only where a search starts. The digits 1 and 2 are each met at the scan offset
    // and get the g, while 3 is found by a search begun at the blank, so only the unanchored rule
    // fits it.
    EXPECT_EQ(tn(1, "一g") + tn(1, "二g") + " x" + tn(1, "三"), run("12 x3"));
    // After a copied character the anchored pattern is searched again from the new offset.
    engine_.cache_matches = true;
    // The anchored search fails at offset 0, on the z. If that failure were reused at offset 1,
    // the third rule would win and the g would be missing.
    EXPECT_EQ("z" + tn(1, "五g"), run("z5"));
}

// The choice depends on the symbol and on the two numbers passed with it: a star is read 乘 for 10
// and 10 but 星 for 10 and 1. Blanks around a dash make no difference.
TEST_F(RuleEngineTest, SymbolsBetweenRuns) {
    RegexTN e;
    struct {
        std::string prefix;
        int pre, cur;
        std::string want;  // UTF-8; "FAIL" for no reading
    } cases[] = {
        {"*", 10, 10, "乘"}, {"*", 10, 1, "星"},  {"/", 10, 10, "每"}, {"/", 1, 1, "/"},
        {"-", 3, 3, "到"},   {" - ", 3, 3, "到"}, {"-", -1, -1, "<pause= >-<pause= >"},
        {"-", 2, 3, "<pause= >-<pause= >"},       {":", 4, 4, "比"},   {":", 4, 5, ":"},
        {"~", 0, 9, "到"},   {"ab/", 0, 0, "ab<pause=|>/"},            {"/ab", 0, 0, "<pause=|>/ab"},
        {"ab+", 0, 0, "ab<pause=|>加<pause=|>"},  {"+ab", 0, 0, "<pause=#>加<pause=#>ab"},
        {"a-b", 0, 0, "FAIL"},
    };
    for (const auto& c : cases) {
        char out[210];
        int rc = e.FlagAnalysis(c.prefix.c_str(), c.pre, c.cur, out);
        EXPECT_EQ(c.want == "FAIL" ? c.want : gbk(c.want), rc == 0 ? std::string(out) : "FAIL") << c.prefix;
    }
    char out[210];
    // The slash and 205 letters take 206 bytes, and the pause mark put before a leading slash adds
    // 9. These 215 bytes do not fit into out, so the call fails and does not cut the text.
    EXPECT_EQ(-1, e.FlagAnalysis(("/" + std::string(205, 'a')).c_str(), 0, 0, out));
}

}  // namespace
