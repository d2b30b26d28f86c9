/*
 * Checks the step from predicted spectrum and log-F0 rows to sound: smoothing the rows into
 * trajectories, preparing the pitch, running a vocoder and handing samples to a callback. The
 * lower-level tests call the mlpg functions on a PStream and compare with values worked out
 * beforehand. The block tests go through speak(), which calls paras_2_speech and collects the
 * samples in cap_. The vocoder record and the output pointers are globals, so the fixture resets
 * them before and after each test. Matrices made here count from 0, while the engine's stream
 * vectors and voicing flags count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "dnn_mlpg.h"
#include "etts_test_support.h"
#include "tts_error.h"

namespace {

constexpr double kPi = 3.1415926;

// Collects what the engine sends to the output callback. The default stop_at of -1 never equals a
// call number, so the block runs to its end.
struct Capture {
    std::vector<short> samples;
    int calls = 0;
    int stop_at = -1;  // 0-based call that asks to stop
};

// n counts samples, not bytes, since it is added to a short pointer. The call number is compared
// before it goes up, so stop_at 0 makes the very first call return 1.
int capture(char* pcm, unsigned int n, int, void* user) {
    auto* c = static_cast<Capture*>(user);
    const auto* s = reinterpret_cast<const short*>(pcm);
    c->samples.insert(c->samples.end(), s, s + n);
    return c->calls++ == c->stop_at ? 1 : 0;
}

// The first row sets the width, so there must be at least one row and no later row may be longer.
// The caller deletes the result.
DMATRIX matrix(const std::vector<std::vector<float>>& rows) {
    DMATRIX m = new DMatrixClass(static_cast<long>(rows.size()), static_cast<long>(rows[0].size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) m->_data[r][c] = rows[r][c];
    return m;
}

// Builds a 0-based engine vector that the caller deletes, or that speak() deletes when it is
// passed there.
DVECTOR vector(const std::vector<float>& v) {
    DVECTOR d = new DVectorClass(static_cast<long>(v.size()), 0.0f);
    for (size_t k = 0; k < v.size(); ++k) d->_data[k] = v[k];
    return d;
}

class LstmMlpg : public etts_test::EngineMemory {
protected:
    // Sets up 16 kHz output with 80 samples per frame, 5 ms each. The globals are reset first so
    // that no vocoder record of an earlier test is picked up, and the output pointers then lead to
    // members of this fixture.
    void SetUp() override {
        EngineMemory::SetUp();
        init_mlpg_globle_data();
        out_ = callback_wav_output{};
        out_.m_pfnTTSSynthOutput = capture;
        out_.m_pvUserParam = &cap_;
        g_wav_output = &out_;
        g_position_output = &pos_;
        gp_ = globalP{};
        gp_.m_nRATE = 16000;
        gp_.m_nFPERIOD = 80;
        gp_.m_fALPHA = 0.42f;
        gp_.m_fCGAMMA = 1.0f;  // line spectral pairs
        gp_.m_nLogGain = 1;
        gp_.m_fF0_STD = 1.0f;
        gp_.m_fVolumn = 1.0f;
        gp_.vocoder_type = 1;
        gp_.p_mem_stack_handle = stack_;
    }
    // The globals must let go of the fixture's members before these disappear, and the vocoder
    // state is reset while the engine memory still exists.
    void TearDown() override {
        g_wav_output = nullptr;
        g_position_output = nullptr;
        g_time_used = nullptr;
        init_mlpg_globle_data();
        EngineMemory::TearDown();
    }
    // Frames of a smoothly moving LSP spectrum of the given order; with three windows each row
    // carries zero deltas beside the statics.
    DMATRIX lsp(int frames, int order, int windows) {
        // Column 0 is the gain and columns 1 to order are the frequencies, so order 10 with three
        // windows gives 3 * 11 = 33 columns.
        DMATRIX m = new DMatrixClass(frames, windows * (order + 1));
        for (int r = 0; r < frames; ++r) {
            memset(m->_data[r], 0, sizeof(float) * static_cast<size_t>(m->_col));
            m->_data[r][0] = -2.0f + 0.01f * static_cast<float>(r);
            // The frequencies are spaced evenly below pi, about 0.29 apart for order 10. The sine
            // moves each by at most 0.02, so neighbours cannot swap places and the set stays in
            // ascending order as line spectral pairs require.
            for (int k = 1; k <= order; ++k)
                m->_data[r][k] = static_cast<float>(k * kPi / (order + 1) + 0.02 * std::sin(0.3 * r + k));
        }
        return m;
    }
    // Runs one block; the matrices the pointers hold afterwards are deleted.
    int speak(DMATRIX spec, DMATRIX lf0, DMATRIX spec_var, DMATRIX lf0_var, DVECTOR uv, int mode, int spec_win,
              int lf0_win, int* spec_cols = nullptr, int* lf0_cols = nullptr) {
        // This also puts stop_at back to -1, so a test that wants to stop the output has to call
        // paras_2_speech itself.
        cap_ = Capture{};
        DMATRIX bap = nullptr;
        // The spectrum and log-F0 go in by address because the block may replace them with
        // matrices of another width. The column counts are therefore read afterwards, and what
        // gets deleted is whatever the pointers hold then.
        const int rc = paras_2_speech(&spec, &lf0, &bap, spec_var, lf0_var, nullptr, uv, mode, &gp_, &out_, spec_win,
                                      lf0_win, 1);
        if (spec_cols) *spec_cols = spec ? spec->_col : 0;
        if (lf0_cols) *lf0_cols = lf0 ? lf0->_col : 0;
        delete spec;
        delete lf0;
        delete spec_var;
        delete lf0_var;
        delete uv;
        return rc;
    }
    // A stream that knows nothing but its number of windows. The functions under test fill in the
    // length, order and vectors.
    PStream stream(int windows) {
        PStream ps{};
        ps.m_dDW.m_nNumber = windows;
        return ps;
    }
    Capture cap_;
    callback_wav_output out_{};
    callback_position_output pos_{};
    globalP gp_{};
    VocoderSetup vs_{};
};

// Golden trajectories: the normal equations W'UW c = W'UM solved densely in double precision.
TEST_F(LstmMlpg, VectorStreamGolden) {
    DMATRIX values = matrix({{1, -1, 0.5f, 0, 0, 0.1f},
                             {3, 0, 0, 0, 0, -0.1f},
                             {2, 0.5f, -0.5f, 0, 0, 0.1f},
                             {5, 0, 0.25f, 0, 0, -0.1f},
                             {4, -1, 0, 0, 0, 0.1f}});
    // The six columns are two static, two delta and two delta-delta weights. A single row applies
    // to every frame, so it must give the same trajectory as the same row written out five times.
    DMATRIX one_row = matrix({{1, 1, 2, 3, 0.5f, 1}});
    std::vector<std::vector<float>> rows(5, {1, 1, 2, 3, 0.5f, 1});
    DMATRIX every_row = matrix(rows);
    const float want[2][5] = {{1.421875f, 2.343750f, 2.437500f, 2.875000f, 2.500000f},
                              {-0.248011f, -0.097613f, -0.065517f, -0.097613f, -0.248011f}};
    for (DMATRIX var : {one_row, every_row}) {
        PStream ps = stream(3);
        ASSERT_EQ(0, mlpg_param_calc_ex_mgc(values, var, &gp_, &ps, &vs_, stack_));
        ASSERT_EQ(5, ps.T);
        ASSERT_EQ(2, ps.m_nOrder);
        ASSERT_NE(nullptr, ps.m_pParmVector);
        EXPECT_EQ(nullptr, ps.m_pMatix.m_pMseq);  // work memory and windows already returned
        EXPECT_EQ(nullptr, ps.m_dDW.m_pCoef);
        // The expected values are listed by coefficient and then frame, the stream by frame and
        // then coefficient, and the stream counts from 1.
        for (int m = 0; m < 2; ++m)
            for (int t = 0; t < 5; ++t) EXPECT_NEAR(want[m][t], ps.m_pParmVector[t + 1][m + 1], 2e-5f) << m << t;
        DMATRIX out = stream_2_matrix(&ps);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(5, out->_row);
        EXPECT_EQ(2, out->_col);
        // Frame 4, coefficient 2 of the stream is row 3, column 1 of the matrix: the copy moves
        // from counting from 1 to counting from 0.
        EXPECT_EQ(ps.m_pParmVector[4][2], out->_data[3][1]);
        delete out;
        FreePStream(&ps, &gp_, stack_);
    }
    delete values;
    delete one_row;
    delete every_row;
}

TEST_F(LstmMlpg, LogF0StreamGoldenWithVoicingEdges) {
    // Frames 2..6 are one voiced run, frame 8 stands alone: the dynamic windows of frames 2, 6
    // and 8 lose their precision.
    DVECTOR uv = vector({0, 0.9f, 0.8f, 1, 0.7f, 0.6f, 0.2f, 0.9f});
    // One row for each voiced frame, not for each frame: the eight flags above hold six voiced
    // ones, frames 2 to 6 and frame 8.
    DMATRIX lf0 = matrix({{5.0f, 0.1f, 0},
                          {5.2f, 0.05f, -0.02f},
                          {5.1f, -0.1f, 0.01f},
                          {4.9f, -0.05f, 0},
                          {4.8f, 0.02f, 0.03f},
                          {5.3f, 0.3f, 0.1f}});
    DMATRIX var = matrix({{1, 4, 2}, {2, 4, 2}, {1, 4, 2}, {1, 4, 2}, {2, 4, 2}, {1, 4, 2}});
    PStream ps = stream(3);
    ASSERT_EQ(0, mlpg_param_calc_ex_lf0(lf0, var, uv, &gp_, &ps, &vs_, stack_, 8));
    ASSERT_NE(nullptr, vs_.voiced);
    EXPECT_EQ(8, vs_.voiced_frames);
    const int flags[] = {0, 1, 1, 1, 1, 1, 0, 1};
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(flags[k - 1], vs_.voiced[k]) << k;
    // The last value equals its static input of 5.3. Frame 8 has no voiced neighbour, so with its
    // dynamic windows switched off nothing pulls it away.
    const float want[] = {5.061452f, 5.110330f, 5.055511f, 4.955608f, 4.853384f, 5.300000f};
    ASSERT_EQ(6, ps.T);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(want[j], ps.m_pParmVector[j + 1][1], 2e-5f) << j;
    // The voicing flags belong to the block and not to the stream, so they are returned by a call
    // of their own, which needs the frame count they were made for.
    FreeParam_before_vocoder(8, &vs_, &gp_, stack_);
    FreePStream(&ps, &gp_, stack_);

    // More voiced frames than rows: only the rows there are are filled.
    DVECTOR all = vector(std::vector<float>(9, 1.0f));
    PStream more = stream(3);
    EXPECT_EQ(0, mlpg_param_calc_ex_lf0(lf0, var, all, &gp_, &more, &vs_, stack_, 9));
    EXPECT_EQ(6, more.T);
    FreeParam_before_vocoder(9, &vs_, &gp_, stack_);
    FreePStream(&more, &gp_, stack_);

    // No voiced frame: the flags are still kept for the block, nothing is generated.
    DVECTOR none = vector({0, 0.2f, -1});
    PStream empty = stream(3);
    // The result 1 means that there is nothing to generate, which is not an argument error. The
    // flags were taken all the same and still have to be returned.
    EXPECT_EQ(1, mlpg_param_calc_ex_lf0(lf0, var, none, &gp_, &empty, &vs_, stack_, 3));
    EXPECT_EQ(3, vs_.voiced_frames);
    EXPECT_EQ(nullptr, empty.m_pParmVector);
    FreeParam_before_vocoder(3, &vs_, &gp_, stack_);
    EXPECT_EQ(nullptr, vs_.voiced);
    delete uv;
    delete all;
    delete none;
    delete lf0;
    delete var;
}

TEST_F(LstmMlpg, StaticColumnsAndEdgeRepair) {
    // Three windows without generation: only the first third of each row is kept.
    DMATRIX m = matrix({{1, 2, 9, 9, 9, 9}, {3, 4, 9, 9, 9, 9}});
    PStream ps = stream(3);
    ASSERT_EQ(0, matrix_2_stream(m, &ps, &gp_, stack_, STREAM_SPEC));
    EXPECT_EQ(2, ps.m_nOrder);
    // No normal equations are set up when the statics are merely copied.
    EXPECT_EQ(nullptr, ps.m_pMatix.WUW);
    DMATRIX back = stream_2_matrix(&ps);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ((std::vector<float>{1, 2}), std::vector<float>(back->_data[0], back->_data[0] + 2));
    EXPECT_EQ((std::vector<float>{3, 4}), std::vector<float>(back->_data[1], back->_data[1] + 2));
    delete back;
    FreePStream(&ps, &gp_, stack_);
    delete m;

    // Without dynamic precisions the trajectory is the statics; an LSP stream of more than 30
    // frames then has its first frames below 2.7 in the last coefficient repaired.
    for (auto [frames, gamma, repaired] : {std::tuple{31, 1.0f, true}, {30, 1.0f, false}, {31, 0.0f, false}}) {
        std::vector<std::vector<float>> rows(static_cast<size_t>(frames), {0.5f, 3.0f, 0, 0, 0, 0});
        // The first three frames get a last coefficient of 1.0, below the limit of 2.7, and a gain
        // of 0, 0.1 and 0.2. All later frames hold 0.5 and 3.0.
        for (int t = 0; t < 3; ++t) rows[static_cast<size_t>(t)] = {0.1f * static_cast<float>(t), 1.0f, 0, 0, 0, 0};
        DMATRIX values = matrix(rows);
        // Weights of 0 for the dynamic columns take away every link between frames, so any change
        // in the result must come from the repair.
        DMATRIX var = matrix({{1, 1, 0, 0, 0, 0}});
        // The three cases differ in one condition each: 31 frames of line spectral pairs are
        // repaired, 30 are too few, and with a gamma of 0 the stream is not line spectral pairs at
        // all.
        gp_.m_fCGAMMA = gamma;
        PStream lsp_ps = stream(3);
        ASSERT_EQ(0, mlpg_param_calc_ex_mgc(values, var, &gp_, &lsp_ps, &vs_, stack_));
        for (int t = 1; t <= 3; ++t) {
            EXPECT_FLOAT_EQ(repaired ? 3.0f : 1.0f, lsp_ps.m_pParmVector[t][2]) << frames << " " << gamma << " " << t;
            // The repair replaces the whole frame, gain included: the gains 0, 0.1 and 0.2 all
            // become the 0.5 of the good frames.
            EXPECT_FLOAT_EQ(repaired ? 0.5f : 0.1f * static_cast<float>(t - 1), lsp_ps.m_pParmVector[t][1]);
        }
        FreePStream(&lsp_ps, &gp_, stack_);
        delete values;
        delete var;
    }
}

// In these checks 21 is the answer to matrices whose shapes do not fit together, and 5 the answer
// to missing or too short arguments or an unsupported setting. Refused calls must leave the stream
// without vectors.
TEST_F(LstmMlpg, RefusedInputs) {
    DMATRIX values = matrix({{1, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}});
    DMATRIX narrow = matrix({{1, 1, 1, 1, 1}});
    DMATRIX two_rows = matrix({{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}});
    DMATRIX lf0 = matrix({{5, 0, 0}, {5, 0, 0}});
    DMATRIX lf0_var_short = matrix({{1, 1, 1}});
    DMATRIX lf0_var_narrow = matrix({{1, 1}, {1, 1}});
    DVECTOR uv = vector({1, 1});
    PStream ps = stream(3);
    EXPECT_EQ(21, mlpg_param_calc_ex_mgc(values, narrow, &gp_, &ps, &vs_, stack_));
    // Weights may have one row for all frames or one row per frame; two rows for three frames are
    // neither.
    EXPECT_EQ(21, mlpg_param_calc_ex_mgc(values, two_rows, &gp_, &ps, &vs_, stack_));
    EXPECT_EQ(5, mlpg_param_calc_ex_mgc(values, nullptr, &gp_, &ps, &vs_, stack_));
    // A single weight row is not stretched here as it is for the spectrum: two log-F0 rows need
    // two.
    EXPECT_EQ(21, mlpg_param_calc_ex_lf0(lf0, lf0_var_short, uv, &gp_, &ps, &vs_, stack_, 2));
    // The shape is found wrong after the voicing flags were taken, so they have to be returned
    // even though the call failed. The call with too few uv values fails earlier and takes none.
    FreeParam_before_vocoder(2, &vs_, &gp_, stack_);
    EXPECT_EQ(21, mlpg_param_calc_ex_lf0(lf0, lf0_var_narrow, uv, &gp_, &ps, &vs_, stack_, 2));
    FreeParam_before_vocoder(2, &vs_, &gp_, stack_);
    EXPECT_EQ(5, mlpg_param_calc_ex_lf0(lf0, lf0_var_short, uv, &gp_, &ps, &vs_, stack_, 3));  // uv too short
    EXPECT_EQ(nullptr, vs_.voiced);
    EXPECT_EQ(5, matrix_2_stream(nullptr, &ps, &gp_, stack_, STREAM_LF0));
    EXPECT_EQ(5, matrix_2_stream(values, nullptr, &gp_, stack_, STREAM_LF0));
    PStream four = stream(4);
    EXPECT_EQ(5, matrix_2_stream(values, &four, &gp_, stack_, STREAM_LF0));
    EXPECT_EQ(nullptr, ps.m_pParmVector);  // nothing was taken by the refusals
    EXPECT_EQ(nullptr, stream_2_matrix(nullptr));
    EXPECT_EQ(nullptr, stream_2_matrix(&ps));
    // Aperiodicity is generated only when switched on, and with its rate's vector size (63).
    EXPECT_EQ(0, mlpg_param_calc_ex_bap(values, two_rows, &gp_, &ps, &vs_, stack_));
    EXPECT_EQ(nullptr, ps.m_pParmVector);
    gp_.m_bUsingBap = 1;
    // The six columns here are not the 3 * 21 = 63 that the aperiodicity needs at this rate.
    EXPECT_EQ(21, mlpg_param_calc_ex_bap(values, two_rows, &gp_, &ps, &vs_, stack_));
    std::vector<float> bap_row(63, 0.0f);  // statics 0.5, zero deltas
    for (int k = 0; k < 21; ++k) bap_row[static_cast<size_t>(k)] = 0.5f;
    std::vector<std::vector<float>> wide(3, bap_row);
    DMATRIX bap = matrix(wide);
    std::vector<float> bap_prec(63, 0.0f);  // no dynamic constraint: the statics come back
    for (int k = 0; k < 21; ++k) bap_prec[static_cast<size_t>(k)] = 1.0f;
    DMATRIX bap_var = matrix({bap_prec});
    ASSERT_EQ(0, mlpg_param_calc_ex_bap(bap, bap_var, &gp_, &ps, &vs_, stack_));
    EXPECT_EQ(21, ps.m_nOrder);
    // The last coefficient of the second frame returns as 0.5, because static weights of 1 and
    // dynamic weights of 0 leave the input unchanged.
    EXPECT_NEAR(0.5f, ps.m_pParmVector[2][21], 1e-5f);
    FreePStream(&ps, &gp_, stack_);
    for (DMATRIX m : {values, narrow, two_rows, lf0, lf0_var_short, lf0_var_narrow, bap, bap_var}) delete m;
    delete uv;

    // The block stage: bad arguments and shapes end it before any vocoder work.
    struct Case {
        const char* what;
        int rows, cols, uv_len, spec_win, lf0_win;
        uint16_t vocoder;
        int want;
    };
    // Three columns over three windows leave one column per window, a gain without any frequency,
    // so that spectrum is refused. The values in the matrix play no part, since each case ends
    // before they are used.
    for (const Case& c : {Case{"uv shorter", 4, 11, 3, 1, 1, 1, 5}, Case{"windows 4", 4, 11, 4, 4, 1, 1, 21},
                          Case{"log-F0 windows 0", 4, 11, 4, 1, 0, 1, 21}, Case{"one column", 4, 3, 4, 3, 1, 1, 21},
                          Case{"81 columns", 4, 81, 4, 1, 1, 1, 21}, Case{"vocoder 0", 4, 11, 4, 1, 1, 0, 5}}) {
        gp_.vocoder_type = c.vocoder;
        DMATRIX spec = new DMatrixClass(c.rows, c.cols);
        EXPECT_EQ(c.want, speak(spec, nullptr, nullptr, nullptr, vector(std::vector<float>(static_cast<size_t>(c.uv_len), 0)),
                                0, c.spec_win, c.lf0_win))
            << c.what;
        EXPECT_TRUE(cap_.samples.empty()) << c.what;
    }
    DMATRIX bap_none = nullptr;
    DMATRIX lf0_none = nullptr;
    EXPECT_EQ(5, paras_2_speech(nullptr, &lf0_none, &bap_none, nullptr, nullptr, nullptr, nullptr, 0, &gp_, &out_, 1,
                                1, 1));
}

// Runs a generated and a plain block through each vocoder type. The type changes between rounds,
// so the globals are reset first and each type starts with a record of its own, which its later
// blocks must then reuse.
TEST_F(LstmMlpg, BothVocodersSpeakABlockAndShareTheRecord) {
    for (uint16_t type : {1, 2}) {
        SCOPED_TRACE(type);
        init_mlpg_globle_data();
        gp_.vocoder_type = type;
        gp_.m_fVolumn = 1000.0f;
        // Twelve frames with six voiced ones, which matches the six log-F0 rows below.
        const std::vector<float> uv = {-1, -1, 0, 1, 1, 1, 1, 1, 1, 0, 0, -1};
        std::vector<std::vector<float>> voiced(6, {static_cast<float>(std::log(120.0)), 0, 0});
        // Generated (three windows with variances) and plain blocks alike.
        std::vector<std::vector<float>> var_rows(12, std::vector<float>(33, 1.0f));
        for (int mode : {1, 0}) {
            // Mode 1 passes three windows with weights, mode 0 one window without. The log-F0
            // matrix keeps its three columns in both modes, and with one window only the first is
            // read.
            const int rc = speak(lsp(12, 10, mode ? 3 : 1), matrix(voiced), mode ? matrix(var_rows) : nullptr,
                                 mode ? matrix(std::vector<std::vector<float>>(6, {1, 1, 1})) : nullptr, vector(uv),
                                 mode, mode ? 3 : 1, mode ? 3 : 1);
            EXPECT_EQ(0, rc) << mode;
            ASSERT_NE(nullptr, g_pVocoderSetup);
            EXPECT_EQ(1, g_pVocoderSetup->m_nSpectrumType);
            EXPECT_EQ(80, g_pVocoderSetup->nPeriod);
            EXPECT_EQ(nullptr, g_pVocoderSetup->voiced);  // the block's flags are returned
            // The count is 12 after each block, so it describes the current block and is not a
            // running total.
            EXPECT_EQ(12, pos_.m_cur_sent_all_frame_num);
            bool sound = false;
            for (short s : cap_.samples) sound = sound || s != 0;
            EXPECT_TRUE(sound) << mode;
            if (type == 1) {
                // The first vocoder type gives exactly one period of 80 samples for each of the 12
                // frames. For the other type the test asks only for sound.
                EXPECT_EQ(12u * 80u, cap_.samples.size()) << mode;
            }
        }
        EXPECT_EQ(type == 2, g_init_zqvocoder_flag != 0);
        VocoderSetup* record = g_pVocoderSetup;
        // An unvoiced block without any log-F0 matrix. Its purpose is to show that a further block
        // keeps the same record.
        speak(lsp(4, 10, 1), nullptr, nullptr, nullptr, vector({0, 0, 0, 0}), 0, 1, 1);
        EXPECT_EQ(record, g_pVocoderSetup);
    }
}

TEST_F(LstmMlpg, GenerationWithoutVariancesSpeaksTheStaticColumns) {
    // Mode 1 without variances equals mode 0 over the first third of each row and the first
    // log-F0 column; the matrices handed back have one window.
    const std::vector<float> uv = {0, 1, 1, 1, 0, 1, 0};
    // Four rows for the four voiced frames, at 100, 120, 140 and 160 Hz. The filler of 7.0 would
    // mean a pitch near 1100 Hz, so reading a wrong column would change the samples plainly.
    auto lf0 = [](int cols) {
        std::vector<std::vector<float>> rows;
        for (int r = 0; r < 4; ++r) {
            std::vector<float> row(static_cast<size_t>(cols), 7.0f);  // windows beyond the first are never read
            row[0] = static_cast<float>(std::log(100.0 + 20.0 * r));
            rows.push_back(row);
        }
        return matrix(rows);
    };
    gp_.m_fVolumn = 1000.0f;
    for (uint16_t type : {1, 2}) {
        gp_.vocoder_type = type;
        int spec_cols = 0, lf0_cols = 0;
        ASSERT_EQ(0, speak(lsp(7, 12, 3), lf0(3), nullptr, nullptr, vector(uv), 1, 3, 3, &spec_cols, &lf0_cols));
        // The 39 columns that went in come back as 13, the gain and 12 frequencies of the first
        // window.
        EXPECT_EQ(13, spec_cols);
        EXPECT_EQ(1, lf0_cols);
        const std::vector<short> generated = cap_.samples;
        // Three log-F0 columns with one window: only the first is the pitch.
        ASSERT_EQ(0, speak(lsp(7, 12, 3), lf0(3), nullptr, nullptr, vector(uv), 0, 3, 1));
        EXPECT_EQ(generated, cap_.samples) << type;
        ASSERT_EQ(0, speak(lsp(7, 12, 1), lf0(1), nullptr, nullptr, vector(uv), 0, 1, 1, &spec_cols));
        EXPECT_EQ(generated, cap_.samples) << type;
        EXPECT_EQ(13, spec_cols);  // mode 0 leaves the matrices alone
        bool sound = false;
        for (short v : generated) sound = sound || v != 0;
        EXPECT_TRUE(sound) << type;
    }
}

// Calls paras_2_speech directly, because speak() would clear stop_at and delete the spectrum,
// while here one spectrum serves three blocks.
TEST_F(LstmMlpg, StopsFlushAndDownSampler) {
    // The callback's stop is passed on.
    cap_.stop_at = 0;
    DMATRIX spec = lsp(100, 10, 1);
    DMATRIX bap = nullptr, lf0 = nullptr;
    DVECTOR uv = vector(std::vector<float>(100, 0));
    EXPECT_EQ(-1, paras_2_speech(&spec, &lf0, &bap, nullptr, nullptr, nullptr, uv, 0, &gp_, &out_, 1, 1, 1));
    // The block has 100 frames to deliver, yet after the stop the callback is not called again.
    EXPECT_EQ(1, cap_.calls);
    // A down-sampler that cannot start ends the block with 1 before any sample.
    out_.b_use_down_samp = 1;
    out_.h_ds_handle = nullptr;
    // A fresh Capture also takes back the stop request, so the zero calls counted next are due to
    // the down-sampler alone.
    cap_ = Capture{};
    EXPECT_EQ(1, paras_2_speech(&spec, &lf0, &bap, nullptr, nullptr, nullptr, uv, 0, &gp_, &out_, 1, 1, 1));
    EXPECT_EQ(0, cap_.calls);
    out_.b_use_down_samp = 0;
    // Another vocoder type speaks nothing and still flushes.
    gp_.vocoder_type = 7;
    // Type 7 counts as success without sound, unlike type 0, which is refused with 5 in
    // RefusedInputs.
    EXPECT_EQ(0, paras_2_speech(&spec, &lf0, &bap, nullptr, nullptr, nullptr, uv, 0, &gp_, &out_, 1, 1, 1));
    EXPECT_EQ(0, cap_.calls);
    delete spec;
    delete uv;
}

TEST_F(LstmMlpg, ProcessingLatencyInFrames) {
    EXPECT_EQ(1, dnn_proc_frame_num(16000, 80, 0.4));  // ceil(6400 / 80000)
    // 5.5 ms at 16 kHz are 88 samples, 1.1 frames of 80, and a part of a frame counts as a whole
    // one.
    EXPECT_EQ(2, dnn_proc_frame_num(16000, 80, 5.5));
    EXPECT_EQ(0, dnn_proc_frame_num(16000, 80, 0.0));
    // A frame length of 0 must give 0 and not a division by zero.
    EXPECT_EQ(0, dnn_proc_frame_num(16000, 0, 1.0));
    // Only the first block after the mark gets a latency; the query clears the mark.
    time_used timer{};
    g_time_used = &timer;
    time_set_start_time_value(&timer);
    // A value that no block would give by chance, so the checks show that each block writes the
    // field, even when the latency is 0.
    gp_.m_nProcFrameNum = 99;
    speak(lsp(3, 10, 1), nullptr, nullptr, nullptr, vector({0, 0, 0}), 0, 1, 1);
    // The elapsed time varies from run to run, so no exact number can be asked for; rounding up
    // turns any time above zero into at least one frame.
    EXPECT_GE(gp_.m_nProcFrameNum, 1);
    EXPECT_EQ(0, timer.flag_time_interval);
    speak(lsp(3, 10, 1), nullptr, nullptr, nullptr, vector({0, 0, 0}), 0, 1, 1);
    EXPECT_EQ(0, gp_.m_nProcFrameNum);
}

// The log-F0 values are turned into pitch periods in samples after being held between the lower
// and upper limit.
TEST_F(LstmMlpg, PitchAdjustClampsTheGeneratedLogF0) {
    PStream spec{}, lf0{};
    spec.T = 2;
    lf0.T = 2;
    lf0.m_pParmVector = HTS_AllocMatrix_memory_stack(2, 1, stack_);
    ASSERT_NE(nullptr, lf0.m_pParmVector);
    lf0.m_pParmVector[1][1] = static_cast<float>(std::log(500.0));
    lf0.m_pParmVector[2][1] = static_cast<float>(std::log(200.0));
    vs_.voiced = HTS_AllocVector_B_memory_stack(2, stack_);
    vs_.voiced[1] = vs_.voiced[2] = 1;
    gp_.m_fLowerF0 = 80;
    gp_.m_fUpperF0 = 400;
    ASSERT_EQ(0, PitchAdjust_ex(&spec, &lf0, &gp_, &vs_, stack_));
    // 500 Hz is cut to the limit of 400, and 16000 / 400 = 40 samples. The second frame's 200 Hz
    // lies within the limits and gives 80.
    EXPECT_FLOAT_EQ(40.0f, vs_.pfPitchArray[1]);
    EXPECT_FLOAT_EQ(80.0f, vs_.pfPitchArray[2]);
    EXPECT_EQ(5, PitchAdjust_ex(&spec, &lf0, &gp_, nullptr, stack_));
}

// A generated block through the MLSA filter, sample for sample on every target.
TEST_F(LstmMlpg, GeneratedBlockPcmGolden) {
    const std::vector<float> uv = {-1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, -1};
    std::vector<std::vector<float>> voiced;
    // Eight rows for the eight voiced frames, rising from 110 to 180 Hz in steps of 10.
    for (int r = 0; r < 8; ++r) voiced.push_back({static_cast<float>(std::log(110.0 + 10.0 * r)), 0.0f, 0.0f});
    std::vector<float> prec(33, 0.05f);  // weak dynamic constraints
    // Columns 0 to 10 are the statics with full weight. The other 22 keep 0.05, so neighbouring
    // frames pull on each other a little and the result differs from the plain statics.
    for (int k = 0; k < 11; ++k) prec[static_cast<size_t>(k)] = 1.0f;
    std::vector<std::vector<float>> var_rows(1, prec);
    gp_.m_fVolumn = 2000.0f;
    ASSERT_EQ(0, speak(lsp(12, 10, 3), matrix(voiced), matrix(var_rows),
                       matrix(std::vector<std::vector<float>>(8, {1, 2, 2})), vector(uv), 1, 3, 3));
    ASSERT_EQ(960u, cap_.samples.size());
    long sum = 0;
    for (short s : cap_.samples) sum += std::abs(static_cast<int>(s));
    EXPECT_EQ(123392, sum);
    unsigned h = 2166136261u;  // FNV-1a over the samples
    // Each step takes in a whole 16-bit sample and not a byte, and the cast keeps negative samples
    // from spreading their sign into the upper bits. The unsigned product wraps around, which the
    // hash relies on.
    for (short s : cap_.samples) h = (h ^ static_cast<uint16_t>(s)) * 16777619u;
    EXPECT_EQ(986803545u, h);
    const std::vector<std::pair<int, short>> at = {{20, -31}, {90, 477}, {170, 378}, {245, -30}, {500, -2},
                                                   {585, 2942}, {820, -296}, {900, 351}};
    for (auto [k, v] : at) EXPECT_EQ(v, cap_.samples[static_cast<size_t>(k)]) << k;
}

}  // namespace
