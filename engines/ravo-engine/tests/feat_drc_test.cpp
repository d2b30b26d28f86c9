/*
 * Tests the input level control, which measures the background noise on the first five blocks of
 * 160 samples and then applies a smoothed gain to every later block. The packet form must be told
 * which packet is the first, since that one calibrates noise, knee and slope in DRC_PARAM, and
 * later packets reuse them. The single-block form counts its way to the same calibration. Expected
 * levels are computed from the generated samples or from the calibrated fields, in dB relative to
 * full scale.
 */
#include "feat_drc.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ravo_engine;

// The standard does not fix the output of std::normal_distribution bit for bit, so tests must work
// from the samples returned here and not from stored values.
std::vector<short> noise(int n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<short> v(static_cast<size_t>(n));
    for (short& s : v) s = static_cast<short>(std::max(-32768.0, std::min(32767.0, g(rng))));
    return v;
}

// Needs a block with some signal: for all zeros the logarithm is minus infinity.
double block_db(const short* b) {
    double p = 0;
    for (int i = 0; i < kDrcBlock; ++i) p += (b[i] / 32768.0) * (b[i] / 32768.0);
    return 10 * std::log10(p / kDrcBlock);
}

TEST(InputDrc, RefusesBadPacketLengths) {
    EngineLogOn log_on;  // the engine's lines are read below
    DRC_PARAM p;
    drc_init(&p);
    std::vector<short> pcm = noise(1000, 300, 1);
    struct Case {
        int n;
        bool first;
        const char* message;
    };
    // 640 is four whole blocks, one too few to calibrate. 1000 is long enough for a first packet
    // but is 6.25 blocks, so the length rule refuses it either way.
    const Case cases[] = {
        {640, true, "short number should be larger than  160 * NOISE_FRM_CNT in drc_process_per_packet.\n"},
        {1000, false, "short number should be multiple times of 160(10ms) in drc_process_per_packet.\n"},
        {1000, true, "short number should be multiple times of 160(10ms) in drc_process_per_packet.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(drc_process_per_packet(&p, pcm.data(), pcm.data(), c.first, c.n), -1);
        std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 tests for a prefix; the source line number that
        // follows in the message is left open.
        EXPECT_EQ(out.rfind("RAVO: [../feat_extract/drc.cpp:", 0), 0u) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // A first packet that is silent except for its last few samples has too little background.
    std::vector<short> mostly_zero(960, 0);
    // The background is counted from the first nonzero sample, so only 60 of the 960 samples
    // remain where 800 are needed.
    mostly_zero[900] = 500;
    testing::internal::CaptureStdout();
    EXPECT_EQ(drc_process_per_packet(&p, mostly_zero.data(), mostly_zero.data(), true, 960), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("noise short number should be larger than"),
              std::string::npos);
}

TEST(InputDrc, CalibratesOnTheBackgroundAfterLeadingSilence) {
    std::vector<short> pcm(1000, 0);
    std::vector<short> bg = noise(920, 100, 2);
    pcm.insert(pcm.end(), bg.begin(), bg.end());  // 1920 samples = 12 blocks
    double sum = 0;
    // The noise starts at sample 1000, inside a block. Calibration has to use the 800 samples from
    // there, not from the next block boundary.
    for (int i = 0; i < 800; ++i) sum += (bg[static_cast<size_t>(i)] / 32768.0) * (bg[static_cast<size_t>(i)] / 32768.0);
    DRC_PARAM p;
    drc_init(&p);
    std::vector<short> out(pcm.size());
    ASSERT_EQ(drc_process_per_packet(&p, pcm.data(), out.data(), true, static_cast<int>(pcm.size())), 0);
    // The factor 1.2 puts the noise level about 0.8 dB above the measured mean power.
    EXPECT_NEAR(p.noise, 10 * std::log10(sum / 800 * 1.2), 1e-3);
    EXPECT_NEAR(p.knee, p.noise + (-10 - p.noise) / 3, 1e-3);
    // With D the distance from noise to -10 dB, the knee lies D/3 up and is raised by D/3. The
    // remaining 2D/3 of input then covers D/3 of output, which makes the slope 0.5 whatever the
    // noise level.
    EXPECT_NEAR(p.compress_slope, 0.5, 1e-5);  // the curve meets the identity again at -10 dB
    for (int i = 0; i < 800; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0);  // written with gain 1
}

TEST(InputDrc, GainCurveAndClippingGuard) {
    DRC_PARAM p;
    drc_init(&p);
    std::vector<short> bg = noise(800, 100, 3);
    std::vector<short> out(800);
    ASSERT_EQ(drc_process_per_packet(&p, bg.data(), out.data(), true, 800), 0);
    const float N = p.noise, K = p.knee;
    // A steady level between N and K is raised by (L - N) dB once the smoothing settles.
    const double rms = 32768 * std::pow(10.0, ((N + K) / 2) / 20);
    // Sixty blocks give the smoothed power and gain time to settle before the final values are
    // read.
    std::vector<short> mid = noise(160 * 60, rms, 4);
    std::vector<short> res(mid.size());
    ASSERT_EQ(drc_process_per_packet(&p, mid.data(), res.data(), false, static_cast<int>(mid.size())), 0);
    // power is a mean square and takes 10 * log10, while gain is an amplitude factor and takes 20
    // * log10.
    const double L = 10 * std::log10(p.power);
    EXPECT_GT(L, N);
    EXPECT_LT(L, K);
    EXPECT_NEAR(20 * std::log10(p.gain), L - N, 1.0);
    EXPECT_NEAR(block_db(res.data() + res.size() - 160) - block_db(mid.data() + mid.size() - 160), L - N, 2.0);
    // Above -10 dB the gain settles at 1.
    std::vector<short> loud = noise(160 * 60, 32768 * std::pow(10.0, -6.0 / 20), 5);
    ASSERT_EQ(drc_process_per_packet(&p, loud.data(), res.data(), false, static_cast<int>(loud.size())), 0);
    EXPECT_NEAR(p.gain, 1.0, 0.01);

    // The guard: a block that would peak at 0.95 gets one factor 0.97 and peaks near 0.92.
    float in[kDrcBlock] = {}, o[kDrcBlock];
    in[17] = 0.5f;
    in[80] = -0.2f;
    // 0.5 * 1.9 = 0.95 triggers the guard, giving 0.9215. The small sample is scaled by the same
    // factor, so the shape of the block is kept.
    clipping_detect(in, o, 1.9f);
    EXPECT_NEAR(o[17], 0.95f * 0.97f, 1e-5);
    EXPECT_NEAR(o[80], -0.38f * 0.97f, 1e-5);
    // At gain 1 the peak is 0.5 and the samples pass unchanged.
    clipping_detect(in, o, 1.0f);
    EXPECT_FLOAT_EQ(o[17], 0.5f);
}

TEST(InputDrc, LongDigitalSilenceKeepsAFiniteGain) {
    DRC_PARAM p;
    drc_init(&p);
    std::vector<short> bg = noise(800, 50, 6);
    std::vector<short> out(800);
    ASSERT_EQ(drc_process_per_packet(&p, bg.data(), out.data(), true, 800), 0);
    // Over 2000 silent blocks the smoothed power decays towards zero, where a bare logarithm would
    // turn infinite and spoil the gain. The output starts as ones so that the zeros found later
    // prove it was written.
    std::vector<short> zeros(160 * 2000, 0), res(zeros.size(), 1);
    ASSERT_EQ(drc_process_per_packet(&p, zeros.data(), res.data(), false, static_cast<int>(zeros.size())), 0);
    EXPECT_TRUE(std::isfinite(p.gain));
    EXPECT_NEAR(p.gain, 1.0, 1e-3);
    for (short s : res) ASSERT_EQ(s, 0);
    // Speech after the silence is levelled normally.
    std::vector<short> after = noise(1600, 3000, 7);
    ASSERT_EQ(drc_process_per_packet(&p, after.data(), res.data(), false, 1600), 0);
    EXPECT_TRUE(std::isfinite(p.gain));
}

TEST(InputDrc, SingleBlockFormCalibratesOnItsFifthBlock) {
    DRC_PARAM* p = drc_create();
    ASSERT_NE(p, nullptr);
    std::vector<short> zero(160, 0), out(160);
    drc_process(p, zero.data(), out.data());  // silence restarts the count
    EXPECT_EQ(p->block_count, 0);
    std::vector<short> bg = noise(160 * 8, 200, 8);
    // The fifth block completes the count and sets noise and slope, which are checked below.
    for (int b = 0; b < 5; ++b) drc_process(p, bg.data() + 160 * b, out.data());
    EXPECT_EQ(p->block_count, 5);
    EXPECT_LT(p->noise, 0.0f);
    EXPECT_NEAR(p->compress_slope, 0.5f, 1e-5);
    drc_process(p, bg.data() + 160 * 5, out.data());
    drc_process(p, bg.data() + 160 * 6, out.data());
    EXPECT_EQ(p->block_count, 6);  // counts up to noise blocks + 1 and stays
    // The object is reused after this, so the smoothed gain and power must return to their
    // starting values.
    drc_reset(p);
    EXPECT_EQ(p->gain, 1.0f);
    EXPECT_EQ(p->power, 0.0f);
    drc_destroy(p);
}

}  // namespace
