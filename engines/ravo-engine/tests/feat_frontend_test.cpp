/*
 * Tests the feature extraction code from single frames up to whole packets. Synthetic tones go
 * through FeatureClass, and the log mel energies that come back are checked against a plain DFT
 * written out here, while the regressions are checked on sequences whose slopes are known. The
 * Frontend tests then cover set-up from a file or a struct, the buffers that must be registered
 * before packets are passed in, and the codes and log lines that refusals give. Both the
 * ravo_engine classes and the global ones are exercised, since their return codes and log prefixes
 * differ.
 */
#include "feat_frontend.h"

#include "temp_dir.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Makes n samples of a sine of the given peak with Gaussian noise of standard deviation noise
// added. The fixed seed makes a run repeatable. The sum is cast to short without clamping, so amp
// plus several times noise has to stay well below 32767.
std::vector<short> tone(int n, double hz, double amp, int rate, double noise, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<short>(amp * std::sin(2 * M_PI * hz * i / rate) + noise * g(rng));
    return v;
}

// The braces zero the fields not set here, so a test starts from the same settings whatever else
// the struct holds. FBANK_D_A gives three values per channel: statics, deltas and accelerations.
ravo_engine::feature_conf wake_conf(int rate, int chans, int method = 0) {
    ravo_engine::feature_conf c{};
    c.sampleRate = rate;
    c.featType = ravo_fe::FBANK_D_A;
    c.numChans = chans;
    c.secondOrderMethod = method;
    return c;
}

TEST(FeatureClass, FramingAndFilterBankLimits) {
    EngineLogOn log_on;  // the engine's lines are read below
    ravo_engine::FeatureClass fc16(16000, wake_conf(16000, 40));
    ASSERT_EQ(fc16.Initialize(), 0);
    // 40 channels times 3 kinds of value make a row of 120.
    EXPECT_EQ(fc16.GetFeaDim(), 120);
    EXPECT_EQ(fc16.GetFBank().klo, 2);
    EXPECT_EQ(fc16.GetFBank().khi, 256);
    std::vector<short> pcm = tone(1600, 440, 3000, 16000, 10, 1);
    std::vector<float> out(120 * 10);
    int frames = -1;
    // Frames are 400 samples long and 160 apart, so 1600 samples hold (1600 - 400) / 160 + 1 = 8
    // of them. The return value is the samples used up, 8 * 160 = 1280, and the other 320 are left
    // for the caller to pass again.
    EXPECT_EQ(fc16.ExtractStaticFeatrues(pcm.data(), 1600, out.data(), &frames), 1280);
    EXPECT_EQ(frames, 8);
    // One sample short of a frame is not an error: nothing is used and the frame count is set to
    // 0.
    EXPECT_EQ(fc16.ExtractStaticFeatrues(pcm.data(), 399, out.data(), &frames), 0);
    EXPECT_EQ(frames, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fc16.ExtractStaticFeatrues(nullptr, 100, out.data(), &frames), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Illegal params passed into ExtractStaticFeatrues."),
              std::string::npos);

    ravo_engine::FeatureClass fc8(8000, wake_conf(8000, 24));
    ASSERT_EQ(fc8.Initialize(), 0);
    // At 8000 Hz the limits follow from cut-offs of 60 and 3400 Hz with bins 31.25 Hz apart: 60 /
    // 31.25 + 2.5 = 4.42 gives 4, and 3400 / 31.25 + 0.5 = 109.3 gives 109.
    EXPECT_EQ(fc8.GetFBank().klo, 4);
    EXPECT_EQ(fc8.GetFBank().khi, 109);
    EXPECT_EQ(fc8.GetFrameSize(), 200);
    EXPECT_EQ(fc8.GetFrameShift(), 80);
}

