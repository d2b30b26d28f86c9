// The classic engine's tasks decoding real audio end to end: tone words through the audio
// processing, the endpoint detector, the filter bank, the scorer network and the decoder, with
// no score stand-in anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_seg.h"
#include "classic_api.h"
#include "json_doc.h"
#include "kws.h"
#include "long_ime.h"
#include "resource_packer.h"
#include "ravo_log.h"
#include "tone_fixture.h"
#include "wakeup.h"
#include "tests/engine_log.h"

namespace {

using namespace tone_test;

// Wake words: C1 C2 sounds a b c b c a, C3 C4 sounds c a b a c b.
const char* kWordA = C1 C2;
const char* kWordB = C3 C4;
const char* kSayA = "abcbca";
const char* kSayB = "cabacb";
// Other speech takes the garbage loop of the wake words' characters.
const char* kWakeGrammar =
    "$sil = sil;\n$wk = %wakeup_1;\n$gbg = %wakeup_4;\n#\nNET_TREE_ID 0\n( $sil $wk $sil )\n( $sil $gbg_LOOP $sil )\n";

class RealAudio : public am_test::InTempDir {
protected:
    void TearDown() override {
        ::Free();
        SetLogLevel(0);
        InTempDir::TearDown();
    }
    std::string wake_resource(const std::string& name, const std::string& extra_name = "", const std::string& extra = "",
                              const std::string& grammar = kWakeGrammar) {
        ravo_tools::ResourcePacker p;
        p.add("f_1", std::string(256, '\0') + ravo_tools::scramble(grammar));
        add_acoustic_sections(p);
        if (!extra_name.empty()) p.add(extra_name, extra);
        p.set_version("v0.0", "20261217");
        return put(name, p.build());
    }
    // A keyword resource: the tone models, a rejection model and, when given, the settings text.
    std::string kws_resource(const std::string& settings) {
        ravo_tools::ResourcePacker p;
        add_acoustic_sections(p);
        std::string lm;
        EXPECT_TRUE(ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm));
        p.add("f_a", lm);
        if (!settings.empty()) p.add("f_8_kws", settings);
        return put("k.bin", p.build());
    }
    // Feeds pcm in blocks of `block` samples; the word woken (its text), or "" when none.
    // The last block is flagged last unless `ends` is false (the stream goes on).
    static std::string wake(const std::vector<short>& pcm, size_t block, bool ends = true) {
        char buf[512] = {};
        char* bufs[1] = {buf};
        int frames = 0;
        for (size_t at = 0; at < pcm.size(); at += block) {
            const int n = static_cast<int>(std::min(block, pcm.size() - at));
            buf[0] = '\0';
            const bool last = ends && at + n >= pcm.size();
            if (WakeUpDecode(const_cast<short*>(pcm.data()) + at, n, bufs, 1, 512, frames, last) == 1) {
                const std::string text = buf;
                for (const char* w : {kWordA, kWordB})
                    if (text.size() >= 6 && text.substr(text.size() - 6) == w) return w;
                return text;
            }
        }
        return "";
    }
};

TEST_F(RealAudio, WakeUpTellsTheWordsApartAndSilenceDoesNotWake) {
    const std::string res = wake_resource("w.bin");
    const std::vector<short> a = utterance(kSayA), b = utterance(kSayB), other = utterance("bcaabc"), silence = quiet(4.0);
    for (int mode : {0, 3, 5, 7, 12}) {
        for (size_t block : {1280u, 1600u, 4000u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", blocks of " + std::to_string(block));
            ASSERT_EQ(WakeUpInitial((std::string(kWordA) + " " + kWordB).c_str(), res.c_str(), mode), 0);
            EXPECT_EQ(wake(a, block), kWordA);
            ASSERT_EQ(WakeUpReset(), 0);
            EXPECT_EQ(wake(b, block), kWordB);
            ASSERT_EQ(WakeUpReset(), 0);
            EXPECT_EQ(wake(silence, block), "");
            ASSERT_EQ(WakeUpFree(), 0);
            // With one wake word, its characters in the other order go to the garbage loop.
            ASSERT_EQ(WakeUpInitial(kWordA, res.c_str(), mode), 0);
            EXPECT_EQ(wake(a, block), kWordA);
            ASSERT_EQ(WakeUpReset(), 0);
            EXPECT_EQ(wake(other, block), "");
            ASSERT_EQ(WakeUpFree(), 0);
        }
    }
}

