/*
 * Runs the whole engine on generated model files, from opening them to collecting the samples of a
 * sentence. speech_file packs an LSTM voice, an HTS voice or both into one data file,
 * zq_etts_engine_init opens it beside a text model, and zq_etts_synthesis delivers sound through
 * the collect callback into a Pcm. The tests compare sample counts, look into the engine's handles
 * and the vocoder's global tables, and check which damaged voices stop the open and which fail
 * only at synthesis. The callback must be set before a sentence is spoken, and each opened engine
 * is closed before the next one is opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "acoustic_text_stage.h"
#include "dnn_engine.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "etts_test_support.h"
#include "hts_backend.h"
#include "hts_synth.h"
#include "hts_voice_writer.h"
#include "lstm_voice_writer.h"
#include "pinyin_tables.h"
#include "temp_dir.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "zq_etts.h"

namespace {

// Copies the first 93 entries of the table, so the generated voices are built for the engine's own
// phone names.
std::vector<std::string> mandarin_phones() { return {MandarinPhonemes, MandarinPhonemes + 93}; }

// Gathers one sentence: all blocks joined in order of arrival, and the size of the largest block.
struct Pcm {
    std::vector<short> samples;
    size_t largest = 0;
};

// The callback given to the engine. n counts 16-bit samples, not bytes, although the buffer
// arrives as char. user is the last argument of zq_etts_synthesis, so every call there must pass a
// Pcm.
int collect(char* pcm, unsigned int n, int, void* user) {
    auto* p = static_cast<Pcm*>(user);
    const auto* s = reinterpret_cast<const short*>(pcm);
    p->samples.insert(p->samples.end(), s, s + n);
    p->largest = std::max<size_t>(p->largest, n);
    return 0;
}

// A Mandarin speech-model file with an LSTM voice in section 7 and, when given, an HTS voice in
// section 2.
std::string speech_file(const std::string& path, const std::string& lstm, const std::string& hts = "") {
    ettstool::DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    // The position in this list is the section number, so the empty strings keep the HTS voice at
    // 2 and the LSTM voice at 7.
    speech.sections = {"", "", hts, "", "", "", "", lstm};
    ettstool::write_bytes(path, ettstool::build_data_file(speech));
    return path;
}

// Installs the stages and writes the model files the tests share. The base class memory is needed
// only while this is prepared, since an engine opened by a test brings its own.
class LstmEngine : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        ops_ = acoustic_test::shipped_stages_with_reading_text();
        etts_set_stages(&ops_);
        files_ = etts_test::write_model_files(dir_.path());
        // The whole engine runs on its own memory stack.
        EngineMemory::TearDown();
    }
    void TearDown() override {
        // Stages, pinyin hook and optimisation level live outside the fixture and would carry over
        // into the next test. The level is changed by tests through zq_etts_set_param.
        etts_set_stages(nullptr);
        etts_set_pinyin_ops(nullptr);
        g_vocoder_optim_level = 0;
        // SetUp has already torn the base down once, so it is set up again here to keep its calls
        // in pairs.
        EngineMemory::SetUp();
        EngineMemory::TearDown();
    }
    zltest::TempDir dir_;
    etts_stage_ops ops_{};
    etts_test::ModelFiles files_;
};

// Each voice is spoken at vocoder levels 0 and 1 on the same open engine, so the vocoder also
// changes between two sentences without a reload.
TEST_F(LstmEngine, TextBecomesSpeechThroughTheLstmVoice) {
    htstool::HtsVoiceSpec hts = htstool::preset("typical");
    hts.tree_depth = 4;
    // The duration network makes every state 4 frames ("sil" 2): 180 frames of 80 samples for
    // the sentence; without it the HTS voice's durations hold, and without both every state
    // keeps no frames and the sentence ends without samples.
    const struct {
        const char* name;
        int type, unit, aux;
        bool with_hts, dur_net;
        int samples;  // with the MLSA vocoder; -1: some, other than 14400
    } voices[] = {
        {"generated with the HTS variances", 0, STATE_FRAME_BASED, 0, true, true, 14400},
        {"static columns, no HTS voice", 2, STATE_FRAME_BASED, 0, false, true, 14400},
        {"state rows beside an HTS voice", 2, STATE_BASED, 0, true, true, 14400},
        {"phone frames, log F0 with windows", 6, PHONEME_FRAME_BASED, 0, false, true, 14400},
        {"log F0 with context frames", 7, STATE_FRAME_BASED, 2, false, true, 14400},
        {"aperiodicity beside the spectrum", 8, PHONEME_FRAME_BASED, 1, false, true, 14400},
        {"the middle of three frames", 9, STATE_BASED, 1, false, true, 14400},
        {"log F0 from four values", 10, STATE_FRAME_BASED, 0, false, true, 14400},
        {"HTS durations", 0, STATE_FRAME_BASED, 0, true, false, -1},
        {"no durations at all", 2, STATE_FRAME_BASED, 0, false, false, 0},
    };
    const std::string text = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3";
    for (const auto& v : voices) {
        SCOPED_TRACE(v.name);
        htstool::LstmVoiceSpec spec =
            htstool::speech_like_lstm_voice(mandarin_phones(), v.type, v.unit, 25, 16, 1, 4.0f, v.aux);
        // An empty network leaves the durations to the HTS voice, if the file has one.
        if (!v.dur_net) spec.dur_net.clear();
        const std::string path =
            speech_file(dir_.file("lstm.dat"), htstool::build_lstm_voice(spec), v.with_hts ? htstool::build_hts_voice(hts) : "");
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
        TTS* tts = reinterpret_cast<TTS*>(h);
        ASSERT_NE(nullptr, tts->m_hDnn[0]);
        // The HTS handle must exist exactly when section 2 was filled; otherwise the rows that
        // depend on HTS durations or variances would test something else.
        EXPECT_EQ(v.with_hts, tts->m_hHts[0] != nullptr);
        // The parameter call takes an unsigned long, so the function pointer is passed as a
        // number. This needs a platform where a pointer fits into that type.
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
        for (int level : {0, 1}) {
            SCOPED_TRACE(level);
            ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_VOCODER_OPTIM_LEVEL, static_cast<unsigned long>(level)));
            Pcm pcm;
            EXPECT_EQ(0, zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), &pcm));
            // No single callback may deliver more than 3120 samples; a longer sentence has to
            // arrive in several blocks.
            EXPECT_LE(pcm.largest, 3120u);
            // Without any durations the call still returns 0 and delivers nothing. The continue
            // goes on to the next level, so the engine is still closed after the loop.
            if (v.samples == 0) {
                EXPECT_TRUE(pcm.samples.empty());
                continue;
            }
            // The exact count is checked only at level 1. Level 0 has to pass the looser checks
            // below: more than 2000 samples, not all zero.
            if (level == 1 && v.samples > 0) {
                EXPECT_EQ(static_cast<size_t>(v.samples), pcm.samples.size());
            }
            // 14400 samples here would mean the predicted durations were used although this voice
            // has no duration network.
            if (v.samples < 0) {
                EXPECT_NE(14400u, pcm.samples.size());
            }
            EXPECT_GT(pcm.samples.size(), 2000u);
            EXPECT_TRUE(std::any_of(pcm.samples.begin(), pcm.samples.end(), [](short s) { return s != 0; }));
        }
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
    }
}

// The pause mode is stored in the voice, not in the text model, so opening the file must carry it
// over to the text handle's SPFLAG.
TEST_F(LstmEngine, TheVoiceDecidesThePausePhones) {
    htstool::LstmVoiceSpec spec = htstool::speech_like_lstm_voice(mandarin_phones(), 2, STATE_FRAME_BASED, 25, 8, 1);
    spec.sp_mode = NOSP_MODE;
    const std::string path = speech_file(dir_.file("nosp.dat"), htstool::build_lstm_voice(spec));
    t_handle h = 0;
    ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
    TTS* tts = reinterpret_cast<TTS*>(h);
    ASSERT_NE(nullptr, tts->m_hText[0]);
    EXPECT_EQ(NOSP_MODE, static_cast<TTEXT*>(tts->m_hText[0])->SPFLAG);
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
}

// The LPC vocoder's pulse tables are built while the model opens, for the voice that speaks
// Mandarin, so that the first sentence does not wait for them: the sentence at level 0 uses
// the tables the load built. A mel-cepstral voice, which that vocoder never speaks, gets none.
TEST_F(LstmEngine, TheLpcVocoderTablesAreBuiltAtLoad) {
    htstool::HtsVoiceSpec lsp = htstool::preset("typical");
    lsp.tree_depth = 4;
    htstool::HtsVoiceSpec cepstral = lsp;
    // This alone makes the copy a mel-cepstral voice; the tree depth and the other settings stay
    // those of the line spectral one.
    cepstral.c_gamma = 0.0f;
    const htstool::LstmVoiceSpec lstm =
        htstool::speech_like_lstm_voice(mandarin_phones(), 2, STATE_FRAME_BASED, 25, 8, 1);
    // The third voice shows that the choice follows the voice that speaks: the HTS voice alone
    // gets no tables, but with an LSTM voice beside it they are built for order 24.
    const struct {
        const char* name;
        std::string lstm, hts;
        int order;  // of the tables; 0: none
    } voices[] = {
        {"line spectral HTS voice", "", htstool::build_hts_voice(lsp), 24},
        {"mel-cepstral HTS voice", "", htstool::build_hts_voice(cepstral), 0},
        {"LSTM voice beside a mel-cepstral HTS voice", htstool::build_lstm_voice(lstm), htstool::build_hts_voice(cepstral),
         24},
    };
    const std::string text = "\xC4\xE3\xBA\xC3\xA1\xA3";
    for (const auto& v : voices) {
        SCOPED_TRACE(v.name);
        const std::string path = speech_file(dir_.file("voice.dat"), v.lstm, v.hts);
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
        // The flag is global and the loop reopens the engine. The second voice expects 0 right
        // after the first one had tables, so this also shows that they do not survive closing and
        // reopening.
        EXPECT_EQ(v.order != 0, g_init_zqvocoder_flag != 0);
        if (v.order != 0) {
            ASSERT_NE(nullptr, g_pVocoderSetup);
            ASSERT_NE(nullptr, g_pVocoderSetup->voiced_cache[0]);
            EXPECT_EQ(v.order, g_pVocoderSetup->zq_tables_order);
            EXPECT_EQ(16000, g_pVocoderSetup->zq_tables_rate);
        }
        // Only the address is kept. It is compared after the sentence for voices that have tables;
        // for the others it may be null and is not used.
        const DVECTOR built = g_pVocoderSetup ? g_pVocoderSetup->voiced_cache[0] : nullptr;
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_VOCODER_OPTIM_LEVEL, 0));
        Pcm pcm;
        // The engine's output is captured only to keep it out of the test log. The capture has to
        // be ended before another one starts, which here would be the next voice.
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), &pcm));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::any_of(pcm.samples.begin(), pcm.samples.end(), [](short s) { return s != 0; }));
        if (v.order != 0) {
            ASSERT_NE(nullptr, g_pVocoderSetup);
            EXPECT_EQ(built, g_pVocoderSetup->voiced_cache[0]);  // not built again
            EXPECT_EQ(v.order, g_pVocoderSetup->zq_tables_order);  // nor for another order
        } else {
            EXPECT_EQ(0, g_init_zqvocoder_flag);
        }
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
    }
}

// An unreadable network keeps only its own handle empty: the model opens with the
// decision-tree voice beside it, and only the LSTM block that needs the network fails.
TEST_F(LstmEngine, AnUnreadableNetworkFailsOnlyItsBlock) {
    htstool::HtsVoiceSpec hts = htstool::preset("typical");
    hts.tree_depth = 4;
    htstool::LstmVoiceSpec spec = htstool::speech_like_lstm_voice(mandarin_phones(), 2, STATE_FRAME_BASED, 25, 8, 1);
    // The replacement has the same length as the real network, so the sizes in the voice stay the
    // same and only the content of this one network is unreadable.
    spec.spec_net = std::string(spec.spec_net.size(), '\x07');
    const std::string path =
        speech_file(dir_.file("unreadable.dat"), htstool::build_lstm_voice(spec), htstool::build_hts_voice(hts));
    t_handle h = 0;
    ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
    TTS* tts = reinterpret_cast<TTS*>(h);
    EXPECT_NE(nullptr, tts->m_hHts[0]);
    ASSERT_NE(nullptr, tts->m_hDnn[0]);
    // The engine handle is reached through the shared resource, to see which networks were loaded:
    // both spectrum handles are null while the duration network is there.
    const NNET_Engine* e = static_cast<DNNLIB*>(tts->m_pTTSResource->m_hDnnLibArr[0][0])->m_pNNetEngine;
    EXPECT_EQ(nullptr, e->spec_lf0_lstm_scoreW);
    EXPECT_EQ(nullptr, e->spec_lf0_lstm_scoreNN);
    EXPECT_NE(nullptr, e->dur_lstm_scoreNN);
    ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
    const std::string text = "\xC4\xE3\xBA\xC3\xA1\xA3";
    Pcm pcm;
    testing::internal::CaptureStdout();
    // The result is kept and judged after the capture ends, so that a failed check can print the
    // log with it.
    const int rc = zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), &pcm);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(0, rc);  // never silence reported as success
    EXPECT_NE(std::string::npos, log.find("ERROR [+4] Pdf2Speech_block_NNet")) << log;
    // No samples may have gone out before the failure, and the HTS voice in the same file does not
    // step in for the sentence.
    EXPECT_TRUE(pcm.samples.empty());
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
}

// Two ways to refuse a model at open: a feature set whose side files are not in the folder, and a
// voice section with a bad value. Both give TTS_ERR_RESOURCE.
TEST_F(LstmEngine, VoicesThatFailToLoadRefuseTheModel) {
    htstool::LstmVoiceSpec spec = htstool::speech_like_lstm_voice(mandarin_phones(), 2, STATE_FRAME_BASED, 25, 8, 1);
    // Feature set 7 reads the character vectors from the model's folder.
    spec.spec_feas_type = 7;
    // A folder of its own keeps the character files away from the other models, which lie directly
    // in dir_.
    const std::string folder = dir_.file("model");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string path = speech_file(folder + "/charvec.dat", htstool::build_lstm_voice(spec));
    t_handle h = 0;
    // The folder holds only the model so far. The same path opens once both character files are
    // written, so their absence was the cause.
    EXPECT_EQ(TTS_ERR_RESOURCE, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
    // Four dictionary entries go with the four vectors of the next file, each 8 values long; the 8
    // is read back below as vec_dim.
    ASSERT_TRUE(ettstool::write_bytes(folder + "/" + kCharDictFile, htstool::build_char_dict_text({"a", "b", "c", "d"})));
    ASSERT_TRUE(ettstool::write_bytes(folder + "/" + kCharVecFile, htstool::build_char_vec_file(4, 8)));
    ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), path.c_str(), &h));
    TTS* tts = reinterpret_cast<TTS*>(h);
    EXPECT_EQ(8, static_cast<DNNLIB*>(tts->m_pTTSResource->m_hDnnLibArr[0][0])->m_pNNetEngine->char_vec_dict.vec_dim);
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
    // A damaged section (a state count of 8) fails the open.
    spec = htstool::speech_like_lstm_voice(mandarin_phones(), 2, STATE_FRAME_BASED, 25, 8, 1);
    spec.states = 8;
    // The spec was rebuilt with feature set 2 first, so the character files play no part and the
    // state count is what makes this open fail.
    const std::string bad = speech_file(dir_.file("bad.dat"), htstool::build_lstm_voice(spec));
    EXPECT_EQ(TTS_ERR_RESOURCE, zq_etts_engine_init(files_.chs_text.c_str(), bad.c_str(), &h));
}

}  // namespace