// An independent reference of the filter bank as the engine defines it: Hamming window over
// N-1, zero-padded DFT power of 1-based bins klo..khi, mel centres spaced evenly between the
// cut-offs, triangular weights, ln(max(v, 1)). A library's mel bank would not match.
std::vector<double> reference_fbank(const short* pcm, int N, int F, int C, double T, double lo, double hi) {
    const int H = F / 2;
    // The bin spacing in Hz divided by the 700 of the mel formula. For T = 625 and F = 512 the
    // spacing is 1e7 / 320000 = 31.25 Hz, so fres is about 0.0446.
    const double fres = 1e7 / (T * F * 700.0);
    // Bins count from 1, so bin k lies at k - 1 spacings and bin 1 is the constant component.
    auto mel_bin = [&](int k) { return 1127.0 * std::log(1.0 + (k - 1) * fres); };
    auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
    double mlo = 0, mhi = 1127.0 * std::log(1.0 + H * fres);
    // Starting at 2 leaves out the constant component, and ending at H leaves out the bin at half
    // the sample rate, which would be H + 1.
    int klo = 2, khi = H;
    if (lo >= 0) {
        mlo = mel(lo);
        klo = std::max(2, static_cast<int>(lo * T * 1e-7 * F + 2.5));
    }
    if (hi >= 0) {
        mhi = mel(hi);
        khi = std::min(H, static_cast<int>(hi * T * 1e-7 * F + 0.5));
    }
    std::vector<double> cf(static_cast<size_t>(C) + 2);
    // Entry c is the centre of channel c. Entry C + 1 equals mhi, the upper edge of the last
    // triangle, and entry 0 is not used because mlo plays that part.
    for (int c = 1; c <= C + 1; ++c) cf[static_cast<size_t>(c)] = mlo + (mhi - mlo) * c / (C + 1);
    std::vector<double> frame(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) frame[static_cast<size_t>(i)] = pcm[i] * (0.54 - 0.46 * std::cos(2 * M_PI * i / (N - 1)));
    std::vector<double> chan(static_cast<size_t>(C) + 2, 0.0);
    for (int k = klo; k <= khi; ++k) {
        double re = 0, im = 0;
        // Summing over N samples while dividing the phase by F is the same as padding the frame
        // with zeros up to F.
        for (int i = 0; i < N; ++i) {
            re += frame[static_cast<size_t>(i)] * std::cos(2 * M_PI * (k - 1) * i / F);
            im += frame[static_cast<size_t>(i)] * std::sin(2 * M_PI * (k - 1) * i / F);
        }
        const double e = re * re + im * im, m = mel_bin(k);
        int c = 1;
        while (c <= C + 1 && cf[static_cast<size_t>(c)] < m) ++c;
        // The bin lies between the centres of channels low and low + 1. With low = 0 it is below
        // the first centre, and with low = C it is above the last.
        const int low = c - 1;
        // The weight falls from 1 at the lower centre to 0 at the upper one, and the channel above
        // gets the rest. A bin a quarter of the way up gives 0.75 of its power to low and 0.25 to
        // low + 1.
        const double w = low > 0 ? (cf[static_cast<size_t>(low) + 1] - m) / (cf[static_cast<size_t>(low) + 1] - cf[static_cast<size_t>(low)])
                                 : (cf[1] - m) / (cf[1] - mlo);
        // At the two ends a bin has just one neighbouring channel, so the share that would go to
        // channel 0 or C + 1 is dropped.
        if (low > 0) chan[static_cast<size_t>(low)] += w * e;
        if (low < C) chan[static_cast<size_t>(low) + 1] += (1 - w) * e;
    }
    std::vector<double> out;
    for (int c = 1; c <= C; ++c) out.push_back(std::log(std::max(chan[static_cast<size_t>(c)], 1.0)));
    return out;
}

