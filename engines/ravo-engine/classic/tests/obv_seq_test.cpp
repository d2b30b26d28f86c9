/*
 * Drives OBVSEQ with synthetic audio and compares its scores with values worked out separately
 * from a single ServerFBANK run over the same samples. The model must be read into the map, handed
 * over with SetHMMParam and followed by Reset before audio goes in through Fep. PreCalProb then
 * computes a batch of frames, and GetObvProb reads single scores out of it. Most models here
 * simply copy or pick input features, so an expected score is the log of one reference feature,
 * scaled to an integer.
 */
#include "obv_seq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "am_fixture.h"
#include "hmm_map.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "server_fbank.h"

namespace {

using namespace am_test;

// Repeatable test signal: the seed fixes the noise, which is at most 1000 after the division by 3,
// and the sine adds at most 2000, so the sum stays within a short. The integer division i / 4000
// shifts the phase by 1.3 once per 4000 samples, so frames differ along the signal.
std::vector<short> audio(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(-3000, 3000);
    std::vector<short> pcm(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<short>(u(rng) / 3 + 2000 * std::sin(i * 0.05 + (i / 4000) * 1.3));
    return pcm;
}

// Features of samples from..end, as the classic front end gives them in one run.
std::vector<float> reference(const std::vector<short>& pcm, int from, int& rows) {
    // Starts a fresh front end per call, so nothing carries over from an earlier reference.
    ServerFBANK fb;
    EXPECT_EQ(fb.Initial(kDim), 0);
    EXPECT_EQ(fb.Reset(), 1);
    unsigned n = 0;
    fb.ExtractFeature(pcm.data() + from, static_cast<unsigned>(pcm.size() - from), n, true);
    rows = static_cast<int>(n);
    // The features belong to fb, so they are copied out before Free.
    std::vector<float> out(fb.features(), fb.features() + static_cast<size_t>(rows) * kDim);
    fb.Free();
    return out;
}

// The plain scorer hands out log outputs; the sequence scales them to integers.
float out(float feature) { return std::log(feature); }
// Scales as the sequence does: an output of 12 gives (12 - 11) * 65 = 65, and 10 gives -65. A NaN,
// the one value unequal to itself, becomes kNoScore. The log of 0 is minus infinity, which cannot
// be converted to int, so very low values stop at -2000000000.
int to_score(float output) {
    const float v = (output - 11.0f) * 65.0f;
    if (v != v) return OBVSEQ::kNoScore;
    if (v <= -2.0e9f) return -2000000000;
    return static_cast<int>(v);
}
int expected(float feature) { return to_score(out(feature)); }

// Holds one map and one sequence per test. The map is declared first because obs keeps working
// with it after SetHMMParam, so it has to outlive obs.
class ObvSeq : public InTempDir {
protected:
    // Frees the sequence before the map it was given, then lets the base class clean up its
    // folder.
    void TearDown() override {
        obs.Free();
        map.Free();
        InTempDir::TearDown();
    }
    // Reads the two model sections f_3 and f_4 of one resource file. An ASSERT that fails in here
    // leaves this helper but not the calling test, which then runs on with an unready sequence.
    void load(const std::string& model) {
        const std::string path = resource(model, tree_bytes());
        ASSERT_EQ(map.Read((path + ":f_3").c_str(), (path + ":f_4").c_str(), &phones, 1, 0), 1);
        ASSERT_EQ(obs.SetHMMParam(&map), 1);
        ASSERT_EQ(obs.Reset(), 1);
    }
    // Feeds pcm in blocks of 1600 samples with the given speech start.
    void feed(const std::vector<short>& pcm, int start) {
        for (size_t at = 0; at < pcm.size(); at += 1600) {
            // The last block may be shorter, and it alone carries the end flag: 8000 samples make
            // five blocks, and the fifth ends at 8000.
            const int n = static_cast<int>(std::min<size_t>(1600, pcm.size() - at));
            ASSERT_EQ(obs.Fep(pcm.data() + at, n, at + n >= pcm.size(), start), 1);
        }
    }
    HMMMap map;
    OBVSEQ obs;
};

TEST_F(ObvSeq, BuffersUntilTheStartThenScoresFromFiveFramesBefore) {
    ASSERT_EQ(theSampleRate, 16000);
    load(copy_model(kDim, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const std::vector<short> pcm = audio(16000, 1);
    // 3200 samples: still buffering at start 30 (4800 samples needed).
    ASSERT_EQ(obs.Fep(pcm.data(), 3200, false, 30), 1);
    EXPECT_EQ(obs.buffered, 3200);
    EXPECT_EQ(obs.frames, 0);
    ASSERT_EQ(obs.Fep(pcm.data() + 3200, 1600, false, 30), 1);
    // -1 marks that buffering is over; from here on samples go straight to feature extraction.
    EXPECT_EQ(obs.buffered, -1);
    // Five frames of left context are kept before the start: 30 - 5 = 25, which is sample 25 * 160
    // = 4000.
    EXPECT_EQ(obs.firstFrame, 25);
    EXPECT_EQ(obs.scored, 0);
    // A batch needs its 16 frames and 5 more of right context: p = 5, 21, 37, ...
    for (int at = 4800; at < 12800; at += 1600) {
        ASSERT_EQ(obs.Fep(pcm.data() + at, 1600, false, 30), 1);
        // Worked example: 26 frames give 5 + 16 * (16 / 16) = 21 scored, 41 frames still give 21,
        // and 42 frames give 37.
        const int want = obs.frames - 5 >= 21 ? 5 + 16 * ((obs.frames - 10) / 16) : 0;
        EXPECT_EQ(obs.scored, want) << obs.frames;
    }
    // Makes sure the loop above got as far as one full batch and did not just compare zeros.
    ASSERT_GE(obs.scored, 21);
    // A block of 0 samples adds nothing.
    const int frames = obs.frames, scored = obs.scored;
    ASSERT_EQ(obs.Fep(pcm.data(), 0, false, 30), 1);
    EXPECT_EQ(obs.frames, frames);
    EXPECT_EQ(obs.scored, scored);
    ASSERT_EQ(obs.Fep(pcm.data() + 12800, 3200, true, 30), 1);
    EXPECT_TRUE(obs.inputEnded);

    int rows = 0;
    // Starts at sample 4000 so that row 0 of the reference is frame 25 of the sequence.
    const std::vector<float> ref = reference(pcm, 4000, rows);
    EXPECT_EQ(obs.frames, rows);
    // Past the end: five copies of the last frame (what lies beyond is not defined).
    auto feat = [&](int rel, int k) { return ref[static_cast<size_t>(std::min(rel, rows - 1)) * kDim + k]; };
    int best = OBVSEQ::kNoScore;
    // Batches are asked for by absolute frame, while scored and batchFirst count from firstFrame,
    // hence the 25 on both sides.
    for (int batch = 30; batch + 16 <= 25 + obs.scored; batch += 16) {
        ASSERT_EQ(obs.PreCalProb(batch, 16), 1);
        EXPECT_EQ(obs.batchFirst, batch - 25);
        for (int q = 0; q < 16 && batch - 25 + q < rows + 5; ++q) {
            const int rel = batch - 25 + q;
            for (int k = 0; k < 10; ++k) {
                ASSERT_EQ(obs.GetObvProb(k, batch + q), expected(feat(rel, k))) << batch << " " << q << " " << k;
                best = std::max(best, expected(feat(rel, k)));
            }
            auto o = [&](int k) { return out(feat(rel, k)); };
            // Silence confidence of a frame: best of outputs 0 to 2 minus best of outputs 3 to 9,
            // capped at 1.
            const float sil = std::max({o(0), o(1), o(2)}) - std::max({o(3), o(4), o(5), o(6), o(7), o(8), o(9)});
            EXPECT_FLOAT_EQ(obs.batchSilence()[q], std::min(sil, 1.0f));
        }
    }
    // bestScore is the highest score read so far, so it must match the maximum gathered in the
    // loop.
    EXPECT_EQ(obs.bestScore, best);
    // Outside the batch and for unknown outputs: no score.
    EXPECT_EQ(obs.GetObvProb(0, 29), OBVSEQ::kNoScore);
    // The model has outputs 0 to 9, so 10 is unknown even for a frame inside the batch.
    EXPECT_EQ(obs.GetObvProb(10, obs.firstFrame + obs.batchFirst), OBVSEQ::kNoScore);
}

// Start 3 leaves no room for five earlier frames, so firstFrame stops at 0 and the missing left
// context is filled with copies of frame 0.
TEST_F(ObvSeq, EarlyStartPadsTheFirstFramesAndScalesListedOutputs) {
    // Output 0: the centre frame; output 1: five frames before it (padded with frame 0).
    load(tap_model(kDim, {{5, 0}, {0, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}}));
    const std::vector<short> pcm = audio(8000, 2);
    feed(pcm, 3);
    EXPECT_EQ(obs.firstFrame, 0);
    EXPECT_EQ(obs.scored % 16, 3);
    int rows = 0;
    const std::vector<float> ref = reference(pcm, 0, rows);
    // Output 2 is listed and gets its log output scaled by 0.7; 99 and -1 name no output of this
    // model, and the batch must still succeed.
    const int ids[] = {2, 99, -1};
    ASSERT_EQ(obs.PreCalProb(3, 16, ids, 3), 1);
    for (int q = 0; q < 16; ++q) {
        const int f = 3 + q;
        EXPECT_EQ(obs.GetObvProb(0, f), expected(ref[static_cast<size_t>(f) * kDim]));
        // For f = 3 the tap would be frame -2 and falls back to 0; for f = 8 it is frame 3.
        EXPECT_EQ(obs.GetObvProb(1, f), expected(ref[static_cast<size_t>(std::max(f - 5, 0)) * kDim])) << f;
        // Multiplies in double and rounds to float once, because the comparison below is exact.
        const float scaled = static_cast<float>(static_cast<double>(out(ref[static_cast<size_t>(f) * kDim + 1])) * 0.7);
        EXPECT_EQ(obs.GetObvProb(2, f), to_score(scaled));
    }
    // Right after a batch with no newer frames the real-time confidence is 1.
    const int last = obs.frames - 16;
    ASSERT_EQ(obs.PreCalProb(last, 16), 1);
    EXPECT_EQ(obs.computeRealTimeScore(20), 1.0f);
}

TEST_F(ObvSeq, RealTimeConfidenceAveragesTheNewestFrames) {
    load(copy_model(kDim, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const std::vector<short> pcm = audio(8000, 3);
    feed(pcm, 0);
    ASSERT_EQ(obs.PreCalProb(0, 16), 1);
    const float c = obs.computeRealTimeScore(20);
    // The 16 frames after the batch and the newest four history values (frames 12 .. 15).
    int rows = 0;
    const std::vector<float> ref = reference(pcm, 0, rows);
    float sum = 0;
    for (int f = 12; f < 32; ++f) {
        float r[10];
        for (int k = 0; k < 10; ++k) r[k] = out(ref[static_cast<size_t>(f) * kDim + k]);
        // The cap at 1 applies to each frame before averaging, not to the average.
        sum += std::min(std::max({r[0], r[1], r[2]}) - std::max({r[3], r[4], r[5], r[6], r[7], r[8], r[9]}), 1.0f);
    }
    EXPECT_NEAR(c, sum / 20.0f, 1e-4);
    // A window of 4 is filled from the end of the batch alone, frames 12 to 15.
    EXPECT_NEAR(obs.computeRealTimeScore(4), (obs.batchSilence()[12] + obs.batchSilence()[13] + obs.batchSilence()[14] +
                                              obs.batchSilence()[15]) / 4.0f, 1e-5);
}

TEST_F(ObvSeq, RefusesAStartOlderThanTheStartBuffer) {
    load(copy_model(kDim, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const std::vector<short> pcm = audio(70000, 4);
    // With start -1 no speech has begun, so all samples go to the start buffer, which holds fewer
    // than 70000.
    ASSERT_EQ(obs.Fep(pcm.data(), 70000, false, -1), 1);
    // The message is printed only with logging on; the level is put back to 0 below so that later
    // tests stay quiet.
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    // Start 10 needs audio from frame 5, sample 800, which has already been dropped.
    EXPECT_EQ(obs.Fep(pcm.data(), 1, false, 10), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("OBVSEQ::Fep: the speech start lies before the kept samples"),
              std::string::npos);
    SetLogLevel(0);
    EXPECT_EQ(obs.frames, 0);
    EXPECT_EQ(obs.Fep(nullptr, 5, false, 10), 0);
    EXPECT_EQ(obs.Fep(pcm.data(), -1, false, 10), 0);
}

TEST_F(ObvSeq, OtherModelKindsHaveNoScoreAndTheSeamSuppliesThem) {
    const std::string path = resource(ravo_tools::other_model_section(4, 4, 10), tree_bytes());
    ASSERT_EQ(map.Read((path + ":f_3").c_str(), (path + ":f_4").c_str(), &phones, 0, 0), 1);
    ASSERT_EQ(obs.SetHMMParam(&map), 1);
    ASSERT_EQ(obs.Reset(), 1);
    const std::vector<short> pcm = audio(3200, 5);
    feed(pcm, 0);
    // A model of this kind takes in audio without producing feature frames.
    EXPECT_EQ(obs.frames, 0);
    EXPECT_EQ(obs.GetObvProb(3, 2), OBVSEQ::kNoScore);
    unsigned k = 7;
    EXPECT_EQ(obs.ExtractFeature(pcm.data(), 0, k, false), 0);
    EXPECT_EQ(obs.ExtractFeature(pcm.data(), 10, k, false), 1);
    struct Scripted : ObvScoreSource {
        // Encodes both arguments in the result, so swapped or shifted ones would show: output 3 at
        // frame 2 gives -302.
        int Score(int output, int frame) override { return -100 * output - frame; }
    } script;
    obs.SetScoreSource(&script);
    EXPECT_EQ(obs.GetObvProb(3, 2), -302);
    EXPECT_EQ(obs.GetObvProb(1, 0), -100);
    EXPECT_EQ(obs.bestScore, -100);
    EXPECT_EQ(obs.PreCalProb(0, 16), 1);
    // obs outlives the local script, so the pointer is taken back before script goes out of scope.
    obs.SetScoreSource(nullptr);
    EXPECT_EQ(obs.GetObvProb(1, 0), OBVSEQ::kNoScore);
}

TEST_F(ObvSeq, EnergyDropAndItsThresholdPerSequence) {
    load(copy_model(kDim, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // One second of loud audio, then half a second of near silence.
    std::vector<short> pcm = audio(24000, 6);
    // Dividing by 300 brings peaks of about 3000 down to about 10.
    for (size_t i = 16000; i < pcm.size(); ++i) pcm[i] = static_cast<short>(pcm[i] / 300);
    feed(pcm, 0);
    EXPECT_EQ(obs.energy_decision(20, 20, 20, 50, 0, 60), 1);
    EXPECT_EQ(obs.energyThreshold, 19);
    // Loud reference and loud newest frames: no drop.
    EXPECT_EQ(obs.energy_decision(20, 20, 20, 50, 60, 60), 0);
    // A long voice (limit 10 s) lowers the threshold by 2 at each call; another sequence keeps 19.
    obs.speechStart = -2000;
    obs.energy_decision(20, 20, 20, 50, 0, 10);
    obs.energy_decision(20, 20, 20, 50, 0, 10);
    EXPECT_EQ(obs.energyThreshold, 15);
    // A second sequence still has 19, which shows that the threshold belongs to the object and is
    // not shared.
    OBVSEQ other;
    EXPECT_EQ(other.energyThreshold, 19);
    ASSERT_EQ(obs.Reset(), 1);
    EXPECT_EQ(obs.energyThreshold, 19);
}

}  // namespace
