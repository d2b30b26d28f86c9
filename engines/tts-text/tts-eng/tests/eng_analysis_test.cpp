#include <cstring>
#include <string>
#include <vector>

#include "eng_analysis.h"
#include "eng_text_support.h"
#include "eng_text_writer.h"
#include "tts_engine.h"

namespace {

using etts::TENGLISHTEXT;

std::string quiet_log_start() {
    testing::internal::CaptureStdout();
    return "";
}

class EngAnalysis : public engtest::EngText {
protected:
    void SetUp() override {
        EngText::SetUp();
        eng_.m_nEnTextlib = &lib_;
    }
    void TearDown() override {
        if (pos_model_.m_nMePosModel) {
            auto* me = static_cast<etts::ME_t*>(pos_model_.m_nMePosModel);
            mem_stack_release_buf(me->buf, 0, MEM_TEXT_ENG_INIT, stack_);
            mem_stack_release_buf(me, 0, MEM_TEXT_ENG_INIT, stack_);
            mem_stack_release_buf(pos_model_.m_pBigram, 0, MEM_TEXT_ENG_INIT, stack_);
        }
        EngText::TearDown();
    }
    // Loads a tagger model and bigram member through the archive into lib_.
    int load_tagger(const std::string& me, const std::string& bigram) {
        std::string path = dir_.file("pos.dat");
        zltest::write_file(path, ettstool::build_archive({{"EngPosTag.dat", me, false}, {"EngBiagram.dat", bigram, false}}));
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        etts::THANDLE h = nullptr;
        int rc = etts::me_postag_initial("null:EngPosTag.dat", &h);
        if (rc == 0) rc = etts::me_bigram_initial("null:EngBiagram.dat", &h);
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        if (h) {
            pos_model_ = *static_cast<etts::MePosTagModel*>(h);
            mem_stack_release_buf(h, 0, MEM_TEXT_ENG_INIT, stack_);
            lib_.m_hPosMeModel = &pos_model_;
        }
        return rc;
    }
    static std::string flat_bigram() {
        return g2ptool::bigram_member(std::vector<int32_t>(39, 10), std::vector<std::vector<int32_t>>(40, std::vector<int32_t>(40, 1)));
    }
    TUTTERANCE* words(const std::string& tokens) {
        TUTTERANCE* u = nullptr;
        EXPECT_EQ(0, AllocUtterance("", &u, stack_));
        std::vector<char> t(tokens.begin(), tokens.end());
        t.push_back(0);
        EXPECT_EQ(0, etts::eng_text_to_utterance(t.data(), u, &eng_));
        return u;
    }
    static std::vector<std::string> texts(Element* e) {
        std::vector<std::string> out;
        for (; e; e = e->m_pNext) out.push_back(e->m_szDesc);
        return out;
    }
    static std::vector<std::string> tags(TUTTERANCE* u) {
        std::vector<std::string> out;
        for (Element* w = u->m_pWord; w; w = w->m_pNext) out.push_back(w->m_Content.m_pWordContent->m_Pos.m_szDesc);
        return out;
    }
    // A syllable of the named lexicon phones under word.
    void syllable(TUTTERANCE* u, Element* word, const std::vector<std::string>& phones, int stress) {
        std::string codes;
        for (const std::string& p : phones)
            for (int c = 0; c < 40; ++c)
                if (p == etts::s_Phone_Set_US_Lexcion[c]) codes.push_back(static_cast<char>(c + 51));
        ASSERT_NE(nullptr, etts::add_syllable_phone(word, u, stack_, stress, &codes[0]));
        word->m_pChild->m_Content.m_pSylContent->m_cPauseType = 1;
    }
    void tag(Element* w, const char* t) { strcpy(w->m_Content.m_pWordContent->m_Pos.m_szDesc, t); }
    // Labels of the whole tree: phrasing without a model (only the sentence end), then labels.
    int label(TUTTERANCE* u) {
        int rc = etts::eng_crf_phrase(&eng_, u);
        return rc ? rc : etts::eng_phoneme(&lib_, u, stack_);
    }
    etts::ENGLISHTEXTLIBHANDLE lib_{};
    etts::MePosTagModel pos_model_{};
};

TEST_F(EngAnalysis, WordElementsFromTokenText) {
    struct Case {
        std::string tokens;
        std::vector<std::string> words;
    } cases[] = {
        {"abcdefghijklmnopqrst ", {"abcdefghijklmnopqr", "st"}},
        {"run<pause=|>away ", {"runaway"}},
        {"word <punc=dou> next ", {"word", "next"}},
        {"a <b> c", {"a", "b>", "c"}},
        {"<punc=dou> <punc=ju> ", {}},
        {"  x", {"x"}},
        {"tail<punc=ju>", {}},
    };
    for (const Case& c : cases) {
        TUTTERANCE* u = words(c.tokens);
        EXPECT_EQ(c.words, texts(u->m_pWord)) << c.tokens;
        EXPECT_EQ(c.words.size(), eng_.m_TextInfo.m_uWordAmount) << c.tokens;
        eng_.m_TextInfo = {};
    }
    std::string many;
    for (int i = 0; i < 256; ++i) many += "w ";
    TUTTERANCE* u = nullptr;
    ASSERT_EQ(0, AllocUtterance("", &u, stack_));
    quiet_log_start();
    EXPECT_EQ(2, etts::eng_text_to_utterance(&many[0], u, &eng_));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, u->m_pWord) << "no word element before the count is refused";
}

