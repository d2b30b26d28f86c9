/*
 * Checks the logging helpers by capturing standard output and comparing the exact text. A level of
 * 0 silences output and a higher one lets it through, and the global functions and those in
 * ravo_engine hold separate levels. The tests also cover how parts are joined and cut, how long a
 * number's text stays valid, and how Error names its severities.
 */
#include "ravo_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restores both levels after each test so the engines stay silent for the others.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetLogLevel(0);
        ravo_engine::SetLogLevel(0);
    }
    // The body is a plain function pointer, so just lambdas without captures fit. A test that
    // needs data inside one has to use static storage.
    static std::string capture(void (*body)()) {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(LogTest, SilentAtLevelZeroAndTaggedLinesOtherwise) {
    EXPECT_EQ(capture([] { LOG("hidden"); }), "");
    SetLogLevel(1);
    // The last character argument is the separator put between the parts. The first text already
    // ends in a blank, hence the two blanks before p.
    EXPECT_EQ(capture([] { LOG("Error:no am model ", "p", ' '); }), "RAVO: Error:no am model  p\n");
    EXPECT_EQ(capture([] { LOG("a", "b", "c", "d", "e", '|'); }), "RAVO: a|b|c|d|e\n");
    EXPECT_EQ(capture([] { LOG("a", "b", "c", ','); }), "RAVO: a,b,c\n");
}

// Raising one level must leave the other copy silent, which is tried in both directions.
TEST_F(LogTest, TheTwoCopiesKeepTheirOwnLevels) {
    SetLogLevel(1);
    EXPECT_EQ(capture([] { ravo_engine::LOG("wake"); }), "");
    EXPECT_EQ(capture([] { LOG("classic"); }), "RAVO: classic\n");
    SetLogLevel(0);
    ravo_engine::SetLogLevel(2);
    EXPECT_EQ(capture([] { ravo_engine::LOG("x", "y", ' '); }), "RAVO: x y\n");
    EXPECT_EQ(capture([] { LOG("classic"); }), "");
}

TEST_F(LogTest, LongJoinsAreCutToOneLine) {
    SetLogLevel(1);
    // Static, so that the lambda can use it without a capture.
    static std::string big(5000, 'x');
    std::string out = capture([] { LOG(big.c_str(), big.c_str(), ' '); });
    // The joined text would be 5000 + 1 + 5000 characters and is cut to 4095. The prefix and the
    // line end are added outside that limit, giving 6 + 4095 + 1 = 4102.
    EXPECT_EQ(out.size(), std::string("RAVO: ").size() + 4095 + 1);
    EXPECT_EQ(out.back(), '\n');
}

// N2S returns a pointer into shared storage, so a text must be used or copied before ten more
// calls are made. The first text survives the nine calls of the loop and is overwritten by the
// next one.
TEST_F(LogTest, NumberTextsRotateThroughTenBuffers) {
    const char* first = N2S(1);
    for (int i = 2; i <= 10; ++i) N2S(i);
    EXPECT_STREQ(first, "1");
    const char* eleventh = N2S(11);
    EXPECT_EQ(eleventh, first);
    EXPECT_STREQ(first, "11");
    EXPECT_STREQ(N2S(2.5), "2.500000");
    // The wake-up engine's buffers are its own.
    EXPECT_NE(ravo_engine::N2S(3), N2S(3));
}

// The result tells whether there was a message, not whether it was printed: 1 for a text even at
// level 0, and 0 for an empty or null one.
TEST_F(LogTest, ErrorGradesAndPrintsBySeverity) {
    struct Case {
        int level;
        short severity;
        const char* msg;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        // Silent at level 0 whatever the severity: the host's standard output is its own.
        {0, 3, "x", 1, ""},
        {0, 7, "x", 1, ""},
        {1, 3, "x", 1, "RAVO: HORRIBLE  x\n"},
        {1, 7, "x", 1, "RAVO: OK  x\n"},
        {0, 2, "x", 1, ""},
        {0, -1, "x", 1, ""},
        {1, 2, "y", 1, "RAVO: SERIOUS  y\n"},
        {1, 0, "y", 1, "RAVO: REPAIR  y\n"},
        {1, 3, "", 0, ""},
        {0, 3, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SetLogLevel(c.level);
        testing::internal::CaptureStdout();
        int r = error.PrintError(c.msg, c.severity);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.severity;
        EXPECT_EQ(r, c.result);
    }
    SetLogLevel(0);
    EXPECT_STREQ(Error::GetLevelInfo(1), "WARNING");
    EXPECT_STREQ(Error::GetLevelInfo(7), "OK");
    EXPECT_EQ(error.SetError("x", 1), 1);
    EXPECT_EQ(error.Free(), 1);
}

}  // namespace
