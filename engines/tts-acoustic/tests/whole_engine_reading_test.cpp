// What the whole engine reads, with both languages loaded, through the shipped stage table and
// the writers' text models: the words of every English utterance and the syllables of every
// Chinese one, taken on their way to the acoustic back end.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "chinese_lexicon.h"
#include "etts_data_writer.h"
#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "temp_dir.h"
#include "tn_data_writer.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "whole_engine_models.h"
#include "whole_engine_text.h"
#include "zq_etts.h"

namespace {

int (*g_shipped_block)(TTS*, TUTTERANCE*, int, unsigned char*, unsigned int*) = nullptr;
// One entry per utterance: "en: word word" or "zh: syllable syllable".
std::vector<std::string> g_read;

std::string reading_of(TUTTERANCE* utt) {
    std::string out;
    const Element* sentence = utt->m_pSentence;
    if (sentence && sentence->m_Content.m_pSenContent && sentence->m_Content.m_pSenContent->m_cLanguageType == 0) {
        for (Element* s = utt->m_pSyllable; s && s->m_cType == ELEM_SYLLABLE; s = s->m_pNext)
            out += std::string(out.empty() ? "" : " ") + s->m_Content.m_pSylContent->m_Pron.m_szDesc;
        return "zh: " + out;
    }
    for (Element* w = utt->m_pWord; w && w->m_cType == ELEM_WORD; w = w->m_pNext) {
        std::string word = w->m_szDesc;
        for (char& c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        out += (out.empty() ? "" : " ") + word;
    }
    return "en: " + out;
}

int recording_block(TTS* tts, TUTTERANCE* utt, int language, unsigned char* buf, unsigned int* len) {
    if (utt && utt->m_pPhone) {
        const std::string r = reading_of(utt);
        // The back end is called for every block of one utterance.
        if (g_read.empty() || g_read.back() != r) g_read.push_back(r);
    }
    return g_shipped_block(tts, utt, language, buf, len);
}

int discard(char*, unsigned int, int, void*) { return 0; }

class WholeEngineReading : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = acoustic_test::write_whole_engine_models(dir_.path(), htstool::preset("small"));
        if (with_lexicon()) {
            static const std::vector<std::string>* lexicon = [] {
                std::string error;
                auto* lines = new std::vector<std::string>(
                    ettstool::debian_chinese_lexicon_lines(ettstool::ChineseLexiconOptions{}, &error));
                if (lines->empty()) ADD_FAILURE() << error;
                return lines;
            }();
            ASSERT_FALSE(lexicon->empty());
            ASSERT_TRUE(ettstool::write_bytes(files_.chs_text,
                                              tntool::text_model(ettstool::whole_engine_chs_text_members(*lexicon))));
        }
        etts_set_stages(nullptr);
        etts_install_shipped_stages();
        etts_stage_ops ops = etts_stages();
        g_shipped_block = ops.synth_block;
        ops.synth_block = recording_block;
        etts_set_stages(&ops);
        ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h_));
        ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
        ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(discard)));
        ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_VOCODER_OPTIM_LEVEL, 1));
    }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(0, zq_etts_engine_uninit(h_));
        }
        etts_set_stages(nullptr);
        etts_set_pinyin_ops(nullptr);
        etts_set_analyser_ops(nullptr);
        g_read.clear();
    }
    virtual bool with_lexicon() const { return false; }
    // The readings of one text's utterances, " | " between them.
    std::string read(const std::string& text) {
        g_read.clear();
        const int rc = zq_etts_synthesis(h_, text.c_str(), static_cast<int>(text.size()), nullptr);
        std::string out = rc == 0 ? "" : "failed " + std::to_string(rc) + ": ";
        for (const std::string& r : g_read) out += (out.empty() || out.back() == ' ' ? "" : " | ") + r;
        return out;
    }

    zltest::TempDir dir_;
    acoustic_test::WholeEngineFiles files_;
    t_handle h_ = 0;
};

