#include "feat_extract.h"
#include "ravo_log.h"

#include "mem_pool.h"
#include "ravo_util.h"
#include "server_fbank.h"
#include "temp_dir.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using ravo_engine::FeatExtract;
using ravo_engine::Vad;

// A spoken-like test signal: two tones with a slow amplitude swing over a noise floor.
std::vector<short> signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 80.0);
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double t = i / 16000.0;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        v[static_cast<size_t>(i)] =
            static_cast<short>(env * (6000 * std::sin(2 * M_PI * 450 * t) + 2500 * std::sin(2 * M_PI * 2300 * t)) + g(rng));
    }
    return v;
}

// All rows of an utterance fed in 1280-sample packets, the last one flagged.
std::vector<float> stream(FeatExtract& fx, const std::vector<short>& pcm, std::vector<unsigned>* per_call = nullptr) {
    std::vector<float> rows, out(6000);
    for (size_t at = 0; at < pcm.size(); at += 1280) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(1280, pcm.size() - at));
        const bool last = at + n >= pcm.size();
        unsigned frames = 99;
        EXPECT_EQ(fx.extract_feature(pcm.data() + at, n, frames, out.data(), 6000, last), 0);
        if (per_call) per_call->push_back(frames);
        rows.insert(rows.end(), out.begin(), out.begin() + frames * fx.dim());
    }
    return rows;
}

// The same utterance in one first-and-last packet straight through the front end.
std::vector<float> whole(const std::vector<short>& pcm, bool kaldi) {
    ravo_engine::feature_conf c{};
    c.sampleRate = 16000;
    c.featType = ravo_fe::FBANK_D_A;
    c.numChans = 40;
    c.secondOrderMethod = kaldi ? 1 : 0;
    ravo_engine::Frontend fe;
    EXPECT_EQ(fe.Init(c), 0);
    std::vector<short> buf = pcm;
    const int frames_max = static_cast<int>(pcm.size()) / 160 + 1;
    std::vector<float> feat(static_cast<size_t>(frames_max + 30) * 120), out(static_cast<size_t>(frames_max) * 120);
    fe.SetBuff(buf.data(), static_cast<int>(buf.size() * 2), feat.data(), static_cast<int>(feat.size() * 4));
    fe.Reset();
    int frames = 0, held = static_cast<int>(buf.size());
    EXPECT_EQ(fe.ExtractFeat(buf.data(), held * 2, &frames, &held, out.data(), static_cast<int>(out.size()), true), 0);
    out.resize(static_cast<size_t>(frames) * 120);
    return out;
}

TEST(FeatExtract, HandsOutRowsAsTheirContextCompletes) {
    FeatExtract fx;
    ASSERT_EQ(fx.initial(120, true, false), 0);
    std::vector<short> pcm = signal(1280 * 12 + 700, 1);
    std::vector<unsigned> per_call;
    std::vector<float> rows = stream(fx, pcm, &per_call);
    // 1280 < 1600 gives nothing; 2560 buffered: 8 frames, 4 rows handed out; then 8 per 1280.
    ASSERT_GE(per_call.size(), 4u);
    EXPECT_EQ(per_call[0], 0u);
    EXPECT_EQ(per_call[1], 4u);
    EXPECT_EQ(per_call[2], 8u);
    // Every frame of the utterance comes out once, the end padded.
    const int total_frames = (static_cast<int>(pcm.size()) - 400) / 160 + 1;
    EXPECT_EQ(rows.size(), static_cast<size_t>(total_frames) * 120);
}

TEST(FeatExtract, StreamingEqualsOneShotExtraction) {
    std::vector<short> pcm = signal(16000 + 333, 2);
    for (bool kaldi : {true, false}) {
        FeatExtract fx;
        ASSERT_EQ(fx.initial(120, kaldi, false), 0);
        std::vector<float> streamed = stream(fx, pcm);
        std::vector<float> once = whole(pcm, kaldi);
        ASSERT_EQ(streamed.size(), once.size()) << kaldi;
        for (size_t i = 0; i < once.size(); ++i) ASSERT_EQ(streamed[i], once[i]) << "value " << i << " kaldi " << kaldi;
        // A reset starts the next utterance from scratch with the same result.
        EXPECT_EQ(fx.reset(), 1);
        EXPECT_EQ(stream(fx, pcm), streamed);
    }
}

