// The voice-activity feature chain: filter bank of one frame, CMVN file and stage, context
// stacking, the chain's state, and the signal routines beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "core/VAD/MFE/dnn/FeatureTranslator.h"
#include "vad_log_capture.h"
#include "core/VAD/MFE/dnn/signal_process.h"
#include "core/VAD/MFE/dnn/wav2feat.h"
#include "temp_dir.h"
#include "vad_model_writer.h"

namespace {

using namespace zq_dnnvad;

// Each call builds and releases its own options, so no state passes between frames. The check is
// EXPECT because gtest's ASSERT macros do not compile in a function that returns a value.
std::vector<float> frame_features(const std::vector<float>& frame) {
    FeOption* opt = InitFEVad();
    std::vector<float> out(26, 0.0f);
    int dim = 26;
    EXPECT_EQ(Wav2CepOneFrame(frame.data(), static_cast<int>(frame.size()), out.data(), dim, opt), 0);
    KillFEVad(opt);
    return out;
}

TEST(VadFilterBank, EqualSamplesGiveTheLogFloorInEveryChannel) {
    // A constant level must leave no energy whatever its height, and the logarithm then rests on
    // its floor instead of running to minus infinity.
    for (float v : {0.0f, 1000.0f, -32768.0f}) {
        const std::vector<float> out = frame_features(std::vector<float>(200, v));
        for (float e : out) EXPECT_NEAR(e, -15.9424f, 1e-4f) << v;
    }
}

TEST(VadFilterBank, ToneLandsInTheChannelOfItsFrequency) {
    for (int group = 0; group < 6; ++group) {
        const double f = vad_tools::tone_frequency(group);  // centre of channel 4 group + 3
        std::vector<float> frame(200);
        for (int i = 0; i < 200; ++i) frame[static_cast<size_t>(i)] = static_cast<float>(8000 * std::sin(2 * M_PI * f * i / 8000));
        const std::vector<float> out = frame_features(frame);
        const size_t peak = static_cast<size_t>(std::max_element(out.begin(), out.end()) - out.begin());
        // Channels are numbered from 1 and the vector from 0, hence 2 here against 3 above: group
        // 0 peaks at index 2, group 5 at index 22.
        EXPECT_EQ(peak, static_cast<size_t>(4 * group + 2)) << f;
    }
}

TEST(VadFilterBank, SetUpMatchesTheBinLimits) {
    FBankInfo* fb = InitFBank(200, 80, 8000, 26, 40, 3800, TRUE_, TRUE_, FALSE_, 1.0f, 0, 0);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->fftN, 256);
    // 256 points at 8000 Hz put the bins 31.25 Hz apart, with bin 1 at 0 Hz. Bin 3 (62.5 Hz) is
    // the first above 40 Hz, and bin 122 (3781.25 Hz) the last below 3800 Hz. The bins on either
    // side belong to no channel and hold -1.
    EXPECT_EQ(fb->klo, 3);
    EXPECT_EQ(fb->khi, 122);
    EXPECT_EQ(fb->loChan[2], -1);
    EXPECT_EQ(fb->loChan[123], -1);
    for (int k = fb->klo; k <= fb->khi; ++k) {
        EXPECT_GE(fb->loWt[k], 0.0f);
        EXPECT_LE(fb->loWt[k], 1.0f);
    }
    ClearFBank(fb);
    // The third flag doubles the transform from 256 to 512 points. With -1 for both limits the
    // band runs from bin 2, just past 0 Hz, to 512 / 2 = 256.
    FBankInfo* doubled = InitFBank(200, 80, 8000, 26, -1, -1, TRUE_, TRUE_, TRUE_, 1.0f, 0, 0);
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->fftN, 512);
    EXPECT_EQ(doubled->klo, 2);
    EXPECT_EQ(doubled->khi, 256);
    ClearFBank(doubled);
}

TEST(VadFilterBank, RealFftMatchesTheDft) {
    for (int n : {2, 8, 256}) {
        float* v = CreateVector(n);
        std::vector<double> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) v[i + 1] = static_cast<float>(x[static_cast<size_t>(i)] = std::cos(0.3 * i * i) * 100);
        ASSERT_EQ(Realft(v), 0);
        for (int k = 0; k < n / 2; ++k) {
            std::complex<double> X = 0;
            for (int i = 0; i < n; ++i) X += x[static_cast<size_t>(i)] * std::polar(1.0, -2 * M_PI * k * i / n);
            // Bin k comes back in place as a pair, real part first, in a vector that starts at
            // index 1. For n = 2 that is 100 + 95.53 = 195.53 in v[1] and 0 in v[2].
            EXPECT_NEAR(v[2 * k + 1], X.real(), 1e-2) << n << " bin " << k;
            EXPECT_NEAR(v[2 * k + 2], k == 0 ? 0.0 : X.imag(), 1e-2) << n << " bin " << k;
        }
        FreeVector(v);
    }
}

