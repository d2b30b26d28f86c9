// One LSTM layer and one bidirectional LSTM layer of synthesis size (256 cells, projection
// to 128, 100 frames a call), beside an Eigen implementation of the same recurrence.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Layers.h"
#include "model_writer.h"

#ifdef ZL_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

constexpr int kIn = 128, kCell = 256, kOut = 128, kFrames = 100;

// One call of a layer, shared by both runtime benchmarks. The batch size is set and the input
// attached before forward runs, and the input is detached afterwards, ready for the next call to
// attach it again. Callers read the result from io.outFloat after this returns.
void run_layer(SPEECH::Layer& layer, SPEECH::InOutput& io, SPEECH::InOutput& src) {
    layer.setBatchSize(kFrames);
    io.setInput(src, SPEECH::FLOAT_TYPE, true);
    layer.forward(io, SPEECH::FLOAT_TYPE);
    io.clearInput(SPEECH::FLOAT_TYPE);
}

// Fills the input with a repeatable sine between -1 and 1. Frame 1, element 0 is sin(0.01 * 128) =
// sin(1.28).
void fill_input(SPEECH::InOutput& src) {
    src.resizeIn(kFrames, kIn, SPEECH::FLOAT_TYPE);
    for (unsigned i = 0; i < kFrames; ++i)
        for (unsigned j = 0; j < kIn; ++j) src.inFloat->setElement(std::sin(0.01f * (i * kIn + j)), i, j);
}

void BM_Lstm_Runtime(benchmark::State& state) {
    snwriter::ModelWriter w;
    // Argument 0 measures LstmLayer and argument 1 FastLstmLayer. The flag also decides which
    // weight type is prepared below.
    const bool fast = state.range(0) != 0;
    w.addLstm({kIn, kCell, 0, 0, kOut}, SPEECH::ACT_LINEAR, SPEECH::FLOATING, {}, SPEECH::ACT_TANH, fast);
    w.fillRandom(1, 0.1f);
    // What a load does once: the products learn the weights' facts (package_w does it for
    // the packed ones).
    if (fast)
        static_cast<SPEECH::FastLstmWeights*>(w.config().layerConfigs[0]->weights)->package_w();
    else
        static_cast<SPEECH::LstmWeights*>(w.config().layerConfigs[0]->weights)->prepareProducts();
    // cfg refers into the writer's configuration, so w has to stay alive while the layer is used.
    auto& cfg = static_cast<SPEECH::LstmConfig&>(*w.config().layerConfigs[0]);
    cfg.setBatchSize(1, kFrames);
    // The casts are unchecked: this choice must agree with the fast flag given to addLstm, or the
    // configuration would be treated as a type it is not.
    SPEECH::LstmLayer* layer = fast ? new SPEECH::FastLstmLayer(static_cast<SPEECH::FastLstmConfig&>(cfg))
                                    : new SPEECH::LstmLayer(cfg);
    SPEECH::InOutput src, io;
    fill_input(src);
    io.resizeOut(0, 0, SPEECH::FLOAT_TYPE);
    for (auto _ : state) {
        run_layer(*layer, io, src);
        // Part of the timed work here; the bidirectional benchmark has no such step.
        layer->storeCurrentOut();
        benchmark::DoNotOptimize(io.outFloat->getData());
    }
    // kIsRate divides by elapsed time, so 50 iterations of 100 frames in one second show as 5000
    // frames/s.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate);
    delete layer;
}
BENCHMARK(BM_Lstm_Runtime)->Arg(0)->Arg(1);

