#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "etts_test_support.h"
#include "hts_backend.h"
#include "hts_rules.h"
#include "hts_voice_writer.h"
#include "pstream.h"
#include "temp_dir.h"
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
    Element* element(char type, const std::string& text = "") {
        auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(text.size() + 1), MEM_COMMON, stack_));
        memset(e, 0, element_bytes(text.size() + 1));
        e->m_cType = type;
        memcpy(e->m_szDesc, text.c_str(), text.size() + 1);
        return e;
    }
    template <typename T>
    T* zeroed() {
        void* p = mem_stack_request_buf(sizeof(T), MEM_COMMON, stack_);
        memset(p, 0, sizeof(T));
        return static_cast<T*>(p);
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
        ettstool::DataFileSpec file;
        file.res_type = 2;
        file.sections = {"", "", htstool::build_hts_voice(spec)};
        const std::string path = dir_.file("v.dat");
        ettstool::write_bytes(path, ettstool::build_data_file(file));
        fp_ = fopen(path.c_str(), "rb");
        TTS_RES_SEC* table = nullptr;
        int count = 0;
        EXPECT_EQ(0, read_section_table(fp_, stack_, MEM_SPEECH_INIT, &table, &count));
        HTSLIB* lib = nullptr;
        EXPECT_EQ(0, basic_hts_lib_initial_fp(fp_, table[2].offset, table[2].len, &lib, stack_, MEM_SPEECH_INIT));
        hts_ = THTS{};
        hts_.m_hHtsLib = lib;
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
        EXPECT_EQ(level == 0 ? 2 : 1, u_->m_Content.sGlobalP.vocoder_type);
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
    FreePStream_after_vocoder(&lsp, &gp, stack_);
    FreePStream_after_vocoder(&lf0, &gp, stack_);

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

}  // namespace
