// Frame window and batching shared by both decoders, and the general decoder's configuration
// and decision.
#include <cstdio>
#include <string>
#include <vector>

#include "dnn_wakeup_fixtures.h"
#include "general_wakeup.h"
#include "resource_packer.h"
#include "test_support.h"

using namespace dnn_wakeup_tools;
using ravo_engine::BatchedWakeup;
using ravo_engine::GeneralWakeup;

namespace {

// A decoder that records the posterior rows it is asked to decide.
class Recorder : public BatchedWakeup {
public:
    Recorder() : BatchedWakeup(0) {}
    int init(const char* path) override {
        FILE* f = std::fopen(path, "rb");
        if (!f) return -1;
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        const int rc = load_network(f, 0, size, "none");
        std::fclose(f);
        initialised_ = rc == 0;
        return rc;
    }
    int reset() override {
        allocate_rows();
        return 0;
    }
    struct Call {
        std::vector<float> rows;
        int n;
        bool final;
    };
    std::vector<Call> calls;

protected:
    void decide(int&, int n, bool final) override {
        calls.push_back({std::vector<float>(posteriors_, posteriors_ + n * output_count_), n, final});
    }
};

class BatchingTest : public dnnwk_test::InTempDir {
protected:
    // Output 0 = value 0 of context row 0, output 1 = value 1 of the scored row itself.
    void SetUp() override {
        InTempDir::SetUp();
        std::vector<OutputTaps> taps = {{{0, 1.0f}}, {{5 * 2 + 1, 1.0f}}};
        ASSERT_EQ(rec.init(put("m.bin", linear_model(2, taps)).c_str()), 0);
        rec.reset();
    }
    // Frame t holds (t, t) counted from `from`.
    std::vector<float> stream(int from, int n) {
        return dnnwk_test::frames(n, 2, [from](int t, int) { return static_cast<float>(from + t); });
    }
    Recorder rec;
};

TEST_F(BatchingTest, OneBatchOnceTwelveFramesAndTheRightContextAreHeld) {
    int word = 0;
    auto a = stream(0, 16);
    EXPECT_EQ(rec.decode(word, a.data(), 16, false), 0);
    EXPECT_EQ(word, -1);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(rec.buffered(), 16);
    auto b = stream(16, 1);
    rec.decode(word, b.data(), 1, false);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.buffered(), 5);
    const Recorder::Call& c = rec.calls[0];
    EXPECT_EQ(c.n, 12);
    EXPECT_FALSE(c.final);
    // The stream's first frame fills the left context: rows 0-4 read frame 0.
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(c.rows[j * 2], j < 5 ? 0.0f : static_cast<float>(j - 5)) << j;
        EXPECT_EQ(c.rows[j * 2 + 1], static_cast<float>(j)) << j;
    }
    // Many frames at once: whole batches, the rest kept.
    auto more = stream(17, 30);
    rec.decode(word, more.data(), 30, false);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.buffered(), 11);
    EXPECT_EQ(rec.calls[2].rows[11 * 2 + 1], 35.0f);  // frames scored in order
}

TEST_F(BatchingTest, FinalCallPadsWithTheLastFrame) {
    struct Case {
        int held;                // frames buffered before the final call
        std::vector<int> rows;   // rows decided per scoring
        std::vector<bool> finals;
    } cases[] = {{3, {3}, {true}}, {16, {12, 4}, {false, true}}, {12, {12}, {true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        Recorder r;
        ASSERT_EQ(r.init("m.bin"), 0);
        r.reset();
        int word = 0;
        auto a = stream(0, c.held);
        EXPECT_EQ(r.decode(word, a.data(), c.held, false), 0);
        EXPECT_EQ(r.decode(word, nullptr, 0, true), 0);
        ASSERT_EQ(r.calls.size(), c.rows.size());
        for (size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(r.calls[k].n, c.rows[k]);
            EXPECT_EQ(r.calls[k].final, c.finals[k]);
        }
        // The last decided row is the last frame; padding repeats it.
        const auto& last = r.calls.back();
        EXPECT_EQ(last.rows[(last.n - 1) * 2 + 1], static_cast<float>(c.held - 1));
    }
    // Padding rows are scored too: their output repeats the last frame.
    Recorder r;
    ASSERT_EQ(r.init("m.bin"), 0);
    r.reset();
    int word = 0;
    auto a = stream(0, 3);
    r.decode(word, a.data(), 3, true);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].n, 3);
    EXPECT_EQ(r.buffered(), 3);  // the window keeps its frames
}

