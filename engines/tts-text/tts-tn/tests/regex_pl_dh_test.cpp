/*
 * Tests two rewriting passes driven by regular-expression rules: RegexPL, which works on plain
 * text, and RegexDH, which also turns utterance records into a sentence and back. Each fixture
 * writes its rules into an archive member, opens the archive and loads them, which has to happen
 * before any text is run. Rewritten stretches come out framed by PLB and PLE or by DHB and DHE
 * tags, with pause tags beside or inside the frame. RegexDH also needs a loaded dictionary and an
 * active rule set.
 */
#include <cstring>
#include <string>
#include <vector>

#include "function_dh.h"
#include "gbk_text.h"
#include "regex_pl_dh.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::RegexDH;
using etts::RegexPL;
using etts::Utterance_syllable;
using tn_test::gbk;
using tntool::TnRule;

class PauseRules : public tn_test::TnMemory {
protected:
    void TearDown() override {
        pl_.Free(true);
        tn_test::TnMemory::TearDown();
    }
    // Loads the PL rules (none when absent is set) and runs input through them.
    bool load(const std::vector<TnRule>& rules, bool absent = false) {
        // With absent set, the archive holds the dictionaries but no pause rules, so Read reports
        // false.
        auto members = tntool::dictionary_members();
        if (!absent) tntool::set_member(members, "ruleCHPL.txt", tntool::rule_member(rules));
        open_archive(members);
        pl_.Initial(&func_);
        return pl_.Read("null:ruleCHPL.txt");
    }
    std::string run(const std::string& input, int out_size = 4096) {
        std::vector<char> out(static_cast<size_t>(out_size), 'x');
        int rc = pl_.ParseTxt(input.c_str(), out.data(), out_size);
        // On failure the partial output is kept behind a "FAIL:" prefix, so a test can check both
        // the result code and what was written.
        return rc == 0 ? std::string(out.data()) : "FAIL:" + std::string(out.data());
    }
    etts::FunctionPL func_;
    RegexPL pl_;
};

TEST_F(PauseRules, WithoutRulesTheTextPassesUnchanged) {
    EXPECT_FALSE(load({}, true));
    EXPECT_FALSE(pl_.m_flag_exist_tn_pl);
    std::string text = gbk("中国人，你好。") + "<punc=tnbegin>abc";
    EXPECT_EQ(text, run(text));
    // Eight bytes hold the first seven bytes of the text and the terminator.
    EXPECT_EQ("FAIL:" + text.substr(0, 7), run(text, 8));
}

TEST_F(PauseRules, LongestMatchAtEqualStartAndPauseMovedBehindTheMark) {
    // The doubled backslashes put the hex escapes into the rule as text, leaving them for the
    // expression parser to read.
    const std::string zg = "\\xD6\\xD0\\xB9\\xFA";  // 中国
    // Several rules match at the same start, and length decides before order: 中国人 goes to the
    // second rule although the first also matches 中国. In 中国好 only the first rule fits.
    ASSERT_TRUE(load({
        {"(" + zg + ")", "%Func_print_origin($1)%<pause= >", 0},
        {"(" + zg + "\\xC8\\xCB)", "%Func_print_origin($1)%<pause=|>", 0},   // 中国人: longer, later
        {"(" + zg + "\\xC8\\xCB)", "[%Func_print_origin($1)%]", 0},         // same length: earlier wins
        {"(\\xC4\\xE3)", "%Func_print_origin($1)%<pause=*>", 0},            // 你
    }));
    // The rule writes its pause last, but the closing PLE is put in front of it, so the pause
    // stays outside the frame.
    EXPECT_EQ("<punc=PLB>" + gbk("中国人") + "<punc=PLE><pause=|>" + gbk("好"), run(gbk("中国人好")));
    EXPECT_EQ("<punc=PLB>" + gbk("你") + "<punc=PLE><pause=*>" + gbk("好"), run(gbk("你好")));
    EXPECT_EQ("<punc=PLB>" + gbk("中国") + "<punc=PLE><pause= >" + gbk("好"), run(gbk("中国好")));
}

