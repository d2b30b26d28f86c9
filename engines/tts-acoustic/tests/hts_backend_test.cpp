#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "etts_test_support.h"
#include "hts_backend.h"
#include "acoustic_text_stage.h"
#include "etts_stage_install.h"
#include "tts_text.h"
#include "utterance_syllable.h"
#include "hts_rules.h"
#include "hts_synth.h"
#include "hts_voice_writer.h"
#include "pstream.h"
#include "temp_dir.h"
#include "voice_section_file.h"
#include "whole_engine_models.h"
#include "zq_etts.h"

namespace {

class HtsBackend : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        AllocUtterance("text", &u_, stack_);
    }
    void TearDown() override {
        if (fp_) fclose(fp_);
        g_vocoder_optim_level = 0;
        EngineMemory::TearDown();
    }
    // One sentence of major phrases made of words of phones: phrases[i][j] phones of word j.
    void build(const std::vector<std::vector<int>>& phrases, const char* phone = "b",
               const std::string& label = "x^y-p1+z") {
        Element* sentence = element(ELEM_SENTENCE);
        sentence->m_Content.m_pSenContent = zeroed<TSENCONTENT>();
        AddElementToUtterance(u_, sentence);
        int phones = 0;
        for (const auto& words : phrases) {
            Element* phrase = element(ELEM_MAJOR_PHRASE);
            phrase->m_pParent = sentence;
            if (!sentence->m_pChild) sentence->m_pChild = phrase;
            AddElementToUtterance(u_, phrase);
            for (size_t w = 0; w < words.size(); ++w) {
                Element* word = element(ELEM_WORD);
                word->m_pParent = phrase;
                if (!phrase->m_pChild) phrase->m_pChild = word;
                AddElementToUtterance(u_, word);
                for (int p = 0; p < words[w]; ++p, ++phones) {
                    const bool last_of_phrase = w + 1 == words.size() && p + 1 == words[w];
                    Element* ph = element(ELEM_PHONE, label);
                    auto* pc = zeroed<TPHONECONTENT>();
                    pc->m_fDurRatio = 1.0f;
                    strcpy(pc->m_Pron.m_szDesc, last_of_phrase && pause_at_phrase_end_ ? "sp1" : phone);
                    ph->m_Content.m_pPhoneContent = pc;
                    ph->m_pParent = word;
                    if (!word->m_pChild) word->m_pChild = ph;
                    AddElementToUtterance(u_, ph);
                }
            }
        }
        sentence->m_uPhoneAmount = static_cast<uint16_t>(phones);
    }
    // Loads a writer-made voice into a handle of this test's memory stack.
    THTS* handle(const htstool::HtsVoiceSpec& spec) {
        hts_ = THTS{};
        hts_.m_hHtsLib = acoustic_test::load_voice_section(dir_, htstool::build_hts_voice(spec), stack_, &fp_);
        hts_.m_fSpeedRatio = hts_.m_fPitchRatio = hts_.m_fVolumeRatio = hts_.m_fSilDurRatio = 1.0f;
        hts_.p_mem_stack_handle = stack_;
        return &hts_;
    }
    std::vector<int> blocks(int limit) {
        engine_control ec{};
        ec.nMaxSynthPhoneCnt = limit;
        ec.bIsNeedTextAnalysisAndHtsState = 1;
        std::vector<int> sizes;
        while (!ec.bCurSentenceWillFinish) {
            const int rc = CalcStateStartEndPos(u_, &ec);
            if (rc) {
                sizes.push_back(-rc);
                break;
            }
            ec.bIsNeedTextAnalysisAndHtsState = 0;
            int n = 0;
            for (Element* s = ec.pStartState; s && s != ec.pEndState; s = s->m_pNext) ++n;
            sizes.push_back(n);
        }
        return sizes;
    }
    TUTTERANCE* u_ = nullptr;
    THTS hts_{};
    bool pause_at_phrase_end_ = false;
    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
};