TEST(FeatureClass, LogMelEnergiesMatchAnIndependentReference) {
    struct Case {
        int rate, chans;
        double hz, amp, noise;
    };
    // Two channel counts at 16000 Hz and one set-up at 8000 Hz, so that both DFT sizes and both
    // the open and the limited band are compared.
    for (Case c : {Case{16000, 40, 1000, 8000, 300}, Case{16000, 23, 3100, 2000, 100}, Case{8000, 24, 700, 5000, 200}}) {
        ravo_engine::FeatureClass fc(c.rate, wake_conf(c.rate, c.chans));
        ASSERT_EQ(fc.Initialize(), 0);
        const int N = fc.GetFrameSize(), S = fc.GetFrameShift();
        // One full frame plus three shifts is exactly four frames, with no samples to spare at the
        // end.
        std::vector<short> pcm = tone(N + 3 * S, c.hz, c.amp, c.rate, c.noise, 4);
        std::vector<float> out(static_cast<size_t>(fc.GetFeaDim()) * 4);
        int frames = 0;
        ASSERT_EQ(fc.ExtractStaticFeatrues(pcm.data(), static_cast<int>(pcm.size()), out.data(), &frames), 3 * S + S);
        ASSERT_EQ(frames, 4);
        const bool wide = c.rate == 16000;
        for (int f = 0; f < frames; ++f) {
            // The reference gets the settings the engine is expected to pick from the rate alone:
            // 512 points and no cut-offs at 16000 Hz, 256 points and 60 to 3400 Hz at 8000 Hz.
            std::vector<double> ref = reference_fbank(pcm.data() + f * S, N, wide ? 512 : 256, c.chans,
                                                      wide ? 625 : 1250, wide ? -1 : 60, wide ? -1 : 3400);
            // Rows are GetFeaDim() wide, yet just the first chans values of a row are statics. The
            // deltas and accelerations after them are not part of this comparison.
            for (int ch = 0; ch < c.chans; ++ch)
                EXPECT_NEAR(out[static_cast<size_t>(f * fc.GetFeaDim() + ch)], ref[static_cast<size_t>(ch)], 1e-3)
                    << c.rate << " Hz rate, frame " << f << " channel " << ch;
        }
    }
}

// Zero input gives zero energy, which would have no finite logarithm. The floor of 1 under the
// logarithm makes the result exactly 0, so the test can compare without a tolerance.
TEST(FeatureClass, QuietChannelsFloorAtZero) {
    ravo_engine::FeatureClass fc(16000, wake_conf(16000, 40));
    ASSERT_EQ(fc.Initialize(), 0);
    std::vector<short> silence(400, 0);
    std::vector<float> out(120);
    int frames = 0;
    ASSERT_EQ(fc.ExtractStaticFeatrues(silence.data(), 400, out.data(), &frames), 160);
    for (int ch = 0; ch < 40; ++ch) EXPECT_EQ(out[static_cast<size_t>(ch)], 0.0f);
}

