// The voice-activity network (model file, forward pass, vector routines) and the smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/VAD/MFE/dnn/DNN.h"
#include "vad_log_capture.h"
#include "temp_dir.h"
#include "vad_model_writer.h"

namespace {

using namespace zq_dnnvad;
using vad_tools::NetworkSpec;

// The default of 0.01 suits cases that care about the file's shape alone. Sizes run from the input
// layer to the output layer, so {26, 4, 9} has one hidden layer of 4 units and {52, 9} has none.
NetworkSpec spec_of(std::vector<int32_t> sizes, float value = 0.01f) {
    NetworkSpec s;
    s.sizes = std::move(sizes);
    // Built from s.sizes, because the argument has just been moved from and must not be read
    // again.
    s.params = vad_tools::uniform_params(s.sizes, value);
    return s;
}

// One model file and its expected outcome. The message is looked up as a substring of the captured
// log, so a fragment such as "size:0" is enough.
struct LoadCase {
    const char* name;
    std::string bytes;
    const char* message;  // null: the network is ready
};

TEST(VadNetwork, LoadsOrRefusesTheModelFile) {
    // Takes the spec by value, so each change works on its own copy and base stays intact for the
    // next case. The parameters are not rebuilt after the change: a case that alters sizes[1]
    // still carries the values made for {26, 4, 9}.
    auto with = [](NetworkSpec s, auto change) {
        change(s);
        return vad_tools::network_bytes(s);
    };
    const NetworkSpec base = spec_of({26, 4, 9});
    const std::string good = vad_tools::network_bytes(base);
    // A count that is no number ("many") is expected to read as 0 and so shares its message with a
    // written "0". The input size must be a multiple of 26: 26 and 52 load, 25 is refused.
    const std::vector<LoadCase> cases = {
        {"one hidden layer", good, nullptr},
        {"no hidden layer", vad_tools::network_bytes(spec_of({52, 9})), nullptr},
        {"no header", "", "failed to read header"},
        {"no count line", "a\nb\n", "failed to read data offeset"},
        {"count 0", with(base, [](NetworkSpec& s) { s.declared = "0"; }), "param_num[0]"},
        {"negative count", with(base, [](NetworkSpec& s) { s.declared = "-5"; }), "param_num[-5]"},
        {"count not a number", with(base, [](NetworkSpec& s) { s.declared = "many"; }), "param_num[0]"},
        {"count above the layers", with(base, [](NetworkSpec& s) { s.declared = std::to_string(s.params.size() + 1); }),
         "!= param_num"},
        {"layer count 0", with(base, [](NetworkSpec& s) { s.layer_count = 0; }), "layerNumber:0"},
        {"layer count 1", with(base, [](NetworkSpec& s) { s.layer_count = 1; }), "layerNumber:1"},
        {"layer count beyond the file", with(base, [](NetworkSpec& s) { s.layer_count = 100000; }), "layerNumber:100000"},
        {"size 0", with(base, [](NetworkSpec& s) { s.sizes[1] = 0; }), "size:0"},
        {"negative size", with(base, [](NetworkSpec& s) { s.sizes[1] = -4; }), "size:-4"},
        {"sizes overflow", with(base, [](NetworkSpec& s) { s.sizes = {26, 2000000000, 9}; }), "overflow"},
        {"input not whole frames", vad_tools::network_bytes(spec_of({25, 9})), "input:25 output:9"},
        {"output not 9 classes", vad_tools::network_bytes(spec_of({26, 8})), "input:26 output:8"},
        {"parameters cut short", good.substr(0, good.size() - 4), "corrupted net model file"},
    };
    zltest::TempDir dir;
    for (const LoadCase& c : cases) {
        const std::string path = dir.file("net");
        zltest::write_file(path, c.bytes);
        // The log capture has to exist before the network does, since the file is loaded in the
        // DNN constructor. A fresh capture per case keeps an earlier case's message from
        // satisfying this one.
        vadtest::VadLog vad_log;
        DNN net(nullptr, path.c_str());
        const std::string out = vad_log.text();
        if (!c.message) {
            EXPECT_EQ(net.getState(), DNN_STATE_READY) << c.name << out;
        } else {
            EXPECT_EQ(net.getState(), DNN_STATE_ERROR) << c.name;
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        }
    }
    vadtest::VadLog missing_log;
    // Nothing in this folder is ever written under the name "none", so the open itself fails,
    // before there is any content to refuse.
    DNN missing(nullptr, dir.file("none").c_str());
    EXPECT_NE(missing_log.text().find("failed to open dnn model file["), std::string::npos);
    EXPECT_EQ(missing.getState(), DNN_STATE_ERROR);
}

TEST(VadNetwork, ForwardPassIsSigmoidLayersThenSoftmax) {
    NetworkSpec s;
    s.sizes = {26, 2, 9};
    // The order of the pushes is the order of the parameters in the file: for each layer, all
    // weights unit by unit, then that layer's biases. That gives 26 * 2 + 2 + 2 * 9 + 9 = 81
    // values. Swapping two blocks would keep the count but change the result.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 26; ++i) s.params.push_back(j == 0 ? 0.01f * i : -0.02f);
    s.params.push_back(0.5f);
    s.params.push_back(-1.0f);
    for (int c = 0; c < 9; ++c) {
        s.params.push_back(0.3f * c);
        s.params.push_back(-0.2f * c);
    }
    // An equal bias on every class multiplies each exponential by the same e^0.1, which cancels in
    // the softmax.
    for (int c = 0; c < 9; ++c) s.params.push_back(0.1f);
    zltest::TempDir dir;
    zltest::write_file(dir.file("net"), vad_tools::network_bytes(s));
    DNN net(nullptr, dir.file("net").c_str());
    ASSERT_EQ(net.getState(), DNN_STATE_READY);
    std::vector<float> in(26, 1.0f), out(9);
    ASSERT_EQ(net.forward(in.data(), 26, out.data()), 0);
    // Starts from the biases. With all inputs at 1 the sums become 0.5 + 0.01 * (0 + ... + 25) =
    // 3.75 and -1 - 26 * 0.02 = -1.52, and the sigmoid turns them into about 0.977 and 0.180.
    double h[2] = {0.5, -1.0};
    for (int i = 0; i < 26; ++i) h[0] += 0.01 * i, h[1] += -0.02;
    for (double& v : h) v = 1 / (1 + std::exp(-v));
    std::vector<double> logit(9);
    double sum = 0;
    // Each entry holds the exponential of the logit, not the logit itself, so dividing by sum
    // below completes the softmax.
    for (int c = 0; c < 9; ++c) sum += logit[static_cast<size_t>(c)] = std::exp(0.3 * c * h[0] - 0.2 * c * h[1] + 0.1);
    // The hidden layer uses the fast exponential (a few per cent off).
    for (int c = 0; c < 9; ++c) EXPECT_NEAR(out[static_cast<size_t>(c)], logit[static_cast<size_t>(c)] / sum, 0.01) << c;
    float total = 0;
    for (float v : out) total += v;
    EXPECT_NEAR(total, 1.0f, 1e-5f);
}

TEST(VadNetwork, VectorRoutines) {
    // The ratio makes the tolerance relative, so e^-10 and e^20 are held to the same 7 per cent.
    for (double y : {-10.0, -1.0, 0.0, 0.5, 3.0, 20.0}) EXPECT_NEAR(qn_fast_exp(y) / std::exp(y), 1.0, 0.07) << y;
    float in[3] = {1.0f, 2.0f, 3.0f}, a[3], b[3];
    qn_fe_softmax_vf_vf(3, in, a);
    qn_nv_softmax_vf_vf(3, in, b);
    const double z = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b[i], std::exp(in[i]) / z, 1e-6);
        EXPECT_NEAR(a[i], b[i], 0.05);
    }
    // Both sigmoids must read the inputs before nativeSigmod, which is given the same array as
    // source and target and overwrites them.
    qn_nv_sigmoid_vf_vf(3, in, b);
    qn_fe_sigmoid_vf_vf(3, in, a);
    nativeSigmod(in, in, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(in[i], b[i]);
        EXPECT_NEAR(a[i], b[i], 0.01);
    }
    float s[3] = {1, 2, 3}, t[3] = {10, 20, 30}, u[3];
    qn_nv_muladd_vffvf_vf(3, s, 2.0f, t, u);
    // The factor belongs to the first vector: 3 * 2 + 30 = 36. Applied to the second it would give
    // 3 + 2 * 30 = 63.
    EXPECT_FLOAT_EQ(u[2], 36.0f);
    const double d = 1.5;
    double swapped, back;
    qn_swapb_vd_vd(1, &d, &swapped);
    qn_swapb_vd_vd(1, &swapped, &back);
    unsigned char db[8], sb[8];
    std::memcpy(db, &d, 8);
    // The swapped value is compared as raw bytes, because read as a double it is an arbitrary
    // number.
    std::memcpy(sb, &swapped, 8);
    EXPECT_EQ(sb[0], db[7]);
    EXPECT_EQ(back, d);
    // The expected result is the smallest e with |x| <= 2^e: 3 lies between 2 and 4 and gives 2,
    // 0.3 lies between 0.25 and 0.5 and gives -1. The sign is ignored, and exact powers are not
    // rounded up.
    const std::pair<float, int> exps[] = {{1.0f, 0}, {2.0f, 1}, {3.0f, 2}, {-8.0f, 3}, {0.5f, -1}, {0.3f, -1}};
    for (const auto& e : exps) EXPECT_EQ(qn_findexp_f_i(e.first), e.second) << e.first;
    float A[6] = {1, 2, 3, 4, 5, 6}, B[2] = {1, -1}, C[3];
    EXPECT_EQ(nativeMatrixProduct(A, 3, 2, B, 2, 1, C), 0);
    // The matrix is stored row by row, so the last row is (5, 6) and gives 5 - 6 = -1. Stored by
    // columns it would be (3, 6) and give -3.
    EXPECT_FLOAT_EQ(C[2], -1.0f);
    // Two columns cannot meet three rows. The refusal has to come before B is read, since B holds
    // just two values.
    EXPECT_EQ(nativeMatrixProduct(A, 3, 2, B, 3, 1, C), -1);
}