// A word cut off at every 5 % of its length, then a reset, as when the audio stops coming and
// comes back later: the quiet after it never completes the cut word, and the next whole word is
// heard. In a mode without and one with the look-ahead garbage state.
TEST_F(RealAudio, AResetDropsACutWord) {
    const std::string res = wake_resource("w.bin");
    const size_t word_start = 16000 / 2, word_samples = 6 * 16000 / 5;
    const std::vector<short> spoken = utterance(kSayA), silence = quiet(2.0, 23), later = utterance(kSayA, 0.5, 1.5, 29);
    for (int mode : {0, 5}) {
        ASSERT_EQ(WakeUpInitial(kWordA, res.c_str(), mode), 0);
        int completed_without_reset = 0;
        for (int percent = 0; percent <= 100; percent += 5) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(percent) + " %");
            const std::vector<short> cut(spoken.begin(),
                                         spoken.begin() + static_cast<long>(word_start + word_samples * percent / 100));
            wake(cut, 1600, false);
            ASSERT_EQ(WakeUpReset(), 0);
            EXPECT_EQ(wake(silence, 1600, false), "");
            EXPECT_EQ(wake(later, 1600, false), kWordA);
            // The same cut without the reset: some cuts are completed by the quiet, so the
            // cases above would catch a reset that keeps the word.
            ASSERT_EQ(WakeUpReset(), 0);
            if (wake(cut, 1600, false).empty() && !wake(silence, 1600, false).empty()) ++completed_without_reset;
            ASSERT_EQ(WakeUpReset(), 0);
        }
        EXPECT_GT(completed_without_reset, 0);
        ASSERT_EQ(WakeUpFree(), 0);
    }
}

// The tuning record of section f_7: the decoder, detector and audio processing set-up the
// wake-up task takes instead of its built-in modes.
std::string params_text(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    std::vector<std::pair<std::string, std::string>> common = {
        {"DECODER_INIT_id_", "0"}, {"DECODER_INIT_vadID_", "0"}, {"DECODER_INIT_nBeam_", "800"},
        {"DECODER_INIT_prunThes_", "10000"}, {"DECODER_PARAM_PHRASE_TAIL_PENAL_", "-200"},
        {"DECODER_PARAM_PHONE_TAIL_PENAL_", "0"}, {"DECODER_PARAM_NBEST_INNER_", "10"},
        {"DECODER_PARAM_NBEST_INNER_OLD_", "4"}, {"DECODER_PARAM_NBEST_OUTER_", "8"},
        {"DECODER_PARAM_NBEST_OUTER_OLD_", "4"}, {"DECODER_PARAM_DEFAULT_LM_LA_SCORE_", "-500"},
        {"DECODER_PARAM_PATH_WEIGHT_SCORE_", "500"}, {"DECODER_PARAM_FAST_LEVEL_", "2"},
        {"DECODER_PARAM_PRUN_1_", "200"}, {"DECODER_PARAM_PRUN_2_", "8000"}, {"DECODER_PARAM_PRUN_3_", "10000"},
        {"DECODER_PARAM_PRUN_4_", "6000"}, {"DECODER_PARAM_PRUN_5_", "200"}, {"DECODER_PARAM_PRUN_6_", "200"},
        {"DECODER_PARAM_PRUN_7_", "7000"}, {"DECODER_PARAM_PRUN_8_", "7000"}, {"DECODER_PARAM_PRUN_9_", "9000"},
        {"DECODER_PARAM_PRUN_10_", "4000"}, {"DECODER_PARAM_PRUN_11_", "12000"}, {"DECODER_PARAM_PRUN_12_", "350"},
        {"DECODER_PARAM_STEP_RELAX_SCORE_", "5000"}, {"DECODER_PARAM_STEP_RELAX_PRUN_THRES_", "5000"},
        {"VAD_INIT_id_", "0"}, {"VAD_INIT_max_speech_len_", "3.0"}, {"VAD_INIT_max_speech_pause_len_", "0.5"},
        {"VAD_INIT_skipFrameNum_", "1"}, {"VAD_PARAM_LEFT_RELAX_", "25"}, {"VAD_PARAM_RIGHT_RELAX_", "35"},
        {"VAD_PARAM_THRESHOLD_", "100"}, {"APM_INIT_enable_", "1D"}, {"APM_INIT_datalen_", "1280"},
        {"APM_INIT_set_flag_", "1"}, {"APM_PARAM_hpf_SET_FLAG_", "1"}, {"APM_PARAM_hpf_FT_", "100"},
        {"APM_PARAM_hpf_notch_on_", "0"}, {"APM_PARAM_aec_SET_FLAG_", "0"}, {"APM_PARAM_aec_level_aec_", "0"},
        {"APM_PARAM_aec_echo_TYPE_", "0"}, {"APM_PARAM_vad_SET_FLAG_", "1"}, {"APM_PARAM_vad_level_vad_", "1"},
        {"APM_PARAM_vad_vad_type_", "0"}, {"APM_PARAM_ns_SET_FLAG_", "1"}, {"APM_PARAM_ns_level_ns_", "1"},
        {"APM_PARAM_ns_hpf_flag_", "0"}, {"APM_PARAM_agc_SET_FLAG_", "1"}, {"APM_PARAM_agc_thld_agc_", "22936.9"},
        {"APM_PARAM_agc_agc_gain_init_mod_", "0"}, {"APM_PARAM_drc_SET_FLAG_", "0"}, {"APM_PARAM_drc_slope1_", "2.0"},
        {"APM_PARAM_drc_range1_", "3.0"}, {"APM_PARAM_drc_thld_high_", "-6"}, {"APM_PARAM_drc_thld_low_", "-90"},
        {"APM_PARAM_drc_type_drc_", "1"}};
    std::vector<std::pair<std::string, std::string>> wake = {
        {"wakeup_mode_", "0"}, {"aHeadGBGState_", "0"}, {"needGbgThr_", "0"}, {"WAKE_UP_THRESH_", "0"},
        {"WAKE_UP_SINGLE_THRESH_", "0"}, {"WAKE_UP_GBGTHRESH_", "0"}, {"wk_dnnSkipNum_", "1"}};
    for (const auto& c : changes)
        for (auto* list : {&common, &wake})
            for (auto& kv : *list)
                if (kv.first == c.first) kv.second = c.second;
    std::string text = "task=1\nPARAMS_COMMON_zqRAVO:\n";
    for (const auto& kv : common) text += kv.first + "=" + kv.second + "\n";
    text += "END\nPARAMS_WAKEUP_zqRAVO:\n";
    for (const auto& kv : wake) text += kv.first + "=" + kv.second + "\n";
    return text + "END\n";
}

