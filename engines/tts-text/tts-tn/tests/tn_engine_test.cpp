#include <cstring>
#include <string>
#include <vector>

#include "analyser_stand_ins.h"
#include "gbk_text.h"
#include "tn_data_writer.h"
#include "tn_engine.h"
#include "tn_test_support.h"
#include "tts_engine.h"

namespace {

using etts::Utterance_syllable;
using tn_test::gbk;

class NormEngine : public tn_test::TnMemory {
protected:
    void SetUp() override {
        tn_test::TnMemory::SetUp();
        etts_analyser_ops ops = etts_test::analyser_stand_ins();
        etts_set_analyser_ops(&ops);
        ta_ = ops.ta_create();
        g_e_speaker = 1;
    }
    void TearDown() override {
        // loaded_ is set even when Initial fails, so a half-built engine is freed as well. Free
        // runs while the analyser handed to Initial still exists.
        if (loaded_) engine_.Free();
        // The destroy function is reached through the installed table, so this must come before
        // the table is reset.
        etts_analyser().ta_destroy(ta_);
        etts_set_analyser_ops(nullptr);
        g_e_speaker = 0;
        tn_test::TnMemory::TearDown();
    }
    bool load(const std::vector<ettstool::ArchiveMember>& members) {
        // A failed ASSERT inside open_archive returns from that helper alone; Initial still runs
        // after it.
        open_archive(members);
        loaded_ = true;
        return engine_.Initial("null", static_cast<TAEngine*>(ta_), 0, 0);
    }
    std::string parse(const std::string& in) {
        char out[4096];
        // Captured output goes to log_, where a test can look for the engine's error message.
        testing::internal::CaptureStdout();
        bool ok = engine_.engine_parse_txt(in.c_str(), out);
        log_ = testing::internal::GetCapturedStdout();
        return ok ? out : "FAIL";
    }
    // Records of the next segment of normalised text; rest_ gets the rest.
    Utterance_syllable* segment(const std::string& text, int& n) {
        // The engine wants a writable, zero-terminated buffer, so the text is copied first.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        char* next = nullptr;
        Utterance_syllable* u = engine_.get_engine_utt(copy.data(), &next, n);
        rest_ = next ? next : "";
        return u;
    }
    TNEngine engine_;
    void* ta_ = nullptr;
    bool loaded_ = false;
    std::string log_, rest_;
};

TEST_F(NormEngine, NormalisesWithTnAndPauseRules) {
    ASSERT_TRUE(load(tntool::normaliser_members()));
    std::string out = parse(gbk("中国人，2015年。"));
    // The prefix is 37 bytes: 10 for the PLB tag, 6 for three characters, 9 for the pause tag, 2
    // for the comma and 10 for the PLE tag.
    EXPECT_EQ("<punc=PLB>" + gbk("中国人") + "<pause=|>" + gbk("，") + "<punc=PLE>", out.substr(0, 37)) << out;
    // orgLen=6 is the length of the source "2015年": four digits and one two-byte character.
    EXPECT_NE(std::string::npos, out.find("<punc=tnbegin><orgLen=6>" + gbk("二") + "<pause=&>" + gbk("零") +
                                           "<pause=&>" + gbk("一") + "<pause=&>" + gbk("五年") + "<punc=tnend>"))
        << out;
}

TEST_F(NormEngine, WithoutTnRulesTheTextComesBackUntagged) {
    auto members = tntool::dictionary_members();
    ASSERT_TRUE(load(members));
    EXPECT_EQ(gbk("2015年"), parse(gbk("2015年")));
}

TEST_F(NormEngine, ContextRulesAskTheRuleTables) {
    auto members = tntool::dictionary_members();
    // The rule passes each run of digits to a context function, whose reading can depend on the
    // tables added below.
    tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member({{"(\\d+)", "&Func_Int_Context_PosTag($1)&", 0}}));
    auto with_tables = members;
    for (auto& m : tntool::rule_table_members({{"In2.rls", {{{{"word1l", gbk("第")}}, 1}}}}, false))
        with_tables.push_back(m);
    ASSERT_TRUE(load(with_tables));
    std::string out = parse(gbk("第2。"));
    EXPECT_NE(std::string::npos, out.find(gbk("两") + "<punc=tnend>")) << out;
    EXPECT_NE(std::string::npos, parse(gbk("3个。")).find(gbk("三") + "<punc=tnend>"));
    // The engine is freed before it is loaded again with another archive.
    engine_.Free();
    // Without the tables the reader takes its default.
    ASSERT_TRUE(load(members));
    out = parse(gbk("第2。"));
    EXPECT_NE(std::string::npos, out.find(gbk("二") + "<punc=tnend>")) << out;
}