TEST_F(HtsBackend, RunParametersWithAndWithoutAVoice) {
    globalP gp;
    init_globalP(&gp, nullptr);
    EXPECT_EQ(16000, gp.m_nRATE);
    EXPECT_EQ(80, gp.m_nFPERIOD);
    EXPECT_EQ(1.0f, gp.m_fRHO);
    EXPECT_FLOAT_EQ(0.42f, gp.m_fALPHA);
    EXPECT_EQ(0.0f, gp.m_fSpecGVWeight);  // gamma 1 without a voice
    EXPECT_EQ(1, gp.EQFlag);
    htstool::HtsVoiceSpec eight;
    eight.sample_rate = 8000;
    eight.speed = 2.0f;
    init_globalP(&gp, handle(eight));
    EXPECT_EQ(0, gp.EQFlag);
    EXPECT_EQ(0.5f, gp.m_fRHO);
    EXPECT_EQ(1.0f, gp.m_fSpecGVWeight);  // the writer's voices are cepstral (gamma 0)
}

TEST_F(HtsBackend, OneMajorPhraseOf2500PhonesIsCutAtWordEdges) {
    build({std::vector<int>(250, 10)});
    State(stack_, u_, 1);
    EXPECT_EQ((std::vector<int>{1990, 510}), blocks(2000));
}

TEST_F(HtsBackend, PhrasesAreBlocksAndPausesAreSplit) {
    pause_at_phrase_end_ = true;
    build({{3, 2}, {4}});
    State(stack_, u_, 5);
    // The first phrase's closing "sp1" gives its last three states to the next block.
    EXPECT_EQ((std::vector<int>{25 - 3, 20 + 3}), blocks(2000));
}

TEST_F(HtsBackend, AWordLongerThanABlockFails) {
    build({{5, 2000}});
    State(stack_, u_, 1);
    EXPECT_EQ((std::vector<int>{-2}), blocks(2000));
    EXPECT_EQ(-1, CalcPhoneCnt(nullptr));
    engine_control ec{};
    ec.bIsNeedTextAnalysisAndHtsState = 1;
    TUTTERANCE* empty = nullptr;
    AllocUtterance("x", &empty, stack_);
    EXPECT_EQ(3, CalcStateStartEndPos(empty, &ec));
}

TEST_F(HtsBackend, TheLabelToPdfPassFillsEveryState) {
    htstool::HtsVoiceSpec spec;
    spec.gv = true;
    spec.lsp_vsize = 6;
    THTS* hts = handle(spec);
    build({{2, 1}}, "b", "x^y-er+sil_4+z");
    for (int level : {0, 2}) {
        g_vocoder_optim_level = level;
        for (Element* s = u_->m_pState; s; s = s->m_pNext) s->m_Content.m_pStateContent->m_pLspPDF = 0;
        if (level == 0) {
            ASSERT_EQ(0, lab_2_pdf(hts, nullptr, u_));
        } else {
            u_->m_Content.m_nInputType = 4;  // keep the states of the first pass
            ASSERT_EQ(0, lab_2_pdf(hts, nullptr, u_));
        }
        // A mel-cepstral voice (gamma 0): the MLSA vocoder at every level.
        EXPECT_EQ(1, u_->m_Content.sGlobalP.vocoder_type);
    }
    EXPECT_EQ(15, u_->m_uStateAmount);  // 3 phones of 5 states
    EXPECT_EQ(1, u_->m_Content.sGlobalP.m_bUsingGV);
    for (Element* s = u_->m_pState; s; s = s->m_pNext) {
        const TSTATECONTENT* sc = s->m_Content.m_pStateContent;
        EXPECT_GE(sc->m_pDur, 1);
        EXPECT_GE(sc->m_pLF0PDF, 1);
        EXPECT_GE(sc->m_pLspPDF, 1);
        ASSERT_NE(nullptr, sc->m_pLspMean);
    }
    const TSENCONTENT* sentence = u_->m_pSentence->m_Content.m_pSenContent;
    EXPECT_GE(sentence->m_nGVLspPDF, 1);
    EXPECT_EQ(2, sentence->m_nGVLspDim);

    // "-er+sil" with "_4+": the first spectrum mean of every state is two thirds of the PDF's.
    const TSTATECONTENT* first = u_->m_pState->m_Content.m_pStateContent;
    MCPIndex index{first->m_pLspPDF, nullptr, nullptr};
    TSTATECONTENT plain{};
    index.m_pTmpModel = &plain;
    ASSERT_EQ(0, FindMcpPDF_buffer(0, &hts->m_hHtsLib->m_ModelSet, &index, hts));
    EXPECT_FLOAT_EQ(plain.m_pLspMean[0] / 3 * 2, first->m_pLspMean[0]);

    EXPECT_EQ(2, lab_2_pdf(nullptr, nullptr, u_));
    TUTTERANCE* none = nullptr;
    AllocUtterance("x", &none, stack_);
    EXPECT_EQ(3, lab_2_pdf(hts, nullptr, none));
}