void BM_BiLstm_Runtime(benchmark::State& state) {
    snwriter::ModelWriter w;
    w.addBiLstm({kIn, kCell, 0, 0, kOut}, true);
    w.fillRandom(2, 0.1f);
    auto& cfg = static_cast<SPEECH::BiLstmConfig&>(*w.config().layerConfigs[0]);
    // Each direction has its own weights, so both need preparing before the layer is run.
    for (SPEECH::LstmConfig* d : {cfg.forwardLstm, cfg.backwardLstm})
        static_cast<SPEECH::LstmWeights*>(d->weights)->prepareProducts();
    cfg.setBatchSize(1, kFrames);
    SPEECH::BiLstmLayer layer(cfg);
    SPEECH::InOutput src, io;
    fill_input(src);
    io.resizeOut(0, 0, SPEECH::FLOAT_TYPE);
    for (auto _ : state) {
        run_layer(layer, io, src);
        benchmark::DoNotOptimize(io.outFloat->getData());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BiLstm_Runtime);

#ifdef ZL_HAVE_EIGEN
using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Row = Eigen::Matrix<float, 1, Eigen::Dynamic>;

// The same recurrence (peepholes, projection, tanh recurrent activation) with Eigen.
struct EigenLstm {
    // Wx is 128 x 1024 and Wr has the same shape, so one product serves all four parts: columns
    // 0-255 are i, 256-511 f, 512-767 o and 768-1023 c.
    Mat Wx, Wr, Wp;  // packed gates i, f, o, c
    // The peepholes hold one weight per cell and are applied element by element, not as a matrix.
    Row b, pi, pf, po;
    EigenLstm() {
        Wx = Mat::Random(kIn, 4 * kCell) * 0.1f;
        Wr = Mat::Random(kOut, 4 * kCell) * 0.1f;
        Wp = Mat::Random(kCell, kOut) * 0.1f;
        b = Row::Random(4 * kCell) * 0.1f;
        pi = Row::Random(kCell) * 0.1f;
        pf = Row::Random(kCell) * 0.1f;
        po = Row::Random(kCell) * 0.1f;
    }
    static Row sig(const Row& x) { return (1.0f / (1.0f + (-x.array()).exp())).matrix(); }
    // r and c are both input and output: they bring in the state of the previous call and leave
    // with that of the last frame. Y must already have a row for each frame, since rows are
    // assigned one at a time.
    void run(const Mat& X, Mat& Y, Row& r, Row& c) const {
        // The input part does not depend on the recurrence, so it is computed for all frames in
        // one product; only r * Wr has to wait for the previous frame.
        Mat A = X * Wx;
        A.rowwise() += b;
        for (int t = 0; t < X.rows(); ++t) {
            Row g = A.row(t) + r * Wr;
            // The input and forget gates look at the previous cell state, so both must be computed
            // before c is overwritten below.
            Row i = sig(g.segment(0, kCell) + pi.cwiseProduct(c));
            Row f = sig(g.segment(kCell, kCell) + pf.cwiseProduct(c));
            // Every operation here is element by element, so c can be read and written in the same
            // statement.
            c = g.segment(3 * kCell, kCell).array().tanh().matrix().cwiseProduct(i) + f.cwiseProduct(c);
            // Unlike the other two gates, the output gate looks at the cell state just updated.
            Row o = sig(g.segment(2 * kCell, kCell) + po.cwiseProduct(c));
            Row h = c.array().tanh().matrix().cwiseProduct(o);
            // Projects 256 cells to 128 values; the result is both this frame's output and the
            // recurrent input of the next.
            r = (h * Wp).array().tanh().matrix();
            Y.row(t) = r;
        }
    }
};

void BM_Lstm_Eigen(benchmark::State& state) {
    EigenLstm l;
    Mat X = Mat::Random(kFrames, kIn), Y(kFrames, kOut);
    // The state starts at zero once and then carries over from iteration to iteration.
    Row r = Row::Zero(kOut), c = Row::Zero(kCell);
    for (auto _ : state) {
        l.run(X, Y, r, c);
        benchmark::DoNotOptimize(Y.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lstm_Eigen);

void BM_BiLstm_Eigen(benchmark::State& state) {
    EigenLstm fwd, bwd;
    Mat X = Mat::Random(kFrames, kIn), F(kFrames, kOut), B(kFrames, kOut), Y(kFrames, 2 * kOut);
    Row r1 = Row::Zero(kOut), c1 = Row::Zero(kCell), r2 = Row::Zero(kOut), c2 = Row::Zero(kCell);
    for (auto _ : state) {
        fwd.run(X, F, r1, c1);
        // Reverses the order of the frames, so frame 99 comes first for the backward pass. This
        // copy is inside the timed loop.
        Mat Xr = X.colwise().reverse();
        bwd.run(Xr, B, r2, c2);
        Y.leftCols(kOut) = F;
        // Flips the backward output again so that both halves of a row describe the same frame:
        // row 99 of B belongs to frame 0 and lands in row 0 of Y.
        Y.rightCols(kOut) = B.colwise().reverse();
        benchmark::DoNotOptimize(Y.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BiLstm_Eigen);
#endif

}  // namespace