TEST_F(PauseRules, ChunksAndFailingCandidates) {
    // A candidate whose function or group does not exist does not fail the run. Its text is copied
    // unframed, as 国 and x show below.
    ASSERT_TRUE(load({
        {"(\\xD6\\xD0)", "%Func_print_origin($1)%<pause=|>", 0},   // 中
        {"(\\xB9\\xFA)", "%Nowhere($1)%", 0},                      // 国: a reader that is not there
        {"(x)", "%Func_print_origin($3)%", 0},                     // group 3 does not exist
    }));
    // The rules do not reach across the chunk that "，" closes.
    EXPECT_EQ("<punc=PLB>" + gbk("中") + "<punc=PLE><pause=|>" + gbk("国，") + "<punc=PLB>" + gbk("中") +
                  "<punc=PLE><pause=|>x",
              run(gbk("中国，中") + "x"));
    // A lead byte without a trail byte goes with the byte after it.
    EXPECT_EQ("ab", run(std::string("a\x81\x20" "b")));
}

TEST_F(PauseRules, OutputBound) {
    ASSERT_TRUE(load({{"(\\xD6\\xD0)", "%Func_print_origin($1)%<pause=|>", 0}}));
    // Each 中 grows from 2 to 31 bytes with its frame and pause, so 400 of them need 12400 bytes
    // against a buffer of 4096.
    std::string text;
    for (int i = 0; i < 400; ++i) text += gbk("中");
    std::string out = run(text);
    EXPECT_EQ(0u, out.find("FAIL:"));
    // The 5 is the length of the "FAIL:" prefix, so the text itself must stay below the buffer
    // size.
    EXPECT_LT(out.size(), 4096u + 5);
}

