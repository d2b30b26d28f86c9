// The engine's entry functions: word texts, audio buffering with and without the VAD, and a
// tone-pattern wake word detected end to end in noise.
#include <cstring>
#include <string>
#include <vector>

#include "dnn_wakeup.h"
#include "dnn_wakeup_fixtures.h"
#include "resource_packer.h"
#include "test_support.h"

using namespace dnn_wakeup_tools;
using namespace ravo_engine;

namespace {

class EngineTest : public dnnwk_test::InTempDir {
protected:
    static void SetUpTestSuite() {
        for (int c : {6, 12, 18, 24, 30, 36}) {
            hz_.push_back(channel_hz(c));
            channels_.push_back(peak_channel(hz_.back()));
        }
    }
    void TearDown() override {
        WakeUpFree();
        InTempDir::TearDown();
    }
    // Two words over six tones: word 0 passes tones 1 and 2 and is gated by tone 3, word 1
    // passes tones 4 and 5 and is gated by tone 6.
    std::string resource(bool use_vad, const std::string& model = "") {
        const auto lines = e2e_lines("3:1:2,6:4:5", "2.5:2.5:2.5,2.5:2.5:2.5");
        return put("wakeup.bin", wakeup_resource(wakeup_conf(true, false, use_vad, lines),
                                                 model.empty() ? tone_model(channels_) : model));
    }
    // Noise with the tones of a word (0 or 1) starting at `at` seconds.
    static void add_word(std::vector<short>& pcm, int word, double at) {
        add_tone_word(pcm, hz_.data() + 3 * word, at);
    }
    // Feeds pcm in calls of `step` samples (the last call flagged when last): whether any call
    // returned 1, with the text of the last detection in *text.
    static bool feed(const std::vector<short>& pcm, size_t step, bool last, std::string* text) {
        bool hit = false;
        for (size_t at = 0; at < pcm.size(); at += step) {
            const size_t n = std::min(step, pcm.size() - at);
            char word[kWakeupWordBytes] = "unset";
            const bool end = last && at + n == pcm.size();
            if (WakeUpDecode(pcm.data() + at, static_cast<int>(n), word, 0, end) == 1) {
                hit = true;
                *text = word;
            }
        }
        return hit;
    }
    static std::vector<double> hz_;
    static std::vector<int> channels_;
};
std::vector<double> EngineTest::hz_;
std::vector<int> EngineTest::channels_;

TEST_F(EngineTest, ToneWordInNoiseIsDetectedEndToEnd) {
    struct Case {
        const char* name;
        bool use_vad;
        std::vector<int> words;  // words placed 1.5 s apart
        size_t step;             // samples per call
        bool detected;
        const char* text;
    } cases[] = {
        {"noise alone", false, {}, 640, false, ""},
        {"word 0", false, {0}, 640, true, "abcdef"},
        {"word 1", false, {1}, 1000, true, "ghijkl"},
        // More than the 16000 samples one pass assembles, in one call: the later word wins.
        {"both words in one call", false, {0, 1}, 1u << 20, true, "ghijkl"},
        {"word 0 through the VAD", true, {0}, 640, true, "abcdef"},
        {"noise alone through the VAD", true, {}, 640, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WakeUpInitial("abcdef, ghijkl", resource(c.use_vad).c_str(), 4), 0);
        std::vector<short> pcm = noise(static_cast<size_t>(16000 * (1.5 * c.words.size() + 1.5)), 600, 11);
        for (size_t k = 0; k < c.words.size(); ++k) add_word(pcm, c.words[k], 0.5 + 1.5 * static_cast<double>(k));
        std::string text;
        EXPECT_EQ(feed(pcm, c.step, true, &text), c.detected);
        EXPECT_EQ(text, c.text);
        WakeUpFree();
    }
}

// A word cut off at every 5 % of its length, then a reset, as when the audio stops coming and
// comes back later: the quiet after it never completes the cut word, and the next whole word is
// heard.
TEST_F(EngineTest, AResetDropsACutWord) {
    const size_t word_start = 8000, word_samples = static_cast<size_t>(0.9 * 16000);
    const std::vector<short> quiet = noise(16000 * 3 + 8000, 600, 23);
    std::vector<short> later = noise(16000 * 3, 600, 29);
    add_word(later, 0, 0.5);
    for (bool use_vad : {false, true}) {
        ASSERT_EQ(WakeUpInitial("abcdef", resource(use_vad).c_str(), 4), 0);
        int completed_without_reset = 0;
        for (int percent = 0; percent <= 100; percent += 5) {
            SCOPED_TRACE(testing::Message() << (use_vad ? "VAD, " : "") << percent << " %");
            std::vector<short> spoken = noise(word_start + word_samples + 8000, 600, 11);
            add_word(spoken, 0, static_cast<double>(word_start) / 16000);
            const std::vector<short> cut(spoken.begin(),
                                         spoken.begin() + static_cast<long>(word_start + word_samples * percent / 100));
            std::string text;
            feed(cut, 640, false, &text);
            ASSERT_EQ(WakeUpReset(), 0);
            text.clear();
            EXPECT_FALSE(feed(quiet, 640, false, &text)) << text;
            EXPECT_TRUE(feed(later, 640, false, &text));
            EXPECT_EQ(text, "abcdef");
            // The same cut without the reset: some cuts are completed by the quiet, so the
            // cases above would catch a reset that keeps the word.
            ASSERT_EQ(WakeUpReset(), 0);
            if (!feed(cut, 640, false, &text) && feed(quiet, 640, false, &text)) ++completed_without_reset;
            ASSERT_EQ(WakeUpReset(), 0);
        }
        EXPECT_GT(completed_without_reset, 0);
        WakeUpFree();
    }
}

TEST_F(EngineTest, WordTexts) {
    struct Case {
        const char* words;
        int rc;
        const char* message;
    } cases[] = {
        {"abcdef, ghijkl", 0, ""},
        {" ,\t, ", 0, ""},
        {"abcde", -1, "RAVO: Wakeup Word Error! Check your wakeup words.\n"},
        {"abcdefghijklmnopqrstuvwxyz0123", -1, "RAVO: Wakeup Word Error! Check your wakeup words.\n"},
        {"w00001 w00002 w00003 w00004 w00005 w00006 w00007 w00008 w00009 w00010 w00011", -1,
         "RAVO: too many wakeup words.\n"},
        {nullptr, -1, "RAVO: Error!not set wakeup words!\n"},
    };
    ravo_engine::SetLogLevel(1);
    const std::string path = resource(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words ? c.words : "null");
        testing::internal::CaptureStdout();
        EXPECT_EQ(WakeUpInitial(c.words, path.c_str(), 4), c.rc);
        const std::string out = testing::internal::GetCapturedStdout();
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        WakeUpFree();
    }
    const std::string long_text(1024, 'a');
    EXPECT_EQ(WakeUpInitial(long_text.c_str(), path.c_str(), 4), -1);
    WakeUpFree();
    // A 29-byte word fits its slot and comes back whole.
    const std::string longest = "abcdefghijklmnopqrstuvwxyz012";
    ASSERT_EQ(WakeUpInitial(("abcdef " + longest).c_str(), path.c_str(), 4), 0);
    std::vector<short> pcm = noise(16000 * 3, 600, 5);
    add_word(pcm, 1, 0.5);
    std::string text;
    EXPECT_TRUE(feed(pcm, 640, true, &text));
    EXPECT_EQ(text, longest);
}

