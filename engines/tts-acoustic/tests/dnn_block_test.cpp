#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dnn_block.h"
#include "dnn_mlpg.h"
#include "dnn_engine.h"
#include "etts_test_support.h"
#include "hts_backend.h"
#include "hts_lib.h"
#include "hts_synth.h"

namespace {

// An utterance of phones with the given names and state durations (one list per phone), each
// phone labelled with its name as the current phone; and an acoustic network record of feature
// set 3 without a network.
class LstmBlock : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        AllocUtterance("text", &u_, stack_);
        engine_ = NNET_Engine{};
        engine_.spec_lf0_feas_type = FEAS_TYPE_POSIND;
    }
    void build(const std::vector<std::pair<std::string, std::vector<int>>>& phones) {
        auto* sentence = static_cast<Element*>(mem_stack_request_buf(element_bytes(0), MEM_COMMON, stack_));
        memset(sentence, 0, element_bytes(0));
        sentence->m_cType = ELEM_SENTENCE;
        sentence->m_Content.m_pSenContent =
            static_cast<TSENCONTENT*>(mem_stack_request_buf(sizeof(TSENCONTENT), MEM_COMMON, stack_));
        memset(sentence->m_Content.m_pSenContent, 0, sizeof(TSENCONTENT));
        ASSERT_EQ(0, AddElementToUtterance(u_, sentence));
        for (const auto& ph : phones) {
            const std::string label = "x^x-" + ph.first + "+x=x";
            auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(label.size()), MEM_COMMON, stack_));
            memset(e, 0, element_bytes(label.size()));
            e->m_cType = ELEM_PHONE;
            memcpy(e->m_szDesc, label.c_str(), label.size() + 1);
            auto* pc = static_cast<TPHONECONTENT*>(mem_stack_request_buf(sizeof(TPHONECONTENT), MEM_COMMON, stack_));
            memset(pc, 0, sizeof *pc);
            strncpy(pc->m_Pron.m_szDesc, ph.first.c_str(), sizeof pc->m_Pron.m_szDesc - 1);
            e->m_Content.m_pPhoneContent = pc;
            e->m_pParent = sentence;
            if (!sentence->m_pChild) sentence->m_pChild = e;
            ASSERT_EQ(0, AddElementToUtterance(u_, e));
        }
        ASSERT_EQ(0, State(stack_, u_, static_cast<int>(phones.front().second.size())));
        Element* st = u_->m_pState;
        for (const auto& ph : phones)
            for (int d : ph.second) {
                st->m_Content.m_pStateContent->m_pDur = d;
                st = st->m_pNext;
            }
        ASSERT_EQ(0, SetSynModelByState(u_, u_->m_pState, nullptr, stack_));
    }
    const SynModel* block() const { return &u_->m_Content.sSynModel; }
    void unit(int u) {
        engine_.spec_lf0_unit_type = static_cast<Unit_Type>(u);
        engine_.spec_lf0_input_dim = get_spec_lf0_input_dim(FEAS_TYPE_POSIND, u);
    }
    TUTTERANCE* u_ = nullptr;
    NNET_Engine engine_{};
};