TEST(FeatureClass, RegressionOrders) {
    EngineLogOn log_on;  // the engine's lines are read below
    ravo_engine::FeatureClass fc(16000, wake_conf(16000, 2));
    ASSERT_EQ(fc.Initialize(), 0);
    // Rows of width 6 (2 statics, 2 deltas, 2 accelerations); values i and i^2 per row i.
    std::vector<float> rows(30 * 6);
    for (int i = 0; i < 30; ++i) {
        rows[static_cast<size_t>(i * 6)] = static_cast<float>(i);
        rows[static_cast<size_t>(i * 6 + 1)] = static_cast<float>(i * i) / 10.0f;
    }
    // Starting at row 10 leaves filled rows on both sides, because a regression reads the
    // neighbours of the row it writes.
    float* r = rows.data() + 10 * 6;
    // Arguments are the source column, the target column, the values per row, the number of rows
    // and the row width. Both calls read the statics at r, so the accelerations here do not depend
    // on the deltas.
    ASSERT_EQ(fc.Regress(r, r + 2, 2, 5, 6), 0);
    ASSERT_EQ(fc.Regress2(r, r + 4, 2, 5, 6), 0);
    for (int i = 0; i < 5; ++i) {
        const float x = static_cast<float>(10 + i);
        EXPECT_NEAR(r[i * 6 + 2], 1.0f, 1e-5);              // slope of i
        // At row 12, for example, the slope of i^2 / 10 is 2 * 12 / 10 = 2.4.
        EXPECT_NEAR(r[i * 6 + 3], 2.0f * x / 10.0f, 1e-4);  // slope of i^2/10
        EXPECT_NEAR(r[i * 6 + 4], 0.0f, 1e-4);              // the 9 taps sum to 0
        EXPECT_NEAR(r[i * 6 + 5], 0.2f, 1e-4);              // and give the second difference
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(fc.Regress(nullptr, r, 2, 5, 6), -1);
    // A negative row count is refused in the same way as a null source.
    EXPECT_EQ(fc.Regress2(r, r, 2, -1, 6), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Illegal params passed into Regress.\n"), std::string::npos);
    EXPECT_NE(out.find("Illegal params passed into Regress2.\n"), std::string::npos);
}

TEST(FrontendConfig, ReadsTheConfigurationFile) {
    EngineLogOn log_on;  // the engine's lines are read below
    zltest::TempDir dir;
    struct Case {
        const char* text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"TARGETKIND FBANK_D_A\nSAMPLERATE 16000\nNUMCHANS 40\nPREEMCOEFY 0.97\nPACKAGESIZE 3200\nIFHEAD 0\nIFSWAP 0\n", 0,
         ""},
        {"SAMPLERATE 44100\n", -1, "samplerate only support for 8000 and 16000.\n"},
        {"TARGETKIND FBANK_X\n", -1, "Unknown feature type.\n"},
        {"COLOUR blue\n", -1, "Unknown conf type: COLOUR.\n"},
        {"TARGETKIND PLP_ONLINE\n", 0, ""},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir.file("fe.conf"), c.text);
        // A new object per case keeps settings read from one file from reaching the next.
        ravo_engine::Frontend fe;
        testing::internal::CaptureStdout();
        EXPECT_EQ(fe.Init(dir.file("fe.conf").c_str()), c.result) << c.text;
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result == 0) {
            EXPECT_EQ(out, "") << c.text;
        } else {
            // The number after the file name is matched as any digits, so the test does not depend
            // on where the log call stands in the source.
            EXPECT_TRUE(std::regex_search(out, std::regex(R"(^RAVO: \[\.\./feat_extract/CFrontend\.cpp:\d+\] )"))) << out;
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            // A refused file gives two messages, the particular cause and this general one, and
            // both must be in the output.
            EXPECT_NE(out.find("failed to Read Config file.\n"), std::string::npos) << out;
        }
    }
    // No TARGETKIND is given, yet the feature size below is 24 * 3 = 72, so the default kind
    // includes deltas and accelerations.
    zltest::write_file(dir.file("fe.conf"), "PREEMCOEFY 0.97\nSAMPLERATE 8000\nNUMCHANS 24\n");
    Frontend classic;
    ASSERT_EQ(classic.Init(dir.file("fe.conf").c_str()), 0);
    EXPECT_FLOAT_EQ(classic.GetFeatConf().preemph, 0.97f);
    EXPECT_EQ(classic.GetSampleRate(), 8000);
    EXPECT_EQ(classic.GetFeatureDim(), 72);
    testing::internal::CaptureStdout();
    EXPECT_EQ(classic.Init(dir.file("none").c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[frontend/ServerFBANK/CFrontend\.cpp:\d+\] Can not open config file\.)")))
        << out;
    testing::internal::CaptureStdout();
    // The rate cannot be changed through this call: it fails with a message, even for a rate that
    // a configuration file may name.
    EXPECT_EQ(classic.SetSampleRate(16000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("Not available currently.\n"));
}

TEST(FrontendBuffers, PacketsBeyondTheRegisteredBuffersAreRefused) {
    EngineLogOn log_on;  // the engine's lines are read below
    ravo_engine::Frontend fe;
    ASSERT_EQ(fe.Init(wake_conf(16000, 40)), 0);
    std::vector<short> pcm = tone(4000, 500, 3000, 16000, 50, 2);
    std::vector<float> feat(30 * 120), out(30 * 120);
    // Sizes are in bytes here, 2 per sample and 4 per float, whereas the output capacity given to
    // ExtractFeat below counts floats. The feature buffer holds 30 rows of 120.
    ASSERT_EQ(fe.SetBuff(pcm.data(), 4000 * 2, feat.data(), static_cast<int>(feat.size() * 4)), 0);
    fe.Reset();
    int frames = 0, held = 4000;
    testing::internal::CaptureStdout();
    // 24 frames and their 20 pad rows do not fit 30 rows.
    EXPECT_EQ(fe.ExtractFeat(pcm.data(), 4000 * 2, &frames, &held, out.data(), 30 * 120, true), -3);
    // Nor may a packet claim more samples than the PCM buffer holds.
    held = 4000;
    EXPECT_EQ(fe.ExtractFeat(pcm.data(), 4001 * 2, &frames, &held, out.data(), 30 * 120, false), -3);
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_NE(msg.find("feat buff overflow.\n"), std::string::npos) << msg;
    // A refused packet leaves the count of held samples as it was, so the caller still knows what
    // it has.
    EXPECT_EQ(held, 4000);
    // Eight frames fit: the same buffers then work.
    EXPECT_EQ(fe.ExtractFeat(pcm.data(), 1600 * 2, &frames, &held, out.data(), 30 * 120, false), 0);
    EXPECT_EQ(frames, 4);
    // The count is lowered by the samples used, 8 * 160 = 1280, and not replaced by what is left
    // of this packet.
    EXPECT_EQ(held, 4000 - 1280);

    Frontend classic;
    // The global class takes its own unqualified struct, filled with the same values as
    // wake_conf(16000, 40).
    feature_conf cc{};
    cc.sampleRate = 16000;
    cc.featType = ravo_fe::FBANK_D_A;
    cc.numChans = 40;
    ASSERT_EQ(classic.Init(cc), 0);
    ASSERT_EQ(classic.SetBuff(pcm.data(), 4000 * 2, feat.data(), static_cast<int>(feat.size() * 4)), 0);
    classic.Reset();
    testing::internal::CaptureStdout();
    // The same overflow gives -1 here, where the ravo_engine class gives -3.
    EXPECT_EQ(classic.ExtractFeat(pcm.data(), 4000 * 2, &frames, true), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("feat buff overflow.\n"), std::string::npos);
}

TEST(FrontendConfig, FailedSetUpIsReportedNotFatal) {
    EngineLogOn log_on;  // the engine's lines are read below
    // No channels, a negative count and one far beyond the number of DFT bins must each make Init
    // return an error.
    for (int chans : {0, -3, 100000}) {
        ravo_engine::Frontend fe;
        testing::internal::CaptureStdout();
        EXPECT_EQ(fe.Init(wake_conf(16000, chans)), -1) << chans;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to init FeatureClass instance.\n"),
                  std::string::npos);
        // A caller may ignore the failed Init and go on. Extraction must then return -3 instead of
        // working with a filter bank that was not set up.
        int frames = 7, held = 400;
        short pcm[400] = {};
        float out[120];
        fe.SetBuff(pcm, sizeof pcm, out, sizeof out);
        testing::internal::CaptureStdout();
        EXPECT_EQ(fe.ExtractFeat(pcm, 800, &frames, &held, out, 120, true), -3);
        // The text does not matter here, but the capture has to be ended, since GoogleTest allows
        // just one capture of standard output at a time.
        testing::internal::GetCapturedStdout();
    }
    ravo_engine::Frontend fe;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fe.SetBuff(nullptr, 10, nullptr, 10), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to set buff.\n"), std::string::npos);
    ravo_engine::feature_conf mfcc = wake_conf(16000, 40);
    // This kind is known by name but not supported by Init, which must say so and fail.
    mfcc.featType = ravo_fe::MFCC_E_D_A_Z;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fe.Init(mfcc), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupported feat type.\n"), std::string::npos);
}

}  // namespace
