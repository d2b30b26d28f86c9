/*
 * Drives the voice detector, noise suppressor, gain control and range compressor one at a time
 * with synthetic frames, checking both the samples they return and fields inside their handles. A
 * test that needs a stage creates and initialises its own handle, feeds it frames in order and
 * frees it, so tests share no stage state. Within a test the state carries over from frame to
 * frame, which is why many begin with a stretch of silence or quiet before the input under study.
 * Processing is done in place, so tests that compare input with output keep a copy first. Random
 * signals use fixed seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "agc.h"
#include "drc.h"
#include "ns.h"
#include "signals.h"
#include "vad.h"
#include "tests/engine_log.h"

using apmtest::noise;

using namespace ravo_apm;

namespace {

// Sum of tones inside the speech band (600 .. 3000 Hz) at 16 kHz.
std::vector<int16_t> speech_band(size_t n, float amp, unsigned seed) {
  // The seed fixes the five starting phases, so a new seed gives a different waveform with the
  // same tones and the same amplitude bound.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ph(0, 6.28f);
  const float f[] = {650, 1100, 1700, 2300, 2900};
  float p[5];
  for (float& v : p) v = ph(rng);
  std::vector<int16_t> x(n);
  for (size_t t = 0; t < n; ++t) {
    float s = 0;
    for (int i = 0; i < 5; ++i) s += std::sin(2 * float(M_PI) * f[i] * t / 16000.0f + p[i]);
    // Five unit tones sum to at most 5 in magnitude, so dividing by 5 keeps a sample within amp.
    // An amp above 32767, such as the 40000 of a compressor test, relies on the saturation.
    x[t] = BI_saturate(amp * s / 5);
  }
  return x;
}

}  // namespace

TEST(Vad, SilenceIsNoiseWithEstimatesOfSixteen) {
  // Type 1 is left out because it returns before the channel analysis runs, so the noise estimates
  // checked below would not be updated by it.
  for (float thld : {2.0f, 2.3f, 3.0f}) {
    for (int type : {0, 2}) {
      VAD_HANDLE v = vad_init(vad_create(), thld, type, 160, 16000);
      std::vector<int16_t> frame(160, 0);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(vad_process(v, frame.data()), 0) << thld << " " << type;
      // Set to 16 in the fifth frame, then moved once toward the floor of 0.0625.
      for (int c = 0; c < 20; ++c) EXPECT_FLOAT_EQ(v->an.ch_noise[c], 0.9f * 16.0f + 0.1f * 0.0625f);
      // Thirty more silent frames must change neither the decision nor vmMean, whatever the
      // threshold and type.
      for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(vad_process(v, frame.data()), 0) << thld << " " << type;
        EXPECT_FLOAT_EQ(v->an.vmMean, 2.0f);
      }
      vad_free(v);
    }
  }
}

// Type 1 returns the result of the energy test directly, so two signals with equal energy but very
// different spectra must get the same answer on every frame. Both inputs here have a frame energy
// of 160 times level squared.
TEST(Vad, EnergyTypeIgnoresTheSpectrum) {
  VAD_HANDLE a = vad_init(vad_create(), 2.3f, 1, 160, 16000);
  VAD_HANDLE b = vad_init(vad_create(), 2.3f, 1, 160, 16000);
  int ones = 0;
  for (int i = 0; i < 100; ++i) {
    // The same energy, once as alternating samples and once as a constant.
    const int16_t level = i < 40 ? 3 : 3000;
    // The level jumps from 3 to 3000 at frame 40, so the tracker first sees a quiet floor and then
    // a clear rise above it.
    std::vector<int16_t> alt(160), flat(160, level);
    for (int k = 0; k < 160; ++k) alt[k] = (k % 2) ? level : int16_t(-level);
    const int ra = vad_process(a, alt.data());
    EXPECT_EQ(ra, vad_process(b, flat.data())) << i;
    ones += ra;
  }
  // Without this check, two detectors that answered 0 throughout would also pass the comparison.
  EXPECT_GT(ones, 0);
  vad_free(a);
  vad_free(b);
}

TEST(Vad, TypeTwoLatchesAfterSixConfirmedSpeechFramesUntilReset) {
  VAD_HANDLE v = vad_init(vad_create(), 2.3f, 2, 160, 16000);
  std::vector<int16_t> silence(160, 0);
  // Two seconds of quiet let the level tracker learn the floor.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(vad_process(v, silence.data()), 0);
  const auto speech = speech_band(160 * 40, 12000, 1);
  int frames = 0;
  // The bound of 40 frames matches the length of the speech buffer, so a detector that fails to
  // latch ends in the assertion below and not in a read past the end.
  while (v->speech_detect_flag_count <= 5 && frames < 40) {
    vad_process(v, &speech[160 * frames]);
    ++frames;
  }
  ASSERT_GT(v->speech_detect_flag_count, 5);
  // The two sixes overlap by one frame: the sixth speech frame is itself the first confirmed one,
  // so the earliest possible latch is 6 + 5 = 11 frames.
  EXPECT_GE(frames, 11);  // six frames to confirm speech, six confirmed frames to latch
  // Sixty silent frames outlast both the 50-frame hangover and the 25-frame limit on missing
  // signal, so only the latch can still answer 1.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(vad_process(v, silence.data()), 1) << i;  // latched
  vad_reset(v);
  // The reset clears the latch count, so the answer falls back to the per-frame signal decision,
  // which is 0 for silence.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(vad_process(v, silence.data()), 0) << i;
  vad_free(v);
}

// With a delay of 0 no samples are shared between neighbouring frames, so the window has no slopes
// and must be exactly 1 over the whole block.
TEST(Vad, EightKilohertzBlocksOf128HaveNoOverlap) {
  VAD_HANDLE v = vad_init(vad_create(), 2.3f, 0, 128, 8000);
  EXPECT_EQ(v->an.delay, 0);
  EXPECT_EQ(v->an.num_chan, 16);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(v->an.window[k], 1.0f);
  std::vector<int16_t> frame(128, 0);
  EXPECT_EQ(vad_process(v, frame.data()), 0);
  vad_free(v);
}

TEST(Vad, UnsupportedRateLeavesAnInertDetector) {
  EngineLogOn log_on;  // the engine's lines are read below
  testing::internal::CaptureStdout();
  // Initialisation still returns the handle at a rate it cannot use. The failure shows only in the
  // printed line and in the ready flag, which makes vad_process answer 0 even for a loud frame;
  // reset and free must still accept such a handle.
  VAD_HANDLE v = vad_init(vad_create(), 2.3f, 0, 160, 11025);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Sample rate does not supported, specify by 8000 or 16000"),
            std::string::npos);
  std::vector<int16_t> frame(160, 1000);
  EXPECT_EQ(vad_process(v, frame.data()), 0);
  vad_reset(v);
  vad_free(v);
  EXPECT_EQ(vad_process(nullptr, frame.data()), 0);
}

// The output must be exactly 0 and not merely small, so no noise or rounding residue may appear
// while the estimates settle.
TEST(NoiseSuppressor, SilenceStaysSilentAndIsNoise) {
  NS_HANDLE s = ns_init(ns_create(), -8.0f, 0, 160, 16000);
  std::vector<int16_t> frame(160, 0);
  for (int i = 0; i < 30; ++i) {
    ns_process(s, frame.data());
    for (int16_t v : frame) ASSERT_EQ(v, 0);
    EXPECT_EQ(get_vad_est(s), 0);
  }
  ns_destroy(s);
}

// Finds the suppressor's delay by comparing output with shifted input. The expected lags of 96
// samples at 16000 Hz and 48 at 8000 Hz are both 6 ms.
TEST(NoiseSuppressor, LoudSpeechPassesWithTheFrameOverlapAsLag) {
  struct Case {
    int rate, len, lag;
  } cases[] = {{16000, 160, 96}, {8000, 80, 48}};
  for (const Case& c : cases) {
    NS_HANDLE s = ns_init(ns_create(), -8.0f, 0, c.len, c.rate);
    const int frames = 120;
    // Broadband noise whose level changes every frame, so it is never taken as noise.
    std::vector<int16_t> in(frames * c.len, 0);
    // Samples are stored as 16-bit integers, so a deviation of 1 leaves mostly tiny whole numbers.
    // Multiplying by the frame's level below turns them into loud noise with coarse steps.
    const auto x = noise(in.size(), 1.0f, 9);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> level(1000, 8000);
    for (int f = 20; f < frames; ++f) {
      const float a = level(rng);
      for (int i = 0; i < c.len; ++i) in[f * c.len + i] = BI_saturate(a * x[f * c.len + i]);
    }
    std::vector<int16_t> out = in;
    for (int f = 0; f < frames; ++f) {
      ns_process(s, &out[f * c.len]);
      if (f < 20) {
        EXPECT_EQ(get_vad_est(s), 0) << f;  // quiet start: taken as noise
      } else if (f < 25) {
        EXPECT_EQ(get_vad_est(s), 1) << f;
      }
    }
    int best = -1;
    double best_err = 1e300;
    // The lag with the least squared error wins. Starting at frame 60 skips the quiet opening and
    // the settling after it, and also keeps t - lag positive, since 60 * 80 = 4800 is far above
    // the largest lag of 199.
    for (int lag = 0; lag < 200; ++lag) {
      double e = 0;
      for (size_t t = 60 * c.len; t < in.size(); ++t) {
        const double d = out[t] - in[t - lag];
        e += d * d;
      }
      if (e < best_err) {
        best_err = e;
        best = lag;
      }
    }
    EXPECT_EQ(best, c.lag) << c.rate;
    ns_destroy(s);
  }
}

// Noise of constant level should be learned as noise, after which the gain rests at the configured
// floor. The cases vary the floor, and one also turns on the hpf argument.
TEST(NoiseSuppressor, SteadyNoiseSitsAtTheGainFloor) {
  struct Case {
    float floor_db;
    int hpf;
  } cases[] = {{-8.0f, 0}, {-13.0f, 0}, {-6.0f, 1}};
  for (const Case& c : cases) {
    NS_HANDLE s = ns_init(ns_create(), c.floor_db, c.hpf, 160, 16000);
    const auto x = noise(160 * 150, 1000, 3);
    std::vector<int16_t> frame(160);
    for (int f = 0; f < 150; ++f) {
      // Each frame is copied out because ns_process overwrites its input and x is const.
      std::copy(&x[f * 160], &x[f * 160] + 160, frame.begin());
      ns_process(s, frame.data());
      for (int k = 0; k <= 128; ++k) ASSERT_LE(s->ch_gain[k], 1.0f);
      // Bins 0, 1 and 128 must be zeroed from the first frame on, regardless of the gain floor.
      EXPECT_EQ(s->ch_gain[0], 0.0f);
      EXPECT_EQ(s->ch_gain[1], 0.0f);
      EXPECT_EQ(s->ch_gain[128], 0.0f);
    }
    EXPECT_FLOAT_EQ(s->gain, c.floor_db);
    // The floor is given in dB and the bin gain is linear: -8 dB is 10^(-0.4), about 0.398, and -6
    // dB is about 0.501. Bin 40 stands for the bins that are not forced to zero.
    EXPECT_NEAR(s->ch_gain[40], std::pow(10.0f, c.floor_db / 20.0f), 0.02);
    ns_destroy(s);
  }
}

TEST(NoiseSuppressor, ResetRestartsTheNoiseEstimates) {
  NS_HANDLE s = ns_init(ns_create(), -8.0f, 0, 160, 16000);
  const auto x = noise(160 * 20, 2000, 4);
  std::vector<int16_t> frame(160);
  for (int f = 0; f < 20; ++f) {
    std::copy(&x[f * 160], &x[f * 160] + 160, frame.begin());
    ns_process(s, frame.data());
  }
  // Twenty noise frames leave a tail behind. Its value is saved so the test can tell a reset that
  // keeps it from one that clears it.
  const float tail = s->an.window_overlap[10];
  ns_reset(s);
  EXPECT_EQ(s->an.first, 1);
  EXPECT_EQ(s->an.window_overlap[10], tail);  // the kept tail survives
  std::fill(frame.begin(), frame.end(), 0);
  ns_process(s, frame.data());
  // A count of 1 after one further frame shows that counting restarted at the reset.
  EXPECT_EQ(s->an.frame_cnt, 1);
  EXPECT_EQ(s->an.update_cnt, 0);
  ns_destroy(s);
}

TEST(Agc, SmoothingExtendsVoiceThreeFramesBack) {
  int flags[5] = {0, 0, 0, 0, 1};
  VadSmooth(flags, 5);
  const int expected[5] = {0, 1, 1, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], expected[i]);
  // Voice at index 6 spreads to 3, 4 and 5 but not forward to 7. Voice at index 0 has no earlier
  // frames to mark and must not reach outside the array.
  int two[8] = {1, 0, 0, 0, 0, 0, 1, 0};
  VadSmooth(two, 8);
  const int expected2[8] = {1, 0, 0, 1, 1, 1, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(two[i], expected2[i]);
}

TEST(Agc, SilenceAndBlocksAtTheLimitPassUnchanged) {
  AGC_HANDLE a = agc_creat();
  ASSERT_EQ(agc_init(a, 2560, 22936.9f, 0, 160, 16000), 1);
  std::vector<int16_t> block(2560, 0);
  // A block of 2560 samples holds 16 frames of 160, hence 16 flags. They go in through a non-const
  // pointer, so they are set again before the second call.
  int vad[16];
  std::fill(vad, vad + 16, 1);
  agc_process(a, block.data(), vad);
  for (int16_t v : block) EXPECT_EQ(v, 0);
  auto loud = speech_band(2560, 3000, 2);
  // The peak of 22936 is the largest whole sample under the limit of 22936.9. Raising the block at
  // all would push this frame over, so the entire block must come back unchanged.
  loud[700] = 22936;  // one frame already peaks at the limit
  const auto before = loud;
  std::fill(vad, vad + 16, 1);
  agc_process(a, loud.data(), vad);
  EXPECT_EQ(loud, before);
  agc_free(a);
}

TEST(Agc, RaisesQuietSpeechButNeverPastThePeakLimit) {
  AGC_HANDLE a = agc_creat();
  ASSERT_EQ(agc_init(a, 2560, 22936.9f, 0, 160, 16000), 1);
  double gain_seen = 1;
  for (int b = 0; b < 30; ++b) {
    // Every fifth block is loud, so the gain built up on the quiet blocks meets sudden peaks that
    // would pass the limit if it were applied as it stands.
    auto block = speech_band(2560, b % 5 == 4 ? 30000 : 1500, 10 + b);
    if (b == 7) block[100] = 32767;  // a frame above the limit keeps the block at gain 1
    const auto before = block;
    int vad[16];
    std::fill(vad, vad + 16, 1);
    agc_process(a, block.data(), vad);
    // Peaks are compared per frame of 160 samples. A frame that enters under the limit must stay
    // under it, while one already above it must keep its exact peak, because this stage does not
    // attenuate.
    for (int f = 0; f < 16; ++f) {
      int peak_in = 0, peak_out = 0;
      for (int i = f * 160; i < (f + 1) * 160; ++i) {
        peak_in = std::max(peak_in, std::abs(int(before[i])));
        peak_out = std::max(peak_out, std::abs(int(block[i])));
      }
      if (peak_in <= 22936) {
        EXPECT_LE(peak_out, 22936.9) << b << " " << f;
      } else {
        EXPECT_EQ(peak_out, peak_in) << b << " " << f;
      }
    }
    // One sample, in frame 3 of the block, serves as a gain probe. A zero sample is skipped
    // because it would divide by zero.
    if (before[500] != 0) gain_seen = std::max(gain_seen, double(block[500]) / before[500]);
  }
  EXPECT_GT(gain_seen, 2.0);
  agc_free(a);
}

TEST(Agc, TrackerMovesOnlyWithTwoThirdsOfTheFramesVoiced) {
  struct Case {
    int voiced;
    // Two thirds of 16 is 10.67, yet ten voiced frames must already move the tracker, so the bound
    // is the rounded-down 10. Nine is the closest count that must not.
    bool moves;
  } cases[] = {{9, false}, {10, true}, {16, true}, {0, false}};
  for (const Case& c : cases) {
    AGC_HANDLE a = agc_creat();
    agc_init(a, 2560, 22936.9f, 0, 160, 16000);
    auto block = speech_band(2560, 2000, 5);
    int vad[16] = {};
    // The voiced frames are placed at the start of the block, where extending voice backwards adds
    // no further frames and so leaves the count as given.
    for (int i = 0; i < c.voiced; ++i) vad[i] = 1;
    agc_process(a, block.data(), vad);
    // GainMin holding 100 is read as the sign that the tracker has not moved since initialisation.
    EXPECT_EQ(a->GL.GainMin != 100.0f, c.moves) << c.voiced;
    agc_free(a);
  }
}

TEST(Agc, RefusesFramesThatAreNotMultiplesOfEight) {
  AGC_HANDLE a = agc_creat();
  // 100 is 12 * 8 + 4, so initialisation answers 0. The handle still exists, and processing with
  // it must leave the block untouched.
  EXPECT_EQ(agc_init(a, 2560, 22936.9f, 0, 100, 16000), 0);
  std::vector<int16_t> block(2560, 100);
  int vad[64] = {};
  agc_process(a, block.data(), vad);
  EXPECT_EQ(block[0], 100);
  agc_free(a);
}

TEST(Drc, SilencePassesAndClearsTheCurve) {
  DRC_HANDLE d = drc_create();
  drc_init_rename(d, 2.0f, 3.0f, -6.0f, -90.0f);
  auto frame = speech_band(160, 500, 1);
  // The curve needs several frames before it switches on, so ten are fed to make sure there is
  // something for the silent frame to clear.
  for (int i = 0; i < 10; ++i) drc_process_nl(d, frame.data(), 160);
  EXPECT_EQ(d->FLAG_DRC_ON, 1);
  std::vector<int16_t> silence(160, 0);
  drc_process_nl(d, silence.data(), 160);
  for (int16_t v : silence) EXPECT_EQ(v, 0);
  EXPECT_EQ(d->FLAG_DRC_ON, 0);
  EXPECT_EQ(d->gain, 1.0f);
  drc_free(d);
}

TEST(Drc, NoSampleLeavesAbove29491) {
  // Type 0 runs the variant with its own level tracker and type 1 the one told about voice by the
  // caller; both must respect the same limit.
  for (int type : {0, 1}) {
    DRC_HANDLE d = drc_create();
    drc_init_rename(d, 2.0f, 3.0f, -6.0f, -90.0f);
    for (int f = 0; f < 100; ++f) {
      // Every third frame is quiet, which lets the gain rise before frames whose input already
      // exceeds the limit.
      auto frame = speech_band(160, f % 3 == 0 ? 200 : 40000, 20 + f);
      if (type == 0) {
        drc_process_nl(d, frame.data(), 160);
      } else {
        drc_process_vad(d, frame.data(), f % 2, 160);
      }
      for (int16_t v : frame) ASSERT_LE(std::abs(int(v)), 29491) << type << " " << f;
    }
    drc_free(d);
  }
}

TEST(Drc, CurvesWhoseGainOverflowsStillEndEveryFrameBelowTheLimit) {
  // Values a parameter file can hold: each used to make the gain infinite (or undefined) and
  // the clip guard's 3 % steps never end.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float slope, range, high, low;
  } cases[] = {{"infinite slope", inf, 3, -6, -90},        {"NaN slope", nan, 3, -6, -90},
               {"huge slope", 1e30f, 3, -6, -90},          {"huge negative slope", -1e30f, 3, -6, -90},
               {"zero range", 2, 0, -6, -90},              {"NaN range", 2, nan, -6, -90},
               {"infinite high threshold", 2, 3, inf, -90}, {"huge thresholds", 2, 3, 1e38f, -1e38f},
               {"NaN low threshold", 2, 3, -6, nan}};
  for (const Case& c : cases) {
    // A case passes only if processing returns at all, so an endless loop in the clip guard shows
    // up as a hang.
    for (int type : {0, 1}) {
      DRC_HANDLE d = drc_create();
      drc_init_rename(d, c.slope, c.range, c.high, c.low);
      for (int f = 0; f < 60; ++f) {
        // Quiet stretches anchor the curve, loud frames then meet the overflowing gain.
        auto frame = f % 10 < 5 ? noise(160, 30, 100 + f) : speech_band(160, f % 2 ? 500 : 20000, 40 + f);
        if (type == 0) {
          drc_process_nl(d, frame.data(), 160);
        } else {
          drc_process_vad(d, frame.data(), f % 10 < 5 ? 0 : 1, 160);
        }
        for (int16_t v : frame) ASSERT_LE(std::abs(int(v)), 29491) << c.name << " type " << type << " frame " << f;
      }
      // The samples cannot reveal a bad gain, since they are 16-bit integers, so the gain itself
      // is checked for infinity and NaN.
      EXPECT_TRUE(std::isfinite(d->gain)) << c.name << " type " << type;
      drc_free(d);
    }
  }
}

TEST(Drc, TrackerVariantWaitsForANoiseStretch) {
  DRC_HANDLE d = drc_create();
  drc_init_rename(d, 2.0f, 3.0f, -6.0f, -90.0f);
  auto frame = speech_band(160, 300, 2);
  // The first three frames must pass with gain 1 and unchanged samples. The fourth, at the same
  // level, switches the curve on.
  for (int i = 0; i < 3; ++i) {
    auto copy = frame;
    drc_process_nl(d, copy.data(), 160);
    EXPECT_EQ(d->FLAG_DRC_ON, 0) << i;
    EXPECT_EQ(d->gain, 1.0f);
    EXPECT_EQ(copy, frame);
  }
  drc_process_nl(d, frame.data(), 160);
  EXPECT_EQ(d->FLAG_DRC_ON, 1);
  drc_free(d);
}

TEST(Drc, VoiceVariantAnchorsOnTheFirstFrame) {
  DRC_HANDLE d = drc_create();
  drc_init_rename(d, 2.0f, 3.0f, -6.0f, -90.0f);
  std::vector<int16_t> frame(160, 42), copy = frame;  // about -60 dB after the 1.2 margin
  drc_process_vad(d, copy.data(), 0, 160);
  EXPECT_EQ(d->FLAG_DRC_ON, 1);
  // The expected knees fit together: from (-60, -60) to (-42, -24) the curve climbs 36 dB over 18,
  // the slope of 2 passed in, and from there to (-6, -6) it climbs 18 over 36, giving slope1 =
  // 0.5.
  EXPECT_NEAR(d->thr3, -60.0f, 0.1f);
  EXPECT_NEAR(d->thr2, -42.0f, 0.1f);
  EXPECT_NEAR(d->y_thr2, -24.0f, 0.2f);
  EXPECT_NEAR(d->slope1, 0.5f, 0.01f);
  EXPECT_EQ(copy, frame);  // non-voice frames get gain 1
  std::vector<int16_t> louder(160, 420);  // about 16 dB above the lower knee
  drc_process_vad(d, louder.data(), 1, 160);
  EXPECT_GT(d->gain, 1.0f);
  EXPECT_GT(louder[0], 420);
  drc_free(d);
}

TEST(Drc, LevelExactlyAtTheMiddleKnee) {
  for (int type : {0, 1}) {
    DRC_HANDLE d = drc_create();
    drc_init_rename(d, 2.0f, 3.0f, -6.0f, -90.0f);
    d->alpha_power = 1.0f;  // hold the measured power where the test puts it
    d->NOISE_FRM_CNT = 1000;
    d->in_power = 1e-4f;
    d->FLAG_DRC_ON = 1;
    d->thr3 = -60.0f;
    // The knee is computed from in_power, about -40 dB, so that level and knee coincide; a
    // typed-in constant could miss by a rounding step and test one side only.
    d->thr2 = 10.0f * std::log10(d->in_power);
    d->y_thr2 = d->thr2 + 18.0f;
    d->slope1 = 0.5f;
    std::vector<int16_t> frame(160, 300);
    if (type == 0) {
      drc_process_nl(d, frame.data(), 160);
      // The variants treat equality differently: the tracker variant gives gain 1 here, while the
      // voice variant below already amplifies.
      EXPECT_FLOAT_EQ(d->gain, 1.0f);
    } else {
      drc_process_vad(d, frame.data(), 1, 160);
      EXPECT_GT(d->gain, 1.0f);
    }
    drc_free(d);
  }
}