// The position values that follow the 172 context values of feature set 3.
TEST_F(LstmBlock, AcousticRowsOfEachUnit) {
    build({{"a", {2, 1}}, {"b", {1, 3}}});
    u_->m_Content.sSynModel.m_nFirstStateIndex = 10;
    constexpr int C = 172;
    struct Case {
        int unit, width, rows;
        std::vector<std::vector<float>> after_c;  // the values after the context block, row by row
    } cases[] = {
        // d, f, s, n: duration of the state, frame in the state, state in the phone, state in the utterance
        {STATE_FRAME_BASED, 184, 7, {{2, 0, 0, 10}, {2, 1, 0, 10}, {1, 0, 1, 11}, {1, 0, 0, 12}, {3, 0, 1, 13},
                                     {3, 1, 1, 13}, {3, 2, 1, 13}}},
        // D, N, f, q: phone frames, phones to the end, frame in the phone, phone in the block
        {PHONEME_FRAME_BASED, 184, 7, {{3, 2, 0, 0}, {3, 2, 1, 0}, {3, 2, 2, 0}, {4, 2, 0, 1}, {4, 2, 1, 1},
                                       {4, 2, 2, 1}, {4, 2, 3, 1}}},
        // d, then the state's index after the position block
        {STATE_BASED, 182, 4, {{2}, {1}, {1}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        unit(c.unit);
        ASSERT_EQ(c.width, engine_.spec_lf0_input_dim);
        std::vector<float> rows;
        ASSERT_EQ(c.rows, get_input_feas(&engine_, u_->m_pPhone, block(), rows));
        ASSERT_EQ(static_cast<size_t>(c.rows * c.width), rows.size());
        for (int r = 0; r < c.rows; ++r) {
            const float* row = &rows[static_cast<size_t>(r * c.width)];
            for (size_t k = 0; k < c.after_c[static_cast<size_t>(r)].size(); ++k)
                EXPECT_EQ(c.after_c[static_cast<size_t>(r)][k], row[C + k]) << r << " " << k;
            if (c.unit == STATE_BASED) {
                EXPECT_EQ(r % 2, row[c.width - 1]) << r;  // state in the phone
            }
        }
    }
    // A width other than the network's refuses the block.
    unit(STATE_FRAME_BASED);
    engine_.spec_lf0_input_dim = 185;
    std::vector<float> rows;
    EXPECT_EQ(-1, get_input_feas(&engine_, u_->m_pPhone, block(), rows));
    EXPECT_TRUE(rows.empty());
}

// Output rows of od values with value (row × 1000 + column) and the voicing at uv_at.
std::vector<float> numbered(int rows, int od, int uv_at, float uv) {
    std::vector<float> out(static_cast<size_t>(rows * od));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < od; ++c) out[static_cast<size_t>(r * od + c)] = c == uv_at ? uv : static_cast<float>(r * 1000 + c);
    return out;
}

TEST_F(LstmBlock, OutputLayouts) {
    build({{"a", {2, 2}}});
    unit(STATE_FRAME_BASED);
    const float e = static_cast<float>(std::exp(1.0));
    struct Case {
        int type, od, aux;
        int spec_w, lf0_w, uv_at, lf0_at, block_at;
        int windows[3];
        bool bap;
    } cases[] = {
        {0, 124, 0, 120, 3, 123, 120, 0, {3, 3, 3}, false},
        {2, 42, 0, 40, 1, 41, 40, 0, {1, 1, 1}, false},
        {6, 44, 0, 40, 3, 43, 40, 0, {1, 3, 1}, false},
        {7, 46, 2, 40, 5, 45, 40, 0, {1, 1, 1}, false},
        {8, 67, 2, 40, 5, 66, 61, 0, {1, 1, 1}, true},
        {9, 126, 1, 40, 1, 41, 40, 42, {1, 1, 1}, false},  // the middle block of three starts at 42
        {10, 45, 0, 40, 1, 44, -1, 0, {1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<float> out = numbered(4, c.od, c.block_at + c.uv_at, 1.0f);
        if (c.type == 10)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) out[static_cast<size_t>(r * c.od + 40 + k)] = e;
        DnnBlockParams p;
        ASSERT_EQ(0, parse_output(&engine_, u_->m_pPhone, block(), out.data(), 4, c.od, c.type, c.aux, &p));
        ASSERT_EQ(c.spec_w, p.spectrum->_col);
        ASSERT_EQ(4, p.spectrum->_row);
        ASSERT_EQ(c.lf0_w, p.lf0->_col);
        EXPECT_EQ(c.windows[0], p.spectrum_windows);
        EXPECT_EQ(c.windows[1], p.lf0_windows);
        EXPECT_EQ(c.windows[2], p.bap_windows);
        EXPECT_EQ(c.bap, p.bap != nullptr);
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(1.0f, p.uv->_data[r]);
            EXPECT_EQ(r * 1000 + c.block_at, p.spectrum->_data[r][0]);
            EXPECT_EQ(r * 1000 + c.block_at + c.spec_w - 1, p.spectrum->_data[r][c.spec_w - 1]);
            const float lf0 = c.type == 10 ? 29.396509f : static_cast<float>(r * 1000 + c.block_at + c.lf0_at);
            EXPECT_NEAR(lf0, p.lf0->_data[r][0], 1e-4);
            if (c.bap) {
                EXPECT_EQ(r * 1000 + 40, p.bap->_data[r][0]);
            }
        }
    }
    // Types without a layout, widths that leave no spectrum, and row counts that do not match.
    const struct {
        int type, od, aux, rows;
    } refused[] = {{1, 4, 0, 4}, {3, 41, 0, 4}, {4, 2, 0, 4}, {5, 40, 0, 4}, {11, 42, 0, 4}, {-1, 42, 0, 4},
                   {2, 2, 0, 4}, {9, 125, 1, 4}, {2, 42, 0, 3}, {2, 42, 0, 5}, {9, 126, 1, 3}, {7, 46, -1, 4}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.type);
        const std::vector<float> out(static_cast<size_t>(r.rows * r.od), 0.0f);
        DnnBlockParams p;
        EXPECT_EQ(5, parse_output(&engine_, u_->m_pPhone, block(), out.data(), r.rows, r.od, r.type, r.aux, &p));
    }
    // Type 9 takes the first real rows of a longer output.
    const std::vector<float> longer = numbered(6, 126, 42 + 41, 1.0f);
    DnnBlockParams p;
    ASSERT_EQ(0, parse_output(&engine_, u_->m_pPhone, block(), longer.data(), 6, 126, 9, 1, &p));
    EXPECT_EQ(3042, p.spectrum->_data[3][0]);
}