TEST_F(NormEngine, PauseOverflowKeepsTheNormalisedText) {
    auto members = tntool::dictionary_members();
    tntool::set_member(members, "ruleCHPL.txt", tntool::rule_member({{"(\\xD6\\xD0)", "%Func_print_origin($1)%<pause=|>", 0}}));
    ASSERT_TRUE(load(members));
    std::string text;
    // Each match grows from 2 to 11 bytes with its pause tag, so 1000 characters would need 11000
    // bytes, far over the 4096 of parse(). The plain 2000 bytes fit and must come back unchanged.
    for (int i = 0; i < 1000; ++i) text += gbk("中");
    EXPECT_EQ(text, parse(text));
    EXPECT_NE(std::string::npos, log_.find("engine_parse_txt")) << log_;
}

TEST_F(NormEngine, SegmentsBecomeRecordsAfterTheDhPass) {
    ASSERT_TRUE(load(tntool::normaliser_members()));
    int n = -1;
    Utterance_syllable* u = segment(gbk("二十三。中国。"), n);
    ASSERT_NE(nullptr, u);
    ASSERT_EQ(4, n);  // three syllables and the head record
    // Record 0 is the head, so the second syllable of the number is u[2].
    EXPECT_EQ(gbk("十"), std::string(u[2].syllable));
    EXPECT_EQ(etts::PAUSE_WORD_FORCE, u[2].pauseType);
    EXPECT_EQ(etts::PAUSE_SYLLABLE, u[1].pauseType);
    EXPECT_EQ(gbk("中国。"), rest_);
    // Only marks: nothing to speak.
    EXPECT_EQ(nullptr, segment(gbk("。"), n));
    EXPECT_EQ(0, n);
}

TEST_F(NormEngine, PersonaRulesServeOnlyThePersona) {
    auto members = tntool::dictionary_members();
    tntool::set_member(members, "ruleCHDH_QORVALTIKI.txt", tntool::rule_member(tntool::sample_dh_rules()));
    ASSERT_TRUE(load(members));
    int n = 0;
    // The speaker is still 1 here. A null result with a count of 4 differs from the empty sentence
    // above, which gives null with 0; TextAnalysis_tn relies on that difference.
    EXPECT_EQ(nullptr, segment(gbk("二十三。"), n));
    EXPECT_EQ(4, n);
    g_e_speaker = kEttsDhPersonaSpeaker;
    EXPECT_EQ(kEttsDhPersonaSpeaker, etts_speaker_number("qorvaltiki"));
    Utterance_syllable* u = segment(gbk("二十三。"), n);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(etts::PAUSE_WORD_FORCE, u[2].pauseType);
}

TEST_F(NormEngine, WithoutDhRulesSegmentsSkipThePass) {
    ASSERT_TRUE(load(tntool::dictionary_members()));
    int n = 0;
    Utterance_syllable* u = segment(gbk("二十三。"), n);
    ASSERT_NE(nullptr, u);
    // With no dh rules at all the records come through, and the second syllable keeps its plain
    // syllable pause.
    EXPECT_EQ(etts::PAUSE_SYLLABLE, u[2].pauseType);
}

TEST_F(NormEngine, TaggerAdaptor) {
    PosTag tagger;
    // Starts at 5 so that the reset to 0 by the refused call can be seen.
    int count = 5;
    std::vector<pos_token_t> tokens(12);
    EXPECT_FALSE(tagger.get_pos_tag(etts::IString(gbk("中国").c_str()), count, tokens.data()));
    EXPECT_EQ(0, count);
    tagger.Initial(static_cast<TAEngine*>(ta_));
    EXPECT_TRUE(tagger.get_pos_tag(etts::IString(gbk("中国").c_str()), count, tokens.data()));
    EXPECT_EQ(2, count);
    EXPECT_EQ(gbk("国"), std::string(tokens[1].buffer));
}

TEST_F(NormEngine, NoAnalyserIsRefused) {
    // Opening the archive directly leaves loaded_ false, so TearDown does not free this engine.
    open_archive(tntool::dictionary_members());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine_.Initial("null", nullptr, 0, 0));
    testing::internal::GetCapturedStdout();
}

}  // namespace