TEST_F(BatchingTest, RefusesToDecodeWithoutANetwork) {
    Recorder none;
    int word = 0;
    float f[2] = {0, 0};
    EXPECT_EQ(none.decode(word, f, 1, false), -1);
    EXPECT_EQ(none.init("missing.bin"), -1);
    EXPECT_EQ(none.decode(word, f, 1, true), -1);
    EXPECT_EQ(rec.decode(word, nullptr, 3, false), -1);
    EXPECT_EQ(rec.decode(word, f, -1, false), -1);
}

// General decoder on a network whose output k is value k of the scored frame.
class GeneralTest : public dnnwk_test::InTempDir {
protected:
    static constexpr int kDim = 3;
    std::string resource(const std::vector<std::string>& lines, const std::string& model = tap_model(kDim, kDim)) {
        return put("res.bin", wakeup_resource(wakeup_conf(true, false, false, lines), model));
    }
    // Pulses: (output, first frame, frames) at value v.
    struct Pulse {
        int output, at, len;
    };
    static std::vector<float> pulses(int n, const std::vector<Pulse>& ps, float v = 1.0f) {
        return dnnwk_test::frames(n, kDim, [&](int t, int c) {
            for (const auto& p : ps)
                if (p.output == c && t >= p.at && t < p.at + p.len) return v;
            return 0.0f;
        });
    }
    // Decodes the frames in pieces of 7, then a final call; 1 when any call detected.
    static int run(GeneralWakeup& d, std::vector<float> f, int* word = nullptr) {
        const int n = static_cast<int>(f.size() / kDim);
        int hit = 0;
        for (int at = 0; at < n; at += 7) {
            int w = -1;
            const int k = std::min(7, n - at);
            if (d.decode(w, f.data() + static_cast<size_t>(at) * kDim, k, false) == 1) {
                hit = 1;
                if (word) *word = w;
            }
        }
        int w = -1;
        if (d.decode(w, nullptr, 0, true) == 1) {
            hit = 1;
            if (word) *word = w;
        }
        return hit;
    }
};

