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
// Every sentence's readings after the polyphone engine, one text a sentence.
std::vector<std::string> g_sentence_readings;
int dyz_watch(void* dyz, etts::Utterance_syllable* utt, int* count, int type, int mode) {
    const int rc = g_dyz(dyz, utt, count, type, mode);
    g_polyphone_readings.clear();
    std::string said;
    for (int i = 1; i < *count; ++i) {
        g_polyphone_readings.push_back(utt[i].zhuyin);
        said += std::string(said.empty() ? "" : " ") + utt[i].zhuyin;
    }
    g_sentence_readings.push_back(said);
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

// Ordinary Chinese text through the flat API: the real normaliser with the sample rules, the
// real analyser and polyphone engine over a small dictionary; the readings of each sentence.
TEST(AnalyserInTheEngine, OrdinarySentencesReadAsTheirSyllables) {
    zltest::TempDir dir;
    install_real_analyser(false);
    etts_test::ModelFiles files = etts_test::write_model_files(dir.path());
    static const char* const kChars[][2] = {
        {"零", "ling2"}, {"一", "yi1"}, {"二", "er4"}, {"三", "san1"}, {"四", "si4"}, {"五", "wu3"}, {"六", "liu4"},
        {"七", "qi1"}, {"八", "ba1"}, {"九", "jiu3"}, {"十", "shi2"}, {"百", "bai3"}, {"千", "qian1"}, {"万", "wan4"},
        {"亿", "yi4"}, {"点", "dian3"}, {"幺", "yao1"}, {"两", "liang3"}, {"年", "nian2"}, {"月", "yue4"},
        {"号", "hao4"}, {"分", "fen1"}, {"元", "yuan2"}, {"今", "jin1"}, {"天", "tian1"}, {"是", "shi4"},
        {"我", "wo3"}, {"有", "you3"}, {"本", "ben3"}, {"书", "shu1"}, {"价", "jia4"}, {"格", "ge2"},
        {"会", "hui4"}, {"议", "yi4"}, {"在", "zai4"}, {"开", "kai1"}, {"始", "shi3"}, {"请", "qing3"},
        {"拨", "bo1"}, {"打", "da3"}, {"他", "ta1"}, {"住", "zhu4"}, {"建", "jian4"}, {"国", "guo2"}, {"路", "lu4"},
        {"第", "di4"}, {"章", "zhang1"}, {"总", "zong3"}, {"则", "ze2"}, {"早", "zao3"}, {"安", "an1"},
        {"世", "shi4"}, {"界", "jie4"}, {"人", "ren2"}, {"口", "kou3"}, {"们", "men5"}, {"全", "quan2"},
        {"场", "chang3"}, {"米", "mi3"}, {"车", "che1"}, {"站", "zhan4"}, {"北", "bei3"}, {"京", "jing1"},
        {"买", "mai3"}, {"了", "le5"}, {"斤", "jin1"}, {"苹", "ping2"}, {"果", "guo3"}, {"花", "hua1"},
        {"明", "ming2"}, {"下", "xia4"}, {"午", "wu3"}, {"见", "jian4"}, {"大", "da4"}, {"家", "jia1"},
        {"欢", "huan1"}, {"迎", "ying2"}, {"来", "lai2"}, {"到", "dao4"}, {"中", "zhong1"}, {"门", "men2"},
        {"票", "piao4"}, {"张", "zhang1"}, {"层", "ceng2"}, {"室", "shi4"}, {"结", "jie2"}, {"用", "yong4"},
        {"电", "dian4"}, {"话", "hua4"}, {"说", "shuo1"},
    };
    static const char* const kWords[][2] = {
        {"今天", "jin1tian1"}, {"价格", "jia4ge2"}, {"会议", "hui4yi4"}, {"开始", "kai1shi3"}, {"拨打", "bo1da3"},
        {"开会", "kai1hui4"}, {"总则", "zong3ze2"}, {"早安", "zao3an1"}, {"世界", "shi4jie4"}, {"人口", "ren2kou3"},
        {"我们", "wo3men5"}, {"全场", "quan2chang3"}, {"车站", "che1zhan4"}, {"北京", "bei3jing1"},
        {"苹果", "ping2guo3"}, {"明天", "ming2tian1"}, {"下午", "xia4wu3"}, {"大家", "da4jia1"},
        {"欢迎", "huan1ying2"}, {"来到", "lai2dao4"}, {"中国", "zhong1guo2"}, {"门票", "men2piao4"},
        {"结果", "jie2guo3"}, {"电话", "dian4hua4"},
    };
    std::vector<std::string> lines;
    for (const auto& c : kChars) lines.push_back(std::string(c[0]) + "\t5\t" + c[1] + "+n|n5");
    for (const auto& w : kWords) lines.push_back(std::string(w[0]) + "\t20\t" + w[1] + "+n|n9");
    const std::string text_model = dir.file("chs_sentences.dat");
    ettstool::write_bytes(text_model, tntool::text_model(text_members(lines)));
    t_handle h = 0;
    ASSERT_EQ(0, zq_etts_engine_init(text_model.c_str(), files.chs_speech.c_str(), &h));
    ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
    struct Case {
        const char* text;
        const char* readings;  // "|" between sentences
    } cases[] = {
        {"今天是2015年。", "jin1 tian1 shi4 er4 ling2 yi1 wu3 nian2"},
        {"我有25本书。", "wo3 you3 er4 shi2 wu3 ben3 shu1"},
        {"价格是12.5元。", "jia4 ge2 shi4 shi2 er4 dian3 wu3 yuan2"},
        {"会议在10:30开始。", "hui4 yi4 zai4 shi2 dian3 san1 shi2 fen1 kai1 shi3"},
        {"请拨打13912345678。", "qing3 bo1 da3 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1"},
        {"他住在建国路88号。", "ta1 zhu4 zai4 jian4 guo2 lu4 ba1 shi2 ba1 hao4"},
        {"3-8号开会。", "san1 yue4 ba1 hao4 kai1 hui4"},
        {"第一章：总则。", "di4 yi1 zhang1 zong3 ze2"},
        {"早安\n世界。", "zao3 an1 | shi4 jie4"},
        {"人口有1234567人。", "ren2 kou3 you3 yi4 bai3 er4 shi2 san1 wan4 si4 qian1 wu3 bai3 liu4 shi2 qi1 ren2"},
        {"我们有100人。", "wo3 men5 you3 yi4 bai3 ren2"},
        {"全场3.14米。", "quan2 chang3 san1 dian3 yi1 si4 mi3"},
        {"车站在北京路2号。", "che1 zhan4 zai4 bei3 jing1 lu4 er4 hao4"},
        {"他买了3斤苹果，花了8.5元。", "ta1 mai3 le5 san1 jin1 ping2 guo3 hua1 le5 ba1 dian3 wu3 yuan2"},
        {"明天下午2:15见。", "ming2 tian1 xia4 wu3 liang3 dian3 shi2 wu3 fen1 jian4"},
        {"大家欢迎来到中国。", "da4 jia1 huan1 ying2 lai2 dao4 zhong1 guo2"},
        {"门票100元一张。", "men2 piao4 yi4 bai3 yuan2 yi1 zhang1"},
        {"他住在5层501室。", "ta1 zhu4 zai4 wu3 ceng2 wu3 bai3 ling2 yi1 shi4"},
        {"第3章：结果。", "di4 san1 zhang1 jie2 guo3"},
        // Only the Chinese voice is loaded: the letters stay in the sentence (this dictionary
        // holds none of them, so they read nothing) instead of being cut out for an English voice.
        {"我用iPhone打电话。", "wo3 yong4 da3 dian4 hua4"},
        {"他说OK。", "ta1 shuo1"},
        {"价格是1000元。", "jia4 ge2 shi4 yi4 qian1 yuan2"},
        {"会在2020年3-5号开。", "hui4 zai4 er4 ling2 er4 ling2 nian2 san1 yue4 wu3 hao4 kai1"},
        {"我们在1:05开会。", "wo3 men5 zai4 yi1 dian3 ling2 wu3 fen1 kai1 hui4"},
        {"价格是0.5元。", "jia4 ge2 shi4 ling2 dian3 wu3 yuan2"},
        {"世界人口有80亿。", "shi4 jie4 ren2 kou3 you3 ba1 shi2 yi4"},
        {"今天2015年3-8号，我们开会。", "jin1 tian1 er4 ling2 yi1 wu3 nian2 san1 yue4 ba1 hao4 wo3 men5 kai1 hui4"},
        {"总则\r\n第二章：结果。", "zong3 ze2 | di4 er4 zhang1 jie2 guo3"},
        {"电话13912345678，请拨打。", "dian4 hua4 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1 qing3 bo1 da3"},
        {"门票是12元，大家来。", "men2 piao4 shi4 shi2 er4 yuan2 da4 jia1 lai2"},
    };
    for (const Case& c : cases) {
        g_sentence_readings.clear();
        Output out;
        const std::string text = gbk(c.text);
        testing::internal::CaptureStdout();
        int rc = zq_etts_synthesis(h, text.data(), static_cast<int>(text.size()), &out);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, rc) << c.text << log;
        EXPECT_TRUE(out.last_null) << c.text;
        std::string said;
        for (const std::string& r : g_sentence_readings)
            if (!r.empty()) said += (said.empty() ? "" : " | ") + r;
        EXPECT_EQ(c.readings, said) << c.text;
    }
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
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