TEST(FeatExtract, ShortUtterancesAndBadCalls) {
    FeatExtract fx;
    // Told in the engine's log only: nothing on standard output at its default level 0.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fx.reset(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EngineLogOn log_on;  // the engine's lines are read below
    testing::internal::CaptureStdout();
    EXPECT_EQ(fx.reset(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RAVO: Not inited!!!\n");
    EXPECT_EQ(fx.initial(100, true, false), -1);  // not three values per channel
    ASSERT_EQ(fx.initial(120, true, false), 0);
    std::vector<short> pcm = signal(919, 3);
    std::vector<float> out(6000);
    unsigned frames = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fx.extract_feature(pcm.data(), 919, frames, out.data(), 6000, true), -3);
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_NE(msg.find("CFrontend::Error Too short pcm file!!!\n"), std::string::npos) << msg;
    EXPECT_EQ(msg.rfind("RAVO: [../feat_extract/CFrontend.cpp:", 0), 0u) << msg;
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(fx.extract_feature(pcm.data(), 10, frames, nullptr, 6000, false), -1);

    // More samples than the one-second buffer holds are refused, not written past it.
    fx.reset();
    std::vector<short> big = signal(16001, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fx.extract_feature(big.data(), 16001, frames, out.data(), 6000, false), -3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("wave buff overflow"), std::string::npos);
    // A whole second at once fits and yields every row, one packet after another.
    unsigned got = 0;
    std::vector<float> wide(12000);
    EXPECT_EQ(fx.extract_feature(big.data(), 16000, got, wide.data(), 12000, false), 0);
    EXPECT_EQ(got, 4u + 8u * 11u);  // twelve packets, each framing 1280 new samples

    // An output too small is reported and loses nothing: the retry gets the rows.
    fx.reset();
    EXPECT_EQ(fx.extract_feature(big.data(), 1280, frames, out.data(), 6000, false), 0);
    EXPECT_EQ(fx.extract_feature(big.data() + 1280, 1280, frames, out.data(), 100, false), -2);
    EXPECT_EQ(fx.extract_feature(big.data(), 0, frames, out.data(), 6000, false), 0);
    EXPECT_EQ(frames, 4u);
    EXPECT_EQ(fx.free_buf(), 1);
}

TEST(FeatExtract, InputLevelControlRunsInsideTheStream) {
    std::vector<short> pcm = signal(1280 * 10, 5);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(pcm[i] / 20);  // a quiet talker
    FeatExtract plain, levelled;
    ASSERT_EQ(plain.initial(120, true, false), 0);
    ASSERT_EQ(levelled.initial(120, true, true), 0);
    std::vector<float> a = stream(plain, pcm), b = stream(levelled, pcm);
    ASSERT_EQ(a.size(), b.size());
    // Raised speech has larger log energies in its loud channels.
    double ea = 0, eb = 0;
    for (size_t r = 20; r < a.size() / 120; ++r) {
        ea += a[r * 120 + 5];
        eb += b[r * 120 + 5];
    }
    EXPECT_GT(eb, ea);
}

TEST(FeatExtract, LevelControlThatCannotCalibrateStepsAside) {
    EngineLogOn log_on;  // the engine's lines are read below
    // A first packet of digital silence gives the control no background: it switches off for
    // the utterance and the samples go on as they came.
    std::vector<short> pcm(1600, 0);
    std::vector<short> rest = signal(1280 * 6, 11);
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    FeatExtract plain, levelled;
    ASSERT_EQ(plain.initial(120, true, false), 0);
    ASSERT_EQ(levelled.initial(120, true, true), 0);
    testing::internal::CaptureStdout();
    std::vector<float> b = stream(levelled, pcm);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("noise short number should be larger than"),
              std::string::npos);
    EXPECT_EQ(stream(plain, pcm), b);
}

