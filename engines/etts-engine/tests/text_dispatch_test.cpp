#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "temp_dir.h"
#include "tn_data_writer.h"
#include "tts_engine.h"
#include "zq_etts.h"

namespace {

using etts_test::analyser_knobs;
using etts_test::knobs;

struct Output {
    std::vector<size_t> samples;  // per callback; the final one has no PCM
    std::vector<bool> null_pcm;
    int words = 0;
};

// Receives the Output through the user pointer that say() hands to the synthesis. The word count
// is overwritten each time, so the final callback's value remains; returning 0 lets the synthesis
// go on.
int on_output(char* pcm, unsigned samples, int words, void* user) {
    auto* o = static_cast<Output*>(user);
    o->samples.push_back(samples);
    o->null_pcm.push_back(pcm == nullptr);
    o->words = words;
    return 0;
}

const std::string kJu = "\xA1\xA3";

class TextDispatch : public ::testing::Test {
protected:
    // Only the stages and the model files are prepared here; the engine itself is started by the
    // test through start().
    void SetUp() override {
        ops_ = etts_test::stand_in_stages();
        etts_set_stages(&ops_);
        files_ = etts_test::write_model_files(dir_.path());
    }
    void TearDown() override {
        // The engine is shut down while stages are still set, and only if one was started; a test
        // that has shut it down itself sets h_ to 0.
        if (h_) zq_etts_engine_uninit(h_);
        etts_set_stages(nullptr);
    }
    void start(const std::string& text_model) {
        ASSERT_EQ(0, zq_etts_engine_init(text_model.c_str(), files_.chs_speech.c_str(), &h_));
        // The parameter call takes a plain number, so the callback's address is passed as one.
        ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
    }
    int say(const std::string& text) {
        // Starts from an empty record, so the checks see just the latest call.
        out_ = Output{};
        return zq_etts_synthesis(h_, text.data(), static_cast<int>(text.size()), &out_);
    }
    zltest::TempDir dir_;
    etts_test::ModelFiles files_;
    etts_stage_ops ops_{};
    t_handle h_ = 0;
    Output out_;
};

TEST_F(TextDispatch, NormalisedChineseTextIsSpoken) {
    start(files_.chs_text);
    // 2015年。 is read by the year rule as 二零一五年.
    ASSERT_EQ(0, say("2015\xC4\xEA" + kJu));
    ASSERT_GE(out_.samples.size(), 2u);
    EXPECT_TRUE(out_.null_pcm.back());
    EXPECT_EQ(0u, out_.samples.back());
    // Everything before the final callback must carry audio; only the last one is the end signal
    // with a null pointer and no samples.
    for (size_t i = 0; i + 1 < out_.samples.size(); ++i) EXPECT_FALSE(out_.null_pcm[i]);
    // Five characters and the full stop.
    EXPECT_EQ(6, out_.words);
    ASSERT_EQ(1u, knobs().analysed.size());
    EXPECT_EQ("\xB6\xFE\xC1\xE3\xD2\xBB\xCE\xE5\xC4\xEA" + kJu, knobs().analysed[0]);
    size_t total = 0;
    for (size_t s : out_.samples) total += s;
    // The end signal adds 0, so the sum is audio alone, 1000 samples for each syllable.
    EXPECT_EQ(5000u, total);  // five syllables of the known signal
    // Without CRF the dictionary path runs; with it, both segmentations.
    EXPECT_EQ("ta2", analyser_knobs().calls.front());
    analyser_knobs().crf = true;
    // The log still holds the first call's entries; without clearing it the exact comparison below
    // would fail.
    analyser_knobs().calls.clear();
    ASSERT_EQ(0, say("\xD6\xD0\xB9\xFA" + kJu));  // 中国。
    EXPECT_EQ((std::vector<std::string>{"ta1", "ta0", "pl", "pl", "dyz2", "dyz1"}), analyser_knobs().calls);
}

TEST_F(TextDispatch, FailingFrontEndIsARunTimeError) {
    start(files_.chs_text);
    analyser_knobs().fail_dyz = true;
    // Nothing else is in this text, so the failed analysis becomes the result of the whole call.
    EXPECT_EQ(8, say("\xD6\xD0\xB9\xFA" + kJu));
}

TEST_F(TextDispatch, EnglishRunsGoToTheEnglishStage) {
    start(files_.chs_text);
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    ASSERT_EQ(0, say("good day" + kJu + "\xD6\xD0\xB9\xFA" + kJu));
    // Language 2 is the English block and 0 the Chinese one, in the order of the text.
    EXPECT_EQ((std::vector<int>{2, 0}), knobs().block_languages);
    ASSERT_EQ(2u, knobs().analysed.size());
    // The Chinese full stop after the English words is not passed on to the English stage.
    EXPECT_EQ("good day", knobs().analysed[0]);
    // Without the English stage an English sentence cannot be analysed.
    etts_stage_ops ops = ops_;
    ops.text_analysis_eng = nullptr;
    etts_set_stages(&ops);
    EXPECT_EQ(8, say("good day" + kJu));
}

// A text model whose TN rules are the samples plus the given ones, tried first.
std::string model_with_rules(const std::string& path, const std::vector<tntool::TnRule>& extra) {
    auto members = etts_test::chs_text_members();
    // The extra rules are placed first because the order in the list is the order in which rules
    // are tried; a sample rule could otherwise take the same text before them.
    std::vector<tntool::TnRule> rules = extra;
    for (const tntool::TnRule& r : tntool::sample_rules()) rules.push_back(r);
    // Replaces the rule member within the full set, so the model keeps its other members.
    tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
    ettstool::write_bytes(path, tntool::text_model(members));
    return path;
}

TEST_F(TextDispatch, TagsFromRuleTextDoNotSilenceTheText) {
    // 第N章 gets a silence-ratio tag from its rule: the sentence and the one behind it are
    // spoken, and the call ends with its final callback.
    const std::string di = "\xB5\xDA", zhang = "\xD5\xC2";
    // The pattern captures the digits between the two characters, and the replacement turns them
    // into a spoken number, 3 into 三, then adds the tag at the end.
    start(model_with_rules(dir_.file("tags.dat"),
                           {{di + "(\\d+)" + zhang, di + "&Func_arabic2Integer($1)&" + zhang + "<silratio=130>", 1}}));
    testing::internal::CaptureStdout();
    int rc = say(di + "3" + zhang + kJu + "\xD6\xD0\xB9\xFA" + kJu);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc) << log;
    ASSERT_EQ(2u, knobs().analysed.size()) << log;
    // The tag must have been consumed on the way: the analysis sees only the characters and the
    // full stop.
    EXPECT_EQ(di + "\xC8\xFD" + zhang + kJu, knobs().analysed[0]);  // 第三章。
    EXPECT_EQ("\xD6\xD0\xB9\xFA" + kJu, knobs().analysed[1]);
    EXPECT_TRUE(out_.null_pcm.back()) << "the final callback";
    // Four characters in the first sentence and three in the second, marks included.
    EXPECT_EQ(7, out_.words);
    EXPECT_EQ(std::string::npos, log.find("ERROR")) << log;
}

