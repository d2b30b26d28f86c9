/*
 * Checks byte for byte the line ttsERROR prints to stdout, and the start mark that the interval
 * timer needs. Output is captured around each printing call, so line ends and length count as
 * well.
 */
#include <gtest/gtest.h>

#include <string>

#include "tts_error.h"

namespace {

std::string error_line(int code, const char* fn, const char* fmt, const char* arg) {
    testing::internal::CaptureStdout();
    ttsERROR(code, fn, fmt, arg);
    return testing::internal::GetCapturedStdout();
}

TEST(TtsError, LineHasCodeNameAndExpandedFormat) {
    EXPECT_EQ("ERROR [+3] SaveUtterance: open f error!\n\n",
              error_line(3, "SaveUtterance: ", "open %s error!\n", "f"));
}

TEST(TtsError, ConversionsAndTrailingPercent) {
    const char* fmt = "%c|%d|%f|%";  // not a literal: the trailing % is on purpose
    testing::internal::CaptureStdout();
    // 'A' + 256 is 321, which %c narrows to the unsigned char 65, so a plain A comes out.
    ttsERROR(22, "F", fmt, 'A' + 256, -7, 1.5);
    EXPECT_EQ("ERROR [+22] FA|-7|1.500000|\n", testing::internal::GetCapturedStdout());
}

TEST(TtsError, WholeLineIsCutAt999Characters) {
    std::string longname(2000, 'x');
    std::string out = error_line(1, "fn", "%s", longname.c_str());
    ASSERT_EQ(1000u, out.size());  // 999 characters and the line end
    EXPECT_EQ("ERROR [+1] fnxxx", out.substr(0, 16));
    EXPECT_EQ('\n', out.back());
}

TEST(TtsError, IntervalNeedsAMark) {
    time_used t{};
    double s = 0;
    EXPECT_EQ(-1, time_calc_time_interval(&t, s));
    time_set_start_time_value(&t);
    EXPECT_EQ(0, time_calc_time_interval(&t, s));
    EXPECT_GE(s, 0.0);
    // The successful reading above used up the mark, so a second one fails until a new start is
    // set.
    EXPECT_EQ(-1, time_calc_time_interval(&t, s));
    EXPECT_EQ(-1, time_calc_time_interval(nullptr, s));
    EXPECT_EQ(-1, time_init_time_interval(nullptr));
}

}  // namespace