TEST(VadFilterBank, FatalChecksReturnAnError) {
    float* v = CreateVector(10);
    EXPECT_EQ(ZeroMeanFrame(v, 11), -1);
    EXPECT_EQ(PreEmphasise(v, 1.0f, 10), -1);
    EXPECT_EQ(PreEmphasise(v, 0.0f, 10), -1);
    EXPECT_EQ(GenHamWindow(v, 9), -1);
    EXPECT_EQ(Ham(v, 10), 0);
    float* odd = CreateVector(12);
    EXPECT_EQ(Realft(odd), -1);
    EXPECT_EQ(CreateVector(0), nullptr);
    FeOption* opt = InitFEVad();
    std::vector<float> frame(199, 1.0f), out(26);
    int dim = 26;
    EXPECT_EQ(Wav2CepOneFrame(frame.data(), 199, out.data(), dim, opt), -1);
    KillFEVad(opt);
    FreeVector(v);
    FreeVector(odd);
}

TEST(VadFilterBank, PreEmphasisAndWindow) {
    float* v = CreateVector(3);
    v[1] = 1, v[2] = 2, v[3] = 4;
    // The pass works in place yet subtracts half of the original neighbour: 4 - 0.5 * 2 = 3 and 2
    // - 0.5 * 1 = 1.5. Run forwards it would meet v[1] already halved and give 1.75.
    ASSERT_EQ(PreEmphasise(v, 0.5f, 3), 0);
    EXPECT_FLOAT_EQ(v[1], 0.5f);
    EXPECT_FLOAT_EQ(v[2], 1.5f);
    EXPECT_FLOAT_EQ(v[3], 3.0f);
    // The window replaces the contents of v and is not multiplied into them, or v[2] would stay at
    // 1.5.
    ASSERT_EQ(GenHamWindow(v, 3), 0);
    EXPECT_NEAR(v[1], 0.08f, 1e-6);
    EXPECT_NEAR(v[2], 1.0f, 1e-6);
    EXPECT_NEAR(v[3], 0.08f, 1e-6);
    FreeVector(v);
}

struct CmvnCase {
    const char* name;
    std::string text;
    const char* message;  // expected in the output; null for a valid file
};

TEST(VadCmvn, ReadsOrRefusesTheFile) {
    const std::vector<float> mean(26, 2.0f), scale(26, 0.5f);
    const std::string good = vad_tools::cmvn_text(mean, scale);
    // The rows with 25 scales and 27 means declare 26, so the number of values read is what fails;
    // the row with 24 does the reverse. A third section is judged by its declared count alone: one
    // value under "vec 26" passes. The search from offset 40 skips the first header to reach the
    // second.
    const std::vector<CmvnCase> cases = {
        {"valid", good, nullptr},
        {"crlf", vad_tools::cmvn_text(mean, scale, -1, -1, "\r\n"), nullptr},
        {"trailing blanks and a third section", vad_tools::cmvn_text(mean, scale, -1, -1, " \t\n") + "vec 26\n1\n", nullptr},
        {"25 scales", vad_tools::cmvn_text(mean, std::vector<float>(25, 0.5f), -1, 26), "varVecLen:25 srcDim:26 not equal"},
        {"27 means", vad_tools::cmvn_text(std::vector<float>(27, 2.0f), scale, 26), "meanVecLen:27 srcDim:26 not equal"},
        {"section count 24", vad_tools::cmvn_text(mean, scale, 24), "curVecLen:24 srcDim:26 not equal"},
        {"third section count wrong", good + "vec 3\n", "curVecLen:3 srcDim:26 not equal"},
        {"blank before vec", vad_tools::cmvn_text(mean, scale).replace(good.find("vec 26", 40), 6, " vec 26"),
         "without a number"},
        {"value line without a number", vad_tools::cmvn_text(mean, scale).replace(good.find("\n2\n") + 1, 1, "x"),
         "without a number"},
        {"empty", "", "varVecLen:0"},
    };
    zltest::TempDir dir;
    for (const CmvnCase& c : cases) {
        const std::string path = dir.file("cmvn");
        zltest::write_file(path, c.text);
        vadtest::VadLog vad_log;
        CMVNFeatureTranslator t(26, 26, path.c_str());
        // Taking the text ends the capture, so failures reported below reach the console. The next
        // case can then start its own, as gtest allows one capture per stream at a time.
        const std::string out = vad_log.text();
        if (!c.message) {
            EXPECT_EQ(t.getState(), FT_STATE_READY) << c.name << out;
            std::vector<float> in(26, 4.0f);
            EXPECT_EQ(t.translate(in.data(), 26, 0), 0) << c.name;
            EXPECT_EQ(t.translate(in.data(), 25, 0), -1) << c.name;
        } else {
            EXPECT_EQ(t.getState(), FT_STATE_ERROR) << c.name;
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
            std::vector<float> in(26, 4.0f);
            // After a failed load even a frame of the right length is refused, so unnormalised
            // features cannot slip through.
            EXPECT_EQ(t.translate(in.data(), 26, 0), -1) << c.name;
        }
    }
    vadtest::VadLog vad_log;
    CMVNFeatureTranslator missing(26, 26, dir.file("none").c_str());
    CMVNFeatureTranslator unequal(26, 13, dir.file("cmvn").c_str());
    const std::string out = vad_log.text();
    EXPECT_EQ(missing.getState(), FT_STATE_ERROR);
    EXPECT_EQ(unequal.getState(), FT_STATE_ERROR);
    EXPECT_NE(out.find("failed to open dnn model file"), std::string::npos);
    EXPECT_NE(out.find("srcDim:26 dstDim:13 not equal!"), std::string::npos);
}

