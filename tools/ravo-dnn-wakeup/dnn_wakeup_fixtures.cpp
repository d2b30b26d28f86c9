/*
 * Builds the models, configuration texts and PCM that exercise the wake-up engine. Network bytes
 * come from ModelWriter and are packed with a configuration by wakeup_resource. linear_model is
 * the base of tap_model and tone_model, which merely choose its input taps, while int8_model
 * writes its own quantised layers. tone_wake_word joins the parts: it picks three frequencies,
 * measures where the engine's own front end puts them, and builds a network over those channels.
 * add_tone_word then makes audio to match.
 */
#include "dnn_wakeup_fixtures.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "feat_extract.h"
#include "resource_packer.h"
#include "scorer_model_writer.h"

namespace dnn_wakeup_tools {

namespace {
// Rows of features spliced into one network input. With dim 120 the input is 11 * 120 values plus
// one bias entry, 1321 in all.
constexpr int kContext = 11;

// The device's networks carry a convolution record that the NEON build reads and drops: its
// weight record follows the input layer, its parameters follow the last weight record.
void conv_weight(scorer_tools::ModelWriter& w) { w.conv_weight(4, 3, std::vector<float>(9, 0.0f)); }
void conv_param(scorer_tools::ModelWriter& w) {
    scorer_tools::ConvParam p;
    p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.kernel_width = 2, p.pool_size = 2;
    p.group_start = {0}, p.group_end = {3};
    w.conv_param(p);
}
}  // namespace

std::string linear_model(int dim, const std::vector<OutputTaps>& taps, int32_t first, int32_t last) {
    const int outs = static_cast<int>(taps.size());
    const int in = kContext * dim + 1;
    // Hidden unit k carries output k; the extra column is the bias column of the next layer.
    std::vector<float> w1(static_cast<size_t>(in) * (outs + 1), 0.0f);
    // Weights are stored input by input, outs + 1 columns wide. Adding rather than assigning lets
    // taps on the same input sum up, which tone_model needs when its clamped neighbours coincide.
    // Tap indexes are not checked and must stay below the input width.
    for (int k = 0; k < outs; ++k)
        for (const auto& t : taps[k]) w1[static_cast<size_t>(t.first) * (outs + 1) + k] += t.second;
    std::vector<float> w2(static_cast<size_t>(outs + 1) * outs, 0.0f);
    // An identity matrix over the hidden units. The last row, which belongs to the bias column,
    // stays zero, so output k is exactly hidden unit k.
    for (int k = 0; k < outs; ++k) w2[static_cast<size_t>(k) * outs + k] = 1.0f;
    scorer_tools::ModelWriter w;
    // Layers: spliced input, convolution (dropped), linear hidden, linear output.
    w.model_type(0).hidden(2).output_dim(outs).input_dim(dim);
    w.explicit_lists({1, 6, 2, 3}, {5, 0, 4, 4}, {0, 1, 1, 1}, 0);
    w.section(0, first, last);
    conv_weight(w);
    w.dense_float(static_cast<int16_t>(in), static_cast<int16_t>(outs + 1), w1);
    w.dense_float(static_cast<int16_t>(outs + 1), static_cast<int16_t>(outs), w2);
    conv_param(w);
    w.vector(std::vector<float>(static_cast<size_t>(dim), 0.0f)).vector(std::vector<float>(static_cast<size_t>(dim), 1.0f));
    return w.bytes();
}

std::string tap_model(int dim, int outputs, int row, int32_t first, int32_t last) {
    std::vector<OutputTaps> taps(static_cast<size_t>(outputs));
    // Row 5 of a 120-value input puts output 3 on index 5 * 120 + 3 = 603. Outputs beyond dim get
    // no taps and stay 0.
    for (int k = 0; k < outputs && k < dim; ++k) taps[k] = {{row * dim + k, 1.0f}};
    return linear_model(dim, taps, first, last);
}

std::string wakeup_conf(bool kaldi, bool drc, bool use_vad, const std::vector<std::string>& e2e_lines) {
    std::ostringstream t;
    auto flag = [](bool b) { return b ? "true" : "false"; };
    t << "[OTHER_CONF]\nIS_KALDI = " << flag(kaldi) << "\nIS_DRCV1 = " << flag(drc) << "\nUSE_VAD = " << flag(use_vad)
      << "\n\n[E2E_CONF]\n";
    for (const auto& l : e2e_lines) t << l << "\n";
    return t.str();
}

std::vector<std::string> e2e_lines(const std::string& state2word, const std::string& threshold, int smooth,
                                   int max_window, int min_len, int max_len) {
    return {"STATE2WORD=" + state2word,
            "THRESHOLD=" + threshold,
            "SMOOTH_WINDOW=" + std::to_string(smooth),
            "MAX_WINDOW=" + std::to_string(max_window),
            "WAKEWORD_MIN_LEN=" + std::to_string(min_len),
            "WAKEWORD_MAX_LEN=" + std::to_string(max_len)};
}

std::string wakeup_resource(const std::string& conf, const std::string& model) {
    ravo_tools::ResourcePacker p;
    p.add("f_1", conf);
    p.add("f_3", model);
    return p.build();
}

std::string tone_model(const std::vector<int>& channels) {
    constexpr int kDim = 120, kRow = 5;
    std::vector<OutputTaps> taps(channels.size() + 1);
    for (size_t k = 0; k < channels.size(); ++k) {
        const int c = channels[k];
        OutputTaps& t = taps[k + 1];
        // The three weights sum to zero, so an offset common to the three channels, such as a
        // louder signal in the log domain, cancels out. The clamps keep the neighbours inside the
        // 40 statics: channel 38 uses 35 and 39, and channel 1 uses 0 and 4.
        t.push_back({kRow * kDim + c, 1.0f});
        t.push_back({kRow * kDim + std::max(c - 3, 0), -0.5f});
        t.push_back({kRow * kDim + std::min(c + 3, 39), -0.5f});
    }
    return linear_model(kDim, taps);
}

double channel_hz(int c) {
    // The 40 triangles have 41 equal mel steps between 0 and 8000 Hz, about 69.3 mel each, and
    // channel c is centred c + 1 steps up. Channels 6, 14 and 22 come out near 376, 1060 and 2178
    // Hz.
    const double step = 1127.0 * std::log(1.0 + 8000.0 / 700.0) / 41.0;  // 40 triangles, 0..8000 Hz
    return 700.0 * (std::exp((c + 1) * step / 1127.0) - 1.0);
}

int peak_channel(double hz) {
    ravo_engine::FeatExtract fe;
    fe.initial(120, true, false);
    std::vector<short> pcm(8000, 0);
    add_tone(pcm, 0, pcm.size(), hz, 8000);
    std::vector<float> out(100 * 120);
    unsigned frames = 0;
    fe.extract_feature(pcm.data(), static_cast<unsigned>(pcm.size()), frames, out.data(), static_cast<int>(out.size()),
                       true);
    if (frames == 0) return 0;
    // The middle frame lies well inside the half second of tone, away from its edges. The search
    // covers the first 40 columns, the statics, and not the rest of the row.
    const float* row = &out[(frames / 2) * 120];
    return static_cast<int>(std::max_element(row, row + 40) - row);
}

ToneWakeWord tone_wake_word() {
    ToneWakeWord w;
    std::vector<int> channels;
    for (int c : {6, 14, 22}) {
        w.hz.push_back(channel_hz(c));
        // The network watches the channel measured in the front end, not c itself, so it still
        // fits if the two differ.
        channels.push_back(peak_channel(w.hz.back()));
    }
    w.resource = wakeup_resource(wakeup_conf(true, false, false, e2e_lines("3:1:2", "2.5:2.5:2.5")), tone_model(channels));
    return w;
}

void add_tone_word(std::vector<short>& pcm, const double* hz, double at) {
    // A tone of 4800 samples lasts 0.3 s, so the three follow one another without a gap. hz must
    // point to at least three values.
    for (int k = 0; k < 3; ++k) add_tone(pcm, static_cast<size_t>((at + 0.3 * k) * 16000), 4800, hz[k], 6000);
}

void add_tone(std::vector<short>& pcm, size_t start, size_t n, double hz, double amp) {
    const double pi = std::acos(-1.0);
    // The tone is mixed into what pcm already holds and never lengthens it: samples past the end
    // are dropped. Its phase starts at zero at `start`, and sums beyond 16 bits are clamped
    // instead of wrapping.
    for (size_t i = 0; i < n && start + i < pcm.size(); ++i) {
        const double v = pcm[start + i] + amp * std::sin(2.0 * pi * hz * static_cast<double>(i) / 16000.0);
        pcm[start + i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
    }
}

std::vector<short> noise(size_t n, double amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amp, amp);
    std::vector<short> pcm(n);
    for (auto& s : pcm) s = static_cast<short>(u(rng));
    return pcm;
}

std::string int8_model(int hidden, int outputs, uint32_t seed) {
    constexpr int kDim = 120, kIn = kContext * kDim + 1;
    std::mt19937 rng(seed);
    auto layer = [&](scorer_tools::ModelWriter& w, int rows, int cols) {
        // rows counts the bias entry, but the biases are passed in their own vector, so the weight
        // matrix has one row fewer.
        std::vector<int8_t> q(static_cast<size_t>(rows - 1) * cols);
        // The remainder 0..254 becomes -127..127, so -128 never occurs.
        for (auto& v : q) v = static_cast<int8_t>(static_cast<int>(rng() % 255) - 127);
        std::vector<float> scales(static_cast<size_t>(cols), 0.02f / 255.0f), biases(static_cast<size_t>(cols), 0.0f);
        w.dense_fix(static_cast<int16_t>(rows), static_cast<int16_t>(cols), q, scales, biases);
    };
    scorer_tools::ModelWriter w;
    w.model_type(0).hidden(4).output_dim(outputs).input_dim(kDim);
    w.explicit_lists({1, 6, 2, 2, 2, 3}, {5, 0, 0, 0, 0, 1}, {0, 1, 1, 1, 1, 1}, 0);
    conv_weight(w);
    layer(w, kIn, hidden + 1);
    layer(w, hidden + 1, hidden + 1);
    layer(w, hidden + 1, hidden + 1);
    layer(w, hidden + 1, outputs);
    conv_param(w);
    w.vector(std::vector<float>(kDim, 0.0f)).vector(std::vector<float>(kDim, 1.0f));
    return w.bytes();
}

}  // namespace dnn_wakeup_tools
