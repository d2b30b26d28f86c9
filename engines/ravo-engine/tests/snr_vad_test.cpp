/*
 * Drives a speech detector with synthetic audio and compares its state, frame counts and reported
 * positions with values worked out by hand. Helpers build noise and tone signals, and the fixture
 * gives each test a newly reset detector. Audio is framed at 8 kHz in windows of 200 samples that
 * advance by 128, so 328 samples make two frames. The input rate comes from the global
 * theSampleRate, which has to be set before samples are fed.
 */
#include "snr_vad.h"

#include "ravo_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Synthetic 8 kHz signals: a low random background and "speech" as a sum of tones.
std::vector<int16_t> background(int n, int amp, unsigned seed) {
    // The fixed seed repeats the same samples on each run. The remainder lies in 0..2*amp, so amp
    // 30 gives values from -30 to 30.
    std::mt19937 rng(seed);
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int16_t& s : v) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
    return v;
}

// The tone weights add up to 1, so the result stays within amp + 30. Even the largest amp used
// here, 9000, is far inside int16_t.
std::vector<int16_t> speech(int n, double amp, unsigned seed) {
    std::vector<int16_t> v = background(n, 30, seed);
    for (int i = 0; i < n; ++i) {
        double t = i / 8000.0;
        double s = amp * (0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 1100 * t) +
                          0.2 * std::sin(2 * M_PI * 2300 * t));
        v[static_cast<size_t>(i)] = static_cast<int16_t>(v[static_cast<size_t>(i)] + s);
    }
    return v;
}

std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class VadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rate is global: without saving it here and restoring it in TearDown, a test that
        // sets 8000 would change the tests that run after it.
        saved_rate_ = theSampleRate;
        vad_ = std::make_unique<VAD>();
        vad_->Reset();
    }
    void TearDown() override {
        vad_->Free();
        theSampleRate = saved_rate_;
    }
    // Feeds 8 kHz samples in blocks of 400 until the state leaves 1 and 2 or the input ends.
    int feed8k(const std::vector<int16_t>& pcm) {
        theSampleRate = 8000;
        // Starting from the detector's own state means that one which has already finished is fed
        // nothing.
        int st, en, pa, state = vad_->state;
        for (size_t i = 0; i < pcm.size() && (state == 1 || state == 2); i += 400) {
            int n = static_cast<int>(std::min<size_t>(400, pcm.size() - i));
            state = vad_->Detect(pcm.data() + i, n, st, en, pa, false);
        }
        return state;
    }
    int saved_rate_ = 16000;
    std::unique_ptr<VAD> vad_;
};

TEST_F(VadTest, DecimatesSixteenKilohertzAndFramesBy128) {
    theSampleRate = 16000;
    std::vector<int16_t> pcm = background(801, 30, 1);
    int st, en, pa;
    EXPECT_EQ(vad_->Detect(pcm.data(), 801, st, en, pa, false), VAD_WAIT_SPEECH);
    EXPECT_EQ(vad_->frameCounter, 2);  // 200, then 72 kept + 128 new
    // Halving 801 samples leaves 401. After 200 + 128 of them, 73 remain and join the 72 kept from
    // frame 1: 145 samples, too few for a third frame.
    EXPECT_EQ(vad_->fill, 72 + (401 - 200 - 128));
    EXPECT_EQ(st, -1);
    EXPECT_EQ(en, -1);
    EXPECT_EQ(pa, -1);
    // Frame 0 is never analysed.
    EXPECT_EQ(vad_->history[0], 0);
    EXPECT_NE(vad_->history[1], 0);
}