TEST_F(LstmBlock, VoicingIsSmoothedThenDecided) {
    build({{"a", {2, 2, 2}}});
    unit(STATE_FRAME_BASED);
    const float uv[] = {0, 0, 1, 1, 1, 0};
    std::vector<float> out = numbered(6, 42, 41, 0.0f);
    for (int r = 0; r < 6; ++r) out[static_cast<size_t>(r * 42 + 41)] = uv[r];
    DnnBlockParams p;
    ASSERT_EQ(0, parse_output(&engine_, u_->m_pPhone, block(), out.data(), 6, 42, 2, 0, &p));
    // 0, 0.333, 0.778, 0.926, 0.642, 0 after smoothing: frames 1 and 4 are judged on those.
    const float decided[] = {0, 0, 1, 1, 1, 0};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(decided[t], p.uv->_data[t]) << t;
    DMATRIX lf0 = extract_lf0(p.lf0, p.uv, 0.5f);
    ASSERT_NE(nullptr, lf0);
    ASSERT_EQ(3, lf0->_row);
    EXPECT_EQ(2040, lf0->_data[0][0]);
    EXPECT_EQ(4040, lf0->_data[2][0]);
    delete lf0;
}

// State rows are repeated for their frames; the log-F0 rows follow the final frame voicing.
TEST_F(LstmBlock, StateUnitRowsBecomeFrames) {
    build({{"a", {2, 3, 4}}});
    unit(STATE_BASED);
    std::vector<float> out = numbered(3, 42, 41, 0.0f);
    const float uv[] = {0.9f, 0.1f, 0.7f};
    for (int r = 0; r < 3; ++r) out[static_cast<size_t>(r * 42 + 41)] = uv[r];
    DnnBlockParams p;
    ASSERT_EQ(0, parse_output(&engine_, u_->m_pPhone, block(), out.data(), 3, 42, 2, 0, &p));
    ASSERT_EQ(9, p.spectrum->_row);
    const int state_of[] = {0, 0, 1, 1, 1, 2, 2, 2, 2};
    for (int t = 0; t < 9; ++t) EXPECT_EQ(state_of[t] * 1000, p.spectrum->_data[t][0]) << t;
    // Frames 0.9 0.9 0.1 0.1 0.1 0.7 0.7 0.7 0.7 smooth to voiced frames 0, 1 and 5 to 8.
    const float decided[] = {1, 1, 0, 0, 0, 1, 1, 1, 1};
    for (int t = 0; t < 9; ++t) EXPECT_EQ(decided[t], p.uv->_data[t]) << t;
    DMATRIX lf0 = extract_lf0(p.lf0, p.uv, 0.5f);
    ASSERT_NE(nullptr, lf0);
    ASSERT_EQ(6, lf0->_row);
    EXPECT_EQ(40, lf0->_data[1][0]);
    EXPECT_EQ(2040, lf0->_data[2][0]);
    delete lf0;
    // State durations that do not add up to the block's frames are refused.
    u_->m_Content.sSynModel.m_uFrameAmount = 10;
    DnnBlockParams q;
    EXPECT_EQ(5, parse_output(&engine_, u_->m_pPhone, block(), out.data(), 3, 42, 2, 0, &q));
}

