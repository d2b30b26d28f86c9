#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chebyshev_design.h"
#include "core/utility/utilities.h"

using namespace zqs;

namespace {

double rms(const int16_t* s, size_t n) {
    double acc = 0;
    for (size_t i = 0; i < n; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / n);
}

// Level in dB of a tone after down-sampling one long buffer, past the start transient.
double tone_gain_db(double hz) {
    const size_t frames = 400;
    std::vector<int16_t> pcm(frames * 80);
    const double amp = 10000.0;
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / 16000.0));
    size_t done = down_sampling(reinterpret_cast<char*>(pcm.data()), pcm.size() * 2, false);
    EXPECT_EQ(done, pcm.size() * 2);
    const size_t skip = 2000, outputs = pcm.size() / 2;
    double level = rms(pcm.data() + skip, outputs - skip);
    return 20 * std::log10(std::max(level, 1e-9) / (amp / std::sqrt(2.0)));
}

}  // namespace

TEST(DownSampling, CoefficientsAreTheChebyshevDesign) {
    std::vector<double> b, a;
    zltest::design_cheby1_half_band(b, a);
    ASSERT_EQ(a.size(), 20u);
    EXPECT_NEAR(b[0] / 1.0261572115898e-07, 1.0, 1e-9);
    for (int k = 0; k <= kDownSamplingOrder; ++k) {
        EXPECT_NEAR(down_sampling_b(k), b[k], 1e-9 * std::fabs(b[k])) << k;
        EXPECT_NEAR(kDownSamplingA[k], a[k], 1e-9 * std::max(1.0, std::fabs(a[k]))) << k;
    }
    EXPECT_EQ(down_sampling_b(0), down_sampling_b(19));
}

TEST(DownSampling, PassesSpeechBandAndRemovesAliases) {
    EXPECT_NEAR(tone_gain_db(1000.0), 0.0, 1.0);
    EXPECT_LT(tone_gain_db(6000.0), -100.0);
}

TEST(DownSampling, SilenceAndFrameGeometry) {
    std::vector<int16_t> silence(160, 0);
    EXPECT_EQ(down_sampling(reinterpret_cast<char*>(silence.data()), 320, true), 320u);
    for (int16_t s : silence) EXPECT_EQ(s, 0);

    // A tail shorter than one frame is left alone, and the result says so.
    std::vector<int16_t> pcm(80 + 30, 1234);
    EXPECT_EQ(down_sampling(reinterpret_cast<char*>(pcm.data()), pcm.size() * 2, false), 160u);
    for (size_t i = 80; i < pcm.size(); ++i) EXPECT_EQ(pcm[i], 1234);
    EXPECT_EQ(down_sampling(reinterpret_cast<char*>(pcm.data()), 100, false), 0u);
    EXPECT_EQ(down_sampling(nullptr, 320, false), 0u);
}

TEST(DownSampling, StartFlagSkipsFirstSamplesOfFirstFrame) {
    std::vector<int16_t> pcm(160);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7);
    down_sampling(reinterpret_cast<char*>(pcm.data()), 320, true);
    // Samples 0..18 pass unfiltered; the kept ones are the even ones.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pcm[i], 2 * i * 7) << i;
}

TEST(DownSampling, LoudInputSaturatesInsteadOfWrapping) {
    // A full-scale square wave overshoots in the filter; every output must keep the sign
    // of the input's plateau rather than wrap to the other end of the range.
    std::vector<int16_t> pcm(80 * 50);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 400) % 2 ? -32768 : 32767;
    std::vector<int16_t> in = pcm;
    down_sampling(reinterpret_cast<char*>(pcm.data()), pcm.size() * 2, false);
    int clipped = 0;
    for (size_t i = 100; i < pcm.size() / 2; ++i) {
        int16_t src = in[2 * i];
        // Well inside a plateau the output agrees in sign with the input.
        if ((2 * i) % 400 > 60 && (2 * i) % 400 < 340) {
            EXPECT_EQ(pcm[i] > 0, src > 0) << i;
        }
        if (pcm[i] == 32767 || pcm[i] == -32768) ++clipped;
    }
    EXPECT_GT(clipped, 0);
}