TEST_F(RealAudio, WakeUpWithTheResourceTuningRecord) {
    EngineLogOn log_on;  // the engine's lines are read below
    std::string record, error;
    ASSERT_TRUE(ravo_tools::param_from_text(params_text(), &record, &error)) << error;
    const std::string res = wake_resource("w7.bin", "f_7", record);
    testing::internal::CaptureStdout();
    ASSERT_EQ(WakeUpInitial((std::string(kWordA) + " " + kWordB).c_str(), res.c_str(), 3), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Using f7 file parameters"), std::string::npos);
    EXPECT_EQ(ClassicWakeUp().mode(), 0);  // the record's mode, not the caller's
    for (size_t block : {1280u, 4000u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(wake(utterance(kSayA), block), kWordA);
        ASSERT_EQ(WakeUpReset(), 0);
        EXPECT_EQ(wake(utterance(kSayB), block), kWordB);
        ASSERT_EQ(WakeUpReset(), 0);
        EXPECT_EQ(wake(quiet(4.0), block), "");
        ASSERT_EQ(WakeUpReset(), 0);
    }
    ASSERT_EQ(WakeUpFree(), 0);
    // Decoder and detector numbers outside the five slots refuse the resource.
    const std::vector<std::pair<std::string, std::string>> bad[] = {
        {{"DECODER_INIT_id_", "5"}}, {{"DECODER_INIT_id_", "-1"}}, {{"DECODER_INIT_vadID_", "5"}},
        {{"DECODER_INIT_vadID_", "-2"}}, {{"VAD_INIT_id_", "7"}}};
    for (const auto& change : bad) {
        SCOPED_TRACE(change[0].first + "=" + change[0].second);
        ASSERT_TRUE(ravo_tools::param_from_text(params_text(change), &record, &error)) << error;
        testing::internal::CaptureStdout();
        EXPECT_EQ(WakeUpInitial(kWordA, wake_resource("bad.bin", "f_7", record).c_str(), 0), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(WakeUpFree(), 0);
    }
    // A decoder without a detector is a valid set-up.
    ASSERT_TRUE(ravo_tools::param_from_text(params_text({{"DECODER_INIT_vadID_", "-1"}}), &record, &error)) << error;
    testing::internal::CaptureStdout();
    EXPECT_EQ(WakeUpInitial(kWordA, wake_resource("novad.bin", "f_7", record).c_str(), 0), 0);
    testing::internal::GetCapturedStdout();
}

// The recogniser's flat interface: decodes an utterance on decoder slot 0 with detector 0; the
// sentence text, or "" when the utterance gave none.
std::string recognise(const std::vector<short>& pcm) {
    for (size_t at = 0; at < pcm.size(); at += 1600) {
        const int n = static_cast<int>(std::min<size_t>(1600, pcm.size() - at));
        const char* r = DecodeAlways(0, pcm.data() + at, n, at + n >= pcm.size());
        if (r != nullptr) return r;
    }
    return "";
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A device updates a slot while it runs: the next decode uses the new phrases, a redefinition
// that gives nothing keeps the old ones, and the grammar can be built again on the network.
TEST_F(RealAudio, RecogniserFollowsSlotsUpdatedAtRunTime) {
    const std::string grammar = "$sil = sil;\n$name = " C1 C2 " ;\n#\nNET_TREE_ID 0\n( $sil $name $sil )\n";
    const std::string res = wake_resource("r.bin", "", "", grammar);
    ASSERT_EQ(::Initial((res + ":f_5").c_str(), (res + ":f_6").c_str(), (res + ":f_3").c_str(), (res + ":f_4").c_str(), 1, 0), 0);
    auto set_up = [&] {
        ASSERT_EQ(BuildNet(-1, (res + ":f_1").c_str()), 0);
        ASSERT_EQ(InitialVAD(0, 5.0f, 0.5f), 0);
        // One tone lifts one band of the detector: the wake-up task's threshold, not the default.
        ClassicEngine().vads[0].SetParam(2, 100);
        ASSERT_EQ(ResetVAD(0), 0);
        ASSERT_EQ(InitialDecoder(0, 0, 800, 10000), 0);
        ASSERT_GE(SetCurrNetTreeID(0, 0, 0), 0);
        ASSERT_EQ(ResetDecoder(0), 0);
    };
    set_up();
    const std::vector<short> a = utterance(kSayA), b = utterance(kSayB), c5 = utterance("cba");
    std::string text = recognise(a);
    EXPECT_TRUE(has(text, kWordA)) << text;
    // The slot now holds the other word, then a two-phone word beside it.
    struct Step {
        std::string slot;
        int built;
        const std::vector<short>* audio;
        const char* expect;
    } steps[] = {
        {"$name = " C3 C4 " ;\n#\n", 1, &b, C3 C4},
        {"$name = zz | qq ;\n#\n", 0, &b, C3 C4},  // nothing to say: the slot keeps its tree
        {"$name = " C3 C4 " | " C5 " ;\n#\n", 1, &c5, C5},
    };
    for (Step& st : steps) {
        SCOPED_TRACE(st.slot);
        testing::internal::CaptureStdout();
        EXPECT_EQ(BuildSlot(&st.slot[0], static_cast<long>(st.slot.size())), st.built);
        testing::internal::GetCapturedStdout();
        // No reset in between: the previous utterance's end left the decoder ready.
        text = recognise(*st.audio);
        EXPECT_TRUE(has(text, st.expect)) << text;
    }
    // A slot or network rebuilt while an utterance is being decoded abandons it: the paths of
    // the old trees are dropped, and the decoder starts over on the rest of the audio.
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE(update == 0 ? "slot" : "network");
        std::string slot = "$name = " C1 C2 " ;\n#\n";
        const std::vector<short> speech = utterance(kSayA);
        const size_t half = 16000;
        for (size_t at = 0; at < half; at += 1600) ASSERT_EQ(DecodeAlways(0, speech.data() + at, 1600, false), nullptr);
        testing::internal::CaptureStdout();
        if (update == 0) {
            EXPECT_EQ(BuildSlot(&slot[0], static_cast<long>(slot.size())), 1);
        } else {
            EXPECT_EQ(BuildNet(-1, (res + ":f_1").c_str()), 0);
        }
        testing::internal::GetCapturedStdout();
        const char* r = nullptr;
        for (size_t at = half; at < speech.size() && r == nullptr; at += 1600) {
            const int n = static_cast<int>(std::min<size_t>(1600, speech.size() - at));
            r = DecodeAlways(0, speech.data() + at, n, at + n >= speech.size());
        }
        ASSERT_NE(r, nullptr);
    }
    // The same grammar built twice on one network decodes as the first time did.
    for (int round = 0; round < 2; ++round) {
        set_up();
        text = recognise(a);
        EXPECT_TRUE(has(text, kWordA)) << round << ": " << text;
        text = recognise(b);
        EXPECT_FALSE(has(text, kWordB)) << round << ": " << text;
    }
    // The exported reading distance on the same dictionary.
    EXPECT_EQ(GetPyED(C1 C2, C1 C2), 0);
    EXPECT_EQ(GetPyED(C1, C4), 2);  // "abc" against "acb"
}

// A short keyword (C1 C2) and a long one (C3 C4 C5 C1 C2) of one category, spoken after quiet
// and followed by silence: each gives its document, with overlap on once the utterance has
// ended, with overlap off as soon as the keyword has been heard; silence gives none.
TEST_F(RealAudio, KeywordSpottingFindsShortAndLongKeywords) {
    const std::string kShort = C1 C2, kLong = C3 C4 C5 C1 C2;
    const std::string keywords = "<dev> = " + kShort + " | " + kLong + " ;\n_SCENE_ID_ 3\n(<dev>)\n";
    const struct {
        std::string keyword, phones;
    } spoken[] = {{kShort, "abcbca"}, {kLong, "cabacbcbaabcbca"}};
    std::vector<size_t> released[2];  // sample where each document came, overlap off and on
    for (bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "overlap on" : "overlap off");
        const std::string res = kws_resource(overlap ? "" : "[KWS]\noverlap = false\n");
        ASSERT_EQ(KWSInitial(keywords.c_str(), res.c_str(), nullptr, 0), 0);
        EXPECT_EQ(ClassicKws().overlap(), overlap);
        int ids[1] = {3};
        for (const auto& say : spoken) {
            SCOPED_TRACE(say.phones);
            std::vector<short> pcm = quiet(0.5);
            const size_t end = speak(pcm, pcm.size(), say.phones);
            pcm.resize(end + 3 * 16000, 0);
            ASSERT_EQ(KWSReset(ids, 1), 0);
            char buf[kKwsResultBytes] = {};
            int r = -1;
            size_t at = 0;
            for (; at < pcm.size() && r < 0; at += 1280)
                r = KWSDecode(pcm.data() + at, static_cast<int>(std::min<size_t>(1280, pcm.size() - at)), buf, false);
            ASSERT_EQ(r, 1) << buf;
            const Json::Value doc = parse(buf);
            EXPECT_EQ(doc["result"]["scene_id"].asInt(), 3);
            EXPECT_EQ(doc["result"]["raw_text"].asString(), say.keyword);
            EXPECT_EQ(doc["result"]["_results"]["dev"]["keyword"].asString(), say.keyword);
            EXPECT_GE(at + 1280, end);
            released[overlap ? 1 : 0].push_back(at);
        }
        // Silence: the detector gives up, with no document.
        ASSERT_EQ(KWSReset(ids, 1), 0);
        const std::vector<short> silence(16000 * 12, 0);
        char buf[kKwsResultBytes] = {};
        int r = -1;
        for (size_t at = 0; at < silence.size() && r < 0 && r != -4; at += 1600)
            r = KWSDecode(const_cast<short*>(silence.data()) + at, 1600, buf, false);
        EXPECT_EQ(r, -4);
        EXPECT_STREQ(buf, "");
        ASSERT_EQ(KWSFree(), 0);
    }
    // Without overlap the first block whose sentence passes gives the document; with it, the
    // utterance's end does, later in the same audio.
    ASSERT_EQ(released[0].size(), 2u);
    ASSERT_EQ(released[1].size(), 2u);
    for (size_t k = 0; k < 2; ++k) EXPECT_LT(released[0][k], released[1][k]) << spoken[k].phones;
}

// What the spotter heard before must not change how it hears the next request: after
// KWSReset the same audio gives the same result, block by block, with the same search (the
// decoder's active paths and their tokens, its best score) as on a freshly started spotter,
// whatever came before: another keyword, long digital silence (whose scores run to minus
// infinity), loud noise.
TEST_F(RealAudio, KeywordSpotterAfterResetDecodesAsAFreshOne) {
    const std::string keywords = "<dev> = " C1 C2 " | " C3 C4 C5 C1 C2 " ;\n_SCENE_ID_ 3\n(<dev>)\n";
    const std::string res = kws_resource("");
    int ids[1] = {3};
    // One line per block: the result, the document, the search figures.
    auto decode = [&](const std::vector<short>& pcm) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < pcm.size(); at += 1280) {
            char buf[kKwsResultBytes] = {};
            const int n = static_cast<int>(std::min<size_t>(1280, pcm.size() - at));
            const int r = KWSDecode(const_cast<short*>(pcm.data()) + at, n, buf, false);
            const HMMDec& d = ClassicKws().decoders[0].dec;
            int tokens = 0;
            for (const DULNODE* node = d.paths.head.next; node != nullptr; node = node->next)
                if (const PATH* path = static_cast<const PATH*>(node->pData))
                    for (const TOKEN* t : path->tokens) tokens += t != nullptr ? 1 : 0;
            lines.push_back(std::to_string(r) + " [" + buf + "] paths " + std::to_string(d.paths.nNum) + " tokens " +
                            std::to_string(tokens) + " best " + std::to_string(d.frameBest));
        }
        return lines;
    };
    std::vector<short> request = utterance("abcbca", 0.5, 0.0);
    request.resize(request.size() + 3 * 16000, 0);

    ASSERT_EQ(KWSInitial(keywords.c_str(), res.c_str(), nullptr, 0), 0);
    ASSERT_EQ(KWSReset(ids, 1), 0);
    const std::vector<std::string> fresh = decode(request);
    // The request is heard: a document, and a search that had work to do.
    EXPECT_TRUE(std::any_of(fresh.begin(), fresh.end(), [](const std::string& l) { return l.rfind("1 [{", 0) == 0; }));
    EXPECT_TRUE(std::any_of(fresh.begin(), fresh.end(), [](const std::string& l) { return l.find("paths 0 ") == std::string::npos; }));

    std::vector<short> loud = dnn_wakeup_tools::noise(16000 * 4, 12000, 3);
    const struct {
        const char* name;
        std::vector<short> pcm;
    } before[] = {
        {"the same request", request},
        {"another keyword", utterance("cabacbcbaabcbca", 0.5, 2.0, 11)},
        {"ten seconds of digital silence", std::vector<short>(16000 * 10, 0)},
        {"loud noise", loud},
    };
    for (const auto& b : before) {
        SCOPED_TRACE(b.name);
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(KWSReset(ids, 1), 0);
            decode(b.pcm);
            ASSERT_EQ(KWSReset(ids, 1), 0);
            const std::vector<std::string> again = decode(request);
            ASSERT_EQ(again.size(), fresh.size());
            for (size_t k = 0; k < fresh.size(); ++k) ASSERT_EQ(again[k], fresh[k]) << "block " << k << " of pass " << pass;
        }
    }
    ASSERT_EQ(KWSFree(), 0);
}