TEST_F(LstmBlock, PausePhones) {
    build({{"sil", {2, 1}}, {"sp", {1, 1}}, {"a", {1, 1}}});
    unit(STATE_FRAME_BASED);
    std::vector<float> out = numbered(7, 42, 41, 0.2f);
    DnnBlockParams p;
    ASSERT_EQ(0, parse_output(&engine_, u_->m_pPhone, block(), out.data(), 7, 42, 2, 0, &p));
    // "sil" frames are pauses for the voicing, "sp" ones only for the gain.
    const float decided[] = {-1, -1, -1, 0, 0, 0, 0};
    for (int t = 0; t < 7; ++t) EXPECT_EQ(decided[t], p.uv->_data[t]) << t;
    DMATRIX lf0 = extract_lf0(p.lf0, p.uv, 0.5f);
    ASSERT_NE(nullptr, lf0);
    EXPECT_EQ(1, lf0->_row);  // no voiced frame: one zero row
    EXPECT_EQ(0.0f, lf0->_data[0][0]);
    delete lf0;
    remove_breath(u_->m_pPhone, block(), p.spectrum);
    for (int t = 0; t < 7; ++t) EXPECT_FLOAT_EQ(t < 5 ? t * 100.0f : t * 1000.0f, p.spectrum->_data[t][0]) << t;
    EXPECT_EQ(1, p.spectrum->_data[0][1]);  // only the gain changes
}

TEST_F(LstmBlock, HtsVariancesPerFrame) {
    build({{"a", {2, 1}}});
    float lsp[2][6], lf0v[2][3];
    int k = 0;
    for (Element* st = u_->m_pState; st; st = st->m_pNext, ++k) {
        TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        for (int j = 0; j < 6; ++j) lsp[k][j] = static_cast<float>(k * 10 + j);
        for (int j = 0; j < 3; ++j) lf0v[k][j] = static_cast<float>(k * 10 + j + 100);
        sc->m_pLspVariance = lsp[k];
        sc->m_pLF0Variance = lf0v[k];
        sc->m_nLspDim = 6;
        sc->m_nLF0Dim = 3;
    }
    DVECTOR uv = new DVectorClass(3, 0.0f);
    uv->_data[1] = uv->_data[2] = 1.0f;
    DMATRIX sv = nullptr, lv = nullptr;
    get_hts_vari(&engine_, block(), u_->m_pPhone, uv, 6, 3, &sv, &lv);
    ASSERT_NE(nullptr, sv);
    ASSERT_NE(nullptr, lv);
    EXPECT_EQ(3, sv->_row);
    EXPECT_EQ(0, sv->_data[1][0]);
    EXPECT_EQ(15, sv->_data[2][5]);
    ASSERT_EQ(2, lv->_row);  // the voiced frames
    EXPECT_EQ(100, lv->_data[0][0]);
    EXPECT_EQ(112, lv->_data[1][2]);
    // Variances of another width than the network's streams are not used.
    get_hts_vari(&engine_, block(), u_->m_pPhone, uv, 9, 3, &sv, &lv);
    EXPECT_EQ(nullptr, sv);
    EXPECT_EQ(nullptr, lv);
    u_->m_pState->m_Content.m_pStateContent->m_pLspVariance = nullptr;
    get_hts_vari(&engine_, block(), u_->m_pPhone, uv, 6, 3, &sv, &lv);
    EXPECT_EQ(nullptr, sv);
    delete uv;
}

