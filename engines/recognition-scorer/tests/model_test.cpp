// Model file, layers, network and the flat interface in both builds. Every fixture is written
// by the project's model writer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "neural_network.h"
#include "nn_cfg.h"
#include "recognition_scorer.h"
#include "scorer_model_writer.h"
#include "scorer_test_support.h"
#include "scorer_log.h"
#include "quiet_output.h"

using namespace SCORER_NS;
using scorer_tools::ModelWriter;

namespace {

class SUITE(ScorerModel) : public InTempDir {
protected:
    // Opens the bytes as a stream (removed when closed).
    static FILE* stream(const std::string& bytes) {
        FILE* f = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
        return f;
    }
    // Loads a model; null on failure. Standard output is captured into *log.
    static void* load(const std::string& bytes, _hmmmmfhead* head, int skip = 0, int first = 0, int last = 0,
                      std::string* log = nullptr) {
        FILE* f = stream(bytes);
        testing::internal::CaptureStdout();
        void* m = loadGlobalW_2(f, 0, static_cast<long>(bytes.size()), skip, head, first, last);
        const std::string out = testing::internal::GetCapturedStdout();
        if (log) *log = out;
        std::fclose(f);
        return m;
    }
};

// A row-major rows x cols weight matrix as the writer stores it.
struct Dense {
    int rows, cols;
    std::vector<float> w;
    float at(int r, int c) const { return w[static_cast<size_t>(r) * cols + c]; }
};

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The model with its header's output width (byte 258) set to d.
std::string with_output_dim(std::string bytes, int32_t d) {
    std::memcpy(&bytes[258], &d, sizeof d);
    return bytes;
}

// y = act(x . W) for one row; x has W.rows values.
std::vector<double> dense_row(const std::vector<double>& x, const Dense& W, bool sig) {
    std::vector<double> y(W.cols);
    for (int j = 0; j < W.cols; ++j) {
        double s = 0;
        for (int k = 0; k < W.rows; ++k) s += x[k] * W.at(k, j);
        y[j] = sig ? sigmoid(s) : s;
    }
    return y;
}

// DNN model (type 3, implied lists): data, full (sigmoid), full (sigmoid), out (linear).
struct DnnModel {
    int D = 3, H1 = 5, H2 = 4, O = 6;
    Dense W1, W2, W3;
    std::vector<float> mean, var;
    std::string bytes;
    explicit DnnModel(std::mt19937& rng) {
        W1 = {D + 1, H1 + 1, random_floats(rng, (D + 1) * (H1 + 1), -1, 1)};
        W2 = {H1 + 1, H2 + 1, random_floats(rng, (H1 + 1) * (H2 + 1), -1, 1)};
        W3 = {H2 + 1, O, random_floats(rng, (H2 + 1) * O, -1, 1)};
        mean = random_floats(rng, D, -0.5f, 0.5f);
        var = random_floats(rng, D, 0.5f, 2.0f);
        ModelWriter w;
        w.model_type(3).hidden(2).output_dim(O).input_dim(D).implied();
        w.dense_float(static_cast<int16_t>(W1.rows), static_cast<int16_t>(W1.cols), W1.w);
        w.dense_float(static_cast<int16_t>(W2.rows), static_cast<int16_t>(W2.cols), W2.w);
        w.dense_float(static_cast<int16_t>(W3.rows), static_cast<int16_t>(W3.cols), W3.w);
        w.vector(mean).vector(var);
        bytes = w.bytes();
    }
    // Last hidden row (as the pass leaves it) and the output row of one frame.
    void reference(const float* frame, std::vector<double>* h2, std::vector<double>* y) const {
        std::vector<double> x(D + 1, 1.0);
        for (int c = 0; c < D; ++c) x[c] = (static_cast<double>(frame[c]) - mean[c]) / var[c];
        auto h1 = dense_row(x, W1, true);
        h1.back() = 1.0;
        *h2 = dense_row(h1, W2, true);
        auto in = *h2;
        in.back() = 1.0;
        *y = dense_row(in, W3, false);
    }
};

// Audio model (implied type 0, 1 or 2, n = 2): audio_data, audio_conv, full, audio_out, with
// a prior. The plain build convolves; the NEON build drops the convolution record, so its
// full layer reads the audio data layer's spliced rows directly.
struct AudioModel {
    static constexpr int D = 2, Ctx = 11, In = Ctx * D + 1;
    int type;
    int H = 6, O;
    Dense conv;  // 3 filter rows x 3 (C = 1, L = 2, + bias)
    Dense W;     // full layer
    Dense Wo;    // output layer
    std::vector<float> mean, var, prior;
    std::string bytes;
    AudioModel(std::mt19937& rng, int model_type, bool neon_shape) : type(model_type), O(model_type == 1 ? 12 : 5) {
        conv = {4, 3, random_floats(rng, 3 * 3, -1, 1)};
        const int full_rows = neon_shape ? In : 5;  // conv output: 4 pooled values + bias column
        W = {full_rows, H + 1, random_floats(rng, full_rows * (H + 1), -0.5f, 0.5f)};
        Wo = {H + 1, O, random_floats(rng, (H + 1) * O, -1, 1)};
        mean = std::vector<float>(D, 0.0f);
        var = std::vector<float>(D, 1.0f);
        prior = random_floats(rng, O, 0.0f, 1.0f);
        ModelWriter w;
        w.model_type(static_cast<uint8_t>(type)).hidden(2).output_dim(O).input_dim(D).implied(7, -7);
        w.conv_weight(4, 3, conv.w);
        w.dense_float(static_cast<int16_t>(W.rows), static_cast<int16_t>(W.cols), W.w);
        w.dense_float(static_cast<int16_t>(Wo.rows), static_cast<int16_t>(Wo.cols), Wo.w).prior(prior);
        scorer_tools::ConvParam p;
        p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.map_count = 1, p.map_step = 1;
        p.kernel_width = 2, p.pool_size = 2, p.group_start = {0}, p.group_end = {3}, p.extra = {9};
        w.conv_param(p);
        w.vector(mean).vector(var);
        bytes = w.bytes();
    }
    // The plain build's last hidden row for the 11 frames from `first`: convolution of the
    // spliced row (1 map, width-2 kernel over positions 0-3, 2 filters), max pooling by 2,
    // sigmoid, then the full layer with the bias column set to 1.
    std::vector<double> plain_hidden(const float* frames, int first) const {
        std::vector<double> x(In, 1.0);
        for (int k = 0; k < Ctx * D; ++k) x[k] = frames[first * D + k];
        std::vector<double> pooled(5, 1.0);
        for (int f = 0; f < 2; ++f)
            for (int m = 0; m < 2; ++m) {
                double best = -1e300;
                for (int t = 0; t < 2; ++t) {
                    const int p = 2 * m + t;
                    best = std::max(best, x[p] * conv.at(f, 0) + x[p + 1] * conv.at(f, 1) + conv.at(f, 2));
                }
                pooled[f * 2 + m] = sigmoid(best);
            }
        return dense_row(pooled, W, true);
    }
};

}  // namespace