// Long dictation over a language model of the tone characters: two phrases with a pause
// between them give two documents, the second utterance restarting from the detector's end
// point.
TEST_F(RealAudio, DictationGivesADocumentPerUtterance) {
    const std::string arpa = "\\data\\\nngram 1=7\n\n\\1-grams:\n-1.0\t</s>\n-99\t<s>\n-0.7\t" C1 "\n-0.7\t" C2
                             "\n-0.7\t" C3 "\n-0.9\t" C4 "\n-0.9\t" C5 "\n\\end\\\n";
    std::string lm, error;
    ASSERT_TRUE(ravo_tools::lm_section(arpa, 1, &lm, &error)) << error;
    ravo_tools::ResourcePacker p;
    add_acoustic_sections(p);
    p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("#\nNET_TREE_ID 0\n( $ngram_LM_LOOP_CORE )\n"));
    p.add("c_a", lm);
    const std::string res = put("d.bin", p.build());
    ASSERT_EQ(KWSSetParam(KWS_PARAM_LONG_IME, 1.0f), 0);
    ASSERT_EQ(KWSSetParam(KWS_PARAM_LONG_IME_ON, 1.0f), 0);  // the dictation text form
    ASSERT_EQ(KWSInitial(nullptr, res.c_str(), nullptr, 1), 0);
    // One tone lifts one band of the detector: the threshold the wake-up task uses.
    ClassicLongIme().vads[0].SetParam(2, 100);
    int ids[1] = {0};
    // Pauses a little longer than the detector's 1.6 s: the second phrase starts near the block
    // that closes the first utterance, and the next utterance starts from the end point.
    for (int gap_ms : {1700, 1800, 1900}) {
        SCOPED_TRACE(gap_ms);
        ASSERT_EQ(KWSReset(ids, 1), 0);
        std::vector<short> pcm = quiet(0.5);
        size_t end = speak(pcm, pcm.size(), "abcbca");
        pcm.resize(end + 16 * static_cast<size_t>(gap_ms), 0);
        end = speak(pcm, pcm.size(), "cabacb");
        pcm.resize(end + 16000 * 5 / 2, 0);
        std::vector<std::string> texts;
        for (size_t at = 0; at < pcm.size(); at += 3200) {
            char buf[kKwsResultBytes] = {};
            const int n = static_cast<int>(std::min<size_t>(3200, pcm.size() - at));
            const int r = KWSDecode(pcm.data() + at, n, buf, at + n >= pcm.size());
            if (r >= 0 && buf[0] != '\0') texts.push_back(parse(buf)["raw_text"].asString());
        }
        // The dictation text keeps the grammar number in front of the words.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "0" C1 C2);
        EXPECT_EQ(texts[1], "0" C3 C4);
    }
    KWSSetParam(KWS_PARAM_LONG_IME, 0.0f);
}