TEST_F(VadTest, RefusesOversizeBlocksAndIgnoresEmptyOnes) {
    std::vector<int16_t> pcm(VAD::kMaxInput + 1, 100);
    int st = 7, en = 7, pa = 7;
    // One sample over the limit refuses the whole block: no frame is counted and the outputs keep
    // their 7.
    EXPECT_EQ(vad_->Detect(pcm.data(), VAD::kMaxInput + 1, st, en, pa, false), -1);
    EXPECT_EQ(vad_->frameCounter, 0);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(vad_->Detect(pcm.data(), 0, st, en, pa, false), VAD_WAIT_SPEECH);
    EXPECT_EQ(vad_->Detect(nullptr, 100, st, en, pa, false), VAD_WAIT_SPEECH);
    EXPECT_EQ(vad_->frameCounter, 0);
    EXPECT_EQ(vad_->Detect(pcm.data(), VAD::kMaxInput, st, en, pa, false), VAD_WAIT_SPEECH);
    EXPECT_GT(vad_->frameCounter, 0);
    // A freed detector processes nothing.
    vad_->Free();
    EXPECT_EQ(vad_->Detect(pcm.data(), 1000, st, en, pa, false), VAD_INACTIVE);
}

TEST_F(VadTest, SilenceEndsInStateFourAtFrame501) {
    theSampleRate = 16000;
    // Halved to 8 kHz this is exactly frames 0..500, about eight seconds, with no new sample left
    // over towards frame 501.
    std::vector<int16_t> zeros(2 * (200 + 128 * 500), 0);
    int st, en, pa;
    for (size_t i = 0; i < zeros.size(); i += 1280) {
        int n = static_cast<int>(std::min<size_t>(1280, zeros.size() - i));
        ASSERT_EQ(vad_->Detect(zeros.data() + i, n, st, en, pa, false), VAD_WAIT_SPEECH);
    }
    EXPECT_EQ(vad_->frameCounter, 501);  // frames 0..500 seen
    // 256 samples halve to 128, a single hop, so this call adds just frame 501, the one that gives
    // up waiting.
    EXPECT_EQ(vad_->Detect(zeros.data(), 256, st, en, pa, false), VAD_NO_SPEECH);
    EXPECT_EQ(vad_->frameCounter, 502);
    EXPECT_EQ(vad_->Detect(zeros.data(), 1280, st, en, pa, true), VAD_NO_SPEECH);  // stays
}

TEST_F(VadTest, FindsSpeechStartAndEndByPause) {
    const int onset = 8000;  // one second of background first
    int state = feed8k(concat({background(onset, 30, 2), speech(8000, 4000, 3), background(16000, 30, 4)}));
    ASSERT_EQ(state, VAD_END_BY_PAUSE);
    // 8000 / 128 is cut to 62, and frame 62 begins at sample 7936. The start may lie up to 16
    // frames (256 ms) before it but not after it.
    const int onset_frame = onset / 128;
    EXPECT_GE(vad_->startFrame, onset_frame - 16);
    EXPECT_LE(vad_->startFrame, onset_frame);
    // The end lies 48 frames before the frame that found it (n - 5 - 50 + 7).
    EXPECT_EQ(vad_->endFrame, vad_->frameCounter - 1 - 48);
    EXPECT_EQ(vad_->silenceRun, 51);
    EXPECT_LT(vad_->threshold, vad_->thresholdBase);  // lowered by 12 % after the start
    int st, en, pa;
    // A call without samples reads back the final state, with frame numbers turned into sample
    // positions.
    EXPECT_EQ(vad_->Detect(nullptr, 0, st, en, pa, false), VAD_END_BY_PAUSE);
    EXPECT_EQ(st, vad_->startFrame * 128);
    EXPECT_EQ(en, vad_->endFrame * 128);
    // Reset starts again with the base threshold.
    vad_->Reset();
    EXPECT_EQ(vad_->state, VAD_WAIT_SPEECH);
    EXPECT_EQ(vad_->threshold, vad_->thresholdBase);
    EXPECT_EQ(vad_->startFrame, -1);
}

TEST_F(VadTest, LongSpeechIsCutAtItsLimits) {
    struct Case {
        double amp;  // mean amplitude below or above 1600
        int length;  // frames from the start when the end is forced
    };
    // Since amp bounds the tones, 1200 keeps the mean under 1600. At 16 ms a frame the limits are
    // about 6.1 s and 7.5 s, and the eight seconds of speech outlast both.
    for (Case c : {Case{1200, 381}, Case{9000, 471}}) {
        vad_->Reset();
        int state = feed8k(concat({background(8000, 30, 5), speech(8000 * 8, c.amp, 6)}));
        ASSERT_EQ(state, VAD_SPEECH_TOO_LONG) << c.amp;
        EXPECT_EQ(vad_->frameCounter - 1 - vad_->startFrame, c.length) << c.amp;
        EXPECT_EQ(vad_->endFrame, vad_->frameCounter);
    }
}