TEST_F(LstmBlock, StreamHelpers) {
    build({{"a", {2, 1}}, {"b", {1, 3}}});
    const int frames_of[] = {7, 7, 4, 0};
    for (int unit = 0; unit < 4; ++unit) EXPECT_EQ(frames_of[unit], get_frame_number(u_->m_pPhone, block(), unit));
    // The states' flags to frames and back: the last frame of a state decides.
    int k = 0;
    for (Element* st = u_->m_pState; st; st = st->m_pNext) st->m_Content.m_pStateContent->m_pVoiced = k++ % 2;
    DVECTOR uv = extract_uv(u_->m_pPhone, block(), 7);
    ASSERT_NE(nullptr, uv);
    const float per_frame[] = {0, 0, 1, 0, 1, 1, 1};
    for (int t = 0; t < 7; ++t) EXPECT_EQ(per_frame[t], uv->_data[t]) << t;
    uv->_data[0] = 1;  // the first state's first frame only
    uv->_data[6] = 0;
    set_uv(u_->m_pPhone, block(), uv);
    EXPECT_EQ(0, u_->m_pState->m_Content.m_pStateContent->m_pVoiced);
    EXPECT_EQ(0, u_->m_pState->m_pNext->m_pNext->m_pNext->m_Content.m_pStateContent->m_pVoiced);
    // Means of the states, per frame and per voiced frame.
    float lsp[4][2], lf0[4][1];
    k = 0;
    for (Element* st = u_->m_pState; st; st = st->m_pNext, ++k) {
        TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        lsp[k][0] = static_cast<float>(k);
        lsp[k][1] = static_cast<float>(k) + 0.5f;
        lf0[k][0] = static_cast<float>(10 + k);
        sc->m_pLspMean = lsp[k];
        sc->m_nLspDim = 2;
        sc->m_pLF0Mean = lf0[k];
        sc->m_nLF0Dim = 1;
    }
    DMATRIX spec = extract_hts_spec_from_statemean(u_->m_pPhone, block());
    ASSERT_NE(nullptr, spec);
    ASSERT_EQ(7, spec->_row);
    EXPECT_EQ(3.5f, spec->_data[6][1]);
    EXPECT_EQ(1.0f, spec->_data[2][0]);
    DMATRIX means = extract_hts_lf0_from_statemean(u_->m_pPhone, block(), uv);
    ASSERT_NE(nullptr, means);
    ASSERT_EQ(4, means->_row);  // frames 0, 2, 4 and 5
    EXPECT_EQ(10.0f, means->_data[0][0]);
    EXPECT_EQ(13.0f, means->_data[3][0]);
    // Log F0 of the voiced frames; the full track with the floor elsewhere.
    DMATRIX f0 = new DMatrixClass(7, 1);
    for (int t = 0; t < 7; ++t) f0->_data[t][0] = 100.0f * static_cast<float>(t + 1);
    DMATRIX logs = extract_hts_lf0(f0, uv, 0.5f);
    ASSERT_NE(nullptr, logs);
    ASSERT_EQ(4, logs->_row);
    EXPECT_NEAR(std::log(300.0), logs->_data[1][0], 1e-5);
    DMATRIX full = voiced_2_full_lf0(logs, uv);
    ASSERT_NE(nullptr, full);
    ASSERT_EQ(7, full->_row);
    EXPECT_NEAR(std::log(100.0), full->_data[0][0], 1e-5);
    EXPECT_EQ(static_cast<float>(kLogFloor), full->_data[1][0]);
    EXPECT_NEAR(std::log(600.0), full->_data[5][0], 1e-5);
    DMATRIX bap = get_bap_def(u_->m_pPhone, block(), 7, 16000);
    ASSERT_NE(nullptr, bap);
    EXPECT_EQ(GetBapVSize(16000), bap->_col);
    EXPECT_EQ(0.0f, bap->_data[6][bap->_col - 1]);
    for (DMATRIX m : {spec, means, f0, logs, full, bap}) delete m;
    delete uv;
    // Nothing to take the means from.
    u_->m_pState->m_Content.m_pStateContent->m_pLspMean = nullptr;
    EXPECT_EQ(nullptr, extract_hts_spec_from_statemean(u_->m_pPhone, block()));
}

TEST_F(LstmBlock, RefusedBlocks) {
    build({{"a", {2, 1}}});
    unit(STATE_FRAME_BASED);
    globalP run{};
    EXPECT_EQ(4, Pdf2Speech_block_NNet(nullptr, &u_->m_Content.sSynModel, &run, u_->m_pPhone, nullptr, stack_));
    EXPECT_EQ(4, Pdf2Speech_block_NNet(&engine_, &u_->m_Content.sSynModel, &run, u_->m_pPhone, nullptr, stack_));
}