// Posteriors with every speech class (3 .. 8) at p and silence classes at q.
std::vector<float> post(float p, float q = 0.0f) {
    std::vector<float> v(9, q);
    for (int c = 3; c < 9; ++c) v[static_cast<size_t>(c)] = p;
    return v;
}

TEST(VadSmoother, StartThresholdOnTheFirstFrame) {
    VadConfiger cfg;
    // Score = e^(1/6) p: speech starts at p >= 0.2 / 1.1814.
    const std::pair<float, int> cases[] = {{0.17f, SIL2SPEECH}, {0.168f, SIL2SIL}, {0.9f, SIL2SPEECH}, {0.0f, SIL2SIL}};
    for (const auto& c : cases) {
        // A new detector per case, because the smoothing carries earlier frames into the score.
        WindowsDetector w(&cfg);
        // The vector from post() is a temporary that lives until the end of this statement; its
        // data pointer must not be kept for a later one.
        EXPECT_EQ(w.SmoothDetectorOneFrame(post(c.first).data(), 9, 0), c.second) << c.first;
        EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) * c.first, 1e-5) << c.first;
    }
}

TEST(VadSmoother, AveragesThreeFramesAndHoldsTheWindowMaximum) {
    VadConfiger cfg;
    // The end threshold decides where the speech stops below: 0.05 lies between the scores of
    // frame 21 (about 0.394) and frame 22 (about 0.039).
    cfg.m_fStartThreshold = cfg.m_fEndThreshold = 0.05f;
    WindowsDetector w(&cfg);
    EXPECT_EQ(w.SmoothDetectorOneFrame(post(0.9f).data(), 9, 0), SIL2SPEECH);
    EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) * 0.9, 1e-5);
    // The second frame's average is the mean of two; the maximum stays the first frame's.
    w.SmoothDetectorOneFrame(post(0.1f).data(), 9, 1);
    EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) * 0.9, 1e-5);
    for (int t = 2; t <= 19; ++t) EXPECT_EQ(w.SmoothDetectorOneFrame(post(0.0f).data(), 9, t), SPEECH2SPEECH) << t;
    // Each average stays 20 frames: at frame 20 the window's best is frame 1's (0.5), then
    // frame 2's (1/3), then frame 3's (0.1 / 3, the last one the burst reaches).
    w.SmoothDetectorOneFrame(post(0.0f).data(), 9, 20);
    EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) * 0.5, 1e-5);
    w.SmoothDetectorOneFrame(post(0.0f).data(), 9, 21);
    EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) / 3, 1e-5);
    EXPECT_EQ(w.SmoothDetectorOneFrame(post(0.0f).data(), 9, 22), SPEECH2SIL);
    EXPECT_NEAR(w.lastScore(), std::exp(1.0 / 6) * 0.1 / 3, 1e-5);
    EXPECT_EQ(w.SmoothDetectorOneFrame(post(0.0f).data(), 9, 23), SIL2SIL);
    EXPECT_NEAR(w.lastScore(), 0.0f, 1e-6f);  // what the running sums keep of rounding
    // Silence classes do not enter the score.
    WindowsDetector quiet(&cfg);
    EXPECT_EQ(quiet.SmoothDetectorOneFrame(post(0.0f, 1.0f).data(), 9, 0), SIL2SIL);
}