TEST_F(VadTest, LastBlockEndsSpeech) {
    feed8k(concat({background(8000, 30, 7), speech(4000, 4000, 8)}));
    ASSERT_EQ(vad_->state, VAD_IN_SPEECH);
    std::vector<int16_t> more = speech(400, 4000, 9);
    int st, en, pa;
    // The last-block flag ends speech at once, without a pause: the end lies just behind the last
    // frame and the pause position equals it.
    EXPECT_EQ(vad_->Detect(more.data(), 400, st, en, pa, true), VAD_END_BY_PAUSE);
    EXPECT_EQ(en, vad_->frameCounter * 128);
    EXPECT_EQ(pa, en);
}

TEST_F(VadTest, LoudStreamStartsInSpeechAtFrameZero) {
    theSampleRate = 8000;
    std::vector<int16_t> loud = speech(200 + 128 * 40, 9000, 10);
    int state = 0, st, en, pa;
    // This overload returns the state through its third argument and has no last-block flag. 200
    // samples make frame 0 and each further 128 one more, so the deciding frame can be told
    // exactly.
    vad_->Detect(loud.data(), 200, state, st, en, pa);
    int decided_at = -1;
    for (int f = 1; f < 40 && decided_at < 0; ++f) {
        vad_->Detect(loud.data() + 200 + 128 * (f - 1), 128, state, st, en, pa);
        if (state == VAD_IN_SPEECH) decided_at = vad_->frameCounter - 1;
    }
    EXPECT_TRUE(vad_->loudStart || decided_at >= 0);
    EXPECT_EQ(decided_at, 12);  // background at frame 11, first decision at frame 12
    EXPECT_EQ(st, 0);
}

TEST_F(VadTest, OrderStatisticsKeepElevenSortedValuesPerBand) {
    feed8k(background(200 + 128 * 30, 500, 11));
    for (int j = 1; j < OSF::kBands; ++j) {
        std::vector<int> values, lives;
        for (OSF_NODE* n = vad_->bandLists[j]->next; n; n = n->next) {
            values.push_back(n->value);
            lives.push_back(n->life);
        }
        ASSERT_EQ(values.size(), 11u) << j;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << j;
        std::sort(lives.begin(), lives.end());
        for (int i = 0; i < 11; ++i) EXPECT_EQ(lives[static_cast<size_t>(i)], i) << j;
        vad_->CalChnlEnergy(1);
        EXPECT_EQ(vad_->bandOut[j], values[5]);  // the median
        // Mode 0 averages the two smallest values but cuts the first half to an integer: 5 and 7
        // give 2 + 3.5, stored as 5.
        vad_->CalChnlEnergy(0);
        EXPECT_EQ(vad_->bandOut[j], static_cast<int16_t>(static_cast<int>(0.5 * values[0]) + 0.5 * values[1]));
    }
}