// At the scorer's default console level a refused model or configuration is told by its result
// and the report files only: nothing reaches the host application's standard output or error.
TEST_F(SUITE(ScorerModel), RefusalsWriteNothingToTheHostsOutput) {
    set_console_level(0);
    ASSERT_TRUE(zltest::write_file("damaged.bin", std::string(10, '\7')));
    ASSERT_TRUE(zltest::write_file("noweights.cfg", "skipNumber=2\n"));
    ASSERT_TRUE(zltest::write_file("damaged.cfg", "weightFile=damaged.bin\n"));
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"damaged model stream", [] {
             FILE* f = stream(std::string(10, '\7'));
             nn_cfg cfg(0);
             const int r = cfg.read_model(f, 0, 0, 0);
             std::fclose(f);
             return r;
         }},
        {"damaged model file", [] { return nn_cfg(0).read_model("damaged.bin"); }},
        {"missing model file", [] { return nn_cfg(0).read_model("none.bin"); }},
        {"configuration without weights", [] { return nn_cfg(0).read("noweights.cfg"); }},
        {"configuration naming a damaged model", [] { return nn_cfg(0).read("damaged.cfg"); }},
        {"missing configuration", [] { return nn_cfg(0).read("none.cfg"); }},
        {"flat load of a damaged model", [] {
             FILE* f = stream(std::string(10, '\7'));
             _hmmmmfhead head{};
             void* m = loadGlobalW_2(f, 0, 10, 0, &head, 0, 0);
             std::fclose(f);
             return m == nullptr ? -1 : 0;
         }},
    };
    for (const Case& c : cases) {
        int result = 0;
        const zltest::CapturedOutput o = zltest::capture_output([&] { result = c.call(); });
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
    set_console_level(1);
}

