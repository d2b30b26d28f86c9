/*
 * Runs the network layers on small models built in memory by ModelWriter and checks their outputs
 * against hand-worked values, a double-precision LSTM, or another layer that must agree. The usual
 * path is to fill an input holder, pass it to run, which sets it on the layer's holder, calls
 * forward and clears it, and then read outFloat. Recurrent layers keep state between calls, and
 * storeCurrentOut must come between two calls if the second is to continue from the first. Output
 * stages are tested apart from the layers on hand-made outputs, and the last tests check that
 * assigned configurations own their memory.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Layers.h"
#include "log_capture.h"
#include "model_writer.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using LayerTest = LogDirTest;

// Runs a layer once per input on the rows of src (float), as the driver does.
void run(Layer& layer, InOutput& io, InOutput& src, int times = 1) {
    // The batch size is the row count of the whole input and must be known before forward. The
    // input is set anew for each pass and cleared after it; with times above 1 the same rows
    // arrive as several inputs, which the layer adds up.
    layer.setBatchSize(static_cast<int>(src.inFloat->getHeight()));
    for (int k = 0; k < times; ++k) {
        io.setInput(src, FLOAT_TYPE, true);
        layer.forward(io, FLOAT_TYPE);
        io.clearInput(FLOAT_TYPE);
    }
}

void fill_rows(InOutput& src, unsigned rows, unsigned cols, unsigned seed) {
    // The values are drawn row by row from a fixed seed, so a test that names the same shape and
    // seed gets the same data again.
    src.resizeIn(rows, cols, FLOAT_TYPE);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j) src.inFloat->setElement(d(gen), i, j);
}

// With the filter (1, 0, 0, 1) over the values 1 to 6, the two windows give 1 + 5 and 2 + 6.
// Pooling keeps the larger, and the bias makes it 8.5.
TEST_F(LayerTest, ConvolutionExample) {
    snwriter::ModelWriter w;
    snwriter::ConvShape shape{1, 2, 1, 3, 2, 1, 2, {0}, {1}, {0}};
    w.addConv(shape, ACT_LINEAR, {-1, -1});
    auto* cfg = static_cast<ConvConfig*>(w.config().layerConfigs[0]);
    auto* cw = static_cast<ConvWeights*>(cfg->weights);
    const float filter[] = {1, 0, 0, 1};
    // The filter is stored as one row of four weights, not as a 2 x 2 block.
    for (unsigned j = 0; j < 4; ++j) cw->weight.floatMatrix->setElement(filter[j], 0, j);
    cw->biases[0]->setElement(0.5f, 0, 0);
    ConvLayer layer(*cfg);
    InOutput src, io;
    src.resizeIn(1, 6, FLOAT_TYPE);
    for (unsigned j = 0; j < 6; ++j) src.inFloat->setElement(static_cast<float>(j + 1), 0, j);
    io.resizeOut(0, 0, FLOAT_TYPE);
    layer.inputNum = 1;
    run(layer, io, src);
    ASSERT_NE(io.outFloat, nullptr);
    EXPECT_EQ(io.outFloat->getElement(0, 0), 8.5f);
    // Two inputs of the same rows are summed to 17. The 8.5 left in io by the round before is not
    // added in, or the result would be 25.5.
    layer.inputNum = 2;
    run(layer, io, src, 2);
    EXPECT_EQ(io.outFloat->getElement(0, 0), 17.0f);
}

// Runs one layer of each plain kind on rows of ones, so the expected values can be read off the
// weights.
TEST_F(LayerTest, FeedForwardKinds) {
    snwriter::ModelWriter w;
    w.addFull(2, 2, ACT_LINEAR, FLOATING, {-1, -1});
    w.addLinear(2, {0.5f, 2.0f}, {-1, 0});
    w.addBatNorm(2, {1.0f, 1.0f}, {0.0f, 0.0f});
    w.addSpeakerInfo(3, 2, ACT_TANH);
    auto& layers = w.config().layerConfigs;
    auto* fw = static_cast<FullWeights*>(layers[0]->weights);
    // W is diagonal (1, 2) and the bias is (0.25, 0). One pass gives (1.25, 2), and the two passes
    // below give (2.5, 4). The elements not set here have to be zero for that.
    fw->weight.floatMatrix->setElement(1.0f, 0, 0);
    fw->weight.floatMatrix->setElement(2.0f, 1, 1);
    fw->bias.setElement(0.25f, 0, 0);

    InOutput src, io;
    src.resizeIn(2, 2, FLOAT_TYPE);
    src.inFloat->setConst(1.0f);
    io.resizeOut(0, 0, FLOAT_TYPE);
    FullLayer full(static_cast<FullConfig&>(*layers[0]));
    run(full, io, src, 2);  // x W + b, twice
    EXPECT_EQ(io.outFloat->getElement(1, 0), 2.5f);
    EXPECT_EQ(io.outFloat->getElement(1, 1), 4.0f);

    LinearLayer lin(static_cast<LinearConfig&>(*layers[1]));
    InOutput speaker, lio;
    speaker.resizeIn(1, 2, FLOAT_TYPE);  // one row, added to every row
    speaker.inFloat->setElement(3.0f, 0, 1);
    // The linear layer is driven by hand because its two inputs differ, while run would feed the
    // same source twice. The batch size stays at two rows even though the speaker input has one.
    lin.setBatchSize(2);
    lio.setInput(src, FLOAT_TYPE, true);
    lin.forward(lio, FLOAT_TYPE);
    lio.clearInput(FLOAT_TYPE);
    lio.setInput(speaker, FLOAT_TYPE, true);
    lin.forward(lio, FLOAT_TYPE);
    lio.clearInput(FLOAT_TYPE);
    EXPECT_EQ(lio.outFloat->getHeight(), 2u);
    EXPECT_EQ(lio.outFloat->getElement(1, 0), 0.5f);
    // Each input has its own scale: 0.5 * 1 from the first and 2 * 3 from the speaker row, which
    // is applied to row 1 as well as to row 0.
    EXPECT_EQ(lio.outFloat->getElement(1, 1), 0.5f + 6.0f);

    BatNormalLayer bn(static_cast<BatNormConfig&>(*layers[2]));
    InOutput bio;
    run(bn, bio, src);
    // Factors of one and offsets of zero leave the input unchanged.
    EXPECT_EQ(bio.outFloat->getElement(1, 1), 1.0f);

    auto& spkCfg = static_cast<SpkInfoConfig&>(*layers[3]);
    static_cast<FullWeights*>(spkCfg.weights)->weight.floatMatrix->setConst(0.5f);
    SpeakerInfoLayer spk(spkCfg);
    InOutput sio;
    CaptureStdout();
    // Running without a speaker is not fatal; it leaves one error record, which is counted below.
    run(spk, sio, src);  // no speaker yet
    const float info[] = {1.0f, 1.0f};
    // Two values are too few for a speaker size of 3, so the call returns -1 and logs the
    // mismatch.
    EXPECT_EQ(spk.set_speaker_info(info, 2), -1);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "the speaker-info has not been set yet!"), 1);
    EXPECT_NE(errorLog().find("info_data length is not matched!"), std::string::npos);
    const float info4[] = {1.0f, 1.0f, 1.0f, 9.0f};
    // A longer array is accepted: the first three values are used, the 9 is ignored, and the
    // return value is the number used.
    EXPECT_EQ(spk.set_speaker_info(info4, 4), 3);
    run(spk, sio, src);
    // The output has one row although src has two, since the result depends on the speaker and not
    // on the rows. Its value is tanh(3 * 1 * 0.5) = tanh(1.5).
    ASSERT_EQ(sio.outFloat->getHeight(), 1u);
    EXPECT_FLOAT_EQ(sio.outFloat->getElement(0, 1), static_cast<float>(std::tanh(1.5)));
    // Zeroing the speaker still counts as having one, so the flag stays set.
    spk.zero_speaker_info();
    EXPECT_TRUE(spk.speakerSet);
}

// A plain double-precision LSTM over time-major rows (t * S + s).
struct RefLstm {
    // Held by reference, so the weights have to outlive the reference model.
    const LstmMembers& w;
    int in, cell, rec, out, S;
    bool tanhRec;
    // Row s of r is the last recurrent output of stream s and row s of c its cell state. Both
    // start at zero and are carried over from one run to the next. They must stay declared after
    // S, cell and rec, because members are initialised in declaration order and these sizes are
    // computed from them.
    std::vector<double> r, c;  // per stream history

    double get(const Weight& m, unsigned i, unsigned j) const { return m.floatMatrix->getElement(i, j); }
    double get(const MatrixT<float>& m, unsigned j) const { return m.getElement(0, j); }
    static double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

    // A recurrent size of 0 means that there is no separate one, and the output size takes its
    // place.
    RefLstm(const LstmMembers& weights, int in_, int cell_, int rec_, int out_, int streams, bool tanhRec_)
        : w(weights), in(in_), cell(cell_), rec(rec_ != 0 ? rec_ : out_), out(out_), S(streams), tanhRec(tanhRec_),
          r(static_cast<size_t>(streams * rec), 0.0), c(static_cast<size_t>(streams * cell), 0.0) {}

    // Rows are time-major: with S = 2, rows 0 and 1 are step 0 of streams 0 and 1, and row 2 is
    // step 1 of stream 0. With outWeight the result goes through one more weight and bias and has
    // out columns; otherwise the recurrent output is returned directly.
    std::vector<double> run(const MatrixT<float>& x, bool outWeight) {
        const int T = static_cast<int>(x.getHeight()) / S;
        const int width = outWeight ? out : rec;
        std::vector<double> y(x.getHeight() * static_cast<size_t>(width));
        for (int t = 0; t < T; ++t)
            for (int s = 0; s < S; ++s) {
                const unsigned row = static_cast<unsigned>(t * S + s);
                // The previous state is copied out first, so all cells of this step read the old
                // values while the new ones are being built.
                std::vector<double> rp(r.begin() + s * rec, r.begin() + (s + 1) * rec);
                std::vector<double> cp(c.begin() + s * cell, c.begin() + (s + 1) * cell);
                std::vector<double> cn(cell), h(cell);
                // The part shared by the gates and the cell input: bias plus input times its
                // weight plus previous recurrent output times its weight, for cell j.
                auto pre = [&](const Weight& wx, const Weight& wr, const MatrixT<float>& b, int j) {
                    double v = get(b, static_cast<unsigned>(j));
                    for (int k = 0; k < in; ++k) v += x.getElement(row, static_cast<unsigned>(k)) * get(wx, static_cast<unsigned>(k), static_cast<unsigned>(j));
                    for (int k = 0; k < rec; ++k) v += rp[static_cast<size_t>(k)] * get(wr, static_cast<unsigned>(k), static_cast<unsigned>(j));
                    return v;
                };
                for (int j = 0; j < cell; ++j) {
                    const unsigned u = static_cast<unsigned>(j);
                    // The input and forget gates look through their peepholes at the previous cell
                    // state cp. The output gate further down looks at the new state cn, so cn[u]
                    // has to be computed before it.
                    double i = sig(pre(w.inputGateInWeight, w.inputGateRecWeight, w.inputGateBias, j) + get(w.inputGatePeephole, u) * cp[u]);
                    double f = sig(pre(w.forgetGateInWeight, w.forgetGateRecWeight, w.forgetGateBias, j) + get(w.forgetGatePeephole, u) * cp[u]);
                    double g = std::tanh(pre(w.cellInWeight, w.cellRecWeight, w.cellBias, j));
                    cn[u] = g * i + f * cp[u];
                    double o = sig(pre(w.outputGateInWeight, w.outputGateRecWeight, w.outputGateBias, j) + get(w.outputGatePeephole, u) * cn[u]);
                    h[u] = std::tanh(cn[u]) * o;
                }
                // The cell outputs are projected down to rec values, with an optional tanh. This
                // projected vector, not h, is what the next step sees.
                std::vector<double> rn(static_cast<size_t>(rec));
                for (int k = 0; k < rec; ++k) {
                    double v = 0;
                    for (int j = 0; j < cell; ++j) v += h[static_cast<size_t>(j)] * get(w.projWeight, static_cast<unsigned>(j), static_cast<unsigned>(k));
                    rn[static_cast<size_t>(k)] = tanhRec ? std::tanh(v) : v;
                }
                // Written back after the whole step is done; the next t for this stream reads it
                // as its history.
                std::copy(rn.begin(), rn.end(), r.begin() + s * rec);
                std::copy(cn.begin(), cn.end(), c.begin() + s * cell);
                for (int k = 0; k < width; ++k) {
                    double v = rn[static_cast<size_t>(k % rec)];
                    if (outWeight) {
                        v = get(w.outBias, static_cast<unsigned>(k));
                        for (int q = 0; q < rec; ++q) v += rn[static_cast<size_t>(q)] * get(w.outWeight, static_cast<unsigned>(q), static_cast<unsigned>(k));
                    }
                    y[row * static_cast<size_t>(width) + static_cast<size_t>(k)] = v;
                }
            }
        return y;
    }
};

// Covers one stream with no recurrent size of its own, and two streams with a recurrent size of 3,
// a tanh on the projection and the extra output weight.
TEST_F(LayerTest, LstmAgreesWithADoubleReference) {
    struct Case {
        int rec;
        int streams;
        ActiveType recAct;
    } cases[] = {{0, 1, ACT_LINEAR}, {3, 2, ACT_TANH}};
    for (const Case& c : cases) {
        snwriter::ModelWriter w;
        w.addLstm({4, 3, c.rec, 0, 2}, ACT_LINEAR, FLOATING, {}, c.recAct);
        w.fillRandom(21, 0.5f);
        auto& cfg = static_cast<LstmConfig&>(*w.config().layerConfigs[0]);
        // Tells the configuration how many streams share the rows and that each has three steps,
        // before the layer is built from it. The input therefore has 3 * streams rows.
        cfg.setBatchSize(c.streams, 3);
        LstmLayer layer(cfg);
        InOutput src, io;
        fill_rows(src, static_cast<unsigned>(3 * c.streams), 4, 9);
        RefLstm ref(*static_cast<LstmWeights*>(cfg.weights), 4, 3, c.rec, 2, c.streams, c.recAct == ACT_TANH);
        for (int call = 0; call < 2; ++call) {  // the second call continues from the history
            run(layer, io, src);
            // Moves the state at the end of this call into the history. The reference does the
            // same inside its own run, so leaving this out would make the second call disagree.
            layer.storeCurrentOut();
            // The reference applies the output weight exactly when the recurrent size is non-zero,
            // as the layer is expected to.
            std::vector<double> y = ref.run(*src.inFloat, c.rec != 0);
            const unsigned width = 2;
            ASSERT_EQ(io.outFloat->getWidth(), width);
            // The tolerance covers the gap between float and double arithmetic; here the reference
            // is not expected to agree bit for bit.
            for (unsigned i = 0; i < io.outFloat->getHeight(); ++i)
                for (unsigned j = 0; j < width; ++j)
                    ASSERT_NEAR(io.outFloat->getElement(i, j), y[i * width + j], 1e-5) << call << " " << i << "," << j;
        }
    }
}

// Gives both layer kinds the same weights and demands identical output, in floating and in fixed
// form. The slow layer's six-row result io1 then serves as the reference for the same rows split
// over two calls.
TEST_F(LayerTest, FastLstmEqualsLstmBitForBitAndHistoryJoinsCalls) {
    for (CalType form : {FLOATING, FIXED}) {
        snwriter::ModelWriter w;
        w.addLstm({4, 3, 0, 0, 2}, ACT_LINEAR, FLOATING);
        w.addLstm({4, 3, 0, 0, 2}, ACT_LINEAR, FLOATING, {}, ACT_TANH, true);
        w.fillRandom(3, 0.5f);
        auto* a = static_cast<LstmWeights*>(w.config().layerConfigs[0]->weights);
        auto* b = static_cast<FastLstmWeights*>(w.config().layerConfigs[1]->weights);
        // src and dst list the matrices in the same order and are copied pairwise by index, so an
        // entry added or moved in one must be added or moved in the other.
        MatrixT<float>* src[] = {a->inputGateInWeight.floatMatrix,  a->inputGateRecWeight.floatMatrix,
                                 a->forgetGateInWeight.floatMatrix, a->forgetGateRecWeight.floatMatrix,
                                 a->outputGateInWeight.floatMatrix, a->outputGateRecWeight.floatMatrix,
                                 a->cellInWeight.floatMatrix,       a->cellRecWeight.floatMatrix,
                                 a->projWeight.floatMatrix,         &a->inputGateBias,
                                 &a->forgetGateBias,                &a->outputGateBias,
                                 &a->cellBias,                      &a->inputGatePeephole,
                                 &a->forgetGatePeephole,            &a->outputGatePeephole};
        MatrixT<float>* dst[] = {b->inputGateInWeight.floatMatrix,  b->inputGateRecWeight.floatMatrix,
                                 b->forgetGateInWeight.floatMatrix, b->forgetGateRecWeight.floatMatrix,
                                 b->outputGateInWeight.floatMatrix, b->outputGateRecWeight.floatMatrix,
                                 b->cellInWeight.floatMatrix,       b->cellRecWeight.floatMatrix,
                                 b->projWeight.floatMatrix,         &b->inputGateBias,
                                 &b->forgetGateBias,                &b->outputGateBias,
                                 &b->cellBias,                      &b->inputGatePeephole,
                                 &b->forgetGatePeephole,            &b->outputGatePeephole};
        for (size_t k = 0; k < sizeof src / sizeof src[0]; ++k) dst[k]->copyFrom(*src[k]);
        // Has to follow the copies, so that what it packs is the copied weights, and comes before
        // transTo changes their form.
        b->package_w();
        a->transTo(form);
        b->transTo(form);
        LstmLayer slow(static_cast<LstmConfig&>(*w.config().layerConfigs[0]));
        FastLstmLayer fast(static_cast<FastLstmConfig&>(*w.config().layerConfigs[1]));
        InOutput in6, in3a, in3b, io1, io2;
        fill_rows(in6, 6, 4, 17);
        in3a.resizeIn(3, 4, FLOAT_TYPE);
        in3b.resizeIn(3, 4, FLOAT_TYPE);
        for (unsigned i = 0; i < 3; ++i) {
            // Copied row by row, since a matrix row may be longer in memory than its four used
            // columns.
            std::memcpy(in3a.inFloat->getRow(i), in6.inFloat->getRow(i), 4 * sizeof(float));
            std::memcpy(in3b.inFloat->getRow(i), in6.inFloat->getRow(i + 3), 4 * sizeof(float));
        }
        // run does not store the state, so both layers start from zero history and io1 holds the
        // outputs of six consecutive steps.
        run(slow, io1, in6);
        run(fast, io2, in6);
        for (unsigned i = 0; i < 6; ++i)
            for (unsigned j = 0; j < 2; ++j) ASSERT_EQ(io1.outFloat->getElement(i, j), io2.outFloat->getElement(i, j)) << form;
        // Sized for the six rows first, the history carries the state between two halves.
        fast.reset(0);
        // Clears stream 0, so the first half starts from the same zero state as the six-row call
        // did.
        slow.reset(0);
        InOutput half;
        run(slow, half, in3a);
        // Without this the second half would start from zero and could not match rows 3 to 5 of
        // io1.
        slow.storeCurrentOut();
        run(slow, half, in3b);
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 2; ++j) ASSERT_EQ(half.outFloat->getElement(i, j), io1.outFloat->getElement(i + 3, j)) << form;
        // Layers never sized before, whose second call is larger than the first: the history
        // survives the growth.
        LstmLayer freshSlow(static_cast<LstmConfig&>(*w.config().layerConfigs[0]));
        FastLstmLayer freshFast(static_cast<FastLstmConfig&>(*w.config().layerConfigs[1]));
        InOutput in1, in5;
        in1.resizeIn(1, 4, FLOAT_TYPE);
        in5.resizeIn(5, 4, FLOAT_TYPE);
        std::memcpy(in1.inFloat->getRow(0), in6.inFloat->getRow(0), 4 * sizeof(float));
        for (unsigned i = 0; i < 5; ++i) std::memcpy(in5.inFloat->getRow(i), in6.inFloat->getRow(i + 1), 4 * sizeof(float));
        // Both kinds go through the base class pointer and are compared with the slow layer's io1,
        // so the fast one has to match across kinds as well as across calls.
        LstmLayer* layers[] = {&freshSlow, &freshFast};
        for (LstmLayer* layer : layers) {
            InOutput grown;
            // One row first, then the other five: row i of the second call must equal row i + 1 of
            // the unbroken run.
            run(*layer, grown, in1);
            layer->storeCurrentOut();
            run(*layer, grown, in5);
            for (unsigned i = 0; i < 5; ++i)
                for (unsigned j = 0; j < 2; ++j)
                    ASSERT_EQ(grown.outFloat->getElement(i, j), io1.outFloat->getElement(i + 1, j)) << form << " " << i;
        }
    }
}

// The output has the forward result in the left two columns and the backward result in the right
// two.
TEST_F(LayerTest, BiLstmJoinsBothDirectionsAndResetsTheRightStream) {
    snwriter::ModelWriter w;
    w.addBiLstm({3, 2, 0, 0, 2}, true, ACT_LINEAR, FLOATING, {}, ACT_LINEAR);
    w.fillRandom(8, 0.5f);
    auto& cfg = static_cast<BiLstmConfig&>(*w.config().layerConfigs[0]);
    BiLstmLayer layer(cfg);
    InOutput src, io;
    fill_rows(src, 5, 3, 4);
    run(layer, io, src);
    ASSERT_EQ(io.outFloat->getWidth(), 4u);
    RefLstm fwd(*static_cast<LstmWeights*>(cfg.forwardLstm->weights), 3, 2, 0, 2, 1, false);
    RefLstm bwd(*static_cast<LstmWeights*>(cfg.backwardLstm->weights), 3, 2, 0, 2, 1, false);
    std::vector<double> f = fwd.run(*src.inFloat, false);
    MatrixT<float> reversed(5, 3, 4, 32);
    // The backward reference is an ordinary LSTM fed with the rows in reverse order, row 0 going
    // to row 4.
    for (unsigned i = 0; i < 5; ++i) std::memcpy(reversed.getRow(4 - i), src.inFloat->getRow(i), 3 * sizeof(float));
    std::vector<double> b = bwd.run(reversed, false);
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned j = 0; j < 2; ++j) {
            EXPECT_NEAR(io.outFloat->getElement(i, j), f[i * 2 + j], 1e-5);
            // The backward half is put back into input order, so output row i is compared with
            // reference row 4 - i; output row 0 holds the last step of the reversed run.
            EXPECT_NEAR(io.outFloat->getElement(i, 2 + j), b[(4 - i) * 2 + j], 1e-5);
        }

    // Two streams: stream s runs backwards as stream 1 - s, and reset(s) clears that row.
    snwriter::ModelWriter w2;
    w2.addBiLstm({3, 2, 0, 0, 2}, false, ACT_LINEAR);
    w2.fillRandom(9, 0.5f);
    auto& cfg2 = static_cast<BiLstmConfig&>(*w2.config().layerConfigs[0]);
    // Two streams with two steps each, which makes the four rows of src2.
    cfg2.setBatchSize(2, 2);
    BiLstmLayer two(cfg2);
    InOutput src2, io2;
    fill_rows(src2, 4, 3, 5);
    run(two, io2, src2);
    ASSERT_EQ(two.backwardHistory.size_, 2u);
    // Filled with ones so that the cleared row can be told from the untouched one. After reset(0),
    // row 1 is zero and row 0 is still one, because the backward history is stored under the
    // swapped stream number.
    two.backwardHistory[0]->setConst(1.0f);
    two.reset(0);
    EXPECT_EQ(two.backwardHistory[0]->getElement(1, 0), 0.0f);
    EXPECT_EQ(two.backwardHistory[0]->getElement(0, 0), 1.0f);
}

// Builds layer outputs by hand and sends them through each kind of output stage. The configuration
// `two` mixes entries 0 and 1 with weight 0.5 each, while `one` takes entry 0 alone.
TEST_F(LayerTest, OutputStages) {
    // Makes an output holder from literal rows. There must be at least one row, and the first sets
    // the width. The caller owns the result and deletes it.
    auto holder = [](std::initializer_list<std::initializer_list<float>> rows) {
        auto* h = new InOutput();
        h->resizeOut(static_cast<unsigned>(rows.size()), static_cast<unsigned>(rows.begin()->size()), FLOAT_TYPE);
        unsigned i = 0;
        for (auto& r : rows) {
            unsigned j = 0;
            for (float v : r) h->outFloat->setElement(v, i, j++);
            ++i;
        }
        return h;
    };
    // Fills the map with the indices of the layer outputs to use and one scale for each, in arrays
    // allocated here.
    auto map_of = [](OutMapConfig& m, std::vector<int> outs, std::vector<float> sc) {
        m.mapNum = static_cast<int>(outs.size());
        m.outputs = new int[outs.size()];
        m.scalars = new float[outs.size()];
        for (size_t k = 0; k < outs.size(); ++k) {
            m.outputs[k] = outs[k];
            m.scalars[k] = sc[k];
        }
    };
    Container<InOutput*> hs;
    hs.push_back(holder({{0.0f, 1.0f}, {2.0f, 2.0f}, {1.0f, 0.0f}}));
    hs.push_back(holder({{1.0f, 0.0f}, {0.0f, 3.0f}, {1.0f, 1.0f}}));
    OutMapConfig two;
    map_of(two, {0, 1}, {0.5f, 0.5f});
    MatrixT<float> out;
    {
        OutputLayer* s = OutputLayer::create(OUT_SOFTMAX, two);
        s->forward(hs, &out);
        // Softmax of (0, 1) is (a, 1 - a) with a about 0.269, and that of (1, 0) is the reverse.
        // Mixed half and half, column 0 comes to 0.5.
        double a = 1.0 / (1.0 + std::exp(1.0));
        EXPECT_NEAR(out.getElement(0, 0), 0.5 * (a + (1 - a)), 1e-6);
        EXPECT_NEAR(out.getElement(0, 0) + out.getElement(0, 1), 1.0, 1e-6);
        delete s;
    }
    // The softmax stages change the layers' outputs in place: fresh outputs for the next stage.
    for (unsigned k = 0; k < hs.size_; ++k) delete hs[k];
    // The holders are already deleted, so the count is set back by hand; otherwise the new ones
    // would be added behind dangling pointers.
    hs.size_ = 0;
    hs.push_back(holder({{0.0f, 1.0f}, {2.0f, 2.0f}, {1.0f, 0.0f}}));
    hs.push_back(holder({{1.0f, 0.0f}, {0.0f, 3.0f}, {1.0f, 1.0f}}));
    {
        OutputLayer* s = OutputLayer::create(CROSS_MERGE, two);
        s->forward(hs, &out);
        // Nothing is mixed here: the three rows of the two entries are interleaved, so entry e of
        // row r lands in output row 2 * r + e, as log-softmax values.
        ASSERT_EQ(out.getHeight(), 6u);
        EXPECT_FLOAT_EQ(out.getElement(1, 0), std::log(1.0f / (1.0f + std::exp(-1.0f))));  // entry 1 row 0
        EXPECT_FLOAT_EQ(out.getElement(2, 0), std::log(0.5f));                              // entry 0 row 1
        delete s;
    }
    OutMapConfig one;
    map_of(one, {0}, {1.0f});
    {
        Container<InOutput*> z;
        z.push_back(holder({{0.0f, 0.0f}}));
        OutputLayer* s = OutputLayer::create(BEFORE_SOFTMAX, one);
        s->forward(z, &out);
        // Two equal inputs share the probability, so the stage returns log(0.5) for both.
        EXPECT_FLOAT_EQ(out.getElement(0, 0), std::log(0.5f));
        EXPECT_FLOAT_EQ(out.getElement(0, 1), std::log(0.5f));
        delete s;
        delete z[0];
    }
    {
        Container<InOutput*> z;
        z.push_back(holder({{0.5f, -0.1f}}));
        float mean[] = {1.0f, 2.0f}, var[] = {10.0f, 10.0f};
        // The stage computes x * var + mean: 0.5 * 10 + 1 = 6 and -0.1 * 10 + 2 = 1.
        one.set_ouput_mean_var(mean, var, 2);
        OutputLayer* s = OutputLayer::create(NORMAL, one);
        s->forward(z, &out);
        EXPECT_FLOAT_EQ(out.getElement(0, 0), 6.0f);
        EXPECT_FLOAT_EQ(out.getElement(0, 1), 1.0f);
        delete s;
        // Takes the mean and variance off again, since `one` is used for the stages that follow.
        one.set_ouput_mean_var(nullptr, nullptr, 0);
        delete z[0];
    }
    {
        Container<InOutput*> z;
        z.push_back(holder({{0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 0, 1, 0, 1, 0, 1}}));
        OutputLayer* s = OutputLayer::create(RESIZE_QUARTER, one);
        s->forward(z, &out);
        // Each row of eight values is cut into four pairs, and each pair becomes a row with a
        // softmax of its own. Input row 0 fills output rows 0 to 3 and input row 1 fills rows 4 to
        // 7, so row 3 comes from (3, 3) and row 5 from (0, 1).
        ASSERT_EQ(out.getHeight(), 8u);
        ASSERT_EQ(out.getWidth(), 2u);
        EXPECT_FLOAT_EQ(out.getElement(3, 0), std::log(0.5f));
        EXPECT_NEAR(out.getElement(5, 1), std::log(1.0 / (1.0 + std::exp(-1.0))), 1e-6);
        delete s;
        delete z[0];
    }
    CaptureStdout();
    // A type outside the known kinds yields a null pointer and one error record, so a caller has
    // to check the result.
    EXPECT_EQ(OutputLayer::create(static_cast<OutType>(9), one), nullptr);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "unknown act-type: 9"), 1);
    for (unsigned k = 0; k < hs.size_; ++k) delete hs[k];
}

}  // namespace

namespace {

// Checks the two halves of the reduced frame rate, reduce_in and extern_out, and then the range
// form of storeCurrentOut.
TEST_F(LayerTest, HalfRatePairAndPartialHistory) {
    snwriter::ModelWriter w;
    w.addLstm({2, 2, 0, 0, 2});
    w.fillRandom(5, 0.5f);
    auto& cfg = static_cast<LstmConfig&>(*w.config().layerConfigs[0]);
    LstmLayer layer(cfg);
    InOutput src, io;
    fill_rows(src, 5, 2, 3);
    io.setInput(src, FLOAT_TYPE, true);
    layer.reduce_in(io, FLOAT_TYPE);  // rows 0 and 2 of an odd count of 5
    io.clearInput(FLOAT_TYPE);
    // Five rows give 5 / 2 = 2 kept rows; the odd last row 4 is dropped.
    ASSERT_EQ(layer.halfIo.inFloat->getHeight(), 2u);
    EXPECT_EQ(layer.halfIo.inFloat->getElement(1, 1), src.inFloat->getElement(2, 1));
    EXPECT_EQ(layer.subSeqSize, 2);
    // The reduced output is written by hand in place of a forward call, so the doubling can be
    // checked alone.
    layer.halfIo.resizeOut(2, 2, FLOAT_TYPE);
    layer.halfIo.outFloat->setElement(7.0f, 1, 0);
    InOutput doubled;
    layer.extern_out(doubled, FLOAT_TYPE);
    // Each reduced row is repeated once: row 1 with its 7 appears as rows 2 and 3. The result has
    // four rows, not the five that came in.
    ASSERT_EQ(doubled.outFloat->getHeight(), 4u);
    EXPECT_EQ(doubled.outFloat->getElement(2, 0), 7.0f);
    EXPECT_EQ(doubled.outFloat->getElement(3, 0), 7.0f);

    // storeCurrentOut(from, to) puts the block before `to` into the one history block.
    InOutput io2;
    fill_rows(src, 3, 2, 4);
    run(layer, io2, src);
    // There is one history block, so the range 1 to 2 stores block 1, the state after the second
    // of the three rows.
    layer.storeCurrentOut(1, 2);
    EXPECT_EQ(layer.rState.history->getElement(0, 1), layer.rState.current->getElement(1, 1));
    layer.storeCurrentOut(0, 3);  // blocks 0 and 1 would land before the history: skipped
    EXPECT_EQ(layer.rState.history->getElement(0, 0), layer.rState.current->getElement(2, 0));
}

}  // namespace

namespace {

// The bytes a weight set writes.
std::string weight_bytes(LayerWeights* w) {
    // open_memstream allocates this buffer and keeps the pointer and the size up to date as the
    // stream is flushed or closed.
    char* bytes = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&bytes, &size);
    EXPECT_NE(nullptr, f);
    if (!f) return "";
    EXPECT_EQ(0, w->writeW(f));
    // Must come before the string is built, because bytes and size are certain to be complete only
    // after a flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(f);
    std::string out(bytes, size);
    free(bytes);
    return out;
}

TEST_F(LayerTest, AnAssignedFullConfigurationIsTheSameLayerWithWeightsOfItsOwn) {
    struct Case {
        int in, out;
        ActiveType act;
        CalType form;
        bool bias;
    } cases[] = {
        {5, 3, ACT_TANH, FLOATING, true},
        {4, 6, ACT_SIGMOID, FIXED, true},
        {3, 2, ACT_RELU, FLOATING, false},
    };
    for (const Case& c : cases) {
        // Held by pointer so that the model can be destroyed in the middle of the test.
        auto w = std::make_unique<snwriter::ModelWriter>();
        w->addFull(c.in, c.out, c.act, FLOATING, {-1}, c.bias);
        w->fillRandom(11, 0.5f);
        auto* original = static_cast<FullConfig*>(w->config().layerConfigs[0]);
        original->wType = c.form;
        // The weights are filled as floats and converted here, so the assignment is tested on a
        // set that is already in its final form.
        original->transWType(c.form);
        FullConfig copy;
        // The target starts with a value of its own, so an assignment that skipped the field would
        // show.
        copy.inDim = 99;  // overwritten
        copy = *original;
        EXPECT_EQ(original->layerType, copy.layerType);
        EXPECT_EQ(original->actType, copy.actType);
        EXPECT_EQ(original->wType, copy.wType);
        EXPECT_EQ(original->inDim, copy.inDim);
        EXPECT_EQ(original->outDim, copy.outDim);
        ASSERT_NE(nullptr, copy.weights);
        // Different pointers with equal bytes: the copy has the same weights in its own storage.
        EXPECT_NE(original->weights, copy.weights);
        EXPECT_EQ(weight_bytes(original->weights), weight_bytes(copy.weights));
        const FullConfig& same = copy;
        // An assignment that freed its own weights before reading the source would lose them here.
        copy = same;  // assigned to itself: unchanged
        EXPECT_EQ(weight_bytes(original->weights), weight_bytes(copy.weights));

        // Both score the same rows alike, the copy after its original is gone too.
        InOutput src;
        fill_rows(src, 4, static_cast<unsigned>(c.in), 3);
        std::vector<float> scored[2];
        for (int k = 0; k < 2; ++k) {
            // The conditional evaluates one side only, so on the second pass original, which is
            // gone by then, is not touched.
            FullLayer layer(k == 0 ? *original : copy);
            layer.inputNum = 1;
            InOutput io;
            io.resizeOut(0, 0, FLOAT_TYPE);
            run(layer, io, src);
            ASSERT_NE(nullptr, io.outFloat);
            for (unsigned i = 0; i < io.outFloat->getHeight(); ++i)
                for (unsigned j = 0; j < io.outFloat->getWidth(); ++j) scored[k].push_back(io.outFloat->getElement(i, j));
            if (k == 0) w.reset();  // the original's model is gone
        }
        // The scores must be equal exactly. The size check rules out two empty lists passing as
        // equal.
        EXPECT_EQ(scored[0], scored[1]) << c.in << "x" << c.out;
        EXPECT_EQ(static_cast<size_t>(4 * c.out), scored[1].size());
    }
}

// Unlike the full configuration, this one copies its shape and position arrays but not its
// weights.
TEST_F(LayerTest, AnAssignedConvolutionConfigurationHasArraysOfItsOwn) {
    snwriter::ModelWriter w;
    snwriter::ConvShape shape{2, 3, 4, 9, 2, 1, 2, {0, 4}, {4, 8}, {0, 2, 4}};
    w.addConv(shape, ACT_RELU, {-1});
    auto* original = static_cast<ConvConfig*>(w.config().layerConfigs[0]);
    ConvConfig copy;
    copy = *original;
    EXPECT_EQ(original->layerType, copy.layerType);
    EXPECT_EQ(original->actType, copy.actType);
    const int a[] = {original->groupNum, original->filterSize, original->filterNum, original->fbankDim,
                     original->splice,   original->convSizeSum, original->delta,   original->poolingSize,
                     original->poolingOutDim};
    const int b[] = {copy.groupNum, copy.filterSize, copy.filterNum,  copy.fbankDim,     copy.splice,
                     copy.convSizeSum, copy.delta,   copy.poolingSize, copy.poolingOutDim};
    // The nine sizes are compared as vectors in one order, so both lists above must keep the same
    // order.
    EXPECT_EQ(std::vector<int>(a, a + 9), std::vector<int>(b, b + 9));
    std::vector<int> start(2), end(2), size(2), start2(2), end2(2), size2(2);
    // convPos writes into arrays supplied by the caller, here with room for the two groups of this
    // shape.
    original->convPos(start.data(), end.data(), size.data());
    copy.convPos(start2.data(), end2.data(), size2.data());
    EXPECT_EQ(start, start2);
    EXPECT_EQ(end, end2);
    EXPECT_EQ(size, size2);
    // The pointers must differ while the contents agree; shared arrays would tie the copy to the
    // lifetime of the original.
    EXPECT_NE(original->convStart_, copy.convStart_);
    EXPECT_NE(original->poolingPivot_, copy.poolingPivot_);
    for (int p = 0; p < original->poolingOutDim; ++p) EXPECT_EQ(original->poolingPivot_[p], copy.poolingPivot_[p]);
    // The weight set is not copied: the copy keeps its own (none here).
    EXPECT_EQ(nullptr, copy.weights);
    EXPECT_EQ(FLOATING, copy.wType);
}

}  // namespace