TEST_F(EngAnalysis, TaggerPicksWordTagsAndKeepsProbabilities) {
    ASSERT_EQ(0, load_tagger(g2ptool::sample_postag_member({{"the", 13}, {"of", 28}}, 6), flat_bigram()));
    TUTTERANCE* u = words("the cat of the ");
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    EXPECT_EQ((std::vector<std::string>{"dt", "nn", "of", "dt"}), tags(u));
    const etts::ENWORDINFO& w0 = eng_.m_TextInfo.m_pWordInfo[0];
    EXPECT_EQ(39, w0.m_cPosAmount);
    double total = 0;
    for (int c = 0; c < 39; ++c) total += w0.m_PosCand[c].m_pProb;
    EXPECT_NEAR(1.0, total, 1e-9);
    EXPECT_GT(w0.m_PosCand[13].m_pProb, 0.9);
    EXPECT_EQ(38, w0.m_PosCand[38].m_cID);

    // No weight at all: every tag ties and the lowest id wins.
    ASSERT_EQ(0, load_tagger(g2ptool::me_model_member(8, {}), flat_bigram()));
    eng_.m_TextInfo = {};
    u = words("one ");
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    EXPECT_EQ((std::vector<std::string>{"vbd"}), tags(u));
}

TEST_F(EngAnalysis, LongSentenceScoresDoNotUnderflow) {
    // Every word is weakly "nn" except "the"; 255 words multiply far below the double range.
    ASSERT_EQ(0, load_tagger(g2ptool::sample_postag_member({{"the", 13}}, 6), flat_bigram()));
    std::string text;
    for (int i = 0; i < 255; ++i) text += i % 2 ? "the " : "dog ";
    TUTTERANCE* u = words(text);
    ASSERT_EQ(255, u->m_cWordAmount);
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    std::vector<std::string> t = tags(u);
    EXPECT_EQ("nn", t.front());
    EXPECT_EQ("dt", t[1]);
    EXPECT_EQ("dt", t[253]);
    EXPECT_EQ("nn", t.back());
}

TEST_F(EngAnalysis, TaggerModelTableIsChecked) {
    std::string good = g2ptool::sample_postag_member({{"the", 13}}, 6);
    std::string backwards = good;
    int32_t big = 1 << 20;
    memcpy(&backwards[4], &big, 4);  // list 1 starts past the member
    std::string past = good;
    past[1939 + 8] = static_cast<char>(216);  // the last template's lists run past the table
    std::string descending = good;
    int32_t early = 2000;
    memcpy(&descending[8], &early, 4);
    for (const std::string* m : {&backwards, &past, &descending}) EXPECT_EQ(12, load_tagger(*m, flat_bigram()));
    EXPECT_EQ(0, load_tagger(good, flat_bigram()));
}

