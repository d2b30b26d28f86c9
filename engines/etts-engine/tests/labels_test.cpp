/*
 * Checks the two steps that turn syllable records into phone labels. Convert builds the
 * utterance's sentences, phrases, words and syllables from break codes, and Phoneme then hangs
 * phones under the syllables and writes a context label into each phone's text. Small pinyin
 * functions, installed through a global table, replace the real ones, so expected codes can be
 * worked out by hand. Phoneme needs the utterance that Convert has filled, and the fixture resets
 * the global table and stop module after each test.
 */
#include <cstring>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "tts_text.h"

namespace {

// A small pinyin table: index 1 "ni" (n i), 2 "hao" (h ao), 3 "a" (a).
const char* const kPinyin[] = {"", "ni", "hao", "a"};

// The code is the table index times 10 plus the tone, which is the last character: "hao3" gives 2
// * 10 + 3 = 23. Tone digits 0 and 5 both become 5, and an unknown base gives 0xFFFF.
uint16_t icode(const char* py) {
    size_t n = strlen(py);
    if (n < 2) return 0xFFFF;
    std::string base(py, n - 1);
    int tone = (py[n - 1] - '0') % 5;
    for (int i = 1; i < 4; ++i)
        if (base == kPinyin[i]) return static_cast<uint16_t>(i * 10 + (tone == 0 ? 5 : tone));
    return 0xFFFF;
}

// Undoes icode: 23 splits into "h", "ao" and tone 3. The result counts the parts, 1 without an
// initial, and is 0 for a code outside the table, such as 0xFFFF.
int separate(uint16_t code, char* ini, char* fin, int* tone, int) {
    int idx = code / 10;
    if (idx < 1 || idx > 3) return 0;
    if (tone) *tone = code % 10;
    const char* parts[][2] = {{"", ""}, {"n", "i"}, {"h", "ao"}, {"", "a"}};
    strcpy(ini, parts[idx][0]);
    strcpy(fin, parts[idx][1]);
    return ini[0] ? 2 : 1;
}

int vowel(const char* p) { return !strcmp(p, "i") || !strcmp(p, "ao") || !strcmp(p, "a"); }
int no_vowel(const char*) { return 0; }

struct Syl {
    const char* zhuyin;
    int pause, pause_ta;
    const char* tag = "n";
    std::vector<int> punc = {};
};

class Labels : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        etts_pinyin_ops ops{icode, separate, vowel, no_vowel, no_vowel};
        etts_set_pinyin_ops(&ops);
        text_.p_mem_stack_handle = stack_;
        text_.SPFLAG = SP1_MODE;
        g_stop_module = TTS_END;
    }
    void TearDown() override {
        etts_set_pinyin_ops(nullptr);
        g_stop_module = TTS_END;
        EngineMemory::TearDown();
    }
    // Record 0 stays zeroed as a lead entry, so syllable i goes to record i + 1 and the count
    // passed to Convert includes the lead. Each call starts a new utterance, which makes pointers
    // into the former one stale for the test.
    int convert(const std::vector<Syl>& syls) {
        std::vector<etts::Utterance_syllable> recs(syls.size() + 1);
        memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
        for (size_t i = 0; i < syls.size(); ++i) {
            etts::Utterance_syllable& r = recs[i + 1];
            memcpy(r.syllable, "\xBA\xBA", 2);
            snprintf(r.zhuyin, sizeof r.zhuyin, "%s", syls[i].zhuyin);
            r.pauseType = static_cast<etts::PAUSE_type>(syls[i].pause);
            r.pauseType_ta = static_cast<etts::PAUSE_type>(syls[i].pause_ta);
            snprintf(r.tagStr, sizeof r.tagStr, "%s", syls[i].tag);
            r.nPunc = static_cast<int>(syls[i].punc.size());
            for (size_t k = 0; k < syls[i].punc.size(); ++k) r.puncArr[k] = syls[i].punc[k];
        }
        u_ = nullptr;
        AllocUtterance("", &u_, stack_);
        return Convert(&text_, u_, recs.data(), static_cast<int>(recs.size()));
    }
    std::vector<std::string> phone_texts() {
        std::vector<std::string> out;
        for (Element* p = u_->m_pPhone; p; p = p->m_pNext) out.emplace_back(p->m_szDesc);
        return out;
    }
    TTEXT text_{};
    TUTTERANCE* u_ = nullptr;
};