TEST_F(GeneralTest, ConfigurationFailuresAndTheirMessages) {
    ravo_engine::SetLogLevel(1);
    const std::string ok_s2w = "0:1:2", ok_ths = "0.5:0.5:0.5";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string model;
        const char* message;  // expected log line, or empty for none checked
    } cases[] = {
        {"double comma", e2e_lines("1,,2", "0.5,0.5,0.5"), tap_model(kDim, kDim), "RAVO: Error:split s2w error\n"},
        {"empty s2w", e2e_lines("", ok_ths), tap_model(kDim, kDim), "RAVO: Error:split s2w error\n"},
        {"blank before colon", e2e_lines(ok_s2w, "0.5 :0.3:0.2"), tap_model(kDim, kDim), "RAVO: Error:type convert error\n"},
        {"bad index", e2e_lines("0:x:2", ok_ths), tap_model(kDim, kDim), "RAVO: Error:type convert error\n"},
        {"double comma ths", e2e_lines(ok_s2w, "0.5,,0.5"), tap_model(kDim, kDim), "RAVO: Error:split ths error\n"},
        {"missing key", {"STATE2WORD=0", "THRESHOLD=0.5", "SMOOTH_WINDOW=5", "MAX_WINDOW=10", "WAKEWORD_MIN_LEN=3"},
         tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        {"no entries", {}, tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        {"zero smoothing", e2e_lines(ok_s2w, ok_ths, 0), tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        {"zero maximum", e2e_lines(ok_s2w, ok_ths, 5, 0), tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        // Each window sizes a ring per state: gigabytes are refused, not allocated.
        {"smoothing of 2000000000", e2e_lines(ok_s2w, ok_ths, 2000000000), tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        {"maximum of 2000000000", e2e_lines(ok_s2w, ok_ths, 5, 2000000000), tap_model(kDim, kDim), "RAVO: Error:f_1 error\n"},
        {"smoothing past the bound", e2e_lines(ok_s2w, ok_ths, GeneralWakeup::kMaxWindow + 1), tap_model(kDim, kDim),
         "RAVO: Error:f_1 error\n"},
        {"maximum past the bound", e2e_lines(ok_s2w, ok_ths, 5, GeneralWakeup::kMaxWindow + 1), tap_model(kDim, kDim),
         "RAVO: Error:f_1 error\n"},
        // The posterior rows are sized by the header: a header narrower than the output
        // record would let the network write past them.
        {"header narrower than the output", e2e_lines(ok_s2w, ok_ths),
         dnnwk_test::with_output_dim(tap_model(kDim, kDim + 1), kDim), ""},
        {"fewer words", e2e_lines("0", "0.5,0.5"), tap_model(kDim, kDim), "RAVO: Error:s2w value error\n"},
        {"fewer states", e2e_lines("0:1", ok_ths), tap_model(kDim, kDim), "RAVO: Error:s2w value error\n"},
        {"index past outputs", e2e_lines("0:1:3", ok_ths), tap_model(kDim, kDim), "RAVO: Error:s2w value error\n"},
        {"negative index", e2e_lines("0:-1:2", ok_ths), tap_model(kDim, kDim), "RAVO: Error:s2w value error\n"},
        {"columns 10 and 10", e2e_lines(ok_s2w, ok_ths), tap_model(kDim, kDim, 5, 10, 10), ""},
        {"columns reversed", e2e_lines(ok_s2w, ok_ths), tap_model(kDim, kDim, 5, 2, 1), ""},
        {"empty model", e2e_lines(ok_s2w, ok_ths), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = resource(c.lines, c.model);
        GeneralWakeup d;
        testing::internal::CaptureStdout();
        const int rc = d.init(path.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        // Nothing is left to decode with.
        d.reset();
        int word = 0;
        float f[kDim] = {};
        EXPECT_EQ(d.decode(word, f, 1, true), -1);
        d.free_wakeup();
    }
    // A resource without a network section, or no resource at all.
    ravo_tools::ResourcePacker p;
    p.add("f_1", wakeup_conf(true, false, false, e2e_lines(ok_s2w, ok_ths)));
    GeneralWakeup d;
    EXPECT_EQ(d.init(put("nof3.bin", p.build()).c_str()), -1);
    EXPECT_EQ(d.init("absent.bin"), -1);
    EXPECT_EQ(d.init(nullptr), -1);
}

TEST_F(GeneralTest, ListsAndSettingsAreRead) {
    GeneralWakeup d;
    // A trailing comma adds no word; two colons in a row give output 0; the column range
    // sets the output count.
    ASSERT_EQ(d.init(resource(e2e_lines("1::2,2:1,", "0.5:0.5:0.5,0.25:0.75", 3, 4, 7, 9),
                              tap_model(kDim, kDim, 5, 0, 2)).c_str()), 0);
    EXPECT_EQ(d.output_count(), 3);
    EXPECT_EQ(d.input_dim(), kDim);
    EXPECT_EQ(d.smooth_window(), 3);
    EXPECT_EQ(d.max_window(), 4);
    ASSERT_EQ(d.word_count(), 2);
    EXPECT_EQ(d.word(0).outputs, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(d.word(1).outputs, (std::vector<int>{2, 1}));
    EXPECT_EQ(d.word(1).thresholds, (std::vector<float>{0.25f, 0.75f}));
    // The longest windows are accepted.
    GeneralWakeup longest;
    ASSERT_EQ(longest.init(resource(e2e_lines("0", "0.5", GeneralWakeup::kMaxWindow, GeneralWakeup::kMaxWindow)).c_str()), 0);
    EXPECT_EQ(longest.smooth_window(), GeneralWakeup::kMaxWindow);
    EXPECT_EQ(longest.max_window(), GeneralWakeup::kMaxWindow);
    // Words beyond THRESHOLD's are not used; STATE2WORD may be longer.
    GeneralWakeup e;
    ASSERT_EQ(e.init(resource(e2e_lines("1:0:2:1,2", "0.5:0.5")).c_str()), 0);
    ASSERT_EQ(e.word_count(), 1);
    EXPECT_EQ(e.word(0).outputs, (std::vector<int>{1, 0}));
}

TEST_F(GeneralTest, WordCompletesWithinTheLongestGap) {
    // States 1 and 2 rise 30 frames apart; state 0 (the gate) rises 40 or 200 frames later.
    struct Case {
        int gate_after;
        int detected;
    } cases[] = {{40, 1}, {200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gate_after);
        GeneralWakeup d;
        ASSERT_EQ(d.init(resource(e2e_lines("0:1:2", "0.5:0.5:0.5")).c_str()), 0);
        d.reset();
        const int s1 = 50, s2 = s1 + 30, g = s2 + c.gate_after;
        int word = -7;
        EXPECT_EQ(run(d, pulses(g + 40, {{1, s1, 5}, {2, s2, 5}, {0, g, 5}}), &word), c.detected);
        if (c.detected) {
            EXPECT_EQ(word, 0);
        }
        // Either way the word starts again from its gate state.
        EXPECT_EQ(d.word(0).current, 0);
        EXPECT_EQ(d.word(0).times[1] - d.word(0).times[0], 30);
        EXPECT_EQ(d.word(0).times[2] - d.word(0).times[1], c.gate_after);
    }
}

TEST_F(GeneralTest, WordRestsAfterLeavingAnInnerState) {
    // The gate is open throughout: the word completes as soon as its rest after the step out
    // of state 1 has passed.
    for (int min_len : {20, 45}) {
        SCOPED_TRACE(min_len);
        GeneralWakeup d;
        ASSERT_EQ(d.init(resource(e2e_lines("0:1:2", "0.5:0.5:0.5", 5, 10, min_len, 180)).c_str()), 0);
        d.reset();
        EXPECT_EQ(run(d, pulses(200, {{0, 0, 200}, {1, 40, 5}, {2, 60, 5}})), 1);
        EXPECT_EQ(d.word(0).times[2] - d.word(0).times[1], min_len);
    }
}

TEST_F(GeneralTest, NoDecisionBeforeTheMaximumWindowIsFull) {
    // A one-state word whose gate is open from the first frame: with a window of 12 the first
    // batch decides in its last row; with 13 it decides nothing.
    struct Case {
        int max_window, detected;
    } cases[] = {{12, 1}, {13, 0}};
    for (const auto& c : cases) {
        GeneralWakeup d;
        ASSERT_EQ(d.init(resource(e2e_lines("0", "0.5", 1, c.max_window)).c_str()), 0);
        d.reset();
        auto f = pulses(17, {{0, 0, 17}});
        int word = -1;
        EXPECT_EQ(d.decode(word, f.data(), 17, false), c.detected) << c.max_window;
        EXPECT_EQ(d.clock(), 12);
    }
}

TEST_F(GeneralTest, FinalRowOpensTheGateOnItsOwnValue) {
    // A gate value in the very last frame of a stream, too short for the smoothed maximum.
    GeneralWakeup d;
    ASSERT_EQ(d.init(resource(e2e_lines("0", "0.5", 5, 10)).c_str()), 0);
    d.reset();
    auto quiet = pulses(20, {});
    int word = -1;
    EXPECT_EQ(d.decode(word, quiet.data(), 20, false), 0);
    auto spike = pulses(1, {{0, 0, 1}});
    EXPECT_EQ(d.decode(word, spike.data(), 1, false), 0);
    EXPECT_EQ(d.decode(word, nullptr, 0, true), 1);
    EXPECT_EQ(word, 0);
}

TEST_F(GeneralTest, LaterWordInTheSameCallIsReported) {
    GeneralWakeup d;
    ASSERT_EQ(d.init(resource(e2e_lines("0,1,2", "0.5,0.5,0.5", 1, 1, 0, 180)).c_str()), 0);
    d.reset();
    // Word 2 opens in the same batch after word 0.
    auto f = pulses(17, {{0, 2, 1}, {2, 8, 1}});
    int word = -1;
    EXPECT_EQ(d.decode(word, f.data(), 17, false), 1);
    EXPECT_EQ(word, 2);
    // Free keeps the clock, then the decoder can be set up again.
    d.free_wakeup();
    EXPECT_EQ(d.clock(), 12);
    EXPECT_FALSE(d.initialised());
    EXPECT_EQ(d.decode(word, f.data(), 1, false), -1);
}

TEST(AdvanceClock, RebasesAboveOneMillion) {
    using ravo_engine::WordTrack;
    std::vector<WordTrack> words(2);
    words[0].times = {1000000 - 50, 1000000 - 20, 7};
    words[0].previous = 1;  // times up to state 1 count, state 2's is stale
    words[1].times = {1000000 - 10, 3};
    words[1].previous = 0;
    int clock = 1000000;
    ravo_engine::advance_clock(clock, words);
    EXPECT_EQ(clock, 1000001);  // at the limit itself only counts on
    ravo_engine::advance_clock(clock, words);
    EXPECT_EQ(clock, 52);
    EXPECT_EQ(words[0].times, (std::vector<int>{0, 30, 7}));
    EXPECT_EQ(words[1].times, (std::vector<int>{40, 3}));
    std::vector<WordTrack> none;
    clock = 2000000;
    ravo_engine::advance_clock(clock, none);
    EXPECT_EQ(clock, 1);
}

}  // namespace