TEST_F(HtsBackend, TheEngineLoadsAWriterMadeVoice) {
    const etts_test::ModelFiles files = etts_test::write_model_files(dir_.path());
    etts_stage_ops ops = etts_test::stand_in_stages();
    ops.speech_load = acoustic_speech_load;
    ops.speech_free = acoustic_speech_free;
    ops.speech_set_ratios = acoustic_speech_set_ratios;
    ops.speech_set_voice_data_mode = acoustic_speech_set_voice_data_mode;
    etts_set_stages(&ops);
    for (bool damaged : {false, true}) {
        htstool::HtsVoiceSpec spec;
        if (damaged) spec.states = 8;
        ettstool::DataFileSpec speech;
        speech.speaker = "female";
        speech.res_type = 2;
        speech.sections = {"", "", htstool::build_hts_voice(spec), "", "", "", "", "", "", "", "", "raw voice"};
        const std::string path = dir_.file(damaged ? "bad.dat" : "good.dat");
        ettstool::write_bytes(path, ettstool::build_data_file(speech));
        t_handle h = 0;
        EXPECT_EQ(damaged ? 3 : 0, zq_etts_engine_init(files.chs_text.c_str(), path.c_str(), &h)) << damaged;
        if (!damaged) {
            EXPECT_EQ(0, zq_etts_engine_uninit(h));
        }
    }
    etts_set_stages(nullptr);
}

TEST_F(HtsBackend, TheBlockStreamsAreGenerated) {
    htstool::HtsVoiceSpec spec;
    spec.gv = true;
    spec.lsp_vsize = 6;
    THTS* hts = handle(spec);
    build({{2, 2}}, "b");
    strcpy(hts_first_phone(u_->m_pSentence)->m_Content.m_pPhoneContent->m_Pron.m_szDesc, "sil");
    ASSERT_EQ(0, lab_2_pdf(hts, nullptr, u_));
    int frames = 0, voiced = 0, head = 0;
    for (Element* s = u_->m_pState; s; s = s->m_pNext) {
        const TSTATECONTENT* sc = s->m_Content.m_pStateContent;
        frames += sc->m_pDur;
        voiced += sc->m_pVoiced ? sc->m_pDur : 0;
        if (s->m_pParent == u_->m_pPhone && s->m_pNext && s->m_pNext->m_pParent == u_->m_pPhone) head += sc->m_pDur;
    }
    ASSERT_GT(voiced, 0);
    SynModel block{};
    block.m_pFirstState = u_->m_pState;
    block.m_pFirstSentence = u_->m_pSentence;
    PStream lsp{}, lf0{}, bap{};
    _HTS_Vocoder voc{};
    int head_sil = -1, tail_sil = -1;
    globalP& gp = u_->m_Content.sGlobalP;
    // Free elements of the block pool, over every size class.
    auto free_elements = [&] {
        uint64_t n = 0;
        for (const tag_free_list& fl : stack_->my_mem_block_manage.a_free_list)
            for (uint32_t i = 0; i < fl.u_cur_free_list_cnt; ++i) n += fl.p_free_list_element[i].u_element_length_val;
        return n;
    };
    ASSERT_EQ(0, mlpg_param_calc(&block, &gp, &lsp, &lf0, &bap, &hts->m_hHtsLib->m_ModelSet, &voc, &head_sil,
                                 &tail_sil, hts));
    EXPECT_EQ(head, head_sil);  // the leading "sil" but its last state
    EXPECT_EQ(0, tail_sil);
    EXPECT_EQ(frames, lsp.T);
    EXPECT_EQ(voiced, lf0.T);
    EXPECT_EQ(frames, voc.voiced_frames);
    EXPECT_EQ(2, lsp.m_nOrder);
    ASSERT_NE(nullptr, lsp.m_pParmVector);
    EXPECT_EQ(nullptr, lsp.m_pMatix.WUW);  // work memory returned at once
    for (Element* s = u_->m_pState; s; s = s->m_pNext) EXPECT_EQ(nullptr, s->m_Content.m_pStateContent->m_pLspMean);
    auto release = [&] {  // what the caller gives back after the vocoder
        HTS_FreeVector_B_memory_stack(voc.voiced, stack_);
        voc.voiced = nullptr;
        FreePStream_after_vocoder(&lsp, &gp, stack_);
        FreePStream_after_vocoder(&lf0, &gp, stack_);
    };
    release();

    // The states' vectors are gone now: the spectrum stream fails, and every piece it and the
    // block took comes back with the caller's release.
    lsp = PStream{};
    lf0 = PStream{};
    const uint64_t before = free_elements();
    EXPECT_EQ(TTS_ERR_MEMORY, mlpg_param_calc(&block, &gp, &lsp, &lf0, &bap, &hts->m_hHtsLib->m_ModelSet, &voc,
                                              &head_sil, &tail_sil, hts));
    release();
    EXPECT_EQ(before, free_elements());

    // Memory running out is the engine's memory error, not a block without samples.
    THTS starved = *hts;
    starved.p_mem_stack_handle = nullptr;
    EXPECT_EQ(TTS_ERR_MEMORY, mlpg_param_calc(&block, &gp, &lsp, &lf0, &bap, &hts->m_hHtsLib->m_ModelSet, &voc,
                                              &head_sil, &tail_sil, &starved));

    // Without a voiced frame the block gives no samples.
    for (Element* s = u_->m_pState; s; s = s->m_pNext) s->m_Content.m_pStateContent->m_pVoiced = 0;
    EXPECT_EQ(1, mlpg_param_calc(&block, &gp, &lsp, &lf0, &bap, &hts->m_hHtsLib->m_ModelSet, &voc, &head_sil,
                                 &tail_sil, hts));
}

