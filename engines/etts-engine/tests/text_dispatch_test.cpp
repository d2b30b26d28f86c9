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
    void SetUp() override {
        ops_ = etts_test::stand_in_stages();
        etts_set_stages(&ops_);
        files_ = etts_test::write_model_files(dir_.path());
    }
    void TearDown() override {
        if (h_) zq_etts_engine_uninit(h_);
        etts_set_stages(nullptr);
    }
    void start(const std::string& text_model) {
        ASSERT_EQ(0, zq_etts_engine_init(text_model.c_str(), files_.chs_speech.c_str(), &h_));
        ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
    }
    int say(const std::string& text) {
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
    for (size_t i = 0; i + 1 < out_.samples.size(); ++i) EXPECT_FALSE(out_.null_pcm[i]);
    EXPECT_EQ(6, out_.words);
    ASSERT_EQ(1u, knobs().analysed.size());
    EXPECT_EQ("\xB6\xFE\xC1\xE3\xD2\xBB\xCE\xE5\xC4\xEA" + kJu, knobs().analysed[0]);
    size_t total = 0;
    for (size_t s : out_.samples) total += s;
    EXPECT_EQ(5000u, total);  // five syllables of the known signal
    // Without CRF the dictionary path runs; with it, both segmentations.
    EXPECT_EQ("ta2", analyser_knobs().calls.front());
    analyser_knobs().crf = true;
    analyser_knobs().calls.clear();
    ASSERT_EQ(0, say("\xD6\xD0\xB9\xFA" + kJu));  // 中国。
    EXPECT_EQ((std::vector<std::string>{"ta1", "ta0", "pl", "pl", "dyz2", "dyz1"}), analyser_knobs().calls);
}

TEST_F(TextDispatch, FailingFrontEndIsARunTimeError) {
    start(files_.chs_text);
    analyser_knobs().fail_dyz = true;
    EXPECT_EQ(8, say("\xD6\xD0\xB9\xFA" + kJu));
}

TEST_F(TextDispatch, EnglishRunsGoToTheEnglishStage) {
    start(files_.chs_text);
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    ASSERT_EQ(0, say("good day" + kJu + "\xD6\xD0\xB9\xFA" + kJu));
    EXPECT_EQ((std::vector<int>{2, 0}), knobs().block_languages);
    ASSERT_EQ(2u, knobs().analysed.size());
    EXPECT_EQ("good day", knobs().analysed[0]);
    // Without the English stage an English sentence cannot be analysed.
    etts_stage_ops ops = ops_;
    ops.text_analysis_eng = nullptr;
    etts_set_stages(&ops);
    EXPECT_EQ(8, say("good day" + kJu));
}

TEST_F(TextDispatch, TextModelWithoutArchiveIsRefused) {
    ettstool::DataFileSpec text;
    text.speaker = "txt_all";
    text.res_type = 1;
    text.sections = {ettstool::build_tts_conf({})};
    std::string path = dir_.file("no_archive.dat");
    ettstool::write_bytes(path, ettstool::build_data_file(text));
    t_handle h = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(3, zq_etts_engine_init(path.c_str(), files_.chs_speech.c_str(), &h));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, h);
    EXPECT_EQ(0, analyser_knobs().live_engines);
}

TEST_F(TextDispatch, AnalyserEnginesAreFreedWithTheEngine) {
    start(files_.chs_text);
    EXPECT_EQ(3, analyser_knobs().live_engines);
    EXPECT_EQ(0, zq_etts_engine_uninit(h_));
    h_ = 0;
    EXPECT_EQ(0, analyser_knobs().live_engines);
}

}  // namespace
