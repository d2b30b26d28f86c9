// Windowed decoder: model file loading and the decisions of modes 1, 2 and 3.
#include <string>
#include <vector>

#include "dnn_wakeup_fixtures.h"
#include "test_support.h"
#include "window_wakeup.h"

using namespace dnn_wakeup_tools;
using ravo_engine::WindowWakeup;

namespace {

class WindowTest : public dnnwk_test::InTempDir {
protected:
    static constexpr int kDim = 5;
    struct Pulse {
        int output, at, len;
        float value;
    };
    static std::vector<float> pulses(int n, const std::vector<Pulse>& ps) {
        return dnnwk_test::frames(n, kDim, [&](int t, int c) {
            float v = 0.0f;
            for (const auto& p : ps)
                if (p.output == c && t >= p.at && t < p.at + p.len) v = p.value;
            return v;
        });
    }
    // A decoder of the mode over a network that passes the frame's values through.
    void make(WindowWakeup& d, int mode, const std::string& model = tap_model(kDim, kDim)) {
        d.set_mode(mode);
        ASSERT_EQ(d.init(put("model.bin", model).c_str()), 0);
        d.reset();
    }
    // Feeds all frames then a final call; the word of the last detection, -1 for none.
    static int run(WindowWakeup& d, std::vector<float> f) {
        int found = -1, word = -1;
        const int n = static_cast<int>(f.size() / kDim);
        if (d.decode(word, f.data(), n, false) == 1) found = word;
        if (d.decode(word, nullptr, 0, true) == 1) found = word;
        return found;
    }
};

TEST_F(WindowTest, InitFailures) {
    ravo_engine::SetLogLevel(1);
    WindowWakeup d;
    d.set_mode(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.init("no-such-model.bin"), -1);
    EXPECT_EQ(d.init(put("empty.bin", "").c_str()), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RAVO: Error:can not open file no-such-model.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RAVO: Error:file size =  0\n"), std::string::npos) << out;
    struct Case {
        const char* name;
        int mode;
        std::string model;
    } cases[] = {
        {"columns 3 and 3", 1, tap_model(kDim, kDim, 5, 3, 3)},
        {"negative first column", 1, tap_model(kDim, kDim, 5, -1, 3)},
        {"mode 1 needs 4 outputs", 1, tap_model(3, 3)},
        {"mode 2 needs 5 outputs", 2, tap_model(4, 4)},
        {"mode 3 needs 3 outputs", 3, tap_model(2, 2)},
        {"not a model", 1, std::string(300, '\x7f')},
        {"header narrower than the output", 1, dnnwk_test::with_output_dim(tap_model(kDim, kDim), kDim - 1)},
        {"header wider than the output", 1, dnnwk_test::with_output_dim(tap_model(kDim, kDim), kDim + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowWakeup w;
        w.set_mode(c.mode);
        EXPECT_EQ(w.init(put("bad.bin", c.model).c_str()), -1);
        w.reset();
        int word = 0;
        float f[kDim] = {};
        EXPECT_EQ(w.decode(word, f, 1, true), -1);
    }
    // Model without a column range: all outputs kept, with the notice.
    WindowWakeup ok;
    ok.set_mode(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok.init(put("m.bin", tap_model(kDim, kDim)).c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("HMMMap::Read: no setting am section, use default 0~max"),
              std::string::npos);
    EXPECT_EQ(ok.output_count(), kDim);
}

TEST_F(WindowTest, ModeSettings) {
    struct Case {
        int mode, smooth, max;
    } cases[] = {{1, 15, 1}, {2, 10, 5}, {3, 10, 5}, {5, 5, 10}};
    for (const auto& c : cases) {
        WindowWakeup d;
        make(d, c.mode);
        EXPECT_EQ(d.smooth_window(), c.smooth) << c.mode;
        EXPECT_EQ(d.max_window(), c.max) << c.mode;
        EXPECT_EQ(d.state_word().size(), c.mode == 3 ? 1u : 0u);
    }
}

TEST_F(WindowTest, ModeOneSpanMustExceedTwentyFrames) {
    // Outputs 1, 2 and 3 rise in turn; output 0 closes 20 or 21 frames after the start.
    // With a maximum window of 1 the window maximum is the current smoothed value, so one
    // frame of 10 (2/3 after smoothing over 15) is seen in its own frame.
    for (int span : {20, 21, 179, 180}) {
        WindowWakeup d;
        make(d, 1);
        const int s = 30;
        auto f = pulses(s + span + 30, {{1, s, 1, 10}, {2, s + 1, 1, 10}, {3, s + 2, 1, 10}, {0, s + span, 1, 10}});
        EXPECT_EQ(run(d, f), span == 21 || span == 179 ? 0 : -1) << span;
    }
    // After a detection the machine and the clock start again.
    WindowWakeup d;
    make(d, 1);
    auto f = pulses(60, {{1, 5, 1, 10}, {2, 6, 1, 10}, {3, 7, 1, 10}, {0, 30, 1, 10}});
    int word = -1;
    EXPECT_EQ(d.decode(word, f.data(), 60, false), 1);
    EXPECT_LT(d.clock(), 60 - 30);
}

TEST_F(WindowTest, ModeTwoMachines) {
    struct Case {
        const char* name;
        std::vector<Pulse> pulses;
        int word;
    } cases[] = {
        {"A within 31..149", {{1, 20, 1, 10}, {2, 25, 1, 10}, {0, 80, 1, 10}}, 0},
        {"A too short", {{1, 20, 1, 10}, {2, 25, 1, 10}, {0, 50, 1, 10}}, -1},
        {"B at 149", {{3, 20, 1, 10}, {4, 25, 1, 10}, {0, 169, 1, 10}}, 1},
        {"B at 150", {{3, 20, 1, 10}, {4, 25, 1, 10}, {0, 170, 1, 10}}, -1},
        // In state 2 a closing output 0 without output 2 sends A back to its start.
        {"A falls back", {{1, 20, 1, 10}, {0, 40, 1, 10}, {2, 60, 1, 10}, {0, 100, 1, 10}}, -1},
        {"both in one row", {{1, 20, 1, 10}, {2, 25, 1, 10}, {3, 20, 1, 10}, {4, 25, 1, 10}, {0, 80, 1, 10}}, 1},
    };
    for (const auto& c : cases) {
        WindowWakeup d;
        make(d, 2);
        EXPECT_EQ(run(d, pulses(200, c.pulses)), c.word) << c.name;
    }
}

TEST_F(WindowTest, ModeThreeWalksFiveStates) {
    WindowWakeup d;
    make(d, 3);
    // Outputs 0, 1 and 2 high from the first frame: the word leaves state 0 in the fifth
    // row, state 1 in the sixth, then steps every shortest step (10 frames) and completes in
    // row 36, the last of three batches, where it at once leaves state 0 again.
    auto f = pulses(41, {{0, 0, 41, 1}, {1, 0, 41, 1}, {2, 0, 41, 1}});
    int word = -1;
    EXPECT_EQ(d.decode(word, f.data(), 41, false), 1);
    EXPECT_EQ(word, 0);
    const auto& w = d.state_word()[0];
    EXPECT_EQ(w.times, (std::vector<int>{36, 6, 16, 26, 36}));
    EXPECT_EQ(w.current, 1);
    // The clock goes on over a detection in this mode.
    EXPECT_EQ(d.clock(), 36);
}

TEST_F(WindowTest, OtherModesScoreButDecideNothing) {
    WindowWakeup d;
    make(d, 5);
    auto f = pulses(100, {{0, 0, 100, 10}, {1, 0, 100, 10}, {2, 0, 100, 10}, {3, 0, 100, 10}, {4, 0, 100, 10}});
    int word = -1;
    EXPECT_EQ(d.decode(word, f.data(), 100, false), 0);
    EXPECT_EQ(d.buffered(), 5 + (100 - 5) % 12);  // seven batches scored
    EXPECT_EQ(d.decode(word, nullptr, 0, true), 0);
    EXPECT_EQ(d.buffered(), 16 - 12);  // the final call scored the held frames in two batches
    EXPECT_EQ(d.clock(), 0);
    d.free_wakeup();
    EXPECT_EQ(d.buffered(), 0);
    EXPECT_FALSE(d.initialised());
}

}  // namespace