// Runs the back end over the whole utterance as the engine core does; the PCM it delivers.
struct Pcm {
    std::vector<short> samples;
    int chunks = 0;
    size_t largest = 0;
};

int collect(char* pcm, unsigned int n, int, void* user) {
    auto* p = static_cast<Pcm*>(user);
    const auto* s = reinterpret_cast<const short*>(pcm);
    p->samples.insert(p->samples.end(), s, s + n);
    ++p->chunks;
    p->largest = std::max<size_t>(p->largest, n);
    return 0;
}

class HtsBlocks : public HtsBackend {
protected:
    void SetUp() override {
        HtsBackend::SetUp();
        acoustic_reset_globals();
        out_ = callback_wav_output{};
        out_.m_pfnTTSSynthOutput = collect;
        out_.m_pvUserParam = &pcm_;
        g_wav_output = nullptr;
        conf_ = TTSCONF{};
        ec_ = engine_control{};
        ec_.nMaxSynthPhoneCnt = 2000;
        ec_.bIsNeedTextAnalysisAndHtsState = 1;
    }
    void TearDown() override {
        g_wav_output = nullptr;
        init_mlpg_globle_data();
        HtsBackend::TearDown();
    }
    THTS* engine_handle(const htstool::HtsVoiceSpec& spec) {
        THTS* hts = handle(spec);
        hts->p_wav_output = &out_;
        hts->p_engine_control = &ec_;
        hts->m_pConf = &conf_;
        return hts;
    }
    // A handle over the voice and an utterance of three phones that walks to voiced leaves
    // ("-p3+" with the made-up questions cleared), ready to run.
    THTS* voiced_utterance(htstool::HtsVoiceSpec spec) {
        spec.tree_depth = 3;
        spec.questions.clear();
        THTS* hts = engine_handle(spec);
        u_ = nullptr;
        AllocUtterance("text", &u_, stack_);
        build({{2, 3}, {3, 2}, {4}}, "b", "x^y-p3+z");
        ec_ = engine_control{};
        ec_.nMaxSynthPhoneCnt = 2000;
        ec_.bIsNeedTextAnalysisAndHtsState = 1;
        pcm_ = Pcm{};
        return hts;
    }
    // Calls the back end until the utterance is done: the results of the calls.
    std::vector<int> run(THTS* hts) {
        std::vector<int> results;
        for (int guard = 0; guard < 100 && !ec_.bCurSentenceWillFinish; ++guard) {
            unsigned int len = 99;
            results.push_back(hts_engine(hts, nullptr, u_, nullptr, &len, 1));
            EXPECT_EQ(0u, len);
            if (results.back() != 0 && results.back() != 1) break;
        }
        return results;
    }
    int frames() const {
        int n = 0;
        for (Element* s = u_->m_pState; s; s = s->m_pNext) n += s->m_Content.m_pStateContent->m_pDur;
        return n;
    }
    Pcm pcm_;
    callback_wav_output out_{};
    TTSCONF conf_{};
    engine_control ec_{};
};

