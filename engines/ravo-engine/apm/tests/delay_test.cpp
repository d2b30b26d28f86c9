/*
 * Exercises the delay estimator and the scrambled delay config file. The estimator tests build a
 * Core for a chosen maximum delay and window, hand feed() a far signal and a near copy shifted by
 * whole 64-sample blocks, then check how many calls reported a delay and what get_tde_final()
 * returns in samples. The config tests write into a temporary directory and decode the lines
 * again. Expected counts depend on the fixed noise seeds and on a new Core in each case, because
 * the estimator gathers votes from block to block.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TDE/aecm_core.h"
#include "signals.h"
#include "temp_dir.h"

using namespace ravo_apm;

namespace {

std::vector<int16_t> noise(size_t n, unsigned seed) { return apmtest::noise(n, 4000.0f, seed); }

// Owns one estimator from creation to release. WebRtcSpl_Init() runs before the core is created,
// and InitCore follows CreateCore. The checks are EXPECTs, so a failed creation is recorded but
// does not stop the test that built it.
struct Core {
  AecmCore_t* core = nullptr;
  Core(int max_delay, int window) {
    WebRtcSpl_Init();
    EXPECT_EQ(WebRtcAecm_CreateCore(&core, max_delay, window), 0);
    EXPECT_EQ(WebRtcAecm_InitCore(core), 0);
  }
  ~Core() { WebRtcAecm_FreeCore(core); }
};

struct FeedResult {
  int reports = 0;
  int first_report_block = -1;
  int votes_at_report = -1;
};

// Feeds far and near in 64-sample blocks, counting the calls that report a new delay.
FeedResult feed(AecmCore_t* core, const std::vector<int16_t>& far, const std::vector<int16_t>& near) {
  FeedResult r;
  // Whole blocks only: a tail shorter than 64 samples is left out.
  for (size_t b = 0; b + 64 <= far.size(); b += 64) {
    const int res = WebRtcAecm_ProcessBlock(core, &far[b], &near[b], 0);
    EXPECT_GE(res, 0);
    if (res == 1) {
      if (r.reports == 0) {
        r.first_report_block = int(b / 64);
        // Read straight after the reporting call, since the next block may change the histogram.
        // delay_nframe counts blocks and indexes the vote count of the delay just chosen.
        r.votes_at_report = core->delayHistVect[core->delay_nframe];
      }
      ++r.reports;
    }
  }
  return r;
}

}  // namespace

TEST(DelayEstimator, IdenticalSignalsNeverReportADelay) {
  Core c(100, 100);
  const auto x = noise(64 * 600, 1);
  const FeedResult r = feed(c.core, x, x);
  EXPECT_EQ(r.reports, 0);
  EXPECT_EQ(get_tde_final(c.core), 0);
}

// 640 samples are 10 blocks of 64. For a window of 100 the report must come at 100 * 8 / 10 + 1 =
// 81 votes, and for 500 at 401. A steady delay must be reported once, not again on each later
// block.
TEST(DelayEstimator, MicrophoneTenBlocksLateSettlesAt640Once) {
  struct Case {
    int max_delay, window;
  } cases[] = {{100, 100}, {750, 500}};
  for (const Case& k : cases) {
    Core c(k.max_delay, k.window);
    const auto far = noise(64 * 2000, 2);
    std::vector<int16_t> near(far.size(), 0);
    for (size_t t = 640; t < far.size(); ++t) near[t] = far[t - 640];
    const FeedResult r = feed(c.core, far, near);
    EXPECT_EQ(r.reports, 1) << k.window;
    EXPECT_EQ(get_tde_final(c.core), 640) << k.window;
    // Reported as soon as more than 80 % of the window agrees.
    EXPECT_EQ(r.votes_at_report, k.window * 8 / 10 + 1) << k.window;
    // Blocks count from zero and one block adds at most one vote, so 81 votes cannot be reached
    // before block index 80.
    EXPECT_GE(r.first_report_block, k.window * 8 / 10) << k.window;
  }
}

// Moving from 10 to 11 blocks stays silent, while the move to 25 is reported. That gives two
// reports in all: the first lock at 640 and the change to 1600.
TEST(DelayEstimator, SmallDriftsAreNotReportedButLargeMovesAre) {
  Core c(100, 100);
  const auto far = noise(64 * 1200, 3);
  std::vector<int16_t> near(far.size(), 0);
  for (size_t t = 0; t < far.size(); ++t) {
    const size_t d = t < 64 * 400 ? 640 : (t < 64 * 800 ? 704 : 1600);  // 10, then 11, then 25 blocks
    if (t >= d) near[t] = far[t - d];
  }
  const FeedResult r = feed(c.core, far, near);
  EXPECT_EQ(r.reports, 2);
  EXPECT_EQ(get_tde_final(c.core), 1600);
}

TEST(DelayEstimator, CreationRefusesBadSizesAndNullsAreErrors) {
  // Starts as a non-null dummy, so finding nullptr afterwards proves that the failed creation
  // wrote to the pointer.
  AecmCore_t* core = reinterpret_cast<AecmCore_t*>(1);
  EXPECT_EQ(WebRtcAecm_CreateCore(&core, 0, 100), -1);
  EXPECT_EQ(core, nullptr);
  EXPECT_EQ(WebRtcAecm_CreateCore(&core, 100, -1), -1);
  EXPECT_EQ(WebRtcAecm_CreateCore(nullptr, 100, 100), -1);
  EXPECT_EQ(WebRtcAecm_FreeCore(nullptr), -1);
  EXPECT_EQ(WebRtcAecm_InitCore(nullptr), -1);
  int16_t block[64] = {};
  EXPECT_EQ(WebRtcAecm_ProcessBlock(nullptr, block, block, 0), -1);
  EXPECT_EQ(get_tde_final(nullptr), 0);
}

TEST(DelayConfigFile, WritesFourScrambledLinesThatReadBack) {
  zltest::TempDir dir;
  const std::string path = dir.file("apm.cfg");
  ASSERT_EQ(SaveAPMConfigFile(path.c_str(), 0.1f, 0.05f), 0);
  std::istringstream in(zltest::read_file(path));
  const char* expected[] = {"<APM>", "<delay_fixed_sec: 0.1000s>", "<delay_varied_sec: 0.0500s>", "</APM>"};
  std::string line;
  // getline() removes the LF before decoding, so decryption must also accept a line without its
  // terminator.
  for (const char* e : expected) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line, e);  // not stored in the clear
    char out[64];
    ASSERT_EQ(apm_config_decrypt(line.c_str(), out, sizeof(out)), 0);
    EXPECT_STREQ(out, e);
  }
  EXPECT_FALSE(std::getline(in, line));
  // The parent directory does not exist, so the file cannot be opened and the call returns -1.
  EXPECT_EQ(SaveAPMConfigFile(dir.file("missing/x.cfg").c_str(), 0, 0), -1);
}

TEST(DelayConfigFile, ALineTooLongForItsBufferFailsAndWritesNothing) {
  zltest::TempDir dir;
  // Overflows the first line, the second line, then both; 3e38 alone has 39 digits before the
  // decimal point. The second case matters most: the first line fits, yet no file may remain, so a
  // partly written result is not allowed.
  const struct {
    float fixed, varied;
  } cases[] = {{3e38f, 0}, {0, -3e38f}, {1e38f, 1e38f}};
  for (const auto& c : cases) {
    const std::string path = dir.file("apm.cfg");
    EXPECT_EQ(SaveAPMConfigFile(path.c_str(), c.fixed, c.varied), -1) << c.fixed << " " << c.varied;
    EXPECT_FALSE(zltest::file_exists(path));
  }
  EXPECT_EQ(SaveAPMConfigFile(dir.file("apm.cfg").c_str(), 99999.0f, -99999.0f), 0);  // still fits
}

TEST(DelayConfigFile, LineCodingChecksItsBuffers) {
  // Eight bytes hold six characters plus LF and NUL. Seven characters would need nine bytes and
  // are refused.
  char out[8];
  EXPECT_EQ(apm_config_encrypt("abcdefg", out, sizeof(out)), -1);  // needs room for LF and NUL
  EXPECT_EQ(apm_config_encrypt("abcdef", out, sizeof(out)), 0);
  EXPECT_EQ(out[6], '\n');
  char back[8];
  // The encoded text still ends in LF here, and decoding drops it.
  EXPECT_EQ(apm_config_decrypt(out, back, sizeof(back)), 0);
  EXPECT_STREQ(back, "abcdef");
  // Ten characters cannot fit in eight bytes. The failure must also leave an empty string, so a
  // caller never reads stale text.
  EXPECT_EQ(apm_config_decrypt("0123456789", back, sizeof(back)), -1);
  EXPECT_EQ(back[0], '\0');
  EXPECT_EQ(apm_config_decrypt(nullptr, back, sizeof(back)), -1);
  // A byte above 127 is negative where char is signed, so this checks that the coding arithmetic
  // survives the sign.
  const char high[] = {char(0xFE), 'z', 0};
  char enc[8], dec[8];
  ASSERT_EQ(apm_config_encrypt(high, enc, sizeof(enc)), 0);
  ASSERT_EQ(apm_config_decrypt(enc, dec, sizeof(dec)), 0);
  EXPECT_STREQ(dec, high);
}