TEST_F(SUITE(ScorerModel), HeaderFieldsReachTheCaller) {
    std::mt19937 rng(1);
    DnnModel dnn(rng);
    _hmmmmfhead head{};
    void* m = load(dnn.bytes, &head);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(head.input_dim, 3);
    EXPECT_EQ(head.hidden_layer_num, kNeonBuild ? 1 : 2);  // the NEON build lowers it once
    EXPECT_EQ(head.output_dim, 6);
    EXPECT_EQ(head.model_type, 3);
    EXPECT_EQ(head.last_hidden_dim, 5);
    auto* cfg = static_cast<nn_cfg*>(m);
    ASSERT_EQ(cfg->layer_types.count(), 4);
    const layer_type_t want[4] = {DATA_LAYER, FULL_LAYER, FULL_LAYER, OUT_LAYER};
    const act_t acts[4] = {UNDEF_ACT, ACT_SIGMOID, ACT_SIGMOID, ACT_LINEAR};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(cfg->layer_types[k], want[k]);
        EXPECT_EQ(cfg->act_types[k], acts[k]);
        EXPECT_EQ(cfg->bias_flags[k], k > 0);
    }
    EXPECT_FALSE(cfg->has_prior);
    EXPECT_EQ(cfg->context_frames, 11);
    // The NEON build reads a type-3 model but cannot build its network (no convolution record to drop).
    void* net = bpNetInit(m, 4);
    EXPECT_EQ(net == nullptr, kNeonBuild);
    bpNetDelete(&net);
    bpWDelete(&m);

    // Model type 1: skip forced to 3, a quarter of the output dimension reported.
    AudioModel a(rng, 1, kNeonBuild);
    m = load(a.bytes, &head, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(static_cast<nn_cfg*>(m)->skip_frames, 3);
    EXPECT_EQ(head.output_dim, 3);
    bpWDelete(&m);
    ModelWriter odd;
    odd.model_type(1).output_dim(43);
    m = load(odd.bytes(), &head);
    EXPECT_EQ(m, nullptr);  // no layers follow: a truncated model
}

TEST_F(SUITE(ScorerModel), NeonBuildDropsConvolutionRecords) {
    std::mt19937 rng(2);
    // n = 3: audio_data, audio_conv, full, full, audio_out.
    ModelWriter w;
    const int In = AudioModel::In;
    w.model_type(0).hidden(3).output_dim(2).input_dim(2).implied();
    w.conv_weight(4, 3, random_floats(rng, 9, -1, 1));
    const int r1 = kNeonBuild ? In : 5;
    w.dense_float(static_cast<int16_t>(r1), 4, random_floats(rng, r1 * 4, -1, 1));
    w.dense_float(4, 4, random_floats(rng, 16, -1, 1));
    w.dense_float(4, 2, random_floats(rng, 8, -1, 1)).prior({0.1f, 0.2f});
    scorer_tools::ConvParam p;
    p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.kernel_width = 2, p.pool_size = 2;
    p.group_start = {0}, p.group_end = {3};
    w.conv_param(p).vector({0, 0}).vector({1, 1});
    _hmmmmfhead head{};
    void* m = load(w.bytes(), &head);
    ASSERT_NE(m, nullptr);
    auto* cfg = static_cast<nn_cfg*>(m);
    if (kNeonBuild) {
        ASSERT_EQ(cfg->layer_types.count(), 4);
        const layer_type_t want[4] = {AUDIO_DATA_LAYER, FULL_LAYER, FULL_LAYER, AUDIO_OUT_LAYER};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(cfg->layer_types[k], want[k]);
            EXPECT_EQ(cfg->layer_cfgs[k]->index, k);
        }
        EXPECT_EQ(cfg->hidden_count, 2);
    } else {
        EXPECT_EQ(cfg->layer_types.count(), 5);
        EXPECT_EQ(cfg->layer_types[1], AUDIO_CONV_LAYER);
        EXPECT_EQ(cfg->hidden_count, 3);
    }
    void* net = bpNetInit(m, 12);
    EXPECT_NE(net, nullptr);
    bpWDelete(&m);  // the model first, then the network: neither frees the other's buffers
    bpNetDelete(&net);
}