TEST_F(HtsBlocks, BothVocodersSpeakEveryBlock) {
    for (int level : {2, 0}) {
        SCOPED_TRACE(level);
        g_vocoder_optim_level = level;
        THTS* hts = voiced_utterance(htstool::preset("typical"));
        EXPECT_EQ((std::vector<int>{0, 0, 0}), run(hts));
        ASSERT_NE(nullptr, g_pVocoderSetup);
        EXPECT_EQ(level == 0, g_init_zqvocoder_flag != 0);
        EXPECT_LE(pcm_.largest, 3120u);
        bool sound = false;
        for (short v : pcm_.samples) sound = sound || v != 0;
        EXPECT_TRUE(sound);
        if (level == 2) {
            EXPECT_EQ(static_cast<size_t>(frames()) * 80, pcm_.samples.size());  // 80 samples a frame
        } else {
            EXPECT_NEAR(frames() * 80.0, static_cast<double>(pcm_.samples.size()), 3 * 400.0);
        }
        // The record is taken once and reused by every later block.
        VocoderSetup* record = g_pVocoderSetup;
        ec_ = engine_control{};
        ec_.nMaxSynthPhoneCnt = 2000;
        ec_.bIsNeedTextAnalysisAndHtsState = 1;
        for (Element* s = u_->m_pState; s; s = s->m_pNext) s->m_Content.m_pStateContent->m_pLspPDF = 0;
        u_->m_Content.m_nInputType = 4;
        EXPECT_EQ((std::vector<int>{0, 0, 0}), run(hts));
        EXPECT_EQ(record, g_pVocoderSetup);
        init_mlpg_globle_data();
    }
}

// The level picks the vocoder only among those the voice's spectrum can drive: the LPC
// vocoder reads line spectral pairs, so a mel-cepstral voice is spoken by the MLSA vocoder at
// level 0 too (the override logged), never as silence.
TEST_F(HtsBlocks, AMelCepstralVoiceIsNeverSentToTheLpcVocoder) {
    const struct {
        int level;
        float gamma;
        int vocoder;
        bool logged;
    } choices[] = {{0, 0.0f, 1, true}, {0, 1.0f, 2, false}, {0, 2.0f, 2, false},
                   {2, 0.0f, 1, false}, {2, 1.0f, 1, false}};
    for (const auto& c : choices) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.vocoder, vocoder_for_voice(c.level, c.gamma)) << c.level << " " << c.gamma;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.logged, log.find("Vocoder level 0 overridden") != std::string::npos) << log;
    }

    std::vector<short> spoken[2];
    for (int level : {2, 0}) {
        SCOPED_TRACE(level);
        acoustic_reset_globals();
        g_vocoder_optim_level = level;
        htstool::HtsVoiceSpec spec = htstool::preset("typical");
        spec.c_gamma = 0.0f;  // the same voice as a mel-cepstrum of order 24
        THTS* hts = voiced_utterance(spec);
        testing::internal::CaptureStdout();
        EXPECT_EQ((std::vector<int>{0, 0, 0}), run(hts));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(level == 0, log.find("Vocoder level 0 overridden") != std::string::npos) << log;
        EXPECT_EQ(0, g_init_zqvocoder_flag);  // the LPC vocoder was never asked
        // Sound throughout, and none of the full-scale clicks the LPC vocoder makes of a
        // mel-cepstrum.
        ASSERT_FALSE(pcm_.samples.empty());
        const size_t sounding = std::count_if(pcm_.samples.begin(), pcm_.samples.end(), [](short v) { return v != 0; });
        EXPECT_GT(sounding, pcm_.samples.size() / 10);  // the voiced states (silence around them)
        for (short v : pcm_.samples) ASSERT_LT(std::abs(static_cast<int>(v)), 32000);
        spoken[level == 0] = pcm_.samples;
        init_mlpg_globle_data();
    }
    EXPECT_EQ(spoken[0].size(), spoken[1].size());
}

