/*
 * Exercises the audio chain through its public calls: set-up, parameter changes, block processing,
 * reset and release. Most tests create a server with a bit mask of stages, feed it blocks of 1280
 * samples (80 ms at 16 kHz) and check samples, return codes or fields of APM_Server. Messages are
 * checked by capturing stdout while an EngineLogOn object is alive. The signals come from seeded
 * noise, and apm_process overwrites the microphone block, so tests that need the input later work
 * on copies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "apm.h"
#include "signals.h"
#include "tests/engine_log.h"

using apmtest::energy;
using apmtest::noise;

// A bad length or rate has to give a null handle together with a message naming the cause, and
// each case is bad in one respect only.
TEST(ApmInit, RefusesBadLengthsAndRates) {
  EngineLogOn log_on;  // the engine's lines are read below
  struct Case {
    int len, rate;
    const char* message;
  } cases[] = {{1000, 16000, "length is not right"},
               {0, 16000, "length is not right"},
               {1280, 44100, "Sample rate does not supported, specify by 8000 or 16000"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(apm_init_setsam(0x3F, c.len, 0, c.rate), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.len;
  }
  // The echo canceller works in steps of 128 samples and the other stages in steps of 160, so 4000
  // samples make 31 and 25 loops, the first rounded down.
  for (int len : {1280, 2560, 4000}) {
    APM_Server* h = apm_init(0x2D, len, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->LoopNum_aec, len / 128);
    EXPECT_EQ(h->LoopNum, len / 160);
    apm_free(h);
  }
}

// With set flag 1 the mask turns switches on, but the AGC and VAD handles stay null until their
// set_param call.
TEST(ApmInit, SwitchesOnlyWithSetFlagOne) {
  EngineLogOn log_on;  // the engine's lines are read below
  testing::internal::CaptureStdout();
  APM_Server* h = apm_init(0x10 | 0x01, 1280, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("if AGC module is enable the HPF and NS module is also needed"),
            std::string::npos);
  // The message about missing stages is only a warning; the server is still created with AGC
  // switched on.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->HPFEnable, 1);
  EXPECT_EQ(h->AGCEnable, 1);
  EXPECT_EQ(h->agc_handle, nullptr);
  EXPECT_EQ(h->hpf100, 0);
  apm_free(h);

  h = apm_init(0x04 | 0x08, 1280, 1);  // VAD without the HPF gets its own pre-filter
  EXPECT_EQ(h->vad_hpfEnable, 1);
  EXPECT_NE(h->vad_iir_sec1, nullptr);
  EXPECT_EQ(h->vad_handle, nullptr);
  apm_free(h);

  h = apm_init(0x3F, 1280, 7);  // any other flag enables only the echo canceller
  EXPECT_EQ(h->AECEnable, 1);
  EXPECT_EQ(h->HPFEnable, 0);
  EXPECT_EQ(h->NSEnable, 0);
  EXPECT_NE(h->aec, nullptr);
  apm_free(h);
}

// Each set_param call may come repeatedly and has to replace its stage, while a refused value must
// leave the earlier configuration in force.
TEST(ApmParams, ConfigurationCallsReplaceTheirStages) {
  APM_Server* h = apm_init(0x01 | 0x02 | 0x04 | 0x08 | 0x10, 1280, 1);
  ASSERT_NE(h, nullptr);
  // Called twice each: LeakSanitizer checks that the first objects are released.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(set_param_hpf(h, 200, 0), 0);
    EXPECT_EQ(set_param_hpf(h, 100, 0), 0);
    EXPECT_EQ(set_param_vad(h, 2, 2), 0);
    EXPECT_EQ(set_param_aec(h, 1, 0), 0);
    EXPECT_EQ(set_param_ns(h, 2, 1), 0);
    EXPECT_EQ(set_param_agc(h, 20000.0f, 1), 0);
  }
  // 300 is not a supported cut-off. The call returns -1, and both high-pass settings accepted
  // before remain set.
  EXPECT_EQ(set_param_hpf(h, 300, 0), -1);
  EXPECT_EQ(h->hpf100, 1);
  EXPECT_EQ(h->hpf200, 1);
  EXPECT_FLOAT_EQ(h->vad_thld, 3.0f);
  EXPECT_EQ(set_param_vad(h, 5, 2), 0);  // unknown level keeps the threshold
  EXPECT_FLOAT_EQ(h->vad_thld, 3.0f);
  EXPECT_EQ(h->aec_thld, 2);
  EXPECT_FLOAT_EQ(h->ns_thld, -13.0f);
  // Checks that level 2 reaches the suppressor itself as its gain floor of -13 dB, and not just
  // the server's own field.
  EXPECT_FLOAT_EQ(h->ns_handle->MIN_GAIN_DB, -13.0f);
  EXPECT_EQ(h->ns_handle->ns_hpf_flag, 1);
  EXPECT_FLOAT_EQ(h->agc_handle->EL.RX_MAX_PEAK_LEVEL, 20000.0f);
  EXPECT_EQ(set_param_drc(h, 2, 3, -6, -90, 1), -1);  // DRC is off
  std::vector<int16_t> block(1280, 0);
  // One block through the configured stages shows that the replaced objects can still be run.
  EXPECT_EQ(apm_process(h, block.data(), nullptr), 0);
  apm_free(h);

  h = apm_init(0x20, 1280, 1);
  EXPECT_EQ(set_param_drc(h, 2, 3, -6, -90, 1), 0);
  EXPECT_EQ(set_param_drc(h, 1.5f, 2, -10, -80, 0), 0);
  EXPECT_EQ(h->drc_on_type, 0);
  // The slope argument ends up in slope2, the lower segment of the curve. The value 1.5 proves
  // that the second call took effect.
  EXPECT_FLOAT_EQ(h->drc_handle->slope2, 1.5f);
  EXPECT_EQ(set_param_ns(h, 1, 0), -1);
  apm_free(h);
}

// Infinity and NaN are put into one DRC parameter at a time, so each case fails because of a
// single value.
TEST(ApmParams, NonFiniteGainValuesAreRefusedAndTheStageKept) {
  EngineLogOn log_on;  // the engine's lines are read below
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float slope, range, high, low;
  } drc_cases[] = {{inf, 3, -6, -90}, {-inf, 3, -6, -90}, {nan, 3, -6, -90},
                   {2, inf, -6, -90}, {2, 3, nan, -90},   {2, 3, -6, -inf}};
  for (const Case& c : drc_cases) {
    APM_Server* h = apm_init(0x20, 1280, 1);
    ASSERT_EQ(set_param_drc(h, 1.5f, 2, -10, -80, 1), 0);
    // The same pointer and the old type after the refused call show that the values are checked
    // before the running stage is replaced.
    ravo_apm::DRC_HANDLE kept = h->drc_handle;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_param_drc(h, c.slope, c.range, c.high, c.low, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DRC parameters must be finite numbers"), std::string::npos);
    EXPECT_EQ(h->drc_handle, kept);
    EXPECT_EQ(h->drc_on_type, 1);
    apm_free(h);
  }
  APM_Server* h = apm_init(0x10, 1280, 1);
  for (float thld : {inf, -inf, nan}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_param_agc(h, thld, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("AGC threshold must be a finite number"), std::string::npos);
  }
  // No AGC was configured before, so a handle here would mean that a refused threshold still
  // created one.
  EXPECT_EQ(h->agc_handle, nullptr);
  apm_free(h);
}

// These values pass the finite check but overflow inside the curve: range 0 divides by zero in
// anchor, and a slope of 1e30 asks for a lift that has to be cut to 90 dB. Processing must still
// end and respect the peak limit.
TEST(ApmProcess, HugeFiniteDrcValuesNeverHangOrClip) {
  struct Case {
    float slope, range, high, low;
  } cases[] = {{1e30f, 3, -6, -90}, {2, 0, -6, -90}, {2, 3, 1e38f, -1e38f}, {3e38f, 1e-30f, -6, -90}};
  for (const Case& c : cases) {
    for (int type : {0, 1}) {
      APM_Server* h = apm_init(0x04 | 0x20, 1280, 1);
      ASSERT_EQ(set_param_vad(h, 1, 0), 0);
      ASSERT_EQ(set_param_drc(h, c.slope, c.range, c.high, c.low, type), 0);
      for (int b = 0; b < 20; ++b) {
        // Two quiet blocks alternate with two loud ones, so the curve meets both background and
        // high levels.
        auto block = noise(1280, b % 4 < 2 ? 30 : 8000, 50 + b);
        ASSERT_EQ(apm_process(h, block.data(), nullptr), 0);
        // 29491 is 0.9 * 32768 = 29491.2 with the fraction cut off, the largest sample the limiter
        // lets through.
        for (int16_t v : block) ASSERT_LE(std::abs(int(v)), 29491) << c.slope << " " << type << " " << b;
      }
      apm_free(h);
    }
  }
}

// apm_init accepts AGC and DRC together; the conflict is reported by apm_process, and on each call
// rather than just the first.
TEST(ApmProcess, RefusesMissingDataAndAgcWithDrc) {
  EngineLogOn log_on;  // the engine's lines are read below
  APM_Server* h = apm_init(0x01 | 0x10 | 0x20, 1280, 0);
  ASSERT_NE(h, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(apm_process(h, nullptr, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Input data is empty stop apm process!"), std::string::npos);
  std::vector<int16_t> block(1280, 0);
  for (int i = 0; i < 3; ++i) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(apm_process(h, block.data(), nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("AGC and DRC can not be used at the same time in this version"),
              std::string::npos);
  }
  apm_free(h);
}

// Without a reference there is nothing to cancel, so the output must equal the microphone exactly,
// 100 samples late. Comparing three blocks in one run also covers the joins between blocks.
TEST(ApmProcess, EchoPathDelaysTheMicrophoneBy100SamplesBeforeCancelling) {
  APM_Server* h = apm_init(0x02, 1280, 0);
  ASSERT_NE(h, nullptr);
  const auto mic = noise(1280 * 3, 1000, 1);
  std::vector<int16_t> out = mic;
  for (int b = 0; b < 3; ++b) ASSERT_EQ(apm_process(h, &out[b * 1280], nullptr), 0);
  for (size_t t = 100; t < out.size(); ++t) ASSERT_EQ(out[t], mic[t - 100]) << t;
  for (int t = 0; t < 100; ++t) ASSERT_EQ(out[t], 0);
  EXPECT_EQ(h->pt_output, 128);
  EXPECT_EQ(get_dt_status(h), 0);  // single talk
  apm_free(h);
}

// 31 echo steps cover 31 * 128 = 3968 samples, which leaves 32 outside the echo path. These must
// come back unchanged and without the delay of 100 samples.
TEST(ApmProcess, FourThousandSampleBlocksLeaveTheTailToTheFrameStages) {
  APM_Server* h = apm_init(0x01 | 0x02, 4000, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->LoopNum_aec, 31);
  EXPECT_EQ(h->LoopNum, 25);
  const auto mic = noise(4000, 1000, 2);
  std::vector<int16_t> out = mic;
  ASSERT_EQ(apm_process(h, out.data(), nullptr), 0);
  for (int t = 3968; t < 4000; ++t) EXPECT_EQ(out[t], mic[t]);
  apm_free(h);
}

TEST(ApmProcess, SilenceStaysSilentThroughTheWholeChain) {
  // No mask sets both 0x10 and 0x20, since apm_process refuses AGC together with DRC.
  for (int mask : {0x2D, 0x15, 0x1D, 0x2F, 0x1F}) {
    APM_Server* h = apm_init(mask, 1280, 0);
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> block(1280, 0), ref(1280, 0);
    for (int b = 0; b < 30; ++b) {
      ASSERT_EQ(apm_process(h, block.data(), ref.data()), 0);
      // Exact zeros are required, so a stage that adds even one step of rounding noise or offset
      // fails.
      for (int16_t v : block) ASSERT_EQ(v, 0) << mask;
    }
    apm_free(h);
  }
}

TEST(ApmProcess, EchoOfADelayedReferenceIsFoundAndCancelled) {
  APM_Server* h = apm_init(0x02, 1280, 0);
  ASSERT_NE(h, nullptr);
  const int blocks = 60;  // 4.8 s
  const size_t n = 1280 * blocks;
  const auto far = noise(n, 3000, 3);
  std::vector<int16_t> mic(n, 0);
  const int delay = 1600;  // 100 ms of bulk delay before a short room response
  // The echo has two paths, 0.5 at 1600 samples and -0.25 another 30 later, with no near-end
  // speech on top.
  for (size_t t = delay + 30; t < n; ++t) mic[t] = ravo_apm::BI_saturate(0.5f * far[t - delay] - 0.25f * far[t - delay - 30]);
  std::vector<int16_t> out = mic, ref = far;
  for (int b = 0; b < blocks; ++b) ASSERT_EQ(apm_process(h, &out[b * 1280], &ref[b * 1280]), 0);
  // The microphone is itself held back by 100 samples before cancelling, so the expected delay is
  // 1700, within 64.
  EXPECT_NEAR(h->act_delay_smpl, delay + 100, 64);
  const size_t from = n - 1280 * 12;
  // Measured over the last 12 blocks only, after the canceller has had 48 to adapt. 20 dB means a
  // hundredth of the energy is left; the added 1 avoids dividing by zero if the echo vanishes
  // completely.
  const double erle = 10 * std::log10(energy(mic, from - 740, n - 740) / (energy(out, from, n) + 1));
  EXPECT_GE(erle, 20.0);
  apm_free(h);
}

// Twelve blocks use up the warm-up counter and fill the buffers, so the values after apm_reset can
// only come from the reset.
TEST(ApmProcess, ResetRestartsTheEchoWarmUpAndTheRings) {
  APM_Server* h = apm_init(0x02 | 0x04 | 0x08 | 0x20, 1280, 0);
  ASSERT_NE(h, nullptr);
  auto x = noise(1280, 2000, 4);
  for (int b = 0; b < 12; ++b) {
    auto copy = x;
    apm_process(h, copy.data(), x.data());
  }
  EXPECT_EQ(h->frame_cnt_nSecond, 0);
  apm_reset(h);
  EXPECT_EQ(h->frame_cnt_nSecond, 10);
  EXPECT_EQ(h->pt_buf_push, 0);
  EXPECT_EQ(h->pt_output, 0);
  EXPECT_EQ(h->act_delay_smpl, 0);
  EXPECT_EQ(h->audioBuf_mic[500], 0);
  EXPECT_EQ(h->audioBuf_ref[500], 0);
  // Reset, release and the status query have to accept a null handle.
  apm_reset(nullptr);
  apm_free(h);
  apm_free(nullptr);
  EXPECT_EQ(get_dt_status(nullptr), 0);
}

TEST(ApmProcess, MissingDelayCoresNeverYieldAnEstimate) {
  // As after a failed creation: the echo path goes on without that estimator.
  APM_Server* h = apm_init(0x02, 1280, 0);
  ASSERT_NE(h, nullptr);
  ravo_apm::WebRtcAecm_FreeCore(h->tde_long);
  // Cleared after the release so that neither processing nor apm_free touches the freed core.
  h->tde_long = nullptr;
  const auto far = noise(1280 * 20, 3000, 5);
  std::vector<int16_t> mic(far.size(), 0), ref = far;
  // A real echo at 640 samples is present, so the shift of 0 below comes from the absent estimator
  // and not from a lack of signal.
  for (size_t t = 640; t < far.size(); ++t) mic[t] = far[t - 640] / 2;
  for (int b = 0; b < 20; ++b) ASSERT_EQ(apm_process(h, &mic[b * 1280], &ref[b * 1280]), 0);
  EXPECT_EQ(h->tde_long_shift_smpl, 0);
  apm_free(h);
}
