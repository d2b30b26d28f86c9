/*
 * Exercises the 16 kHz to 8 kHz down-sampler: its filter coefficients, frame arithmetic, error
 * codes, frequency response and clipping. The fixture creates and starts one handle per test, and
 * that handle carries both the filter history and the input samples that do not yet fill a frame.
 * Tests that run a second signal through the handle as a fresh one call down_sampling_start first.
 * The plain call takes whole frames, while the callback form accepts odd lengths and needs a final
 * flush.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chebyshev_design.h"
#include "down_sampling.h"
#include "etts_test_support.h"

namespace {

class DownSampler : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        ASSERT_EQ(0, down_sampling_init(&h_));
        ASSERT_EQ(0, down_sampling_start(h_));
    }
    void TearDown() override {
        EXPECT_EQ(0, down_sampling_uninit(h_));
        EngineMemory::TearDown();
    }
    void* h_ = nullptr;
};

// Returns the output level of a sine relative to its input level, in dB. The first 2000 output
// samples are left out so that the filter's start-up does not count. The 1e-9 floor keeps the
// logarithm finite when the output is all zeros.
double steady_level_db(void* h, double hz) {
    const int n = 16000;
    std::vector<short> in(n), out(n / 2);
    const double amp = 10000.0;
    for (int i = 0; i < n; ++i) in[i] = static_cast<short>(amp * std::sin(2 * M_PI * hz * i / 16000.0));
    down_sampling_start(h);
    EXPECT_EQ(0, down_sampling(h, in.data(), n, out.data(), n / 2));
    double acc = 0;
    for (int i = 2000; i < n / 2; ++i) acc += double(out[i]) * out[i];
    const double rms = std::sqrt(acc / (n / 2 - 2000));
    return 20 * std::log10(std::max(rms, 1e-9) / (amp / std::sqrt(2.0)));
}

TEST(DownSamplerDesign, CoefficientsAreTheChebyshevDesign) {
    std::vector<double> b, a;
    zltest::design_cheby1_half_band(b, a);
    ASSERT_EQ(20u, a.size());
    for (int k = 0; k <= kDownSampOrder; ++k) {
        // The numerator tolerance is purely relative because values such as g_b[1], about 2e-6,
        // would pass a fixed tolerance of 1e-9 with a visible error.
        EXPECT_NEAR(g_b[k], b[k], 1e-9 * std::fabs(b[k])) << k;
        EXPECT_NEAR(g_a[k], a[k], 1e-9 * std::max(1.0, std::fabs(a[k]))) << k;
    }
    EXPECT_NEAR(1.94969870202062e-06, g_b[1], 1e-12 * g_b[1]);
    EXPECT_NEAR(0.00947943508922427, g_b[9], 1e-12 * g_b[9]);
}

TEST_F(DownSampler, FrameGeometryAndArguments) {
    std::vector<short> in(160, 100), out(80);
    EXPECT_EQ(0, down_sampling(h_, in.data(), 160, out.data(), 80));
    EXPECT_EQ(1, down_sampling(h_, in.data(), 160, out.data(), 79));
    EXPECT_EQ(2, down_sampling(h_, in.data(), 100, out.data(), 80));
    // -80 is a multiple of the 80-sample frame, so the sign has to be refused separately from the
    // length of 100 above.
    EXPECT_EQ(2, down_sampling(h_, in.data(), -80, out.data(), 80));
    EXPECT_EQ(3, down_sampling(nullptr, in.data(), 160, out.data(), 80));
    int count = 80;
    EXPECT_EQ(3, down_sampling_callback(nullptr, in.data(), 160, out.data(), &count));
    EXPECT_EQ(3, down_sampling_last_output(nullptr, out.data(), &count));
    EXPECT_EQ(3, down_sampling_start(nullptr));
    EXPECT_EQ(3, down_sampling_uninit(nullptr));
    EXPECT_EQ(3, down_sampling_init(nullptr));
}

TEST_F(DownSampler, KeptSamplesJoinTheNextCallAndTheFlush) {
    std::vector<short> in(100, 500), out(1560);
    // The count is capacity on entry and samples written on return, so it is set again before each
    // call. Of 100 samples, one frame of 80 gives 40 outputs and 20 wait in the handle.
    int count = 1560;
    EXPECT_EQ(0, down_sampling_callback(h_, in.data(), 100, out.data(), &count));
    EXPECT_EQ(40, count);
    count = 1560;
    EXPECT_EQ(0, down_sampling_callback(h_, in.data(), 60, out.data(), &count));
    EXPECT_EQ(40, count);  // 20 kept + 60 new
    count = 1560;
    EXPECT_EQ(0, down_sampling_last_output(h_, out.data(), &count));
    EXPECT_EQ(0, count);

    count = 1560;
    EXPECT_EQ(0, down_sampling_callback(h_, in.data(), 20, out.data(), &count));
    EXPECT_EQ(0, count);
    count = 1560;
    EXPECT_EQ(0, down_sampling_last_output(h_, out.data(), &count));
    EXPECT_EQ(40, count);  // 20 kept and 60 zeros
    count = 1560;
    EXPECT_EQ(0, down_sampling_last_output(h_, out.data(), &count));
    EXPECT_EQ(0, count);

    // A too small capacity reports the failure and writes no count.
    count = 10;
    EXPECT_EQ(1, down_sampling_callback(h_, in.data(), 80, out.data(), &count));
    EXPECT_EQ(0, count);
}

TEST_F(DownSampler, ChunksAreFilteredAsOneSignal) {
    std::vector<short> in(3200);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>(8000 * std::sin(0.05 * i) + (i % 7) * 300);
    std::vector<short> whole(1600), pieces;
    ASSERT_EQ(0, down_sampling(h_, in.data(), 3200, whole.data(), 1600));
    down_sampling_start(h_);
    size_t at = 0;
    // The lengths add up to 3200 and fall off the frame edges on purpose: the calls return 40, 40,
    // 480, 0 and 1040 samples, with 20, 0, 40, 47 and 0 left waiting.
    for (int n : {100, 60, 1000, 7, 2033}) {
        std::vector<short> out(1600);
        int count = 1600;
        ASSERT_EQ(0, down_sampling_callback(h_, in.data() + at, n, out.data(), &count));
        pieces.insert(pieces.end(), out.begin(), out.begin() + count);
        at += static_cast<size_t>(n);
    }
    EXPECT_EQ(whole, pieces);
}

TEST_F(DownSampler, ResponseAndClipping) {
    EXPECT_NEAR(0.0, steady_level_db(h_, 1000), 1.0);
    // A single output of 1 among the 6000 measured samples would already read about -115 dB, so
    // this limit demands pure zeros after rounding.
    EXPECT_LT(steady_level_db(h_, 5000), -140.0);

    std::vector<short> dc(16000, 1000), out(8000);
    down_sampling_start(h_);
    ASSERT_EQ(0, down_sampling(h_, dc.data(), 16000, out.data(), 8000));
    EXPECT_NEAR(1000, out.back(), 2);

    std::vector<short> square(8000), sq_out(4000);
    // Full-scale steps every 400 samples make the filter overshoot the 16-bit range, which must
    // clip rather than wrap round.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 400) % 2 ? -32768 : 32767;
    down_sampling_start(h_);
    ASSERT_EQ(0, down_sampling(h_, square.data(), 8000, sq_out.data(), 4000));
    short hi = 0, lo = 0;
    for (short s : sq_out) {
        hi = std::max(hi, s);
        lo = std::min(lo, s);
    }
    EXPECT_EQ(32767, hi);
    EXPECT_EQ(-32767, lo);  // not -32768
}

TEST_F(DownSampler, StartClearsTheHistory) {
    std::vector<short> loud(800, 20000), zeros(80, 0), out(400);
    ASSERT_EQ(0, down_sampling(h_, loud.data(), 800, out.data(), 400));
    // Without this call the loud signal would still ring in the recursive filter and leak into the
    // 40 outputs checked below.
    down_sampling_start(h_);
    ASSERT_EQ(0, down_sampling(h_, zeros.data(), 80, out.data(), 40));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(0, out[i]) << i;
}

TEST_F(DownSampler, TheEngineOutputReachesIt) {
    const etts_down_sampler_ops* ops = acoustic_down_sampler_ops();
    EXPECT_EQ(&down_sampling_callback, ops->down_sampling_callback);
    EXPECT_EQ(&down_sampling_init, ops->down_sampling_init);
}

}  // namespace