TEST_F(HtsBlocks, PitchIsClampedBeforeThePeriod) {
    PStream spec{}, lf0{};
    spec.T = 3;
    lf0.T = 2;
    lf0.m_pParmVector = HTS_AllocMatrix_memory_stack(2, 1, stack_);
    ASSERT_NE(nullptr, lf0.m_pParmVector);
    lf0.m_pParmVector[1][1] = static_cast<float>(std::log(500.0));
    lf0.m_pParmVector[2][1] = static_cast<float>(std::log(50.0));
    VocoderSetup vs{};
    vs.voiced = HTS_AllocVector_B_memory_stack(3, stack_);
    vs.voiced[1] = 1;
    vs.voiced[3] = 1;
    globalP gp{};
    gp.m_nRATE = 16000;
    gp.m_fLowerF0 = 80;
    gp.m_fUpperF0 = 400;
    gp.m_fF0_STD = 1.0f;
    ASSERT_EQ(0, PitchAdjust(&spec, &lf0, &gp, &vs, stack_));
    EXPECT_FLOAT_EQ(40.0f, vs.pfPitchArray[1]);
    EXPECT_EQ(0.0f, vs.pfPitchArray[2]);
    EXPECT_FLOAT_EQ(200.0f, vs.pfPitchArray[3]);
    EXPECT_NEAR(std::log(400.0), lf0.m_pParmVector[1][1], 1e-6);
    EXPECT_NEAR(std::log(80.0), lf0.m_pParmVector[2][1], 1e-6);
    // A pitch ratio of 1.2 applies after the clamp: 480 Hz at most.
    gp.m_fF0_STD = 1.2f;
    lf0.m_pParmVector[1][1] = static_cast<float>(std::log(500.0));
    ASSERT_EQ(0, PitchAdjust(&spec, &lf0, &gp, &vs, stack_));
    EXPECT_NEAR(16000.0 / 480.0, vs.pfPitchArray[1], 1e-3);
}

TEST_F(HtsBlocks, TheBlockDescription) {
    pause_at_phrase_end_ = true;
    build({{3, 2}, {4}});
    State(stack_, u_, 5);
    for (Element* s = u_->m_pState; s; s = s->m_pNext) s->m_Content.m_pStateContent->m_pDur = 2;
    // Start in the middle of the first phrase's closing pause: its next phone comes first.
    Element* pause = u_->m_pPhone;
    for (int k = 0; k < 4; ++k) pause = pause->m_pNext;
    Element* mid = pause->m_pChild->m_pNext->m_pNext;
    ASSERT_EQ(0, SetSynModelByState(u_, mid, nullptr, stack_));
    const SynModel& sm = u_->m_Content.sSynModel;
    EXPECT_EQ(pause->m_pNext, sm.m_pFirstPhone);
    EXPECT_EQ(3u + 20u, sm.m_uStateAmount);  // the pause's last three states are still synthesised
    EXPECT_EQ(2u * 23u, sm.m_uFrameAmount);
    EXPECT_EQ(4u, sm.m_uPhoneAmount);
    EXPECT_EQ(nullptr, sm.m_pEndPhone);
    // The pause's states still count its word and major phrase.
    EXPECT_EQ(2u, sm.m_uMPhraseAmount);
    EXPECT_EQ(2u, sm.m_uWordAmount);
    EXPECT_EQ(u_->m_pSentence, sm.m_pFirstSentence);
    // An empty range changes nothing.
    EXPECT_EQ(3, SetSynModelByState(u_, mid, mid, stack_));
    EXPECT_EQ(3, SetSynModelByState(u_, nullptr, nullptr, stack_));
    EXPECT_EQ(pause->m_pNext, sm.m_pFirstPhone);
}