class DhRules : public tn_test::TnMemory {
protected:
    void TearDown() override {
        // The rules go first, because their functions hold a pointer to the dictionary.
        dh_.regex_dh_free();
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    void load(const std::vector<TnRule>& rules) {
        auto members = tntool::dictionary_members();
        tntool::set_member(members, "ruleCHDH.txt", tntool::rule_member(rules));
        open_archive(members);
        // The order is a chain: the dictionary is read, handed to the functions, and those are
        // handed to the rules before the rules are read.
        dict_.Initial(0);
        dict_.Read("null:");
        func_.Initial(&dict_);
        dh_.Initial(&func_);
        ASSERT_TRUE(dh_.regex_dh_read("null:ruleCHDH.txt", &dh_._tn_dh_default));
        // The archive has no member for this second rule set, so reading it must fail without
        // disturbing the default set, which is then made active.
        EXPECT_FALSE(dh_.regex_dh_read("null:ruleCHDH_QORVALTIKI.txt", &dh_._tn_dh_qorvaltiki));
        dh_._p_active_tn_dh = &dh_._tn_dh_default;
    }
    // Records of a text: one a character, 'W' spelled over three records; marks by index.
    std::vector<Utterance_syllable> records(const std::string& text) {
        // Record 0 is an empty head that stands before the first character and can carry marks and
        // pauses that come ahead of it.
        std::vector<Utterance_syllable> r(1);
        memset(r.data(), 0, sizeof r[0]);
        for (size_t i = 0; i < text.size();) {
            Utterance_syllable s;
            memset(&s, 0, sizeof s);
            // A letter fills the letter field and leaves the syllable empty. Its second and third
            // records carry 0x81, which marks them as a continuation of the one before.
            if (text[i] == 'W') {
                s.letter = 'W';
                r.push_back(s);
                s.letter = static_cast<char>(0x81);
                r.push_back(s);
                r.push_back(s);
                ++i;
                continue;
            }
            // Anything other than W is taken as a two-byte GBK character, so the text must not
            // hold other ASCII.
            memcpy(s.syllable, text.data() + i, 2);
            r.push_back(s);
            i += 2;
        }
        return r;
    }
    std::string sentence(std::vector<Utterance_syllable>& r) {
        char s[RegexDH::kSentenceBytes];
        EXPECT_TRUE(dh_.utterance_to_sent(r.data(), static_cast<int>(r.size()), s));
        return s;
    }
    etts::MapData dict_;
    etts::FunctionDH func_;
    RegexDH dh_;
};

TEST_F(DhRules, RecordsToSentenceAndBack) {
    load({});
    // This gives seven records: 0 the head, 1 你, 2 好, 3 to 5 the letter W, and 6 中.
    auto r = records(gbk("你好") + "W" + gbk("中"));
    r[0].nPunc = 1;
    r[0].puncArr[0] = etts::PUNC_ZUOYIN;  // “ before the first character
    r[2].nPunc = 2;
    r[2].puncArr[0] = etts::PUNC_DOU;
    r[2].puncArr[1] = etts::TN_END;        // not rendered
    std::string s = sentence(r);
    // The three records of W become one full-width letter, and marks follow the character whose
    // record holds them.
    EXPECT_EQ("\xA1\xB0" + gbk("你好，") + "\xA3\xD7" + gbk("中"), s);
    // Tags land on the record of the character before them; the head record takes the first.
    std::string back = "<pause=#>\xA1\xB0" + gbk("你") + "<pause=&>" + gbk("好，") + "<punc=POIB>\xA3\xD7<pause=|>" +
                       gbk("中") + "<punc=DHE><pause= >";
    // The sentence must still spell the same characters as the records; only the tags between them
    // are new.
    ASSERT_TRUE(dh_.sent_to_utterance(r.data(), static_cast<int>(r.size()), &back[0], 4096));
    EXPECT_EQ(etts::PAUSE_INTONATION_PHRASE_FORCE, r[0].pauseType);
    EXPECT_EQ(etts::PAUSE_SYLLABLE_FORCE, r[1].pauseType);
    // The new mark is appended after the two already there, including the one that was not
    // rendered.
    EXPECT_EQ(3, r[2].nPunc);
    EXPECT_EQ(etts::POIB, r[2].puncArr[2]);
    EXPECT_EQ(etts::PAUSE_SYLLABLE, r[3].pauseType);
    EXPECT_EQ(etts::PAUSE_PHRASE_FORCE, r[5].pauseType);  // the third record of W
    EXPECT_EQ(etts::PAUSE_WORD_FORCE, r[6].pauseType);
    // A changed character, an open tag or a walk past the last record fail.
    for (std::string bad : {"\xA1\xB0" + gbk("你你"), gbk("你") + "<pause", "\xA1\xB0" + gbk("你好，") + "\xA3\xD7" + gbk("中中")}) {
        // Each bad sentence gets its own copy, since a call may change records before it fails.
        auto r2 = r;
        EXPECT_FALSE(dh_.sent_to_utterance(r2.data(), static_cast<int>(r2.size()), &bad[0], 4096)) << bad;
    }
}

TEST_F(DhRules, SentenceStopsAtItsBound) {
    load({});
    std::string text;
    for (int i = 0; i < 600; ++i) text += gbk("中");
    auto r = records(text);
    std::string s = sentence(r);
    // 600 characters would need 1200 bytes. The sentence stops at 511 whole characters, never in
    // the middle of one.
    EXPECT_EQ(1022u, s.size());
}

TEST_F(DhRules, RewrittenRunsAreFramed) {
    // The lookahead requires 三 but does not consume it, so the second rule can still match it.
    load({{"(\\xCA\\xAE)(?=\\xC8\\xFD)", "%Func_print_origin($1)%<pause= >", 0},       // 十 before 三
          {"(\\xC8\\xFD)", "%Func_print_origin($1)%<pause=*>", 0}});                     // 三
    char out[4096];
    std::string in = gbk("二十三");
    ASSERT_EQ(0, dh_.parse_txt(in.c_str(), out, sizeof out));
    // The two pauses land differently: the blank pause is moved behind DHE, while the "*" pause
    // stays inside the frame.
    EXPECT_EQ(gbk("二") + "<punc=DHB>" + gbk("十") + "<punc=DHE><pause= ><punc=DHB>" + gbk("三") +
                  "<pause=*><punc=DHE>",
              std::string(out));
    EXPECT_EQ(-1, dh_.parse_txt(in.c_str(), out, 10));
    // Without an active rule set the call fails instead of passing the text through.
    dh_._p_active_tn_dh = nullptr;
    EXPECT_EQ(-1, dh_.parse_txt(in.c_str(), out, sizeof out));
}

}  // namespace