TEST_F(EngAnalysis, PhraseLevelsFromBreakMarks) {
    TUTTERANCE* u = words("a b c d e f g ");
    for (Element* w = u->m_pWord; w; w = w->m_pNext) syllable(u, w, {"ah"}, 0);
    for (Element* ph = u->m_pPhone; ph; ph = ph->m_pNext) *static_cast<int16_t*>(ph->m_Content.m_pPhoneContent->m_pProsody) = 2;
    ASSERT_EQ(0, etts::generate_phrase(u));
    std::string levels;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) levels += std::to_string(s->m_Content.m_pSylContent->m_cPauseType);
    EXPECT_EQ("2232324", levels);
    EXPECT_EQ(7, u->m_cMinorPhraseAmount);
    EXPECT_EQ(3, u->m_cMajorPhraseAmount);
    EXPECT_EQ(1, u->m_cSentenceAmount);

    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::eng_crf_phrase(&eng_, nullptr));
    EXPECT_EQ(0u, testing::internal::GetCapturedStdout().find("ERROR [+21] CrfPhrase"));

    TUTTERANCE* bare = words("x ");
    EXPECT_EQ(8, etts::eng_crf_phrase(&eng_, bare)) << "a last word without phones";
}

TEST_F(EngAnalysis, MaximumEntropyPhrasing) {
    std::string member = g2ptool::me_model_member(
        36, {{2, "w0_big_1", 5.0f}, {12, "p0_nn_0", 1.0f}, {20, "l0_1_0", 0.5f}, {35, "p1_nn_l1_1_p2_nn_l2_1_1", 0.1f}});
    etts::ME_t me{};
    me.buf = &member[0];
    memcpy(&me.m_pFileList, member.data(), sizeof me.m_pFileList);
    me.nFeatureNumber = etts::ENPHRASEFEATURENUMBER;
    me.nFileListNumber = etts::ENPHRASEFILELISTNUMBER;
    ASSERT_EQ(0, etts::me_check_filelist(me.m_pFileList, static_cast<long>(member.size()), 215, 36));
    lib_.m_hMEPphrase = &me;
    TUTTERANCE* u = words("hello big world end ");
    for (Element* w = u->m_pWord; w; w = w->m_pNext) {
        tag(w, "nn");
        syllable(u, w, {"ah"}, 1);
    }
    ASSERT_EQ(0, etts::me_phrase(&eng_, u));
    std::string levels;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) levels += std::to_string(s->m_Content.m_pSylContent->m_cPauseType);
    EXPECT_EQ("1214", levels);
    EXPECT_EQ(2, u->m_cMinorPhraseAmount);

    TUTTERANCE* extra = words("a b ");
    extra->m_cWordAmount = 1;
    EXPECT_EQ(-1, etts::me_phrase(&eng_, extra)) << "a chain longer than the word count";
    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::me_phrase(nullptr, u));
    EXPECT_EQ(0u, testing::internal::GetCapturedStdout().find("ERROR [+21] me_phrase"));
}

TEST_F(EngAnalysis, OneWordLabelsMatchTheBackEndFormat) {
    TUTTERANCE* u = words("hi ");
    tag(u->m_pWord, "uh");
    syllable(u, u->m_pWord, {"hh", "ay"}, 1);
    ASSERT_EQ(0, label(u));
    std::vector<std::string> l = texts(u->m_pPhone);
    ASSERT_EQ(4u, l.size());
    EXPECT_EQ("X^X-sil+hh=ay!0_0/A:0_0_0/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X/C:1+0+2/D:X_0/E:X+0@0+0&0+0#0+0/F:uh_1/G:0_0/"
              "H:0=0@0=0|X/I:1_1/J:1+1-1",
              l[0]);
    EXPECT_EQ("X^sil-hh+ay=sil!1_2/A:0_0_0/B:1-0-2@1-1&1-1#1-1$0-0!1-1;1-1|ay/C:0+0+0/D:X_0/E:uh+1@1+1&0+0#1+1/F:X_0/"
              "G:0_0/H:1=1@1=1|X/I:0_0/J:1+1-1",
              l[1]);
    EXPECT_EQ(0u, l[2].find("sil^hh-ay+sil=X!2_1/"));
    EXPECT_EQ(0u, l[3].find("hh^ay-sil+X=X!0_0/A:1_0_2/B:0-0-0@"));
    EXPECT_EQ(4, u->m_uPhoneAmount);
    EXPECT_EQ(4, u->m_pSentence->m_uPhoneAmount);
    EXPECT_EQ(3, u->m_pMajorPhrase->m_uSyllableAmount) << "two phones and the opening pause";
    for (Element* ph = u->m_pPhone; ph; ph = ph->m_pNext) EXPECT_EQ(u->m_pSyllable, ph->m_pParent);
    EXPECT_EQ(u->m_pPhone, u->m_pSyllable->m_pChild);
}

