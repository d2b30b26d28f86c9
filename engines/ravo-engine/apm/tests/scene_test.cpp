// The echo path on a loudspeaker-and-microphone scene of speech: the delay estimate must be
// found early and then never leave the true delay, through pauses and double talk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "apm.h"
#include "echo_scene.h"
#include "temp_dir.h"

namespace {

constexpr int kBlock = 1280;
constexpr size_t kSettled = 2 * apm_scene::kRate;  // from two seconds into the recording
constexpr int kMicLead = 100;                       // the echo path reads the microphone this late

void expect_settles_and_stays(const apm_scene::Scene& s) {
  APM_Server* h = apm_init(APM_AEC, kBlock, 0);
  ASSERT_NE(h, nullptr);
  std::vector<int16_t> out = s.mic, ref = s.far;
  const int truth = s.delay + kMicLead;
  int off_blocks = 0, first_off = -1, worst = 0;
  for (size_t b = 0; b + kBlock <= out.size(); b += kBlock) {
    ASSERT_EQ(apm_process(h, &out[b], &ref[b]), 0);
    const int off = std::abs(h->act_delay_smpl - truth);
    if (b + kBlock >= kSettled && off > 64) {
      if (first_off < 0) first_off = static_cast<int>(b);
      ++off_blocks;
      if (off > worst) worst = off;
    }
  }
  EXPECT_EQ(off_blocks, 0) << "first off at sample " << first_off << ", worst " << worst << " samples";
  EXPECT_NEAR(h->act_delay_smpl, truth, 64);
  const size_t processed = out.size() / kBlock * kBlock;
  EXPECT_GE(apm_scene::erle_db(s.mic, out, out.size() / 2, processed - kMicLead, kMicLead), 20.0);
  apm_free(h);
}

}  // namespace

TEST(ApmEchoScene, DelaySettlesAndStaysOnSynthesisedSpeech) {
  expect_settles_and_stays(apm_scene::formant_scene());
}

TEST(ApmEchoScene, DelaySettlesAndStaysOnEspeakSpeech) {
  zltest::TempDir dir;
  apm_scene::Scene s;
  if (!apm_scene::espeak_scene(dir.path(), &s)) GTEST_SKIP() << "espeak-ng is not installed";
  expect_settles_and_stays(s);
}