TEST_F(EngineTest, BlocksWithoutTheVad) {
    ASSERT_EQ(WakeUpInitial("abcdef", resource(false).c_str(), 4), 0);
    std::vector<short> quiet(640, 0);
    char word[kWakeupWordBytes] = "";
    EXPECT_EQ(WakeUpDecode(quiet.data(), 640, word, 0, false), -1);  // 640 carried
    EXPECT_EQ(WakeUpDecode(quiet.data(), 640, word, 0, false), 0);   // one block decoded
    EXPECT_EQ(WakeUpDecode(quiet.data(), 100, word, 0, false), -1);
    // A last call decodes whatever is held, also nothing at all.
    EXPECT_EQ(WakeUpDecode(quiet.data(), 100, word, 0, true), 0);
    EXPECT_EQ(WakeUpDecode(nullptr, 0, word, 0, true), 0);
    EXPECT_EQ(WakeUpDecode(nullptr, 10, word, 0, false), -1);
    EXPECT_EQ(WakeUpDecode(quiet.data(), -1, word, 0, false), -1);
    EXPECT_EQ(WakeUpReset(), 0);
}

TEST_F(EngineTest, SilenceThroughTheVadWaitsForTheLastCall) {
    ASSERT_EQ(WakeUpInitial("abcdef", resource(true).c_str(), 4), 0);
    std::vector<short> quiet(1280, 0);
    char word[kWakeupWordBytes] = "";
    for (int k = 0; k < 20; ++k) EXPECT_EQ(WakeUpDecode(quiet.data(), 1280, word, 0, false), -1) << k;
    EXPECT_EQ(WakeUpDecode(quiet.data(), 1280, word, 0, true), 0);
}