// English answers with numbers, times, money, signs and abbreviations are read as the English
// front end reads them alone: no number is lost or sent to the Chinese voice.
TEST_F(WholeEngineReading, EnglishAnswersKeepTheirNumbersInEnglish) {
    struct Case {
        const char* text;
        const char* read;
    } cases[] = {
        {"Your meeting with Anna is at 10:30 tomorrow in room 25.",
         "en: your meeting with anna is at ten thirty tomorrow in room twenty five"},
        {"It costs $12.50 now.", "en: it costs twelve dollars fifty cents now"},
        {"Pay $1,200 today.", "en: pay one thousand two hundred dollars today"},
        {"We have 25 cats.", "en: we have twenty five cats"},
        {"It's 3.5 feet.", "en: it is three point five feet"},
        {"It rose 5% today.", "en: it rose five percent today"},
        {"Dr. Smith is here.", "en: doctor smith is here"},
        {"Ten ft. away.", "en: ten feet away"},
        {"We met on Jan. 5 at noon.", "en: we met on january fifth at noon"},
        {"Born in 1998.", "en: born in nineteen ninety eight"},
        {"The 21st time.", "en: the twenty first time"},
        {"Call 13912345678 now.",
         "en: call thirteen billion nine hundred and twelve million three hundred and forty five thousand six "
         "hundred and seventy eight now"},
        {"Meet me at 5:45 or 6 pm.", "en: meet me at five forty five or six pm"},
        {"On 3/4/2015 we met.", "en: on the third of april two thousand fifteen we met"},
        {"Due 12/31/2024.", "en: due the thirty first of december two thousand twenty four"},
        {"Use the NBA site, e.g. nba.com.", "en: use the n b a site | en: for example nba dot com"},
        {"Come back. Now go.", "en: come back | en: now go"},
        {"Step 2: open the box", "en: step two | en: open the box"},
        {"The high is 21 degrees, the low 12.", "en: the high is twenty one degrees | en: the low twelve"},
        {"Hello there, how are you today.", "en: hello there | en: how are you today"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read, read(c.text)) << c.text;
}

// A Chinese sentence stays Chinese, its numbers read by the Chinese rules, and English words
// inside it go to the English front end.
TEST_F(WholeEngineReading, ChineseSentencesKeepTheirNumbersInChinese) {
    // 今天下午3点我们在公司门口见面吧。
    EXPECT_EQ("zh: jin1 tian1 xia4 wu3 san1 dian3 wo3 men5 zai4 gong1 si1 men2 kou3 jian4 mian4 ba5",
              read("\xBD\xF1\xCC\xEC\xCF\xC2\xCE\xE7" "3\xB5\xE3\xCE\xD2\xC3\xC7\xD4\xDA\xB9\xAB\xCB\xBE"
                   "\xC3\xC5\xBF\xDA\xBC\xFB\xC3\xE6\xB0\xC9\xA1\xA3"));
    // 你好，Hello there。
    EXPECT_EQ("zh: ni3 hao3 | en: hello there", read("\xC4\xE3\xBA\xC3\xA3\xAC" "Hello there\xA1\xA3"));
}

// The whole engine with the Chinese lexicon written from Debian's data (jieba's words and tags,
// go-pinyin's readings of characters).
class WholeEngineChinese : public WholeEngineReading {
protected:
    bool with_lexicon() const override { return true; }
};

// GB18030 bytes of a UTF-8 text.
std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* at = &out[0];
    size_t in_left = utf8.size(), out_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &at, &out_left);
    iconv_close(cd);
    EXPECT_NE(static_cast<size_t>(-1), rc) << utf8;
    out.resize(out.size() - out_left);
    return out;
}

