// The engine core's tree conversion and labels over the real pinyin tables.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "pinyin_ops.h"

namespace {

// Puts the real pinyin functions behind the engine core for one test. The base set-up runs first,
// because stack_ is used here, and TearDown takes the functions out again before the base cleans
// up, so later tests do not inherit them.
class RealPinyin : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        etts_pinyin_ops ops{};
        ta_fill_pinyin_ops(&ops);
        etts_set_pinyin_ops(&ops);
        text_.p_mem_stack_handle = stack_;
        text_.SPFLAG = SP1_MODE;
        g_stop_module = TTS_END;
    }
    void TearDown() override {
        etts_set_pinyin_ops(nullptr);
        EngineMemory::TearDown();
    }
    TTEXT text_{};
};

// Follows four readings through both steps. Convert turns them into codes of table index times ten
// plus tone, so 2243 is syllable 224 with tone 3. Phoneme then splits the codes into phones and
// adds a sil at both ends; a1 has no initial and gives one phone.
TEST_F(RealPinyin, ConvertAndPhonemeUseTheTables) {
    const char* readings[] = {"ni3", "huar1", "bl5", "a1"};
    const int n = 4;
    std::vector<etts::Utterance_syllable> recs(n + 1);
    memset(recs.data(), 0, recs.size() * sizeof(recs[0]));
    for (int i = 0; i < n; ++i) {
        etts::Utterance_syllable& r = recs[i + 1];
        memcpy(r.syllable, "\xBA\xBA", 2);
        snprintf(r.zhuyin, sizeof r.zhuyin, "%s", readings[i]);
        r.pauseType = i == n - 1 ? etts::PAUSE_SENTENCE : etts::PAUSE_WORD;
        r.pauseType_ta = etts::PAUSE_WORD;
        snprintf(r.tagStr, sizeof r.tagStr, "n");
    }
    TUTTERANCE* u = nullptr;
    AllocUtterance("", &u, stack_);
    ASSERT_EQ(0, Convert(&text_, u, recs.data(), n + 1));
    std::vector<int> codes;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) codes.push_back(s->m_Content.m_pSylContent->m_Pron.m_uICode);
    EXPECT_EQ((std::vector<int>{2243, 5001, 4185, 1}), codes);
    ASSERT_EQ(0, Phoneme(&text_, u));
    std::vector<std::string> phones;
    for (Element* p = u->m_pPhone; p; p = p->m_pNext) {
        std::string label = p->m_szDesc;
        // The phone is the part of the label between the first minus and the first plus.
        size_t a = label.find('-'), b = label.find('+');
        phones.push_back(label.substr(a + 1, b - a - 1));
    }
    EXPECT_EQ((std::vector<std::string>{"sil", "n", "i", "h", "uar", "bl", "iyl", "a", "sil"}), phones);
}

}  // namespace