TEST_F(EngAnalysis, PausesAtBreaksAndTheBeforeVowels) {
    TUTTERANCE* u = words("the apple the pear the ");
    const std::vector<std::vector<std::string>> prons = {{"dh", "ah"}, {"ae", "p", "l"}, {"dh", "ah"}, {"p", "eh", "r"}, {"dh", "ah"}};
    size_t i = 0;
    for (Element* w = u->m_pWord; w; w = w->m_pNext, ++i) {
        tag(w, i % 2 ? "nn" : "dt");
        syllable(u, w, prons[i], i % 2);
    }
    ASSERT_EQ(0, etts::post_lts(u));
    std::vector<std::string> ph = texts(u->m_pPhone);
    EXPECT_EQ((std::vector<std::string>{"dh", "iy", "ae", "p", "l", "dh", "ah", "p", "eh", "r", "dh", "ah"}), ph);
    // Breaks after "apple" and "pear".
    Element* apple_last = u->m_pWord->m_pNext->m_pNext->m_pChild->m_pChild->m_pPrev;
    Element* pear_last = u->m_pWord->m_pNext->m_pNext->m_pNext->m_pNext->m_pChild->m_pChild->m_pPrev;
    *static_cast<int16_t*>(apple_last->m_Content.m_pPhoneContent->m_pProsody) = 2;
    *static_cast<int16_t*>(pear_last->m_Content.m_pPhoneContent->m_pProsody) = 2;
    ASSERT_EQ(0, label(u));
    const int phones = 12;
    EXPECT_EQ(phones + u->m_cMinorPhraseAmount + 1, u->m_uPhoneAmount);
    std::vector<std::string> names;
    for (Element* e = u->m_pPhone; e; e = e->m_pNext) names.push_back(e->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
    EXPECT_EQ((std::vector<std::string>{"sil", "dh", "iy", "ae", "p", "l", "sp", "dh", "ah", "p", "eh", "r", "sp", "dh",
                                        "ah", "sil"}),
              names);
    Element* sp = u->m_pPhone;
    for (int k = 0; k < 6; ++k) sp = sp->m_pNext;
    EXPECT_NE(std::string::npos, std::string(sp->m_szDesc).find("/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X/C:0+0+2/D:nn_1/")) << sp->m_szDesc;
    EXPECT_EQ(u->m_pWord->m_pNext->m_pChild, sp->m_pParent) << "a pause belongs to the syllable before it";
    // "ae p l": the syllable's first label vowel stands on its last phone too.
    EXPECT_NE(std::string::npos, std::string(sp->m_pPrev->m_szDesc).find("|ae/C:")) << sp->m_pPrev->m_szDesc;
}

TEST_F(EngAnalysis, SyllableLimitsAndBadArguments) {
    TUTTERANCE* u = words("long ");
    tag(u->m_pWord, "nn");
    syllable(u, u->m_pWord, std::vector<std::string>(25, "t"), 1);
    EXPECT_EQ(2, label(u));
    TUTTERANCE* vowels = words("v ");
    syllable(vowels, vowels->m_pWord, std::vector<std::string>(15, "ah"), 1);
    EXPECT_EQ(2, label(vowels));
    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::eng_phoneme(&lib_, nullptr, stack_));
    EXPECT_EQ(21, etts::eng_phoneme(&lib_, words("x "), stack_));
    etts::ENLABELHANDLE none{};
    EXPECT_EQ(21, etts::eng_label_to_str(&none, nullptr, stack_));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ERROR [+21] eng_phoneme"));
    EXPECT_NE(std::string::npos, log.find("ERROR [+21] eng_label_to_str"));
    EXPECT_EQ('+', etts::get_phone_feat("el", etts::PhoneSetFeatType_VC));
    EXPECT_EQ(0, etts::get_phone_feat("el", 8));
    EXPECT_EQ(0, etts::get_phone_feat("", 0));
    EXPECT_TRUE(etts::is_vowel_eng("em"));
    EXPECT_FALSE(etts::is_vowel_eng("iu"));
}

}  // namespace