TEST(VadChain, NormalisesAndStacksTheLatestFrames) {
    zltest::TempDir dir;
    std::vector<float> mean(26), scale(26);
    for (int i = 0; i < 26; ++i) mean[static_cast<size_t>(i)] = static_cast<float>(i), scale[static_cast<size_t>(i)] = 2.0f;
    zltest::write_file(dir.file("cmvn"), vad_tools::cmvn_text(mean, scale));
    CMVNFeatureTranslator cmvn(26, 26, dir.file("cmvn").c_str());
    ConcatFeatureTranslator concat(26, 260);
    // The stages live on the stack and are linked by address, so a link takes no ownership. Calls
    // go to the head: translate passes the frame down, read returns the last stage's output.
    cmvn.setNext(&concat);
    ASSERT_EQ(cmvn.getState(), FT_STATE_READY);
    std::vector<float> f0(26), f1(26), out(260);
    for (int i = 0; i < 26; ++i) f0[static_cast<size_t>(i)] = static_cast<float>(i) + 1, f1[static_cast<size_t>(i)] = static_cast<float>(i) + 2;
    ASSERT_EQ(cmvn.translate(f0.data(), 26, 0), 0);
    ASSERT_EQ(cmvn.read(out.data(), 260), 260);
    for (float v : out) EXPECT_FLOAT_EQ(v, 2.0f);  // (i + 1 - i) * 2, ten times
    ASSERT_EQ(cmvn.translate(f1.data(), 26, 1), 0);
    ASSERT_EQ(cmvn.read(out.data(), 260), 260);
    // The window holds 260 / 26 = 10 frames, oldest first. Nine copies of the first frame fill 9 *
    // 26 = 234 values, then the new frame gives (i + 2 - i) * 2 = 4.
    for (int i = 0; i < 260; ++i) EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], i < 234 ? 2.0f : 4.0f) << i;
    EXPECT_EQ(cmvn.read(out.data(), 26), -1);
    cmvn.reset();
    ASSERT_EQ(cmvn.translate(f1.data(), 26, 2), 0);
    ASSERT_EQ(cmvn.read(out.data(), 260), 260);
    for (float v : out) EXPECT_FLOAT_EQ(v, 4.0f);

    vadtest::VadLog vad_log;
    ConcatFeatureTranslator uneven(26, 100);
    const std::string msg = vad_log.text();
    EXPECT_EQ(uneven.getState(), FT_STATE_ERROR);
    EXPECT_NE(msg.find("dstDim:100 srcDim:26 not exact division"), std::string::npos);
    // A failed later stage makes the head report the error.
    PCM2FeatureTranslator pcm(200, 26);
    pcm.setNext(&uneven);
    EXPECT_EQ(pcm.getState(), FT_STATE_ERROR);
    // Linking a working chain clears the error, so the head's state follows the stages behind it
    // and does not stick.
    pcm.setNext(&cmvn);
    EXPECT_EQ(pcm.getState(), FT_STATE_READY);
    EXPECT_EQ(FeatureTranslator(1, 1).read(out.data(), 1), -1);
}