TEST_F(HtsBlocks, RefusalsAndNoSampleBlocks) {
    // A spectrum of more than 80 columns is refused before any vocoder runs.
    htstool::HtsVoiceSpec wide = htstool::preset("small");
    wide.lsp_vsize = 3 * 81;
    THTS* hts = engine_handle(wide);
    build({{3}}, "b");
    EXPECT_EQ(21, hts_engine(hts, nullptr, u_, nullptr, nullptr, 1));
    EXPECT_EQ(0, pcm_.chunks);
    // A Mandarin block with the speech-database flag set generates but gives no samples.
    htstool::HtsVoiceSpec small = htstool::preset("small");
    hts = engine_handle(small);
    u_ = nullptr;
    AllocUtterance("text", &u_, stack_);
    build({{3}}, "b", "x^y-p0+z");
    conf_.m_nLoadSpeechDBFlag = 1;
    ec_ = engine_control{};
    ec_.nMaxSynthPhoneCnt = 2000;
    ec_.bIsNeedTextAnalysisAndHtsState = 1;
    EXPECT_EQ((std::vector<int>{0}), run(hts));
    EXPECT_EQ(0, pcm_.chunks);
    EXPECT_EQ(2, hts_engine(nullptr, nullptr, u_, nullptr, nullptr, 1));
    TUTTERANCE* none = nullptr;
    AllocUtterance("x", &none, stack_);
    EXPECT_EQ(3, hts_engine(hts, nullptr, none, nullptr, nullptr, 1));
    EXPECT_EQ(3, Pdf2Speech(hts, none, nullptr, nullptr, 0));
    // A frame shift that does not divide the 3120-sample staging buffer is refused at load.
    htstool::HtsVoiceSpec odd = htstool::preset("small");
    odd.frame_shift = 100;
    ettstool::DataFileSpec file;
    file.res_type = 2;
    file.sections = {"", "", htstool::build_hts_voice(odd)};
    const std::string path = dir_.file("odd.dat");
    ettstool::write_bytes(path, ettstool::build_data_file(file));
    FILE* fp = fopen(path.c_str(), "rb");
    TTS_RES_SEC* table = nullptr;
    int count = 0;
    ASSERT_EQ(0, read_section_table(fp, stack_, MEM_SPEECH_INIT, &table, &count));
    HTSLIB* lib = nullptr;
    EXPECT_EQ(12, basic_hts_lib_initial_fp(fp, table[2].offset, table[2].len, &lib, stack_, MEM_SPEECH_INIT));
    TTSRESOURCE res{};
    EXPECT_EQ(1002, hts_lib_initial_fromfile(fp, table, count, &res, stack_, MEM_SPEECH_INIT));
    EXPECT_EQ(nullptr, res.m_hHtsLibArr[0][0]);
    fclose(fp);
}