TEST(FeatExtract, FileRun) {
    zltest::TempDir dir;
    std::vector<short> pcm = signal(4000, 6);
    zltest::write_file(dir.file("in.pcm"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    FeatExtract fx;
    ASSERT_EQ(fx.initial(120, true, false), 0);
    EXPECT_EQ(fx.extract_feature(dir.file("in.pcm").c_str(), dir.file("out.txt").c_str()), 1);
    std::string text = zltest::read_file(dir.file("out.txt"));
    EXPECT_EQ(text.rfind("0: ", 0), 0u);
    const int rows = (4000 - 400) / 160 + 1;
    EXPECT_NE(text.find("\n" + std::to_string(rows - 1) + ": "), std::string::npos);
    EXPECT_EQ(text.find("\n" + std::to_string(rows) + ": "), std::string::npos);
}

// Values on this machine's reference run (x86-64); the board's libm may differ in the last
// bits of ln and cos, so other builds agree within 1e-3.
TEST(FeatExtract, AgreesAcrossArchitectures) {
    FeatExtract fx;
    ASSERT_EQ(fx.initial(120, true, false), 0);
    std::vector<float> rows = stream(fx, signal(6400, 7));
    ASSERT_GE(rows.size(), 30u * 120);
    struct Golden {
        int row, col;
        float value;
    };
    const Golden golden[] = {
        {0, 0, 15.103239f},   {3, 5, 16.075747f},   {10, 39, 16.419039f}, {12, 40, -0.082279f},
        {17, 80, 0.053406f},  {25, 119, -0.038537f}, {29, 60, 0.020020f}, {5, 100, -0.012338f},
    };
    for (const Golden& g : golden)
        EXPECT_NEAR(rows[static_cast<size_t>(g.row * 120 + g.col)], g.value, 1e-3) << g.row << "," << g.col;
}

// ---- energy gate ---------------------------------------------------------------------------

std::vector<short> block(int n, int amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(static_cast<size_t>(n));
    for (short& s : v) s = static_cast<short>((rng() & 1) ? amp : -amp);  // mean |x| is exactly amp
    return v;
}

TEST(EnergyGate, ReleasesTheLeadInWhenSpeechStarts) {
    Vad vad;
    ASSERT_EQ(vad.init(1280), 0);
    int avail = -1;
    // The first 14 blocks measure the background however loud they are.
    for (int i = 0; i < 14; ++i) {
        std::vector<short> b = block(1280, i == 3 ? 20000 : 100, static_cast<unsigned>(i));
        ASSERT_EQ(vad.vad_detect(b.data(), 1280, avail), 0);
        EXPECT_EQ(avail, 0);
    }
    EXPECT_EQ(vad.noise_level(), (13 * 100 + 20000) / 14 + 1);
    Vad gate;
    ASSERT_EQ(gate.init(1280), 0);
    for (int i = 0; i < 14; ++i) {
        std::vector<short> b = block(1280, 99, 1);
        gate.vad_detect(b.data(), 1280, avail);
    }
    EXPECT_EQ(gate.noise_level(), 100);
    for (int i = 0; i < 10; ++i) {
        std::vector<short> q = block(1280, 100, 2);
        ASSERT_EQ(gate.vad_detect(q.data(), 1280, avail), 0);
        EXPECT_EQ(avail, 0);
    }
    std::vector<short> loud = block(1280, 111, 3);  // above 1.1 x 100
    gate.vad_detect(loud.data(), 1280, avail);
    gate.vad_detect(loud.data(), 1280, avail);
    EXPECT_EQ(avail, 0);
    gate.vad_detect(loud.data(), 1280, avail);
    EXPECT_EQ(avail, 16640);  // 13 blocks at once
    EXPECT_TRUE(gate.in_speech());

    std::vector<short> got(20000);
    EXPECT_EQ(gate.vad_get_data(got.data(), 0), 0);
    EXPECT_EQ(gate.vad_get_data(got.data(), 1000), 1000);
    EXPECT_EQ(got[0], block(1280, 100, 2)[0]);  // oldest lead-in block first
    EXPECT_EQ(gate.vad_get_data(got.data(), 20000), 15640);
    EXPECT_EQ(gate.vad_get_data(got.data(), 10), 0);

    // In speech: exactly 1.15 x noise is not quiet; 8 quiet blocks end speech and still pass.
    std::vector<short> edge = block(1280, 115, 4);  // exactly 1.15 x 100
    std::vector<short> quiet = block(1280, 100, 5);
    for (int i = 0; i < 7; ++i) gate.vad_detect(quiet.data(), 1280, avail);
    gate.vad_detect(edge.data(), 1280, avail);
    EXPECT_TRUE(gate.in_speech());
    for (int i = 0; i < 8; ++i) gate.vad_detect(quiet.data(), 1280, avail);
    EXPECT_FALSE(gate.in_speech());
    EXPECT_EQ(avail, 16 * 1280);
}

TEST(EnergyGate, FailuresAndGrowth) {
    Vad gate;
    int avail = 5;
    short b[300] = {};
    EXPECT_EQ(gate.vad_detect(b, 10, avail), -3);  // rings not allocated
    EXPECT_EQ(avail, 0);
    ASSERT_EQ(gate.init(256), 0);
    EXPECT_EQ(gate.vad_detect(nullptr, 10, avail), -1);
    EXPECT_EQ(gate.vad_detect(b, 300, avail), -2);
    EXPECT_EQ(gate.vad_get_data(b, 10), 0);  // after a failure nothing is fetched
    EXPECT_EQ(gate.vad_get_data(b, -1), -1);
    // Long speech grows the output ring without losing order.
    ASSERT_EQ(gate.init(3, 8, 10, 2, 256), 0);
    std::vector<short> q = block(256, 100, 1), l = block(256, 1000, 2);
    gate.vad_detect(q.data(), 256, avail);
    gate.vad_detect(q.data(), 256, avail);
    for (int i = 0; i < 3; ++i) gate.vad_detect(l.data(), 256, avail);
    std::vector<short> ramp(256);
    for (int k = 0; k < 40; ++k) {
        for (int i = 0; i < 256; ++i) ramp[static_cast<size_t>(i)] = static_cast<short>(1000 + ((k * 256 + i) % 7));
        ASSERT_EQ(gate.vad_detect(ramp.data(), 256, avail), 0);
    }
    EXPECT_EQ(avail, 43 * 256);
    std::vector<short> all(static_cast<size_t>(avail));
    ASSERT_EQ(gate.vad_get_data(all.data(), avail), avail);
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(all[static_cast<size_t>((3 + k) * 256 + 100)], 1000 + ((k * 256 + 100) % 7)) << k;
    EXPECT_EQ(gate.free(), 0);
    EXPECT_EQ(gate.blocks_seen(), 0);
    gate.exit();
    EXPECT_EQ(gate.free(), 0);  // allocates the rings again
    EXPECT_EQ(gate.vad_detect(q.data(), 256, avail), 0);
}

// ---- classic wrapper -----------------------------------------------------------------------

class ServerFbankTest : public ::testing::Test {
protected:
    void SetUp() override { theSampleRate = 16000; }
    void TearDown() override { fb_.Free(); }
    ServerFBANK fb_;
};

TEST_F(ServerFbankTest, HandsOutNewRowsPerBlock) {
    ASSERT_EQ(fb_.Initial(120), 0);
    ASSERT_EQ(fb_.Reset(), 1);
    std::vector<short> pcm = signal(2000, 8);
    unsigned frames = 9;
    EXPECT_EQ(fb_.ExtractFeature(pcm.data(), 1000, frames, false), nullptr);
    EXPECT_EQ(frames, 0u);
    const float* rows = fb_.ExtractFeature(pcm.data() + 1000, 1000, frames, false);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(frames, 4u);  // 1600 samples: 8 frames, 4 complete
    EXPECT_EQ(fb_.ExtractFeature(pcm.data(), 0, frames, true), nullptr);  // an empty block changes nothing
    const float* rest = fb_.ExtractFeature(pcm.data(), 100, frames, true);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest, rows + 4 * 120);
    EXPECT_EQ(frames, static_cast<unsigned>((2100 - 400) / 160 + 1 - 4));

    ASSERT_EQ(fb_.Reset(), 1);
    rows = fb_.ExtractFeature(pcm.data(), 500, frames, true);  // a lone short last block
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(frames, 1u);
}

TEST_F(ServerFbankTest, MatchesTheWakeupBuildOnTheSameAudio) {
    std::vector<short> pcm = signal(12345, 9);
    ASSERT_EQ(fb_.Initial(120), 0);
    ASSERT_EQ(fb_.Reset(), 1);
    std::vector<float> classic;
    for (size_t at = 0; at < pcm.size(); at += 1280) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(1280, pcm.size() - at));
        unsigned frames = 0;
        const float* rows = fb_.ExtractFeature(pcm.data() + at, n, frames, at + n >= pcm.size());
        if (rows) classic.insert(classic.end(), rows, rows + frames * 120);
    }
    FeatExtract fx;
    ASSERT_EQ(fx.initial(120, false, false), 0);  // regression for both orders, as the classic build
    EXPECT_EQ(classic, stream(fx, pcm));
}