TEST_F(EngineTest, OnlyTheTextFalseSwitchesAnOptionOff) {
    // With the VAD silence waits for more samples; without it one block is decoded.
    struct Case {
        const char* value;
        int first_block;
    } cases[] = {{"false", 0}, {"0", -1}, {"False", -1}, {"no", -1}, {"true", -1}};
    std::vector<short> quiet(1280, 0);
    char word[kWakeupWordBytes] = "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ravo_tools::ResourcePacker p;
        p.add("f_1", std::string("[OTHER_CONF]\nIS_KALDI=0\nIS_DRCV1=false\nUSE_VAD=") + c.value +
                         "\n[E2E_CONF]\n" + "STATE2WORD=3:1:2\nTHRESHOLD=2.5:2.5:2.5\nSMOOTH_WINDOW=5\n"
                         "MAX_WINDOW=10\nWAKEWORD_MIN_LEN=20\nWAKEWORD_MAX_LEN=180\n");
        p.add("f_3", tone_model(channels_));
        ASSERT_EQ(WakeUpInitial("abcdef", put("opt.bin", p.build()).c_str(), 4), 0);
        EXPECT_EQ(WakeUpDecode(quiet.data(), 1280, word, 0, false), c.first_block);
        WakeUpFree();
    }
}

TEST_F(EngineTest, FailedInitialisationLeavesNothingToDecode) {
    char word[kWakeupWordBytes] = "";
    std::vector<short> pcm(2560, 0);
    EXPECT_EQ(WakeUpDecode(pcm.data(), 2560, word, 0, true), -1);  // free engine
    ravo_engine::SetLogLevel(1);
    ravo_tools::ResourcePacker no_keys;
    no_keys.add("f_1", "[OTHER_CONF]\nIS_KALDI=0\nUSE_VAD=false\n");
    no_keys.add("f_3", tone_model(channels_));
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        {"missing resource", "absent.bin", ""},
        {"missing key", put("nokey.bin", no_keys.build()), "RAVO: Error:f_1 error\n"},
        // The network must take the engine's 120-value feature rows.
        {"feature width", resource(false, tap_model(40, 3)), "RAVO: Error:Wakeup init failed!\n"},
        {"bad network", resource(false, "not a model"), "RAVO: Error:Wakeup init failed!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(WakeUpInitial("abcdef", c.path.c_str(), 4), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        EXPECT_EQ(WakeUpDecode(pcm.data(), 2560, word, 0, true), -1);
        WakeUpFree();
    }
    EXPECT_EQ(WakeUpInitial("abcdef", nullptr, 4), -1);
}

TEST_F(EngineTest, BuiltInModesReadTheModelFile) {
    // Mode 3 runs without the VAD, other modes with it.
    const std::string model = put("model.bin", tap_model(120, 5));
    std::vector<short> quiet(640, 0);
    char word[kWakeupWordBytes] = "";
    ASSERT_EQ(WakeUpInitial("abcdef", model.c_str(), 3), 0);
    EXPECT_EQ(WakeUpDecode(quiet.data(), 640, word, 0, false), -1);
    EXPECT_EQ(WakeUpDecode(quiet.data(), 640, word, 0, false), 0);
    WakeUpFree();
    ASSERT_EQ(WakeUpInitial("abcdef", model.c_str(), 1), 0);
    std::vector<short> silence(1280, 0);
    EXPECT_EQ(WakeUpDecode(silence.data(), 1280, word, 0, false), -1);
    EXPECT_EQ(WakeUpDecode(silence.data(), 1280, word, 0, true), 0);
    WakeUpFree();
    EXPECT_EQ(WakeUpInitial("abcdef", "absent-model.bin", 2), -1);
}

}  // namespace