TEST_F(WholeEngineChinese, OrdinarySentencesAreReadSyllableBySyllable) {
    struct Case {
        const char* text;  // UTF-8
        const char* read;
    } cases[] = {
        {"你好，世界。", "zh: ni2 hao3 shi4 jie4"},  // 3-3 tone change
        // Polyphones inside words.
        {"银行的行长今天来了。", "zh: yin2 hang2 de5 hang2 zhang3 jin1 tian1 lai2 le5"},
        {"他在银行工作。", "zh: ta1 zai4 yin2 hang2 gong1 zuo4"},
        {"长城很长。", "zh: chang2 cheng2 hen3 chang2"},
        {"他重新开始了。", "zh: ta1 chong2 xin1 kai1 shi3 le5"},
        {"这个很重要。", "zh: zhe4 ge4 hen3 zhong4 yao4"},
        // 一 and 不 before the tones that change them.
        {"一个人去。", "zh: yi2 ge4 ren2 qu4"},
        {"一起走吧。", "zh: yi4 qi3 zou3 ba5"},
        {"不要去。", "zh: bu2 yao4 qu4"},
        {"不是我。", "zh: bu2 shi4 wo3"},
        {"一行人来了。", "zh: yi4 xing2 ren2 lai2 le5"},
        {"一样好。", "zh: yi2 yang4 hao3"},
        {"一只猫。", "zh: yi4 zhi1 mao1"},
        {"不对。", "zh: bu2 dui4"},
        {"不好。", "zh: bu4 hao3"},
        {"第一天。", "zh: di4 yi1 tian1"},
        {"十一个人。", "zh: shi2 yi1 ge4 ren2"},
        {"我们统一。", "zh: wo3 men5 tong3 yi1"},
        {"我选一。", "zh: wo3 xuan3 yi1"},
        // 只 as a measure word and as "only".
        {"两只猫。", "zh: liang3 zhi1 mao1"},
        {"我有2只猫。", "zh: wo3 you3 liang3 zhi1 mao1"},
        {"我只有一个。", "zh: wo3 zhi2 you3 yi2 ge4"},  // zhi3 you3, the first third tone changed
        {"他有12只猫。", "zh: ta1 you3 shi2 er4 zhi1 mao1"},
        {"这只猫很好。", "zh: zhe4 zhi1 mao1 hen3 hao3"},
        {"船只很多。", "zh: chuan2 zhi1 hen3 duo1"},
        {"只是这样。", "zh: zhi3 shi4 zhe4 yang4"},
        {"我只要这个。", "zh: wo3 zhi3 yao4 zhe4 ge4"},
        {"我有2个苹果。", "zh: wo3 you3 liang3 ge4 ping2 guo3"},
        {"来了2个人。", "zh: lai2 le5 liang3 ge4 ren2"},  // 个人 is a word: the rule table decides
        {"我有2块钱。", "zh: wo3 you3 liang3 kuai4 qian2"},
        {"2号楼。", "zh: er4 hao4 lou2"},
        // Numbers, dates, times, money, telephone numbers, percentages, units.
        {"我们明天下午三点开会。", "zh: wo3 men5 ming2 tian1 xia4 wu3 san1 dian3 kai1 hui4"},
        {"今天是2024年5月1日。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 wu3 yue4 yi1 ri4"},
        {"现在是10:30。", "zh: xian4 zai4 shi4 shi2 dian3 san1 shi2 fen1"},
        {"这件衣服120元。", "zh: zhe4 jian4 yi1 fu2 yi4 bai3 er4 shi2 yuan2"},
        {"价格是3.5元。", "zh: jia4 ge2 shi4 san1 dian3 wu3 yuan2"},
        {"请拨打13912345678。", "zh: qing3 bo1 da3 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1"},
        {"增长了5%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 wu3"},
        {"增长了2.5%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 er4 dian3 wu3"},
        {"今天气温25度。", "zh: jin1 tian1 qi4 wen1 er4 shi2 wu3 du4"},
        {"会议在3楼。", "zh: hui4 yi4 zai4 san1 lou2"},
        {"我们一共有三万人。", "zh: wo3 men5 yi2 gong4 you3 san1 wan4 ren2"},
        // Measure words, scales and units: 两 for a 2 before one, 多 for a "+".
        {"我买了两斤苹果。", "zh: wo3 mai3 le5 liang3 jin1 ping2 guo3"},
        {"我买了2斤苹果。", "zh: wo3 mai3 le5 liang3 jin1 ping2 guo3"},
        {"他2岁了。", "zh: ta1 liang3 sui4 le5"},
        {"我有3个苹果。", "zh: wo3 you3 san1 ge4 ping2 guo3"},
        {"来了10+人。", "zh: lai2 le5 shi2 duo1 ren2"},
        {"来了2万人。", "zh: lai2 le5 liang3 wan4 ren2"},
        {"下了2毫米雨。", "zh: xia4 le5 liang3 hao2 mi3 yu3"},
        {"跑了2公里。", "zh: pao3 le5 liang3 gong1 li3"},
        {"有2千人。", "zh: you3 liang3 qian1 ren2"},
        {"来了3万人。", "zh: lai2 le5 san1 wan4 ren2"},
        {"北京欢迎你。", "zh: bei3 jing1 huan1 ying2 ni3"},
        {"这样不行。", "zh: zhe4 yang4 bu4 xing2"},
        {"行人很多。", "zh: xing2 ren2 hen3 duo1"},
        // A long sentence without a mark: phrased so that its phrases fit the utterance tree.
        {"我们明天下午在银行门口见面今天天气很好北京欢迎你长城我们明天下午在银行门口见面今天天气很好北京欢迎"
         "你长城我们明天下午在银行",
         "zh: wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 hang2 men2 kou3 jian4 mian4 jin1 tian1 tian1 qi4 hen3 hao3 bei3 "
         "jing1 huan1 ying2 ni3 chang2 cheng2 wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 hang2 men2 kou3 jian4 mian4 jin1 "
         "tian1 tian1 qi4 hen3 hao3 bei3 jing1 huan1 ying2 ni3 chang2 cheng2 wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 "
         "hang2"},
        // English runs inside a Chinese sentence, with their stops, numbers and abbreviations.
        {"请访问www.example.com了解详情。",
         "zh: qing3 fang3 wen4 | en: w w w dot example dot com | zh: liao2 jie3 xiang2 qing2"},
        {"我的iPhone 6坏了。", "zh: wo3 de5 | en: iphone six | zh: huai4 le5"},
        {"他是Dr. Smith的学生。", "zh: ta1 shi4 | en: doctor smith | zh: de5 xue2 sheng1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read, read(gbk(c.text))) << c.text;
}

// The lexicon writer on small texts in the three packages' forms: a word's syllables choose
// among its characters' readings, a word the syllable list lacks takes its characters' own
// weightiest syllables (很长: 长 chang) or their most common readings (行人: 行 xíng), a
// measure word that counts takes its counting tone (两只: 只 zhī), tags become the analyser's,
// and what GBK or the syllable table cannot hold is left out.
TEST(ChineseLexicon, WordsTakeTheReadingsTheirSyllablesName) {
    const std::string jieba =
        "银行 21172 n\n行长 769 n\n行人 500 n\n行 9000 v\n人 9000 n\n长城 2238 ns\n很长 150 nrt\n"
        "罕见 99 a\nAT&T 300 eng\n两只 2566 m\n只有 5622 c\n船只 1140 n\n只 101442 d\n";
    const std::string table = "var PinyinDict = map[int]string{\n\t0x94F6: \"yín\",\n\t0x884C: \"xíng,háng\",\n"
                              "\t0x957F: \"zhǎng,cháng\",\n\t0x57CE: \"chéng\",\n\t0x5F88: \"hěn\",\n"
                              "\t0x4EBA: \"rén\",\n\t0x5973: \"nǚ\",\n\t0x20000: \"hē\",\n\t0x7F55: \"hǎn\",\n"
                              "\t0x89C1: \"jiàn\",\n\t0x4E24: \"liǎng\",\n\t0x53EA: \"zhǐ,zhī\",\n"
                              "\t0x6709: \"yǒu\",\n\t0x8239: \"chuán\",\n}\n";
    const std::string syllables = "银行\tyin hang\t21172\n行长\thang zhang\t769\n长城\tchang cheng\t2238\n"
                                  "长\tzhang\t9175\n长\tchang\t13911\n两只\tliang zhi\t2072\n"
                                  "只有\tzhi you\t50276\n船只\tchuan zhi\t400\n只\tzhi\t38748\n";
    std::string error;
    ettstool::ChineseLexiconReport report;
    const std::vector<std::string> lines =
        ettstool::chinese_lexicon_lines(jieba, table, syllables, ettstool::ChineseLexiconOptions{}, &error, &report);
    ASSERT_EQ("", error);
    std::vector<std::string> readable;
    for (const std::string& l : lines) {
        const size_t tab = l.find('\t');
        std::string utf8(l.size() * 2 + 4, '\0');
        iconv_t cd = iconv_open("UTF-8", "GB18030");
        char* in = const_cast<char*>(l.data());
        char* at = &utf8[0];
        size_t in_left = tab, out_left = utf8.size();
        iconv(cd, &in, &in_left, &at, &out_left);
        iconv_close(cd);
        utf8.resize(utf8.size() - out_left);
        readable.push_back(utf8 + l.substr(tab));
    }
    EXPECT_EQ((std::vector<std::string>{
                  "银行\t21172\tyin2hang2+n|n9", "行长\t769\thang2zhang3+n|n9", "行人\t500\txing2ren2+n|n9",
                  "长城\t2238\tchang2cheng2+ns|ns9", "很长\t150\then3chang2+nr|nr9",
                  // 只 counts in a numeral word and a noun, and is "only" elsewhere.
                  "两只\t2566\tliang3zhi1+m|m9", "只有\t5622\tzhi3you3+c|c9", "船只\t1140\tchuan2zhi1+n|n9",
                  "两\t1\tliang3+n|n5", "人\t9000\tren2+n|n5", "只\t101442\tzhi3+d|d5", "城\t1\tcheng2+n|n5",
                  "女\t1\tnv3+n|n5", "很\t1\then3+n|n5", "有\t1\tyou3+n|n5", "罕\t1\than3+n|n5",
                  "船\t1\tchuan2+n|n5", "行\t9000\txing2+v|v5", "见\t1\tjian4+n|n5", "银\t1\tyin2+n|n5",
                  "长\t1\tchang2+n|n5"}),
              readable);
    EXPECT_EQ(8u, report.words);
    EXPECT_EQ(13u, report.characters);  // not U+20000, which GBK lacks
    EXPECT_EQ(1u, report.skipped);  // AT&T; 罕见 is rarer than the cut
    // Tone marks to digits.
    for (const auto& t : std::vector<std::pair<const char*, const char*>>{
             {"háng", "hang2"}, {"lüè", "lve4"}, {"nǚ", "nv3"}, {"de", "de5"}, {"ê", ""}, {"xyz", ""}})
        EXPECT_EQ(t.second, ettstool::tone_digits(t.first)) << t.first;
    EXPECT_TRUE(ettstool::chinese_lexicon_lines("", table, syllables, {}, &error).empty());
    EXPECT_EQ("the word list holds no words", error);
}

}  // namespace