// The second syllable's pause code alone changes. Code 1 adds a word break, 2 also splits the
// minor phrase, 3 the major phrase and 5 the sentence, and a higher break splits the lower levels
// with it. The second codes, 0 1 0 1, make two words of two syllables.
TEST_F(Labels, ConvertBuildsLevelsFromBreakCodes) {
    struct Case { std::vector<int> pause; int sentences, majors, minors, words; } cases[] = {
        {{0, 1, 0, 4}, 1, 1, 1, 2},
        {{0, 2, 0, 4}, 1, 1, 2, 2},
        {{0, 3, 0, 4}, 1, 2, 2, 2},
        {{0, 5, 0, 4}, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        std::vector<Syl> syls;
        int ta[] = {0, 1, 0, 1};
        for (int i = 0; i < 4; ++i) syls.push_back({"ni3", c.pause[i], ta[i]});
        ASSERT_EQ(0, convert(syls));
        EXPECT_EQ(c.sentences, u_->m_cSentenceAmount);
        EXPECT_EQ(c.majors, u_->m_cMajorPhraseAmount);
        EXPECT_EQ(c.minors, u_->m_cMinorPhraseAmount);
        EXPECT_EQ(c.words, u_->m_cWordAmount);
        EXPECT_EQ(4, u_->m_uSyllableAmount);
    }
    ASSERT_EQ(0, convert({{"ni3", 0, 0}, {"ni3", 1, 1}, {"ni3", 0, 0}, {"ni3", 4, 1}}));
    EXPECT_STREQ("\xBA\xBA\xBA\xBA \xBA\xBA\xBA\xBA", u_->m_pMinorPhrase->m_szDesc);
    EXPECT_STREQ("n", u_->m_pWord->m_Content.m_pWordContent->m_Pos.m_szDesc);
    EXPECT_EQ(u_->m_pWord, u_->m_pSyllable->m_pParent);
    EXPECT_EQ(2, u_->m_pWord->m_uSyllableAmount);
}

TEST_F(Labels, ConvertDetails) {
    // The first syllable's pause code is 1, yet its second code, 5, decides that the word goes on.
    // Of the marks 16 and 4, the syllable keeps 4.
    ASSERT_EQ(0, convert({{"ni3", 1, 5}, {"hao3", 4, 1, "n", {16, 4}}}));
    EXPECT_EQ(1, u_->m_cWordAmount);  // code 5 keeps the next syllable in the word
    Element* second = u_->m_pSyllable->m_pNext;
    EXPECT_EQ(4, second->m_Content.m_pSylContent->m_Tag.m_cPuncType);
    EXPECT_EQ(23, second->m_Content.m_pSylContent->m_Pron.m_uICode);
    std::vector<Syl> sixteen(16, {"ni3", 0, 0});
    EXPECT_EQ(-1, convert(sixteen));  // a word holds at most 15 two-byte syllables
    std::vector<Syl> fifteen(15, {"ni3", 0, 0});
    fifteen.back().pause = fifteen.back().pause_ta = 4;
    EXPECT_EQ(0, convert(fifteen));
    // Convert accepts an unknown pinyin and stores 0xFFFF; the failure shows later, in Phoneme.
    ASSERT_EQ(0, convert({{"zzz3", 4, 1}}));
    EXPECT_EQ(0xFFFF, u_->m_pSyllable->m_Content.m_pSylContent->m_Pron.m_uICode);
}

TEST_F(Labels, OneSyllable) {
    ASSERT_EQ(0, convert({{"ni3", 4, 1}}));
    ASSERT_EQ(0, Phoneme(&text_, u_));
    std::vector<std::string> l = phone_texts();
    ASSERT_EQ(4u, l.size());
    EXPECT_EQ(4, u_->m_uPhoneAmount);
    // A label opens with two phones before, the current one and two after, with X where there is
    // none. The 2 stands in C on the leading silence, in B on the phone itself and in A on the
    // closing silence, as the syllable is ahead, current, then behind.
    EXPECT_EQ(0u, l[1].find("X^sil-n+i_sil'1#2/A:0(0;0(0/B:2+2;2+2/C:0)0;0)0/E:0-0-0;0/F:1]1]1;1]1|1]1=1]1~i]4"))
        << l[1];
    EXPECT_NE(std::string::npos, l[1].find("/M:1^1;0/U:1'1;1'1/T:0_0;3_0|0")) << l[1];
    EXPECT_NE(std::string::npos, l[1].find("/L:0@1@0;1@1|47802")) << l[1];
    EXPECT_EQ(0u, l[0].find("X^X-sil+n_i'0#0/A:0(0;0(0/B:0+0;0+0/C:2)2;2)2/E:0-0-0;0")) << l[0];
    EXPECT_EQ(0u, l[3].find("n^i-sil+X_X'0#0/A:2(2;2(2/B:")) << l[3];
    EXPECT_EQ(std::string::npos, l[1].find("/D:"));
    // Phones hang under their syllable; the leading silence is its first child.
    EXPECT_EQ(u_->m_pPhone, u_->m_pSyllable->m_pChild);
    for (Element* p = u_->m_pPhone; p; p = p->m_pNext) EXPECT_EQ(u_->m_pSyllable, p->m_pParent);
}

TEST_F(Labels, ShortPauseAfterIntonationBreaks) {
    struct Case { int code; Sp_Mode mode; bool sp; } cases[] = {
        {3, SP1_SP2_MODE, true}, {3, SP1_MODE, true}, {3, NOSP_MODE, false}, {2, SP1_MODE, false}, {8, SP1_MODE, true},
    };
    for (const Case& c : cases) {
        text_.SPFLAG = c.mode;
        ASSERT_EQ(0, convert({{"ni3", c.code, 1}, {"hao3", 4, 1}}));
        ASSERT_EQ(0, Phoneme(&text_, u_));
        std::vector<std::string> l = phone_texts();
        // Two silences and four phones make 6; a short pause makes 7 and takes index 3, between
        // "i" and "h".
        ASSERT_EQ(c.sp ? 7u : 6u, l.size()) << c.code;
        bool found = l[3].find("-sp1+") != std::string::npos;
        EXPECT_EQ(c.sp, found) << c.code;
        if (c.sp) {
            EXPECT_EQ(0u, l[2].find("sil^n-i+sp1_h")) << l[2];
        }
    }
}

TEST_F(Labels, QuestionMarksTheMajorPhrase) {
    ASSERT_EQ(0, convert({{"ni3", 1, 1}, {"hao3", 4, 1, "n", {5}}}));
    ASSERT_EQ(0, Phoneme(&text_, u_));
    std::vector<std::string> l = phone_texts();
    // Takes the number between the first ';' after "/M:" and "/U:". Its low two bits are 1 for
    // both syllables of the question's phrase, while bits 4 to 7 hold mark 5 just on the syllable
    // that carries it: 81, for one, is 5 * 16 + 1.
    auto m3 = [](const std::string& s) {
        size_t a = s.find("/M:");
        size_t b = s.find(';', a);
        return std::stoul(s.substr(b + 1, s.find("/U:") - b - 1));
    };
    EXPECT_EQ(1u, m3(l[1]) & 3);
    EXPECT_EQ(0u, (m3(l[1]) >> 4) & 15);
    EXPECT_EQ(1u, m3(l[3]) & 3);
    EXPECT_EQ(5u, (m3(l[3]) >> 4) & 15);
}

TEST_F(Labels, FunctionWordsInTheContext) {
    ASSERT_EQ(0, convert({{"a1", 1, 1, "u"}, {"a1", 4, 1, "n"}}));
    ASSERT_EQ(0, Phoneme(&text_, u_));
    std::vector<std::string> l = phone_texts();
    ASSERT_EQ(4u, l.size());
    // The second "a" sees the tag before it, u, its own, n, and X for no word after it.
    EXPECT_NE(std::string::npos, l[2].find("/H:u<n<X;0<0|0<0=1<0/")) << l[2];
}

TEST_F(Labels, StopsAndFailures) {
    ASSERT_EQ(0, convert({{"ni3", 4, 1}}));
    // Stopping at this module makes Phoneme return 30 before it adds a phone, so the stop is
    // lifted again for the checks below.
    g_stop_module = TTS_PL;
    EXPECT_EQ(30, Phoneme(&text_, u_));
    EXPECT_EQ(0, u_->m_uPhoneAmount);
    g_stop_module = TTS_END;
    testing::internal::CaptureStdout();
    EXPECT_EQ(2, Phoneme(nullptr, u_));
    EXPECT_EQ("ERROR [+2] PhonemeText Handle or Utterance Handle is NULL\n\n", testing::internal::GetCapturedStdout());
    ASSERT_EQ(0, convert({{"zzz3", 4, 1}}));
    EXPECT_EQ(22, Phoneme(&text_, u_));
}

}  // namespace