TEST_F(HtsBlocks, TheWholeEngineSpeaksThroughTheShippedTable) {
    // The shipped table fills every stage from its own library.
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    const etts_stage_ops shipped = etts_stages();
    ASSERT_NE(nullptr, shipped.synth_block);
    ASSERT_NE(nullptr, shipped.speech_load);
    ASSERT_NE(nullptr, shipped.reset_acoustic_globals);
    ASSERT_NE(nullptr, shipped.down_sampler);
    ASSERT_NE(nullptr, etts_pinyin().GetiCodeMandarin);
    // The Chinese and English text stages and the stored-audio decoder are there too.
    ASSERT_NE(nullptr, shipped.text_lib_initial_chs);
    ASSERT_NE(nullptr, shipped.text_analysis);
    ASSERT_NE(nullptr, shipped.text_lib_initial_eng);
    ASSERT_NE(nullptr, shipped.text_lib_uninitial_eng);
    ASSERT_NE(nullptr, shipped.text_analysis_eng);
    ASSERT_NE(nullptr, shipped.speech_dec);

    htstool::HtsVoiceSpec voice = htstool::preset("typical");
    voice.tree_depth = 4;
    const acoustic_test::WholeEngineFiles files = acoustic_test::write_whole_engine_models(dir_.path(), voice);
    // The whole engine runs on its own memory stack.
    EngineMemory::TearDown();
    // The shipped table with the writer-made text models, then with test text stages in place of
    // the front ends (they take English after a mark; the normaliser finds it by itself).
    for (bool front_ends : {true, false}) {
        etts_stage_ops ops{};
        if (front_ends) {
            etts_set_stages(nullptr);
            etts_install_shipped_stages();
        } else {
            ops = acoustic_test::shipped_stages_with_reading_text();
            etts_set_stages(&ops);
        }
        const std::string english = std::string(front_ends ? "" : "<punc=english>") + "Hello there, how are you today.";
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h)) << front_ends;
        ASSERT_EQ(0, zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h)) << front_ends;
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
        for (int level : {0, 1}) {
            ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_VOCODER_OPTIM_LEVEL, static_cast<unsigned long>(level)));
            for (const std::string& t : {std::string(acoustic_test::kGreeting), english}) {
                Pcm pcm;
                EXPECT_EQ(0, zq_etts_synthesis(h, t.c_str(), static_cast<int>(t.size()), &pcm))
                    << front_ends << " " << level << " " << t;
                EXPECT_GT(pcm.samples.size(), 1000u) << front_ends << " " << level << " " << t;
                EXPECT_LE(pcm.largest, 3120u);
                bool sound = false;
                for (short v : pcm.samples) sound = sound || v != 0;
                EXPECT_TRUE(sound) << front_ends << " " << level << " " << t;
            }
        }
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
    }
    // Without the English voice, letters in a Chinese sentence are spelled in Chinese: a W is
    // read with three syllables and phrased as one word, so the sentence is analysed. (The
    // writer's small dictionary holds neither 网址 nor the letters' syllables: the analysis is
    // what is checked, not the audio.)
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    t_handle h = 0;
    ASSERT_EQ(0, zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h));
    ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
    for (const char* web : {"\xCD\xF8\xD6\xB7www.abc.com\xA1\xA3" /* 网址www.abc.com。 */,
                            "\xCD\xF8\xD6\xB7WX\xA1\xA3" /* 网址WX。 */}) {
        Pcm pcm;
        EXPECT_EQ(0, zq_etts_synthesis(h, web, static_cast<int>(strlen(web)), &pcm)) << web;
    }
    EXPECT_EQ(0, zq_etts_engine_uninit(h));
    etts_set_stages(nullptr);
    etts_set_pinyin_ops(nullptr);
    etts_set_analyser_ops(nullptr);
    EngineMemory::SetUp();
}

// The LPC vocoder's pulse tables are one set for the process: the English model's load after the
// Mandarin one, and a second engine load, make none again. Their noise pulses come from rand(),
// so a set made again would differ from the first.
TEST_F(HtsBlocks, EveryLoadSharesOneSetOfPulseTables) {
    const acoustic_test::WholeEngineFiles files = acoustic_test::write_whole_engine_models(dir_.path(), htstool::preset("typical"));
    EngineMemory::TearDown();
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    auto tables = []() {
        std::vector<float> v;
        if (!g_pVocoderSetup) return v;
        for (int i = 0; i < 30; ++i)
            for (DVECTOR t : {g_pVocoderSetup->unvoiced_cache[i], g_pVocoderSetup->voiced_cache[i]})
                if (t) v.insert(v.end(), t->_data, t->_data + t->_length);
        return v;
    };
    std::vector<float> first;
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h));
        const std::vector<float> chs = tables();
        ASSERT_EQ(chs.size(), 30u * 2 * 192);
        if (load == 0) first = chs;
        EXPECT_EQ(chs, first);
        ASSERT_EQ(0, zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h));
        EXPECT_EQ(tables(), first);
        EXPECT_EQ(24, g_pVocoderSetup->zq_tables_order);
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
    }
    // Noise: no two pulses alike, and no silent one.
    for (int i = 1; i < 30; ++i)
        EXPECT_FALSE(std::equal(first.begin(), first.begin() + 192, first.begin() + 2 * 192 * i)) << i;
    etts_set_stages(nullptr);
    etts_set_pinyin_ops(nullptr);
    etts_set_analyser_ops(nullptr);
    EngineMemory::SetUp();
}

}  // namespace
