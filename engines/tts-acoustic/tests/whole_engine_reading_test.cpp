// What the whole engine reads, with both languages loaded, through the shipped stage table and
// the writers' text models: the words of every English utterance and the syllables of every
// Chinese one, taken on their way to the acoustic back end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "temp_dir.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "whole_engine_models.h"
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
        if (h_) EXPECT_EQ(0, zq_etts_engine_uninit(h_));
        etts_set_stages(nullptr);
        etts_set_pinyin_ops(nullptr);
        etts_set_analyser_ops(nullptr);
        g_read.clear();
    }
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
        {"Use the NBA site, e.g. nba.com.", "en: use the n b a site | en: for example nba | en: com"},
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

}  // namespace