TEST_F(TextDispatch, FailingSegmentLeavesTheRestSpoken) {
    start(files_.chs_text);
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    etts_stage_ops ops = ops_;
    ops.text_analysis_eng = nullptr;  // English sentences cannot be analysed
    etts_set_stages(&ops);
    testing::internal::CaptureStdout();
    int rc = say("\xD6\xD0\xB9\xFA" + kJu + "good day" + kJu + "\xBA\xBA" + kJu);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, rc) << log;
    // Both blocks are Chinese: the sentences before and after the failed one were spoken, and the
    // call still returns 0.
    EXPECT_EQ((std::vector<int>{0, 0}), knobs().block_languages);
    EXPECT_TRUE(out_.null_pcm.back()) << "the final callback";
    // The refusal is on the log: the sentence that failed, and the segment left out.
    EXPECT_NE(std::string::npos, log.find("ERROR [+8] zq_tts_session_TextAnalysisError! the English sentence")) << log;
    // The segment starts at byte 6, behind three two-byte characters.
    EXPECT_NE(std::string::npos, log.find("ERROR [+8] zq_tts_session_synthesisError! segment at byte 6")) << log;
    // A text of which nothing can be said fails as before, with its lines.
    testing::internal::CaptureStdout();
    EXPECT_EQ(8, say("good day" + kJu));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("zq_tts_session_synthesis"));
}

