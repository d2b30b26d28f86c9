/*
 * Checks the rules that turn state duration PDFs into frame counts, and those that set voicing and
 * damp energy by language. The fixture builds a sentence element with phones and states by hand;
 * run() then applies the duration rules, while the voicing test calls PitchCorrection directly on
 * the fresh elements. Results are read back from the states, the phones, the utterance and the
 * global parameters, which a pass may change. The phone class functions are checked last and need
 * no fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "hts_rules.h"
#include "tts_text.h"

namespace {

int vowel_a(const char* p) { return !strcmp(p, "a") || !strcmp(p, "o"); }

// A one-sentence utterance of phones with n states each, their PDF durations given by one
// duration record per phone.
class HtsRules : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        etts_pinyin_ops ops{};
        ops.IsVowelMandarin = vowel_a;
        ops.IsVowelCantonese = vowel_a;
        etts_set_pinyin_ops(&ops);
        gp_.m_nRATE = 16000;
        // 80 samples at 16000 Hz make a frame of 5 ms, so the 300 ms in the tests below are 60
        // frames.
        gp_.m_nFPERIOD = 80;
        gp_.m_fRHO = 1.0f;
        gp_.m_fSilDurRatio = 1.0f;
        gp_.m_fPhoAdjustRatioBforeSp = 1.0f;
    }
    void TearDown() override {
        // The vowel callbacks are set globally, so they are removed again to keep them from
        // reaching tests outside this fixture.
        etts_set_pinyin_ops(nullptr);
        EngineMemory::TearDown();
    }
    // Room for a description the test writes later.
    Element* element(char type) {
        auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(32), MEM_COMMON, stack_));
        // Zeroing leaves the parent, child and sibling links null, and the walks over the lists
        // rely on that to find the end.
        memset(e, 0, element_bytes(32));
        e->m_cType = type;
        return e;
    }
    // Phones with their names and state means (one mean per state, the same for all states).
    void build(const std::vector<std::pair<std::string, float>>& phones, int states, int language = 0) {
        nstate_ = states;
        sentence_ = element(ELEM_SENTENCE);
        sentence_->m_Content.m_pSenContent = zeroed<TSENCONTENT>();
        sentence_->m_Content.m_pSenContent->m_cLanguageType = language;
        sentence_->m_uPhoneAmount = static_cast<uint16_t>(phones.size());
        means_.clear();
        Element *prev_phone = nullptr, *prev_state = nullptr;
        for (const auto& p : phones) {
            Element* ph = element(ELEM_PHONE);
            auto* pc = zeroed<TPHONECONTENT>();
            strncpy(pc->m_Pron.m_szDesc, p.first.c_str(), sizeof pc->m_Pron.m_szDesc - 1);
            pc->m_fDurRatio = 1.0f;
            // Record numbers count from one and follow the size of phones_, which build() does not
            // clear. A test that builds twice must clear phones_ first, or the new phones get
            // numbers beyond the records in means_.
            pc->m_nDurPDF = static_cast<int>(phones_.size()) + 1;
            ph->m_Content.m_pPhoneContent = pc;
            ph->m_pParent = sentence_;
            if (prev_phone) prev_phone->m_pNext = ph, ph->m_pPrev = prev_phone;
            else sentence_->m_pChild = ph;
            for (int k = 0; k < states; ++k) {
                Element* st = element(ELEM_STATE);
                auto* sc = zeroed<TSTATECONTENT>();
                sc->m_nState = k;
                sc->m_pLF0Mean = static_cast<float*>(mem_stack_request_buf(3 * sizeof(float), MEM_COMMON, stack_));
                sc->m_pLspMean = static_cast<float*>(mem_stack_request_buf(3 * sizeof(float), MEM_COMMON, stack_));
                sc->m_pLF0Mean[0] = 5.0f;
                sc->m_pLspMean[0] = 3.0f;
                st->m_Content.m_pStateContent = sc;
                st->m_pParent = ph;
                if (!k) ph->m_pChild = st;
                // The previous state is kept across phones, so the states form one chain through
                // the whole sentence, not a separate list for each phone.
                if (prev_state) prev_state->m_pNext = st, st->m_pPrev = prev_state;
                prev_state = st;
                means_.push_back(p.second);
            }
            phones_.push_back(ph);
            prev_phone = ph;
        }
        ms_.m_nState = states;
        ms_.m_nDurPDF = static_cast<int>(phones.size());
        // The pointer is taken only after the last push_back, because a growing vector would move
        // its data.
        ms_.m_pDurPDFBuffer = reinterpret_cast<uint8_t*>(means_.data());
        ms_.m_nDurPDFLen = static_cast<uint32_t>(means_.size() * sizeof(float));
    }
    std::vector<int> durations(size_t phone) const {
        std::vector<int> d;
        // The parent check ends the walk at the phone's last state, since the chain continues into
        // the next phone.
        for (Element* s = phones_[phone]->m_pChild; s && s->m_pParent == phones_[phone]; s = s->m_pNext)
            d.push_back(s->m_Content.m_pStateContent->m_pDur);
        return d;
    }
    int total(size_t phone) const { return phones_[phone]->m_Content.m_pPhoneContent->m_nTotalDur; }
    // k must be below the number of states per phone; a larger one would silently return a state
    // of a later phone.
    TSTATECONTENT* state(size_t phone, int k) const {
        Element* s = phones_[phone]->m_pChild;
        while (k--) s = s->m_pNext;
        return s->m_Content.m_pStateContent;
    }
    int run() { return search_dur_tree_find_dur_pdf(sentence_, &gp_, &ms_, &ts_, &utt_, nullptr, nullptr); }

    globalP gp_{};
    _ModelSet ms_{};
    _TreeSet ts_{};
    UttModel utt_{};
    Element* sentence_ = nullptr;
    std::vector<Element*> phones_;
    std::vector<float> means_;
    int nstate_ = 0;
};

TEST_F(HtsRules, VowelsAndTheSentenceEndAreCutOrStretched) {
    // Both phones start with 4 * 20 = 80 frames, or 400 ms. The 70 frames left to the second are
    // 17.5 per state, and carrying the rounding remainder makes that 18, 17, 18, 17. Its first
    // state starts at frame 60, right after the shortened vowel.
    build({{"a", 20.0f}, {"b", 20.0f}}, 4);
    ASSERT_EQ(0, run());
    EXPECT_EQ(60, total(0));  // a vowel of 80 frames: 300 ms
    EXPECT_EQ(70, total(1));  // the last phone of 80 frames: 350 ms
    EXPECT_EQ((std::vector<int>{18, 17, 18, 17}), durations(1));
    EXPECT_EQ(130, utt_.m_nTotalFrame);
    EXPECT_EQ(60, state(1, 0)->m_nStartFrm);
    EXPECT_FLOAT_EQ(60 * 80 / 16000.0f, phones_[0]->m_Content.m_pPhoneContent->m_fDuration);
}

TEST_F(HtsRules, FinalSilenceIsBroughtTo300To350Milliseconds) {
    // 40 frames are 200 ms and get raised to 60; 100 frames are 500 ms and get cut to 70.
    for (const auto& c : std::vector<std::pair<float, int>>{{20.0f, 60}, {50.0f, 70}}) {
        phones_.clear();
        build({{"b", 2.0f}, {"sil", c.first}}, 4);  // "sil" states are halved: 40 or 100 frames
        ASSERT_EQ(0, run());
        EXPECT_EQ(c.second, total(1)) << c.first;
    }
}

TEST_F(HtsRules, ShortPausesShrinkTheRatioOfTheWholePass) {
    // "sp" has 100 frames and is limited to 80, which lowers the ratio to 80 / 100 = 0.8. The
    // ratio stays in gp_, so the later "sp1" gets 20 * 0.8 = 16 frames although it is short enough
    // by itself.
    build({{"b", 2.0f}, {"sp", 25.0f}, {"c", 2.0f}, {"sp1", 5.0f}, {"d", 2.0f}}, 4);
    ASSERT_EQ(0, run());
    EXPECT_FLOAT_EQ(0.8f, gp_.m_fSilDurRatio);
    EXPECT_EQ(80, total(1));
    EXPECT_EQ(16, total(3));  // 20 frames under the shrunken ratio
}

TEST_F(HtsRules, FactorsAreSpreadWithTheStateRemainder) {
    // Each state of "b" wants 3 * 0.75 = 2.25 frames: the first gets 2 and leaves 0.25, the second
    // rounds 2.5 up to 3 and leaves -0.5, the third rounds 1.75 to 2. "c" stands last so that the
    // rule for the sentence end does not touch "b".
    build({{"b", 3.0f}, {"c", 100.0f}}, 3);
    phones_[0]->m_Content.m_pPhoneContent->m_fDurRatio = 0.75f;
    ASSERT_EQ(0, run());
    EXPECT_EQ((std::vector<int>{2, 3, 2}), durations(0));
}

TEST_F(HtsRules, LetterVowelsAreStretchedTo150Milliseconds) {
    // Four states of 5 frames are 100 ms, and the 30 frames expected are 150 ms. "c" again takes
    // the place of the last phone.
    build({{"eyl", 5.0f}, {"c", 100.0f}}, 4);
    ASSERT_EQ(0, run());
    EXPECT_EQ(30, total(0));
}

TEST_F(HtsRules, APhoneWithoutFramesKeepsOneFramePerState) {
    build({{"b", 2.0f}, {"sil", 1.0f}}, 3);  // halved to 0 frames each
    ASSERT_EQ(0, run());
    EXPECT_EQ((std::vector<int>{1, 1, 1}), durations(1));
    // This silence ends the sentence too, yet it keeps its 3 frames and is not raised to the 60 of
    // a final silence.
    EXPECT_EQ(3, total(1));
}

TEST_F(HtsRules, VoicingByLanguage) {
    // Mandarin: a vowel is voiced where it has F0; a pause is damped and unvoiced.
    build({{"a", 2.0f}, {"sil", 2.0f}, {"b", 2.0f}}, 3, 0);
    // build() gives each state an LF0 mean of 5, which counts as having F0; a negative mean marks
    // a state without it. The spectrum mean starts at 3, so 0.3 below is a tenth and 1.5 a half.
    state(0, 1)->m_pLF0Mean[0] = -1.0f;
    ASSERT_EQ(0, PitchCorrection(sentence_, &ms_, &utt_));
    EXPECT_EQ(1, state(0, 0)->m_pVoiced);
    EXPECT_EQ(0, state(0, 1)->m_pVoiced);
    EXPECT_FLOAT_EQ(0.3f, state(1, 0)->m_pLspMean[0]);
    EXPECT_EQ(0, state(1, 2)->m_pVoiced);
    EXPECT_FLOAT_EQ(1.5f, state(2, 2)->m_pLspMean[0]);  // the sentence's last state is halved

    // Cantonese: a vowel after a voiced phone is voiced in every state, F0 or not.
    phones_.clear();
    build({{"a", 2.0f}, {"o", 2.0f}, {"b", 2.0f}}, 3, 1);
    // The flag is set on the last state of "a", the one directly before "o", and the negative mean
    // in the first state of "o" must not make that state unvoiced.
    state(0, 2)->m_pVoiced = 1;
    state(1, 0)->m_pLF0Mean[0] = -2.0f;
    PitchCorrection(sentence_, &ms_, &utt_);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(1, state(1, k)->m_pVoiced) << k;

    // English: an unvoiced consonant keeps its flags and has its energy divided by 1.5.
    phones_.clear();
    build({{"s", 2.0f}, {"aa", 2.0f}, {"t", 2.0f}}, 3, 2);
    // Only this state gets the flag before the call, to show that it is kept. The energy is
    // checked on the next state, where 3 / 1.5 = 2.
    state(0, 0)->m_pVoiced = 1;
    PitchCorrection(sentence_, &ms_, &utt_);
    EXPECT_EQ(1, state(0, 0)->m_pVoiced);
    EXPECT_FLOAT_EQ(2.0f, state(0, 1)->m_pLspMean[0]);
    EXPECT_EQ(1, state(1, 0)->m_pVoiced);
}

TEST(HtsPhoneClasses, EnglishSets) {
    EXPECT_EQ(1, is_vowel_eng("ax"));
    EXPECT_EQ(1, is_vowel_eng("w"));
    EXPECT_EQ(0, is_vowel_eng("b"));
    EXPECT_EQ(1, is_voicedcons_eng("zh"));
    EXPECT_EQ(1, is_unvoicedcons_eng("hh"));
    EXPECT_EQ(1, is_nasal_eng("ng"));
    EXPECT_EQ(1, is_semivowel_eng("r"));
    // Names are compared whole, so "ra" is not accepted for starting with "r".
    EXPECT_EQ(0, is_semivowel_eng("ra"));
    EXPECT_EQ(1, hts_is_pause_phone("sp2"));
    EXPECT_EQ(0, hts_is_pause_phone("sp3"));
}

}  // namespace