TEST_F(VadTest, EnvelopeCanSkipFrames) {
    // The first call computes, the next two return the stored envelope although their input
    // differs, and the fourth computes again.
    vad_->skipCount = 2;
    int16_t a[200], b[200];
    std::vector<int16_t> x = speech(200, 3000, 12), y = background(200, 300, 13);
    std::memcpy(a, x.data(), sizeof a);
    std::memcpy(b, y.data(), sizeof b);
    int16_t first[8] = {}, again[8] = {}, third[8] = {}, fresh[8] = {};
    vad_->GetSpecEnv(a, 200, first);
    vad_->GetSpecEnv(b, 200, again);
    vad_->GetSpecEnv(b, 200, third);
    vad_->GetSpecEnv(b, 200, fresh);
    EXPECT_EQ(std::memcmp(first + 1, again + 1, 7 * sizeof(int16_t)), 0);
    EXPECT_EQ(std::memcmp(first + 1, third + 1, 7 * sizeof(int16_t)), 0);
    EXPECT_NE(std::memcmp(first + 1, fresh + 1, 7 * sizeof(int16_t)), 0);
    // A louder frame has a larger envelope: 128 units per octave of energy.
    int16_t quiet[200], loud[200], eq[8], el[8];
    // Doubling the already quartered sample makes loud exactly twice quiet, rounding included,
    // without leaving int16_t.
    for (int i = 0; i < 200; ++i) {
        quiet[i] = x[static_cast<size_t>(i)] / 4;
        loud[i] = static_cast<int16_t>(quiet[i] * 2);
    }
    vad_->skipCount = 0;
    vad_->GetSpecEnv(quiet, 200, eq);
    vad_->GetSpecEnv(loud, 200, el);
    EXPECT_NEAR(el[1] - eq[1], 256, 8);  // twice the amplitude: four times the energy
}

TEST_F(VadTest, StartChecksAndParameters) {
    struct Start {
        int16_t energies[11];
        bool cut, short_noise;
    };
    // A loud first value marks a cut start; a loud second value does not. The last two rows differ
    // in entry 4 alone: one value above 1000 passes, two side by side count as short noise.
    const Start cases[] = {
        {{3001, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, true, false},
        {{10, 3000, 20, 20, 20, 20, 20, 20, 20, 20, 20}, false, false},
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 600, 700}, false, true},  // (600 + 100 - 10) / 100
        {{50, 60, 55, 52, 58, 51, 57, 53, 54, 59, 56}, false, false},
        {{200, 210, 205, 1100, 200, 200, 200, 200, 200, 200, 200}, false, false},
        {{200, 210, 205, 1100, 1200, 200, 200, 200, 200, 200, 200}, false, true},
    };
    for (const Start& c : cases) {
        std::memcpy(vad_->startEnergy, c.energies, sizeof c.energies);
        EXPECT_EQ(vad_->IsStartCut(), c.cut);
        EXPECT_EQ(vad_->IsStartShortNoise(), c.short_noise);
    }
    // Seconds become frames at 8000 / 128 = 62.5 per second, cut to integers: 312.5 gives 312,
    // 62.5 gives 62 and 37.5 gives 37.
    EXPECT_EQ(vad_->SetParam(5.0f, 1.0f, 0.6f), 1);
    EXPECT_EQ(vad_->maxSpeechFrames, 312);
    EXPECT_EQ(vad_->maxPauseFrames, 62);
    EXPECT_EQ(vad_->pauseFrames, 37);
    vad_->SetParam(VAD_PARAM_THRESHOLD, 150);
    vad_->SetParam(VAD_PARAM_LEFT_MARGIN, 3);
    vad_->SetParam(9, 1);
    EXPECT_EQ(vad_->thresholdBase, 150);
    EXPECT_EQ(vad_->leftMargin, 3);
    vad_->Reset();
    EXPECT_EQ(vad_->threshold, 150);
    // DC offset of samples 200..399, refused when 1000 or more.
    std::vector<int16_t> dc(400, 0);
    // The first 200 samples stay zero. A mean over all 400 would be 18, so 37 shows that they are
    // left out.
    std::fill(dc.begin() + 200, dc.end(), 37);
    EXPECT_EQ(vad_->GetDCOffset(dc.data(), 400), 37);
    EXPECT_EQ(vad_->GetDCOffset(dc.data(), 399), 0);
    std::fill(dc.begin() + 200, dc.end(), -1000);
    EXPECT_EQ(vad_->GetDCOffset(dc.data(), 400), 0);
    // -32700 - 100 is -32800, which must stop at -32768 instead of wrapping to a positive sample.
    vad_->dcOffset = 100;
    int16_t pcm[2] = {-32700, 5};
    vad_->RemoveDCOffset(pcm, 2);
    EXPECT_EQ(pcm[0], -32768);
    EXPECT_EQ(pcm[1], -95);
}

}  // namespace