TEST_F(TextDispatch, DenseTextIsNormalisedInPieces) {
    start(files_.chs_text);
    // Every digit becomes a tagged reading of tens of bytes: the whole text would not fit the
    // normaliser's output, its pieces do.
    for (const std::string& unit : {std::string("a1"), std::string("7"), "\xB5\xDA" + std::string("1")}) {
        // Fills up to 330 bytes with whole units: 165 times a1, 330 times 7 or 110 times the
        // three-byte unit.
        std::string text;
        while (text.size() + unit.size() <= 330) text += unit;
        knobs().analysed.clear();
        testing::internal::CaptureStdout();
        int rc = say(text + kJu);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, rc) << unit << log;
        EXPECT_EQ(std::string::npos, log.find("ERROR")) << unit << log;
        EXPECT_TRUE(out_.null_pcm.back()) << unit;
        // The text may reach the analysis in several pieces, so they are joined before counting.
        std::string said;
        for (const std::string& a : knobs().analysed) said += a;
        const std::string yi = "\xD2\xBB", qi = "\xC6\xDF";  // 一, 七
        size_t digits = 0;
        // The units other than "7" contain the digit 1, so their reading is counted instead. The
        // search moves on by 2, the size of the character just found.
        for (size_t at = said.find(unit == "7" ? qi : yi); at != std::string::npos;
             at = said.find(unit == "7" ? qi : yi, at + 2))
            ++digits;
        // A lower count would mean that text was lost between two pieces, a higher one that some
        // was read twice.
        EXPECT_EQ(text.size() / unit.size(), digits) << unit << " every digit is read once";
    }
}

TEST_F(TextDispatch, StartWithoutContextTablesIsNoError) {
    testing::internal::CaptureStdout();
    start(files_.chs_text);
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStdout().find("no rule tables"));
}

TEST_F(TextDispatch, TextModelWithoutArchiveIsRefused) {
    ettstool::DataFileSpec text;
    text.speaker = "txt_all";
    text.res_type = 1;
    // The model has a valid file frame with a configuration section, but no archive next to it, so
    // the start must fail while loading the text data.
    text.sections = {ettstool::build_tts_conf({})};
    std::string path = dir_.file("no_archive.dat");
    ettstool::write_bytes(path, ettstool::build_data_file(text));
    t_handle h = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(3, zq_etts_engine_init(path.c_str(), files_.chs_speech.c_str(), &h));
    testing::internal::GetCapturedStdout();
    // A refused start leaves the handle at 0 and no analyser engine alive, so the caller has
    // nothing to release.
    EXPECT_EQ(0u, h);
    EXPECT_EQ(0, analyser_knobs().live_engines);
}

TEST_F(TextDispatch, AnalyserEnginesAreFreedWithTheEngine) {
    start(files_.chs_text);
    EXPECT_EQ(3, analyser_knobs().live_engines);
    EXPECT_EQ(0, zq_etts_engine_uninit(h_));
    // Keeps TearDown from shutting down the same engine a second time.
    h_ = 0;
    EXPECT_EQ(0, analyser_knobs().live_engines);
}

}  // namespace