TEST_F(ServerFbankTest, RefusesAudioPastItsHundredSeconds) {
    EngineLogOn log_on;  // the engine's lines are read below
    ASSERT_EQ(fb_.Initial(30), 0);
    ASSERT_EQ(fb_.Reset(), 1);
    std::vector<short> second = signal(16000, 10);
    unsigned frames = 0, total = 0;
    testing::internal::CaptureStdout();
    for (int s = 0; s < 100; ++s) {
        fb_.ExtractFeature(second.data(), 16000, frames, false);
        total += frames;
    }
    // The last packets would need more than the 9995 feature rows and are refused too.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("feat buff overflow.\n"), std::string::npos);
    EXPECT_GT(total, 9900u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fb_.ExtractFeature(second.data(), 1600, frames, false), nullptr);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(fb_.ExtractFeature(second.data(), 1600, frames, true), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[frontend/ServerFBANK/CFrontend.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find("wave buff overflow.\n"), std::string::npos) << out;
    EXPECT_EQ(fb_.received(), 100 * 16000 + 3200);
}

TEST_F(ServerFbankTest, NeedsInitialBeforeReset) {
    EXPECT_EQ(fb_.Reset(), 0);
    unsigned frames = 3;
    short pcm[10] = {};
    EXPECT_EQ(fb_.ExtractFeature(pcm, 10, frames, true), nullptr);
    EXPECT_EQ(fb_.Initial(0), -1);
}

}  // namespace