TEST_F(LstmBlock, RunParametersFromTheVoiceHead) {
    DNNLIB lib{};
    lib.head.m_nSampleRate = 8000;
    lib.head.m_nFrameShift = 40;
    lib.head.m_fDefaultSpeed = 2.0f;
    lib.head.m_fDefaultVolume = 0.5f;
    lib.head.m_fAlpha = 0.31f;
    lib.head.m_c_gamma = 1.0f;
    lib.head.m_nState = 5;
    TDNN h{};
    h.m_hDnnLib = &lib;
    h.m_fSpeedRatio = h.m_fPitchRatio = h.m_fVolumeRatio = h.m_fSilDurRatio = 1.0f;
    globalP gp{};
    ASSERT_EQ(0, init_globalP(&gp, &h));
    EXPECT_EQ(8000, gp.m_nRATE);
    EXPECT_EQ(40, gp.m_nFPERIOD);
    EXPECT_FLOAT_EQ(0.5f, gp.m_fRHO);
    EXPECT_FLOAT_EQ(0.5f, gp.m_fVolumn);
    EXPECT_FLOAT_EQ(0.31f, gp.m_fALPHA);
    EXPECT_EQ(5, gp.m_nState);
    EXPECT_EQ(0, gp.EQFlag);
    EXPECT_EQ(0, gp.m_bUsingBap);
    EXPECT_EQ(0, gp.m_bUsingGV);
    ASSERT_EQ(0, init_globalP(&gp, static_cast<const TDNN*>(nullptr)));
    EXPECT_EQ(16000, gp.m_nRATE);
    EXPECT_EQ(7, gp.m_nState);
}

// The block description the acoustic block reads: its silences and where it starts.
TEST_F(LstmBlock, TheBlockOfTheEngineControl) {
    build({{"sil", {2, 1}}, {"a", {1, 1}}, {"sil", {3, 1}}});
    NNET_Engine none{};  // no network: the block itself ends with 4
    DNNLIB lib{};
    lib.m_pNNetEngine = &none;
    engine_control ec{};
    ec.pStartState = u_->m_pState->m_pNext;  // the second state of the leading "sil"
    TDNN h{};
    h.m_hDnnLib = &lib;
    h.p_engine_control = &ec;
    h.p_mem_stack_handle = stack_;
    unsigned int len = 9;
    EXPECT_EQ(4, Dnn2Speech(&h, u_, nullptr, &len, 1));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(&lib, u_->m_pDnnLib);
    const globalP& gp = u_->m_Content.sGlobalP;
    EXPECT_EQ(1, gp.m_nHeadSilFrameNum);
    EXPECT_EQ(4, gp.m_nTailSilFrameNum);
    EXPECT_EQ(1, u_->m_Content.sSynModel.m_nFirstStateIndex);
    EXPECT_EQ(5u, u_->m_Content.sSynModel.m_uStateAmount);
    // An empty range gives a block without samples.
    ec.pEndState = ec.pStartState;
    EXPECT_EQ(1, Dnn2Speech(&h, u_, nullptr, &len, 1));
}

TEST_F(LstmBlock, BackEndRefusals) {
    build({{"a", {2, 1}}});
    engine_control ec{};
    TDNN h{};
    EXPECT_EQ(2, dnn_engine(nullptr, nullptr, u_, nullptr, nullptr, 1));
    EXPECT_EQ(2, Lab2NNet(nullptr, u_));
    EXPECT_EQ(2, Dnn2Speech(nullptr, u_, nullptr, nullptr, 1));
    h.p_engine_control = &ec;
    EXPECT_EQ(2, Lab2NNet(&h, u_));  // a handle without a voice
    TUTTERANCE* none = nullptr;
    AllocUtterance("x", &none, stack_);
    EXPECT_EQ(3, dnn_engine(&h, nullptr, none, nullptr, nullptr, 1));
    EXPECT_EQ(3, Lab2NNet(&h, none));
    unsigned int len = 9;
    EXPECT_EQ(3, Dnn2Speech(&h, nullptr, nullptr, &len, 1));
    clear_dnn_engine(&h);  // nothing to clear
    clear_dnn_engine(static_cast<NNET_Engine*>(nullptr));
}

}  // namespace