// Speech bursts followed by silence, with the thresholds the single-sentence detector sets.
// After 0.1, 0.1, 0.7 the running sums come back from the burst a rounding step below zero:
// the window maximum must not go negative (its logarithm would make the score NaN and the
// speech would never end).
TEST(VadSmoother, SpeechEndsOnceTheBurstLeavesTheWindow) {
    const std::vector<std::vector<float>> bursts = {{0.1f, 0.1f, 0.7f}, {0.9f}, {0.7f, 0.1f, 0.1f}, {0.5f, 0.5f}};
    for (const std::vector<float>& burst : bursts) {
        VadConfiger cfg;
        cfg.m_fStartThreshold = 0.2f;
        cfg.m_fEndThreshold = 0.1f;
        WindowsDetector w(&cfg);
        int frame = 0, ended = -1;
        bool speaking = false, numbers = true;
        for (float p : burst) {
            // Speech need not start on the first frame. For 0.1, 0.1, 0.7 the averages are 0.1,
            // 0.1 and 0.3, so only the third frame's score, about 0.354, passes 0.2.
            if (w.SmoothDetectorOneFrame(post(p).data(), 9, frame++) == SIL2SPEECH) speaking = true;
        }
        EXPECT_TRUE(speaking) << burst.size();
        for (; frame < 60 && ended < 0; ++frame) {
            if (w.SmoothDetectorOneFrame(post(0.0f, 1.0f).data(), 9, frame) == SPEECH2SIL) ended = frame;
            // A comparison with NaN is false, so this one condition catches both a NaN and a
            // negative score.
            numbers = numbers && w.lastScore() >= 0.0f;
        }
        EXPECT_TRUE(numbers) << "a score that is no number after the burst starting " << burst[0];
        // Every average of the burst stays W frames; the burst's last leaves 3 frames after it.
        EXPECT_GE(ended, 0) << "burst of " << burst.size() << " starting " << burst[0];
        // The burst's last frame, size - 1, still enters the averages up to frame size + 1. These
        // have left the window at frame size + 1 + W, one frame inside this limit.
        EXPECT_LE(ended, static_cast<int>(burst.size()) + 2 + cfg.m_nWindowLen) << burst[0];
        // Then silence stays silence, and once the window holds only silence the score is 0
        // (or the rounding left in the sums, never less).
        int silent = 0;
        for (int k = 0; k < cfg.m_nWindowLen + 3; ++k) {
            // The loop above has already stepped past the frame that ended the speech, so the
            // numbering goes on without a gap or a repeat.
            if (w.SmoothDetectorOneFrame(post(0.0f, 1.0f).data(), 9, frame++) == SIL2SIL) ++silent;
        }
        EXPECT_EQ(silent, cfg.m_nWindowLen + 3) << burst[0];
        EXPECT_GE(w.lastScore(), 0.0f) << burst[0];
        EXPECT_LT(w.lastScore(), 1e-6f) << burst[0];
    }
}

TEST(VadSmoother, WrongLengthIsInvalidAndChangesNothing) {
    VadConfiger cfg;
    WindowsDetector a(&cfg), b(&cfg);
    EXPECT_EQ(a.SmoothDetectorOneFrame(post(0.9f).data(), 8, 0), INVALID);
    // Had the refused frame been kept, the average here would be (0.9 + 0.3) / 2 = 0.6 in one
    // detector and 0.3 in the other. Both start speech, so the status alone could not tell them
    // apart; the score comparison does.
    EXPECT_EQ(a.SmoothDetectorOneFrame(post(0.3f).data(), 9, 1), b.SmoothDetectorOneFrame(post(0.3f).data(), 9, 1));
    EXPECT_EQ(a.lastScore(), b.lastScore());
    a.reset();
    // The 0.3 frame had put the detector into speech. Silence to silence at this point shows that
    // reset() clears the state as well as the averages.
    EXPECT_EQ(a.SmoothDetectorOneFrame(post(0.1f).data(), 9, 0), SIL2SIL);
    EXPECT_STREQ(g_AudioState[NOTBEGIN], "NOTBEGIN");
}

}  // namespace