TEST_F(SUITE(ScorerModel), DamagedModelsFailWithTheirMessages) {
    std::mt19937 rng(3);
    DnnModel dnn(rng);
    struct Case { const char* what; std::string bytes; int first, last; const char* log; };
    std::string type4 = dnn.bytes;
    type4[0] = 4;
    AudioModel audio(rng, 0, kNeonBuild);
    ModelWriter zero_hidden;  // implied audio model with n = 0: its output layer has no activation entry
    zero_hidden.model_type(0).hidden(0).output_dim(2).input_dim(1).implied().conv_weight(2, 2, {1, 1});
    ModelWriter explicit15;  // explicit lists cannot hold 15 hidden layers
    explicit15.model_type(3).hidden(15).output_dim(2).input_dim(1).implied(1, 1).raw(std::string(400, '\0'));
    ModelWriter short_mean;  // a normalisation vector narrower than the input
    short_mean.model_type(3).hidden(0).output_dim(1).input_dim(3).implied().dense_float(4, 1, {1, 1, 1, 1});
    short_mean.vector({0, 0}).vector({1, 1, 1});
    const Case cases[] = {
        {"model type 4", type4, 0, 0, "FUNC:read_global_param] == model type error"},
        {"last column = cols", audio.bytes, 0, audio.O, "FUNC:read_param] == end_col is error"},
        {"15 explicit hidden layers", explicit15.bytes(), 0, 0, "ERROR-TIME:"},
        {"n = 0 audio", zero_hidden.bytes(), 0, 0, "ERROR-TIME:"},
        {"mean too short", short_mean.bytes(), 0, 0, "ERROR-TIME:"},
        // Callers size their output rows by the header's width.
        {"header narrower than the output record", with_output_dim(audio.bytes, audio.O - 1), 0, 0,
         "FUNC:read_layer_param] == output_dim is error"},
        {"header wider than the output record", with_output_dim(audio.bytes, audio.O + 1), 0, 0,
         "FUNC:read_layer_param] == output_dim is error"},
        {"header narrower than a DNN output", with_output_dim(dnn.bytes, dnn.O - 2), 0, 0,
         "FUNC:read_layer_param] == output_dim is error"},
        // Only an audio output layer keeps a column range; any other keeps all its columns.
        {"column range on a DNN output", dnn.bytes, 0, 1, "FUNC:read_layer_param] == end_col is error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("ERROR_LOG");
        _hmmmmfhead head{-1, -1, -1, -1, -1};
        std::string out;
        void* m = load(c.bytes, &head, 0, c.first, c.last, &out);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(head.input_dim, -1);  // nothing written on failure
        EXPECT_NE(file("ERROR_LOG").find(c.log), std::string::npos) << file("ERROR_LOG");
    }
}

TEST_F(SUITE(ScorerModel), EveryTruncationFailsCleanly) {
    std::mt19937 rng(4);
    AudioModel a(rng, 2, kNeonBuild);
    _hmmmmfhead head{};
    void* whole = load(a.bytes, &head);
    ASSERT_NE(whole, nullptr);
    bpWDelete(&whole);
    // Cut anywhere, also inside the last variance vector: no model, nothing read past the data.
    for (size_t n = 0; n < a.bytes.size(); n += (n < 300 ? 1 : 7)) {
        SCOPED_TRACE(n);
        EXPECT_EQ(load(a.bytes.substr(0, n), &head), nullptr);
    }
    EXPECT_EQ(load(a.bytes.substr(0, a.bytes.size() - 1), &head), nullptr);
}

TEST_F(SUITE(ScorerModel), LoaderArgumentChecks) {
    std::mt19937 rng(5);
    DnnModel dnn(rng);
    _hmmmmfhead head{-1, -1, -1, -1, -1};
    struct Case { int first, last; bool ok; };
    for (const Case& c : {Case{3, 2, false}, Case{-1, 2, false}, Case{0, -1, false}, Case{0, 0, true}}) {
        std::string out;
        void* m = load(dnn.bytes, &head, 0, c.first, c.last, &out);
        EXPECT_EQ(m != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_NE(out.find("FUNC:loadGlobalW_2] == start_col, end_col error\n"), std::string::npos);
        }
        bpWDelete(&m);
    }
    EXPECT_NE(file("INFO_LOG").find("start_col, end_col error"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadGlobalW_2(nullptr, 0, 0, 0, &head), nullptr);
    FILE* f = stream(dnn.bytes);
    EXPECT_EQ(loadGlobalW_2(f, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(loadGlobalW_2(f, -5, 0, 0, &head), nullptr);
    EXPECT_EQ(bpNetInit(nullptr, 12), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // Batches that make no network: none, negative, or buffers beyond what can be allocated.
    AudioModel a(rng, 0, kNeonBuild);
    void* audio = load(a.bytes, &head);
    ASSERT_NE(audio, nullptr);
    for (int batch : {0, -4, 1 << 28}) EXPECT_EQ(bpNetInit(audio, batch), nullptr) << batch;
    bpWDelete(&audio);
    for (const char* msg : {"f is NULL", "hmmHead is NULL", "fseek error", "gbpW is NULL"})
        EXPECT_NE(out.find(std::string("] == ") + msg + "\n"), std::string::npos) << msg;
    // A model at an offset inside a bigger file, through the five-argument form.
    const std::string padded = std::string(37, 'x') + dnn.bytes;
    FILE* g = stream(padded);
    void* m = loadGlobalW_2(g, 37, static_cast<long>(dnn.bytes.size()), 0, &head);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(std::ftell(g), static_cast<long>(padded.size()));
    bpWDelete(&m);
    std::fclose(g);
    std::fclose(f);
}

TEST_F(SUITE(ScorerModel), RecordLayouts) {
    // Byte consumption of weight records, read one at a time.
    struct Case { std::string bytes; bool bias; long consumed; };
    ModelWriter fix_bias, fix, op3, op4;
    fix_bias.dense_fix(5, 4, std::vector<int8_t>(16, 1), std::vector<float>(4, 1), std::vector<float>(4, 0));
    fix.dense_fix(5, 4, std::vector<int8_t>(16, 1), std::vector<float>(4, 1), {});
    op3.weight_op(9, 9, 3);
    op4.weight_op(9, 9, 4);
    const Case cases[] = {{fix_bias.bytes().substr(266), true, 56}, {fix.bytes().substr(266), false, 40},
                          {op3.bytes().substr(266), false, 8}, {op4.bytes().substr(266), false, 8}};
    for (const Case& c : cases) {
        FILE* f = stream(c.bytes + std::string(64, '\0'));
        full_layer_cfg rec;
        rec.has_bias = c.bias;
        EXPECT_EQ(rec.read_param(f, 0, 0, 0), 0);
        EXPECT_EQ(std::ftell(f), c.consumed);
        std::fclose(f);
    }
    // Explicit lists for n = 3 end at byte 64; the header reader stops at 266 whatever follows.
    ModelWriter ex;
    ex.model_type(3).hidden(3).input_dim(2).explicit_lists({0, 2, 2, 2, 4}, {5, 0, 0, 0, 4}, {0, 1, 1, 1, 1}, 256);
    std::string bytes = ex.bytes() + std::string(64, '\0');
    for (int i = 65; i < 200; ++i) bytes[i] = static_cast<char>(i);
    FILE* f = stream(bytes);
    nn_cfg cfg(0);
    ASSERT_EQ(cfg.read_global_param(f, 0), 0);
    EXPECT_EQ(std::ftell(f), 266);
    EXPECT_EQ(cfg.layer_types.count(), 5);
    EXPECT_FALSE(cfg.has_prior);  // 256: only the lowest byte counts
    std::fclose(f);
}

TEST_F(SUITE(ScorerModel), OutputSectionKeepsItsColumns) {
    std::mt19937 rng(6);
    AudioModel a(rng, 0, kNeonBuild);
    _hmmmmfhead head{};
    void* m = load(a.bytes, &head, 0, 1, 3);
    ASSERT_NE(m, nullptr);
    auto* cfg = static_cast<nn_cfg*>(m);
    auto* out = dynamic_cast<audio_out_layer_cfg*>(cfg->layer_cfgs[cfg->layer_cfgs.count() - 1]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->cols, 3);
    EXPECT_EQ(head.output_dim, a.O);  // as the header gives it
    ASSERT_NE(out->prior, nullptr);
    EXPECT_EQ(out->prior->getWidth(), 3u);
    EXPECT_EQ(out->prior->getElement(0, 0), a.prior[1]);
    EXPECT_EQ(out->weight_t->getElement(2, 4), a.Wo.at(4, 3));  // transposed: output column 3 -> row 2
    bpWDelete(&m);
}

TEST_F(SUITE(ScorerModel), FloatDnnMatchesReference) {
    std::mt19937 rng(7);
    DnnModel dnn(rng);
    _hmmmmfhead head{};
    void* m = load(dnn.bytes, &head);
    ASSERT_NE(m, nullptr);
    if (kNeonBuild) {  // see HeaderFieldsReachTheCaller
        bpWDelete(&m);
        return;
    }
    const int batch = 16;
    void* net = bpNetInit(m, batch);
    ASSERT_NE(net, nullptr);
    auto frames = random_floats(rng, batch * dnn.D, -2, 2);
    std::vector<float> hidden(batch * (dnn.H2 + 1), -7.0f), out(batch * dnn.O + 8, -7.0f);
    ASSERT_EQ(bpNetScore(net, frames.data(), batch, dnn.D, hidden.data()), 0);
    ASSERT_EQ(getLastLayerOutput(net, hidden.data(), batch, 12345, out.data()), 0);  // dim is not used
    for (int r = 0; r < batch; ++r) {
        std::vector<double> h2, y;
        dnn.reference(&frames[r * dnn.D], &h2, &y);
        for (int c = 0; c <= dnn.H2; ++c) EXPECT_NEAR(hidden[r * (dnn.H2 + 1) + c], h2[c], 1e-5 * std::fabs(h2[c]) + 1e-6);
        for (int c = 0; c < dnn.O; ++c) EXPECT_NEAR(out[r * dnn.O + c], y[c], 1e-5 * std::fabs(y[c]) + 1e-6);
    }
    EXPECT_EQ(out[batch * dnn.O], -7.0f);  // nothing past the batch
    // Bad arguments: -1 and the record, never an exit.
    testing::internal::CaptureStdout();
    EXPECT_EQ(bpNetScore(net, frames.data(), batch - 1, dnn.D, out.data()), -1);
    EXPECT_EQ(bpNetScore(net, frames.data(), batch, dnn.D + 1, out.data()), -1);
    EXPECT_EQ(bpNetScore(nullptr, frames.data(), batch, dnn.D, out.data()), -1);
    EXPECT_EQ(bpNetScore(net, nullptr, batch, dnn.D, out.data()), -1);
    EXPECT_EQ(getLastLayerOutput(net, hidden.data(), batch + 1, 0, out.data()), -1);
    EXPECT_EQ(getLastLayerOutput(net, hidden.data(), batch, 0, nullptr), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(file("ERROR_LOG").find("FUNC:bpNetScore] == "), std::string::npos);
    EXPECT_NE(file("ERROR_LOG").find("FUNC:forward] == "), std::string::npos);

    // A second network with another batch: the first goes on scoring its own batch.
    void* net8 = bpNetInit(m, 8);
    ASSERT_NE(net8, nullptr);
    std::vector<float> again(hidden.size());
    EXPECT_EQ(bpNetScore(net, frames.data(), batch, dnn.D, again.data()), 0);
    EXPECT_EQ(again, hidden);
    EXPECT_EQ(bpNetScore(net8, frames.data(), 8, dnn.D, again.data()), 0);
    EXPECT_EQ(std::vector<float>(again.begin(), again.begin() + 8 * (dnn.H2 + 1)),
              std::vector<float>(hidden.begin(), hidden.begin() + 8 * (dnn.H2 + 1)));
    bpNetDelete(&net8);
    void* kept = net;
    bpNetDelete(&net);
    EXPECT_EQ(net, kept);  // the caller clears its own handle
    bpWDelete(&m);
    void* none = nullptr;
    bpWDelete(&none);
    bpNetDelete(&none);
    bpWDelete(nullptr);
    bpNetDelete(nullptr);
}

// The output layer alone writes batch rows in all, each of the batch / (skip + 1) rows it is
// given skip + 1 times, also for a DNN model, whose rows the data layer does not skip.
TEST_F(SUITE(ScorerModel), OutputLayerAloneWritesTheBatchAndNoMore) {
    if (kNeonBuild) return;  // no DNN network in this build (see HeaderFieldsReachTheCaller)
    std::mt19937 rng(10);
    DnnModel dnn(rng);
    _hmmmmfhead head{};
    void* m = load(dnn.bytes, &head, 3);
    ASSERT_NE(m, nullptr);
    const int batch = 16;
    void* net = bpNetInit(m, batch);
    ASSERT_NE(net, nullptr);
    auto frames = random_floats(rng, batch * dnn.D, -2, 2);
    std::vector<float> hidden(batch * (dnn.H2 + 1)), out(batch * dnn.O + 64, -7.0f);
    ASSERT_EQ(bpNetScore(net, frames.data(), batch, dnn.D, hidden.data()), 0);
    ASSERT_EQ(getLastLayerOutput(net, hidden.data(), batch, 0, out.data()), 0);
    EXPECT_EQ(out[batch * dnn.O], -7.0f);  // nothing past the batch
    for (int r = 0; r < batch; ++r) {
        std::vector<double> h2, y;
        dnn.reference(&frames[(r / 4) * dnn.D], &h2, &y);
        for (int c = 0; c < dnn.O; ++c) EXPECT_NEAR(out[r * dnn.O + c], y[c], 1e-5 * std::fabs(y[c]) + 1e-6) << r;
    }
    bpNetDelete(&net);
    bpWDelete(&m);
}

TEST_F(SUITE(ScorerModel), AudioModelRowsPerBatch) {
    std::mt19937 rng(8);
    const int batch = 16;
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        AudioModel a(rng, type, kNeonBuild);
        _hmmmmfhead head{};
        void* m = load(a.bytes, &head, 3);
        ASSERT_NE(m, nullptr);
        void* net = bpNetInit(m, batch);
        ASSERT_NE(net, nullptr);
        // The audio data layer reads the batch and 5 context frames on each side.
        auto frames = random_floats(rng, (batch + 10) * AudioModel::D, -1, 1);
        const int S = type == 1 ? a.O / 4 : a.O;
        std::vector<float> out(batch * (a.H + 1) + 64, -7.0f), last(batch * a.O + 64, -7.0f);
        ASSERT_EQ(bpNetScore(net, frames.data(), batch, AudioModel::D, out.data()), 0);
        if (kNeonBuild) {
            // The output layer's rows: 4 computed rows, or 16 unpacked rows of a quarter width.
            const int rows = type == 1 ? batch : batch / 4;
            EXPECT_NE(out[rows * S - 1], -7.0f);
            EXPECT_EQ(out[rows * S], -7.0f);
            for (int r = 0; r < rows; ++r) {
                double s = 0;
                for (int c = 0; c < S; ++c) s += out[r * S + c];
                EXPECT_NEAR(s, 1.0, 1e-5);  // softmax rows
            }
        } else {
            // Four rows of the last hidden layer, then the output layer alone.
            EXPECT_NE(out[4 * (a.H + 1) - 1], -7.0f);
            EXPECT_EQ(out[4 * (a.H + 1)], -7.0f);
            for (int j = 0; j < 4; ++j) {
                const auto h = a.plain_hidden(frames.data(), j * 4);
                for (int c = 0; c < a.H; ++c) EXPECT_NEAR(out[j * (a.H + 1) + c], h[c], 1e-5) << j << "," << c;
            }
            ASSERT_EQ(getLastLayerOutput(net, out.data(), batch, a.H + 1, last.data()), 0);
            EXPECT_NE(last[batch * S - 1], -7.0f);
            EXPECT_EQ(last[batch * S], -7.0f);
            for (int r = 0; r < batch; ++r) {
                double s = 0;
                for (int c = 0; c < S; ++c) s += std::exp(static_cast<double>(last[r * S + c]) + a.prior[c]);
                EXPECT_NEAR(s, 1.0, 1e-4);  // log-softmax with the prior taken off
                if (type != 1 && r % 4 != 0) {
                    for (int c = 0; c < S; ++c) EXPECT_EQ(last[r * S + c], last[(r - r % 4) * S + c]);
                }
            }
            // A batch whose softmax underflows leaves minus infinity in the layer's output after
            // the logarithm; the next batch is scored as if that one had never come.
            std::vector<float> extreme = out;
            for (int j = 0; j < 4; ++j)
                for (int c = 0; c < a.H; ++c) extreme[j * (a.H + 1) + c] *= 1e4f;
            std::vector<float> after(last.size(), -7.0f), again(last.size(), -7.0f);
            ASSERT_EQ(getLastLayerOutput(net, extreme.data(), batch, a.H + 1, after.data()), 0);
            EXPECT_TRUE(std::any_of(after.begin(), after.begin() + batch * S, [](float v) { return std::isinf(v); }));
            ASSERT_EQ(getLastLayerOutput(net, out.data(), batch, a.H + 1, again.data()), 0);
            for (int n = 0; n < batch * S; ++n) ASSERT_EQ(bits_of(again[n]), bits_of(last[n])) << n;
        }
        bpNetDelete(&net);
        bpWDelete(&m);
    }
}

// Fixed-point weights: 8-bit products against a float reference with the dequantised weights,
// within the bound the input quantisation gives (uint8: half a step of 1/255; the NEON build's
// first hidden layer: one step of its per-row int8 scale).
TEST_F(SUITE(ScorerModel), FixedPointModelWithinQuantisationBound) {
    std::mt19937 rng(9);
    const int D = AudioModel::D, In = AudioModel::In, H = 6, O = 5, batch = 12;
    const int rows1 = kNeonBuild ? In : 5;
    auto make_fixed = [&](int rows, int cols, std::vector<int8_t>* q, std::vector<float>* sw) {
        q->resize(static_cast<size_t>(rows - 1) * cols);
        for (auto& v : *q) v = static_cast<int8_t>(static_cast<int>(rng() % 255) - 127);
        *sw = random_floats(rng, cols, 0.001f, 0.004f);
    };
    std::vector<int8_t> q1, q2;
    std::vector<float> s1, s2;
    make_fixed(rows1, H + 1, &q1, &s1);
    make_fixed(H + 1, O, &q2, &s2);
    auto b1 = random_floats(rng, H + 1, -0.2f, 0.2f), b2 = random_floats(rng, O, -0.2f, 0.2f);
    auto stored = [](std::vector<float> s) {  // the layer scale folds in the uint8 step
        for (auto& v : s) v /= 255.0f;
        return s;
    };
    ModelWriter w;
    w.model_type(2).hidden(2).output_dim(O).input_dim(D).implied();
    w.conv_weight(4, 3, random_floats(rng, 9, -1, 1));
    w.dense_fix(static_cast<int16_t>(rows1), H + 1, q1, stored(s1), b1);
    w.dense_fix(H + 1, O, q2, stored(s2), b2).prior(std::vector<float>(O, 0.0f));
    scorer_tools::ConvParam p;
    p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.kernel_width = 2, p.pool_size = 2;
    p.group_start = {0}, p.group_end = {3};
    w.conv_param(p).vector({0, 0}).vector({1, 1});
    _hmmmmfhead head{};
    void* m = load(w.bytes(), &head, 0);
    ASSERT_NE(m, nullptr);
    void* net = bpNetInit(m, batch);
    ASSERT_NE(net, nullptr);
    auto frames = random_floats(rng, (batch + 10) * D, -1.5f, 1.5f);
    std::vector<float> out(batch * (H + 1) + 8);
    ASSERT_EQ(bpNetScore(net, frames.data(), batch, D, out.data()), 0);
    auto W = [](const std::vector<int8_t>& q, const std::vector<float>& s, int cols, int k, int j) {
        return static_cast<double>(q[static_cast<size_t>(k) * cols + j]) * s[j];
    };
    if (kNeonBuild) {
        for (int r = 0; r < batch; ++r) {
            // Spliced input row: 11 frames from frame r, then the bias column 1.0.
            std::vector<double> x(In, 1.0);
            double mx = 1.0;
            for (int k = 0; k < 11; ++k)
                for (int c = 0; c < D; ++c) {
                    x[k * D + c] = frames[(r + k) * D + c];
                    mx = std::max(mx, std::fabs(x[k * D + c]));
                }
            std::vector<double> h(H + 1), hb(H + 1);
            for (int j = 0; j <= H; ++j) {
                double s = b1[j], bound = 0;
                for (int k = 0; k < In - 1; ++k) s += x[k] * W(q1, s1, H + 1, k, j), bound += std::fabs(W(q1, s1, H + 1, k, j));
                h[j] = sigmoid(s);
                hb[j] = bound * mx / 127 / 4 + 0.0025;  // input step through the sigmoid, plus its estimate
            }
            std::vector<double> logit(O), lb(O);
            for (int j = 0; j < O; ++j) {
                double s = b2[j], bound = 0;
                for (int k = 0; k < H; ++k) {
                    s += h[k] * W(q2, s2, O, k, j);
                    bound += std::fabs(W(q2, s2, O, k, j)) * (hb[k] + 0.5 / 255);
                }
                logit[j] = s, lb[j] = bound;
            }
            double z = 0, worst = 0;
            for (int j = 0; j < O; ++j) z += std::exp(logit[j]), worst = std::max(worst, lb[j]);
            for (int j = 0; j < O; ++j) EXPECT_NEAR(out[r * O + j], std::exp(logit[j]) / z, 2 * worst + 1e-5) << r << "," << j;
        }
    } else {
        // The plain build stops before the output layer: check the convolution-fed hidden rows'
        // shape and finish with the output layer, whose uint8 route is bounded as above.
        std::vector<float> last(batch * O + 8);
        ASSERT_EQ(getLastLayerOutput(net, out.data(), batch, H + 1, last.data()), 0);
        for (int r = 0; r < batch; ++r) {
            std::vector<double> logit(O);
            double worst = 0;
            for (int j = 0; j < O; ++j) {
                double s = b2[j], bound = 0;
                for (int k = 0; k < H; ++k) s += out[r * (H + 1) + k] * W(q2, s2, O, k, j), bound += std::fabs(W(q2, s2, O, k, j));
                logit[j] = s;
                worst = std::max(worst, bound * 0.5 / 255);
            }
            double z = 0;
            for (double v : logit) z += std::exp(v);
            for (int j = 0; j < O; ++j) EXPECT_NEAR(last[r * O + j], logit[j] - std::log(z), 2 * worst + 1e-5);
        }
    }
    bpNetDelete(&net);
    bpWDelete(&m);
}

TEST_F(SUITE(ScorerModel), TextDescriptionWritesTheSameModel) {
    const std::string text =
        "# a one-hidden-layer DNN\n"
        "model_type 3\nhidden 1\noutput_dim 2\ninput_dim 1\nimplied 7 -7\nsection 0 0 1\n"
        "dense_float 2 3  0.5 -1 0  1 1 1\n"
        "dense_fix 3 2  1 -2  3 4 / 0.5 0.25 / 0.1 0.2\n"
        "vector 0\nvector 1\n";
    std::string bytes, error;
    ASSERT_TRUE(scorer_tools::write_from_text(text, &bytes, &error)) << error;
    ModelWriter w;
    w.model_type(3).hidden(1).output_dim(2).input_dim(1).implied(7, -7).section(0, 0, 1);
    w.dense_float(2, 3, {0.5f, -1, 0, 1, 1, 1});
    w.dense_fix(3, 2, {1, -2, 3, 4}, {0.5f, 0.25f}, {0.1f, 0.2f});
    w.vector({0}).vector({1});
    EXPECT_EQ(bytes, w.bytes());
    _hmmmmfhead head{};
    void* m = load(bytes, &head);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(head.last_hidden_dim, 3);
    bpWDelete(&m);
    EXPECT_FALSE(scorer_tools::write_from_text("dense_float 2 x\n", &bytes, &error));
    EXPECT_EQ(error, "line 1: not a number");
    EXPECT_FALSE(scorer_tools::write_from_text("layers 1 2\n", &bytes, &error));
}
