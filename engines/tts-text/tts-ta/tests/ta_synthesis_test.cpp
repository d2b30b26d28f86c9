// Chinese text through the flat engine API with the real normaliser, the real analyser and
// the real polyphone engine reached through the analyser table; phrasing and acoustics are
// stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etts_stand_ins.h"
#include "polyphone_writer.h"
#include "ta_engine.h"
#include "ta_fixture.h"
#include "temp_dir.h"
#include "tn_data_writer.h"
#include "tts_engine.h"
#include "zq_etts.h"

namespace {

using tatest::gbk;

struct Writers : tatest::TaData {
    using TaData::seg_member;
    using TaData::tag_member;
};

struct Output {
    size_t samples = 0;
    int callbacks = 0;
    bool last_null = false;
};

int on_output(char* pcm, unsigned samples, int, void* user) {
    auto* o = static_cast<Output*>(user);
    o->samples += samples;
    ++o->callbacks;
    o->last_null = pcm == nullptr;
    return 0;
}

// The readings the analyser left in the records, seen by the phrasing stand-in.
std::vector<std::string> g_readings;
int (*g_pl_stand_in)(void*, etts::Utterance_syllable*, int) = nullptr;
int pl_watch(void* pl, etts::Utterance_syllable* utt, int count) {
    g_readings.clear();
    for (int i = 1; i < count; ++i) g_readings.push_back(utt[i].zhuyin);
    return g_pl_stand_in(pl, utt, count);
}

// The readings the polyphone engine left, after its last pass of the sentence.
std::vector<std::string> g_polyphone_readings;
int (*g_dyz)(void*, etts::Utterance_syllable*, int*, int, int) = nullptr;
int dyz_watch(void* dyz, etts::Utterance_syllable* utt, int* count, int type, int mode) {
    const int rc = g_dyz(dyz, utt, count, type, mode);
    g_polyphone_readings.clear();
    for (int i = 1; i < *count; ++i) g_polyphone_readings.push_back(utt[i].zhuyin);
    return rc;
}

const std::string kXing = "\xD0\xD0";  // 行

// The polyphone members: the table reads 行 before the word 人 hang2, and the hand rules read
// 好 at the sentence start hao4 (which the table's reading of 行 keeps away from 行).
std::vector<ettstool::ArchiveMember> polyphone_members() {
    return {{"dyz_mix", tatool::build_dyz_mix({{kXing, {{0x0020, gbk("人") + " ", "hang2"}}}}), false},
            {"arti_rule", gbk("好") + "\n-1|-1|hao4|-1|NULL|-1|-1|-1|-1|-1\n\n" + kXing +
                              "\n-1|-1|xing4|-1|-1|-1|-1|-1|-1|-1\n", false}};
}

// Installs the stand-in stages and the real analyser, its polyphone engine watched; phrasing
// stays a stand-in, its sentence pass watched too when watch_phrasing.
void install_real_analyser(bool watch_phrasing) {
    etts_stage_ops stages = etts_test::stand_in_stages();
    etts_set_stages(&stages);
    etts_analyser_ops ops = etts_analyser();
    const etts_analyser_ops stand_ins = ops;
    etts_fill_analyser_ops(&ops);
    ops.pl_create = stand_ins.pl_create;
    ops.pl_destroy = stand_ins.pl_destroy;
    ops.pl_initial = stand_ins.pl_initial;
    ops.pl_free = stand_ins.pl_free;
    if (watch_phrasing) {
        g_pl_stand_in = stand_ins.pl_process_utt;
        ops.pl_process_utt = pl_watch;
    } else {
        ops.pl_process_utt = stand_ins.pl_process_utt;
    }
    g_dyz = ops.dyz_process_utt;
    ops.dyz_process_utt = dyz_watch;
    etts_set_analyser_ops(&ops);
}

// The text model's members: the shared ones, a segmentation dictionary of the lines, the
// tagger's and the polyphone members.
std::vector<ettstool::ArchiveMember> text_members(const std::vector<std::string>& seg_lines) {
    std::vector<ettstool::ArchiveMember> members = etts_test::chs_text_members();
    members.push_back({"seg.gbk.dict", Writers::seg_member(seg_lines), false});
    members.push_back({"trans_tag_freq", Writers::tag_member(), false});
    for (const auto& m : polyphone_members()) members.push_back(m);
    return members;
}

TEST(AnalyserInTheEngine, ChineseSentenceIsReadFromTheDictionary) {
    zltest::TempDir dir;
    install_real_analyser(true);

    etts_test::ModelFiles files = etts_test::write_model_files(dir.path());
    const std::vector<ettstool::ArchiveMember> members =
        text_members({"中\t5\tzhong1+n|n5", "国\t5\tguo2+n|n5", "中国\t20\tzhong1guo2+ns|ns9", "人\t5\tren2+n|n5",
                      "好\t5\thao3+a|a9", "好好\t20\thao3hao3+a|a9"});
    std::string text_model = dir.file("chs_ta.dat");
    ettstool::write_bytes(text_model, tntool::text_model(members));

    t_handle h = 0;
    ASSERT_EQ(0, zq_etts_engine_init(text_model.c_str(), files.chs_speech.c_str(), &h));
    ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
    // The stand-in analyser would read every syllable "ni3" and log its passes; the real one
    // reads the dictionary and logs nothing.
    EXPECT_EQ(1, etts_test::analyser_knobs().live_engines);  // phrasing only
    Output out;
    std::string text = gbk("中国人好。");
    EXPECT_EQ(0, zq_etts_synthesis(h, text.data(), static_cast<int>(text.size()), &out));
    EXPECT_EQ((std::vector<std::string>{"zhong1", "guo2", "ren2", "hao3"}), g_readings);
    EXPECT_EQ((std::vector<std::string>{"zhong1", "guo2", "ren2", "hao3"}), g_polyphone_readings);
    EXPECT_EQ(4000u, out.samples);
    EXPECT_TRUE(out.last_null);
    const std::vector<std::string>& calls = etts_test::analyser_knobs().calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("pl", calls.front());
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
    EXPECT_EQ(0, etts_test::analyser_knobs().live_engines);
    etts_set_stages(nullptr);
    etts_set_analyser_ops(nullptr);
}

// The text model's polyphone setting: 0 runs every step, 1 leaves the dictionary's readings.
TEST(AnalyserInTheEngine, PolyphonesFollowTheTextModelSetting) {
    for (int setting : {0, 1}) {
        zltest::TempDir dir;
        install_real_analyser(false);
        etts_test::ModelFiles files = etts_test::write_model_files(dir.path());
        const std::vector<ettstool::ArchiveMember> members =
            text_members({"行\t5\txing2+v|v5", "人\t5\tren2+n|n5", "好\t5\thao3+a|a9", "好好\t20\thao3hao3+a|a9"});
        ettstool::TtsConfSpec conf;
        conf.only_duo_yin_zi = setting;
        const std::string text_model = dir.file("chs_ta.dat");
        ettstool::write_bytes(text_model, tntool::text_model(members, conf));
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(text_model.c_str(), files.chs_speech.c_str(), &h));
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
        Output out;
        g_polyphone_readings.clear();
        const std::string text = kXing + gbk("人好好。");
        EXPECT_EQ(0, zq_etts_synthesis(h, text.data(), static_cast<int>(text.size()), &out));
        const std::vector<std::string> expected =
            setting == 0 ? std::vector<std::string>{"hang2", "ren2", "hao2", "hao3"}
                         : std::vector<std::string>{"xing2", "ren2", "hao3", "hao3"};
        EXPECT_EQ(expected, g_polyphone_readings) << setting;
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
        etts_set_stages(nullptr);
        etts_set_analyser_ops(nullptr);
    }
}

}  // namespace