// The segmenter over a grammar of silence and speech words: the start lies before the speech,
// the pause and the end after it, all from the decoded labels; in long-voice mode the end also
// needs the silence confidence and the energy decision, and still comes in the silence after.
TEST_F(RealAudio, SegmenterFindsStartPauseAndEnd) {
    // Words of core slots carry their labels into the sentence.
    const std::string grammar =
        "$sil_CORE = sil ;\n$sp_CORE = sy:2 | sysy:2 ;\n#\nNET_TREE_ID 0\n( $sil_CORE $sp_CORE_LOOP $sil_CORE )\n";
    std::vector<short> pcm = quiet(1.0);
    const size_t from = pcm.size();
    const size_t to = speak(pcm, from, "abccababc");
    pcm.resize(to + 16000 * 3, 0);
    std::vector<int> ends;
    for (bool longVoice : {false, true}) {
        SCOPED_TRACE(longVoice ? "long voice" : "short voice");
        const std::string res = wake_resource("s.bin", "f_8", longVoice ? "[AUDIOSEG]\nIS_LONG_VAD = true\nMAX_VOICE_LEN = 20\n" : "",
                                              grammar);
        ASSERT_EQ(AudioSegInitial(res.c_str(), 0), 0);
        EXPECT_EQ(ClassicAudioSeg().get_is_long_voice(), longVoice);
        int start = -1, end = -1, pause = -1;
        for (size_t at = 0; at < pcm.size() && end < 0; at += 1280) {
            int st = -1, ed = -1, pa = -1;
            const int n = static_cast<int>(std::min<size_t>(1280, pcm.size() - at));
            AudioSegDetect(pcm.data() + at, n, at + n >= pcm.size(), st, ed, &pa);
            if (st >= 0 && start < 0) start = st;
            if (pa >= 0 && pause < 0) pause = pa;
            if (ed >= 0) end = ed;
        }
        ASSERT_GE(start, 0);
        EXPECT_LE(static_cast<size_t>(start), from + 1600);
        EXPECT_GE(static_cast<size_t>(start), from - 16000);
        ASSERT_GE(end, 0);
        EXPECT_GE(static_cast<size_t>(end), to - 1600);
        EXPECT_LE(static_cast<size_t>(end), to + 2 * 16000);
        ASSERT_GE(pause, 0);
        EXPECT_GE(static_cast<size_t>(pause), to - 1600);
        EXPECT_LE(static_cast<size_t>(pause), to + 2 * 16000);
        ends.push_back(end);
        ASSERT_EQ(AudioSegFree(), 0);
    }
    // The long-voice gate holds the end until the silence is sure.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_GT(ends[1], ends[0]);
}

}  // namespace