TEST(VadSignal, ComplexFftRoundTripsAndMatchesTheDft) {
    const int n = 16;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<float>(i % 5), y[static_cast<size_t>(i)] = static_cast<float>(i % 3) - 1;
    const std::vector<float> x0 = x, y0 = y;
    ASSERT_EQ(fft(n, x.data(), y.data()), 0);
    for (int k = 0; k < n; ++k) {
        std::complex<double> X = 0;
        for (int i = 0; i < n; ++i) X += std::complex<double>(x0[static_cast<size_t>(i)], y0[static_cast<size_t>(i)]) * std::polar(1.0, -2 * M_PI * k * i / n);
        EXPECT_NEAR(x[static_cast<size_t>(k)], X.real(), 1e-4);
        EXPECT_NEAR(y[static_cast<size_t>(k)], X.imag(), 1e-4);
    }
    // A negative length selects the inverse, which also divides by n; otherwise the round trip
    // would return 16 times the input.
    ASSERT_EQ(fft(-n, x.data(), y.data()), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(x[static_cast<size_t>(i)], x0[static_cast<size_t>(i)], 1e-5);
        EXPECT_NEAR(y[static_cast<size_t>(i)], y0[static_cast<size_t>(i)], 1e-5);
    }
    EXPECT_EQ(fft(12, x.data(), y.data()), -1);
    EXPECT_EQ(fft(0, nullptr, nullptr), 0);
}

TEST(VadSignal, RegressionLifterAndPlp) {
    // A ramp of slope 1 per frame has delta 1 inside; the edges reuse the nearest frame.
    const int frames = 6;
    std::vector<float> data(static_cast<size_t>(26 * frames), 0.0f);
    for (int t = 0; t < frames; ++t)
        for (int j = 0; j < 13; ++j) data[static_cast<size_t>(26 * t + j)] = static_cast<float>(t + j);
    AddRegress(data.data(), frames, 26);
    // The delta sums distance times (later - earlier) over distances 1 and 2 and divides by 10.
    // Frame 0 gives 1 + 2 * 2 = 5, so 0.5; frame 1 gives 2 + 2 * 3 = 8, so 0.8.
    const float expected[frames] = {0.5f, 0.8f, 1.0f, 1.0f, 0.8f, 0.5f};
    for (int t = 0; t < frames; ++t) EXPECT_FLOAT_EQ(data[static_cast<size_t>(26 * t + 13 + 4)], expected[t]) << t;

    float c[4] = {0, 1, 1, 1};
    WeightCepstrum(c, 3, 22);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(c[j], 1 + 11 * std::sin(M_PI * j / 22), 1e-5);

    FBankInfo* fb = InitFBank(200, 80, 8000, 26, 40, 3800, TRUE_, TRUE_, FALSE_, 1.0f, 0, 0);
    PLPInfo* plp = InitPLP(fb, 12);
    ASSERT_NE(plp, nullptr);
    const double f = 700.0 * (std::exp(fb->cf[5] / 1127.0) - 1.0), fsq = f * f;
    EXPECT_NEAR(plp->eql[5], std::pow(fsq / (fsq + 1.6e5), 2) * (fsq + 1.44e6) / (fsq + 9.61e6), 1e-4);
    EXPECT_FLOAT_EQ(plp->compressFact, 1.0f / 3.0f);
    EXPECT_DOUBLE_EQ(plp->cm[0], 1.0);
    EXPECT_DOUBLE_EQ(plp->cm[1], 2.0);
    // 26 channels and one extra column at each end make 28. Inner columns count twice and the end
    // ones once, so this is -1 and not -2.
    EXPECT_NEAR(plp->cm[28 + 27], std::cos(M_PI), 1e-12);  // row 1, last column
    ClearPLPInfo(plp);
    ClearFBank(fb);
    EXPECT_FLOAT_EQ(WarpFreq(0, 0, 1234.0f, 0, 4000, 1.0f), 1234.0f);
    // Between the two cut-offs the frequency is divided by the factor: 1000 / 1.25 = 800.
    EXPECT_FLOAT_EQ(WarpFreq(300, 3000, 1000.0f, 0, 4000, 1.25f), 800.0f);
}

}  // namespace
