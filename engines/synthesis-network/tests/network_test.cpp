/*
 * Runs whole networks through the scoring interface and compares the result with a computation
 * done another way: layer by layer, by hand, in sparse form, with another set of product kernels,
 * on another thread or with stores reserved beforehand. The usual path is a model writer, its
 * bytes, a loaded configuration, a network built on it, then scoring calls into a buffer prefilled
 * with a marker value. A network uses the weights of its model, so it is deleted first and the
 * model after it. Recurrent layers carry history from one call to the next, so the order of calls
 * on one network is part of what is tested. Refused calls are checked by their result, their log
 * records and the untouched output.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Layers.h"
#include "NeuralNetwork.h"
#include "product_kernels.h"
#include "log_capture.h"
#include "quiet_output.h"
#include "Log.h"
#include "model_writer.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using NetworkTest = LogDirTest;

std::vector<float> random_frames(int n, int dim, unsigned seed) {
    // A fixed seed gives the same frames on each run, which comparing two networks needs. The
    // generator's sequence is set by the C++ standard, but the mapping to floats is left to the
    // library, so the golden hashes further down depend on that as well.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // The cast makes the product a size_t multiplication.
    std::vector<float> v(static_cast<size_t>(n) * dim);
    for (auto& x : v) x = d(gen);
    return v;
}

// A file with other bytes around a model resource; the resource starts at offset.
std::string resource_file(const std::string& resource, long offset) {
    // The bytes on both sides are not part of the model: the loader has to start at the offset,
    // and must take the end of the model from its contents.
    std::string f(static_cast<size_t>(offset), 'x');
    return f + resource + std::string(77, 'y');
}

void two_layer_model(snwriter::ModelWriter& w) {
    // The normalisation rows differ for each of the three values, so a mixed-up column would show
    // in the scores.
    w.setData(3, 1, {0.5f, -0.5f, 0.0f}, {2.0f, 1.0f, 0.5f});
    w.addFull(3, 4, ACT_SIGMOID, FIXED);
    w.addLstm({4, 3, 0, 0, 2}, ACT_LINEAR);
    // One value for each of the LSTM's two outputs.
    w.setLogPrior({0.25f, -0.25f});
    w.setScoreType(NORMAL);  // the plain output of the last layer
    w.fillRandom(12, 0.6f);
}

TEST_F(NetworkTest, ScoringEqualsALayerByLayerComputation) {
    snwriter::ModelWriter w;
    two_layer_model(w);
    const long offset = 1000;
    ASSERT_TRUE(zltest::write_file("res.bin", resource_file(w.resource(), offset)));
    FILE* fp = std::fopen("res.bin", "rb");
    // The last two fields hold 7 beforehand, so that the check below can tell a field left alone
    // from one set to zero.
    _hmmmmfhead head{0, 0, 0, 7, 7};
    void* model = flat::loadGlobalW_2(fp, offset, 0, 0, &head);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(head.input_dim, 3);
    // Two layers count as one hidden layer: the output layer is not included.
    EXPECT_EQ(head.hidden_layer_num, 1);
    EXPECT_EQ(head.output_dim, 2);
    EXPECT_EQ(head.model_type, 7);  // untouched
    void* net = flat::bpNetInit(model, 1);
    ASSERT_NE(net, nullptr);

    const int N = 6;
    std::vector<float> frames = random_frames(N, 3, 2);
    // Two values per frame; the marker cannot be mistaken for a row that was written.
    std::vector<float> out(N * 2, -99.0f);
    ASSERT_EQ(flat::bpNetScore(net, frames.data(), N, 3, out.data()), 0);

    // The same model, loaded again and run layer by layer.
    std::rewind(fp);
    // The resource puts 256 bytes of head before the body, and NNConfig reads the body alone. The
    // loader left the stream open, so the same one serves again and is closed by the test.
    std::fseek(fp, offset + 256, SEEK_SET);
    NNConfig cfg;
    ASSERT_EQ(cfg.readFromBin(fp), 0);
    std::fclose(fp);
    InOutput input;
    input.resizeIn(N, 3, FLOAT_TYPE);
    const float mean[] = {0.5f, -0.5f, 0.0f}, inv[] = {2.0f, 1.0f, 0.5f};
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < 3; ++j) {
            // Subtraction first, rounded to float, then the scaling: the scores are compared for
            // exact equality, so the order and precision of these steps matter. A first value of
            // 1.0 becomes (1.0 - 0.5) * 2.0 = 1.0.
            float v = frames[static_cast<size_t>(i * 3 + j)] - mean[j];
            input.inFloat->setElement(v * inv[j], static_cast<unsigned>(i), static_cast<unsigned>(j));
        }
    // Both layers take their configuration by reference, so cfg has to outlive them.
    FullLayer full(static_cast<FullConfig&>(*cfg.layerConfigs[0]));
    LstmLayer lstm(static_cast<LstmConfig&>(*cfg.layerConfigs[1]));
    InOutput h0, h1;
    // Empty float outputs are set up first; the size comes with the forward pass, when the number
    // of rows is known.
    h0.resizeOut(0, 0, FLOAT_TYPE);
    h1.resizeOut(0, 0, FLOAT_TYPE);
    // The layers are told the number of rows in the block before they run, here all six frames at
    // once.
    full.setBatchSize(N);
    lstm.setBatchSize(N);
    // The first hand-over takes the input side of its source, the only side filled there; the
    // second, with false, takes the output side of the layer before. Each input is cleared after
    // its forward pass, before the next holder is used.
    h0.setInput(input, FLOAT_TYPE, true);
    full.forward(h0, FLOAT_TYPE);
    h0.clearInput(FLOAT_TYPE);
    h1.setInput(h0, FLOAT_TYPE, false);
    lstm.forward(h1, FLOAT_TYPE);
    h1.clearInput(FLOAT_TYPE);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < 2; ++j) {
            // The prior is subtracted although the score type is NORMAL: that type leaves out a
            // final function, not the prior.
            float expected = h1.outFloat->getElement(static_cast<unsigned>(i), static_cast<unsigned>(j)) -
                             cfg.logPrior->getElement(0, static_cast<unsigned>(j));
            ASSERT_EQ(out[static_cast<size_t>(i * 2 + j)], expected) << i << "," << j;
        }

    // Clearing the history makes the next block start from zero again, like the first.
    ASSERT_EQ(flat::clearHistory(net), 0);
    std::vector<float> again(N * 2);
    ASSERT_EQ(flat::bpNetScore(net, frames.data(), N, 3, again.data()), 0);
    EXPECT_EQ(again, out);
    std::vector<float> carried(N * 2);
    // This call follows the one above without clearing, so the LSTM starts from the state left by
    // it and the same frames must give other scores. This also proves that the equality before it
    // was due to clearHistory.
    ASSERT_EQ(flat::bpNetScore(net, frames.data(), N, 3, carried.data()), 0);
    EXPECT_NE(carried, out);

    // The handle is passed by address and set to null, which is what lets the second deletion
    // below be refused instead of freeing twice.
    flat::bpNetDelete(&net);
    EXPECT_EQ(net, nullptr);
    flat::bpWDelete(&model);
    EXPECT_EQ(model, nullptr);
    CaptureStdout();
    flat::bpNetDelete(&net);  // a second call is refused, not a crash
    flat::bpWDelete(&model);
    EXPECT_EQ(GetCapturedStdout(), "Bad parameter\nBad parameter\n");
}

TEST_F(NetworkTest, FramingContextSkipAndBatch) {
    // context 3, a linear identity-like model: the output is the spliced input's first value.
    snwriter::ModelWriter w;
    w.setData(2, 3);
    w.setBatchSize(4);
    w.setScoreType(NORMAL);
    w.addFull(6, 1, ACT_LINEAR);
    auto* fw = static_cast<FullWeights*>(w.config().layerConfigs[0]->weights);
    // Rows of the weight matrix are inputs: with 2 values per frame, the centre of three frames
    // begins at 1 * 2 = 2. The other weights are left at zero, so one number passes through
    // unchanged.
    fw->weight.floatMatrix->setElement(1.0f, 2, 0);  // the centre frame's first value
    // On the heap, because bpWDelete takes it over as a model handle at the end. Tests that keep a
    // configuration on the stack delete just the network.
    NNConfig* cfg = new NNConfig();
    std::string body = w.body();
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    ASSERT_EQ(cfg->readFromBin(fp), 0);
    std::fclose(fp);
    // Set on the loaded configuration, before the network is built on it.
    cfg->dataConfig.skipNum = 1;
    void* net = SPEECH::bpNetInit(cfg, 1);
    ASSERT_NE(net, nullptr);
    const int N = 5;  // 5 + 2 frames
    // Seven frames give 7 - 3 + 1 = 5 windows. The first value of frame k is k, so an output tells
    // which frame it came from.
    std::vector<float> frames;
    for (int k = 0; k < N + 2; ++k) {
        frames.push_back(static_cast<float>(k));
        frames.push_back(0.0f);
    }
    std::vector<float> out(N, -1.0f);
    ASSERT_EQ(SPEECH::bpNetScore(net, frames.data(), N + 2, 2, out.data()), 0);
    auto* nn = static_cast<NeuralNetwork*>(net);
    EXPECT_EQ(nn->feat.getHeight(), 4u);  // K = 2 windows, raised to the batch of 4
    // Windows at frames 0 and 2 stand for frames 1 and 3; every frame gets a row, the last
    // ones repeating the last computed row.
    const float expected[] = {1, 1, 3, 3, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], expected[i]) << i;
    EXPECT_EQ(nn->outMatrix->getHeight(), 4u);

    CaptureStdout();
    EXPECT_EQ(SPEECH::bpNetScore(net, frames.data(), N + 2, 3, out.data()), -1);  // wrong width
    EXPECT_EQ(SPEECH::bpNetScore(net, nullptr, N + 2, 2, out.data()), -1);
    EXPECT_EQ(SPEECH::bpNetScore(nullptr, frames.data(), N + 2, 2, out.data()), -1);
    EXPECT_EQ(SPEECH::bpNetInit(nullptr, 1), nullptr);
    EXPECT_EQ(SPEECH::bpNetInit(cfg, 0), nullptr);
    GetCapturedStdout();
    // The five refusals split by the check that stopped them: a wrong width and null frames, then
    // a null network, then the two failed attempts to build one.
    EXPECT_EQ(countRecords(errorLog(), "error inputs"), 2);
    EXPECT_EQ(countRecords(errorLog(), "error nn"), 1);
    EXPECT_EQ(countRecords(errorLog(), "Invalid parameter"), 2);
    // The network goes first, as it still refers to the configuration that the next call deletes.
    SPEECH::bpNetDelete(&net);
    void* m = cfg;
    SPEECH::bpWDelete(&m);
}

// Every buffer is exactly as long as the caller says: a read or write past it is caught.
TEST_F(NetworkTest, ScoringReadsOnlyTheCallersFrames) {
    struct Case {
        int context, frames;
        int rows;  // written, -1: refused with "error inputs"
    } cases[] = {{1, 4, 4}, {3, 7, 5}, {3, 3, 1}, {3, 2, -1}, {64, 64, 1}, {64, 70, 7}, {64, 7, -1}, {64, 63, -1},
                 {DataConfig::kMaxContext, DataConfig::kMaxContext + 1, 2}};
    // Counts the refused cases, so that the log can be compared with the table at the end.
    int refused = 0;
    // The rows expected are frames - context + 1, for example 70 - 64 + 1 = 7. When that is below
    // 1, as for 2 frames with a context of 3, the call must be refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "context " << c.context << ", frames " << c.frames);
        // The output is the first value of the window's centre frame.
        snwriter::ModelWriter w;
        w.setData(2, c.context);
        w.setScoreType(NORMAL);
        w.addFull(2 * c.context, 1, ACT_LINEAR);
        auto* fw = static_cast<FullWeights*>(w.config().layerConfigs[0]->weights);
        // With an even context the centre is the earlier of the two middle frames: for 64 it is
        // (64 - 1) / 2 = 31, which is row 62 of the weights. Row i of the output is then i + 31.
        fw->weight.floatMatrix->setElement(1.0f, static_cast<unsigned>(2 * ((c.context - 1) / 2)), 0);
        const std::string res = w.resource();
        FILE* fp = fmemopen(const_cast<char*>(res.data()), res.size(), "rb");
        CaptureStdout();
        void* model = SPEECH::loadGlobalW_2(fp, 0, 0, 0, nullptr);
        GetCapturedStdout();
        std::fclose(fp);
        ASSERT_NE(model, nullptr);
        void* net = SPEECH::bpNetInit(model, 1);
        ASSERT_NE(net, nullptr);
        std::vector<float> frames;
        // Exactly c.frames pairs are stored, so a splice that goes one frame too far leaves the
        // vector's contents.
        for (int k = 0; k < c.frames; ++k) frames.insert(frames.end(), {static_cast<float>(k), 0.0f});
        // A refused case still gets one element, so that there is something to prove untouched.
        std::vector<float> out(static_cast<size_t>(std::max(c.rows, 1)), -1.0f);
        CaptureStdout();
        const int rc = SPEECH::bpNetScore(net, frames.data(), c.frames, 2, out.data());
        GetCapturedStdout();
        if (c.rows < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(out[0], -1.0f);
            ++refused;
        } else {
            ASSERT_EQ(rc, 0);
            for (int i = 0; i < c.rows; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i + (c.context - 1) / 2) << i;
        }
        SPEECH::bpNetDelete(&net);
        SPEECH::bpWDelete(&model);
    }
    // One record per refusal and none from the accepted cases.
    EXPECT_EQ(countRecords(errorLog(), "error inputs"), refused);
}

// Callers size each output row by the model's output width.
TEST_F(NetworkTest, OutputWiderThanTheModelSaysIsRefused) {
    snwriter::ModelWriter w;
    w.setData(2);
    w.setScoreType(NORMAL);
    w.addFull(2, 3, ACT_LINEAR);
    w.fillRandom(3, 0.5f);
    std::string body = w.body();
    NNConfig* cfg = new NNConfig();
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    ASSERT_EQ(cfg->readFromBin(fp), 0);
    std::fclose(fp);
    ASSERT_EQ(cfg->outputDim, 3);
    // Changed after loading, because the reader derives 3 from the layer. The caller's buffer of 2
    // rows by 2 values would then receive 6 values.
    cfg->outputDim = 2;  // as a header narrower than the layer would give
    void* net = SPEECH::bpNetInit(cfg, 1);
    ASSERT_NE(net, nullptr);
    std::vector<float> frames(4, 0.5f), out(2 * 2, -1.0f);
    CaptureStdout();
    EXPECT_EQ(SPEECH::bpNetScore(net, frames.data(), 2, 2, out.data()), -1);
    GetCapturedStdout();
    // The markers are all still there, so the width is checked before the first row is copied out.
    EXPECT_EQ(out, std::vector<float>(4, -1.0f));
    EXPECT_EQ(countRecords(errorLog(), "output width 3 beyond the model's 2"), 1);
    SPEECH::bpNetDelete(&net);
    void* m = cfg;
    SPEECH::bpWDelete(&m);
}

// An appended bidirectional output layer writes both directions side by side: the head and
// the model give that width, and both scoring calls fill it. Summed, the halves are the
// output of the same layer that adds its directions.
TEST_F(NetworkTest, AnAppendedBidirectionalOutputIsScoredAtItsWholeWidth) {
    const int N = 5, D = 3, H = 2;
    // Builds the same layer in either form, goes through a file so that the head is filled in by
    // the loader, and returns the model handle, which the caller deletes.
    auto load = [&](bool append, _hmmmmfhead& head) {
        snwriter::ModelWriter w;
        w.setData(D);
        w.setScoreType(NORMAL);
        // The linear activation matters to the comparison at the end: a curved one would give
        // different values when applied to the halves and to their sum.
        w.addBiLstm({D, 3, 0, 0, H}, append, ACT_LINEAR);
        // The same seed for both forms, so that the two models hold the same weights.
        w.fillRandom(8, 0.6f);
        const std::string file = append ? "appended.bin" : "summed.bin";
        EXPECT_TRUE(zltest::write_file(file, w.resource()));
        FILE* fp = std::fopen(file.c_str(), "rb");
        void* model = flat::loadGlobalW_2(fp, 0, 0, 0, &head);
        std::fclose(fp);
        return model;
    };
    _hmmmmfhead head{}, summedHead{};
    void* model = load(true, head);
    void* summedModel = load(false, summedHead);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(summedModel, nullptr);
    EXPECT_EQ(head.output_dim, 2 * H);
    EXPECT_EQ(summedHead.output_dim, H);
    void* net = flat::bpNetInit(model, 1);
    void* summedNet = flat::bpNetInit(summedModel, 1);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(summedNet, nullptr);

    std::vector<float> frames = random_frames(N, D, 9);
    const size_t width = static_cast<size_t>(head.output_dim);
    std::vector<float> scored(N * width, -99.0f), sparse(N * width, -99.0f);
    // Dense scoring comes first; the sparse call below uses the same network with no clearHistory
    // between them, so their equality also requires that this layer carries nothing over from one
    // call to the next.
    ASSERT_EQ(flat::bpNetScore(net, frames.data(), N, D, scored.data()), 0);
    std::vector<fsparse_triple_t> triples;
    // Each value is listed, zero or not, so the sparse matrix describes exactly the same frames.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < D; ++j) triples.push_back({i, j, frames[static_cast<size_t>(i * D + j)]});
    fsparse_matrix_t m{N, D, static_cast<int>(triples.size()), triples.data()};
    ASSERT_EQ(flat::sparse_net_score(net, &m, sparse.data()), 0);
    std::vector<float> summed(N * H, -99.0f);
    ASSERT_EQ(flat::bpNetScore(summedNet, frames.data(), N, D, summed.data()), 0);

    // No marker is left, so both halves of each row were written.
    EXPECT_EQ(std::count(scored.begin(), scored.end(), -99.0f), 0);
    EXPECT_EQ(sparse, scored);
    // A row is 4 wide, with one direction in columns 0 and 1 and the other in 2 and 3. For row 1,
    // column 0, elements 4 and 6 are added and compared with element 2 of the summed network.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < H; ++j)
            EXPECT_EQ(scored[i * width + j] + scored[i * width + H + j], summed[static_cast<size_t>(i * H + j)])
                << i << "," << j;
    flat::bpNetDelete(&net);
    flat::bpNetDelete(&summedNet);
    flat::bpWDelete(&model);
    flat::bpWDelete(&summedModel);
}

// At the runtime's default console level a refusal is told by its result and the log files
// only: nothing reaches the host application's standard output or error.
TEST_F(NetworkTest, RefusalsWriteNothingToTheHostsOutput) {
    // This setting outlives the test, so it is put back at the end: other tests here compare the
    // text that refusals print.
    set_console_level(0);
    // A head of 256 bytes and a body of 10, which ends before the fixed fields of a body are
    // complete.
    ASSERT_TRUE(zltest::write_file("broken.bin", std::string(256, '\2') + std::string(10, '\0')));
    float buf[4];
    // Its address serves as a handle that is not null but is no network. The null features must
    // therefore be refused before anything is read through the handle.
    int dummy = 0;
    struct Case {
        const char* what;
        // A std::function, because some of the lambdas capture the local buffers and others
        // capture nothing.
        std::function<bool()> refused;
    };
    const Case cases[] = {
        {"damaged model", [] {
             FILE* fp = std::fopen("broken.bin", "rb");
             void* m = flat::loadGlobalW_2(fp, 0, 0, 0, nullptr);
             if (fp) std::fclose(fp);
             return m == nullptr;
         }},
        {"no model stream", [] { return flat::loadGlobalW_2(nullptr, 0, 0, 0, nullptr) == nullptr; }},
        {"network of no model", [] { return flat::bpNetInit(nullptr, 1) == nullptr; }},
        {"scoring without a network", [&] { return flat::bpNetScore(nullptr, buf, 1, 1, buf) == -1; }},
        {"scoring without features", [&] { return flat::bpNetScore(&dummy, nullptr, 1, 1, buf) == -1; }},
        {"sparse scoring without a network", [&] { return flat::sparse_net_score(nullptr, nullptr, buf) == -1; }},
        {"history of no network", [] { return flat::clearHistory(nullptr) == -1; }},
    };
    for (const Case& c : cases) {
        bool refused = false;
        // The result is carried out through a variable, so that the test's own reports are made
        // after the capture has ended and do not count as output.
        const zltest::CapturedOutput o = zltest::capture_output([&] { refused = c.refused(); });
        EXPECT_TRUE(refused) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
    // The file records are still written.
    EXPECT_NE(errorLog().find("FUNC:loadGlobalW_2] == Invalid parameter"), std::string::npos);
    set_console_level(1);
}

TEST_F(NetworkTest, FlatArgumentErrorsAndFailedLoads) {
    float buf[4];
    CaptureStdout();
    EXPECT_EQ(flat::bpNetInit(nullptr, 1), nullptr);
    EXPECT_EQ(flat::bpNetScore(nullptr, buf, 1, 1, buf), -1);
    int dummy = 0;
    EXPECT_EQ(flat::bpNetScore(&dummy, nullptr, 1, 1, buf), -1);
    // Both arguments are null here and the message names the network, so the network is checked
    // before the matrix; the next call gets past that check.
    EXPECT_EQ(flat::sparse_net_score(nullptr, nullptr, buf), -1);
    EXPECT_EQ(flat::sparse_net_score(&dummy, nullptr, buf), -1);
    EXPECT_EQ(flat::getLastLayerOutput(&dummy, nullptr, 1, 1, buf), -1);
    EXPECT_EQ(flat::clearHistory(nullptr), -1);
    // The address of the handle is null here, not the handle itself. It is refused with the same
    // message as a handle already deleted.
    flat::bpNetDelete(nullptr);
    std::string out = GetCapturedStdout();
    // One line for each of the eight calls, in the order they were made, so a changed message or a
    // changed order of checks shows up here.
    EXPECT_EQ(out,
              "Invalid parameter\nerror bpNNet_in\nerror featData\nerror bpNNet_in\nerror sparse_mat\nerror inputs\n"
              "Invalid parameter\nBad parameter\n");

    ASSERT_TRUE(zltest::write_file("broken.bin", std::string(256, '\2') + std::string(10, '\0')));
    FILE* fp = std::fopen("broken.bin", "rb");
    CaptureStdout();
    EXPECT_EQ(flat::loadGlobalW_2(fp, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(flat::loadGlobalW_2(nullptr, 0, 0, 0, nullptr), nullptr);
    GetCapturedStdout();
    std::fclose(fp);
    EXPECT_NE(errorLog().find("FUNC:loadGlobalW_2] == Invalid parameter"), std::string::npos);

    // A model whose output stage is unknown builds no network: no handle.
    snwriter::ModelWriter w;
    w.setData(2);
    w.addFull(2, 2);
    // The writer stores the value as it is given, and loading accepts it. The output stage is
    // chosen when a network is built, so the failure appears there.
    w.setScoreType(static_cast<OutType>(9));
    ASSERT_TRUE(zltest::write_file("stage.bin", w.resource()));
    fp = std::fopen("stage.bin", "rb");
    void* model = flat::loadGlobalW_2(fp, 0, 0, 0, nullptr);
    std::fclose(fp);
    ASSERT_NE(model, nullptr);
    CaptureStdout();
    EXPECT_EQ(flat::bpNetInit(model, 1), nullptr);
    GetCapturedStdout();
    // The failed build does not release the model, which still belongs to the caller.
    flat::bpWDelete(&model);
}

TEST_F(NetworkTest, SparseScoringEqualsDense) {
    for (CalType form : {FLOATING, FIXED}) {
        snwriter::ModelWriter w;
        w.setData(5);
        w.addFull(5, 3, ACT_TANH, form);
        w.fillRandom(4, 0.7f);
        std::string body = w.body();
        FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        auto* cfg = new NNConfig();
        ASSERT_EQ(cfg->readFromBin(fp), 0);
        std::fclose(fp);
        void* net = SPEECH::bpNetInit(cfg, 1);
        ASSERT_NE(net, nullptr);
        // Row, column and value; a position not listed counts as zero. Row 1 has a single entry
        // and no row is full.
        fsparse_triple_t t[] = {{0, 1, 0.5f}, {0, 4, -1.0f}, {1, 0, 0.25f}, {2, 2, 1.0f}};
        fsparse_matrix_t m{3, 5, 4, t};
        std::vector<float> sparse(9), dense(9);
        ASSERT_EQ(SPEECH::sparse_net_score(net, &m, sparse.data()), 0);
        std::vector<float> frames(15, 0.0f);
        // The same matrix written out: {0, 4, -1.0} goes to element 4 and {2, 2, 1.0} to element 2
        // * 5 + 2 = 12.
        for (auto& e : t) frames[static_cast<size_t>(e._row_id * 5 + e._col_id)] = e._value;
        ASSERT_EQ(SPEECH::bpNetScore(net, frames.data(), 3, 5, dense.data()), 0);
        // The float form has to agree almost to the last digit, while 8-bit weights are allowed a
        // difference of 0.03 between the two ways.
        for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(sparse[k], dense[k], form == FLOATING ? 1e-6 : 0.03) << k;

        // Column 9 of a matrix 5 wide: used as an index unchecked, it would reach outside the row.
        fsparse_triple_t bad[] = {{0, 9, 1.0f}};
        fsparse_matrix_t badm{1, 5, 1, bad};
        CaptureStdout();
        EXPECT_EQ(SPEECH::sparse_net_score(net, &badm, sparse.data()), -1);
        GetCapturedStdout();
        SPEECH::bpNetDelete(&net);
        void* mh = cfg;
        SPEECH::bpWDelete(&mh);
    }
}

TEST_F(NetworkTest, DriverWiresInputsAndDefaultsTheMap) {
    snwriter::ModelWriter w;
    w.setData(2);
    w.addFull(2, 2, ACT_LINEAR);
    // With two inputs the layer runs on each and adds the results, which is why its bias appears
    // twice in the sum worked out below.
    w.addFull(2, 2, ACT_LINEAR, FLOATING, {-1, 0});  // the network input, then layer 0
    w.fillRandom(6, 0.5f);
    std::string body = w.body();
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    NNConfig cfg;
    ASSERT_EQ(cfg.readFromBin(fp), 0);
    std::fclose(fp);
    // The arrays are deleted, set to null and the count zeroed together, so that neither init nor
    // the destructor of cfg finds a pointer to freed memory.
    delete[] cfg.outMapConfig.outputs;
    delete[] cfg.outMapConfig.scalars;
    cfg.outMapConfig.outputs = nullptr;
    cfg.outMapConfig.scalars = nullptr;
    cfg.outMapConfig.mapNum = 0;
    cfg.scoreType = NORMAL;
    // Declared after cfg and so destroyed before it, as the network keeps using the configuration.
    NeuralNetwork net;
    ASSERT_EQ(net.init(&cfg), 0);
    // With no outputs named, init fills in a map of one entry that points to the last layer, here
    // number 1. It writes this into the configuration it was given.
    EXPECT_EQ(cfg.outMapConfig.mapNum, 1);
    EXPECT_EQ(cfg.outMapConfig.outputs[0], 1);
    const float x[] = {1.0f, 2.0f};
    net.buildFeat(x, 1, 2);
    net.forward();
    auto* w0 = static_cast<FullWeights*>(cfg.layerConfigs[0]->weights);
    auto* w1 = static_cast<FullWeights*>(cfg.layerConfigs[1]->weights);
    // Layer 1 = x W1 + b1 + (x W0 + b0) W1 + b1.
    double l0[2], out[2];
    for (unsigned j = 0; j < 2; ++j)
        l0[j] = w0->bias.getElement(0, j) + x[0] * w0->weight.floatMatrix->getElement(0, j) +
                x[1] * w0->weight.floatMatrix->getElement(1, j);
    for (unsigned j = 0; j < 2; ++j)
        out[j] = 2 * w1->bias.getElement(0, j) + (x[0] + l0[0]) * w1->weight.floatMatrix->getElement(0, j) +
                 (x[1] + l0[1]) * w1->weight.floatMatrix->getElement(1, j);
    EXPECT_NEAR(net.outMatrix->getElement(0, 0), out[0], 1e-5);
    EXPECT_NEAR(net.outMatrix->getElement(0, 1), out[1], 1e-5);
    CpuVector<int> label(1);
    // The label is the column with the larger expected value, so the one frame counts as correct
    // and the result is 1.
    label.setValue(0, out[1] > out[0] ? 1 : 0);
    EXPECT_EQ(net.calFrameAccu(label), 1);

    // setFeat and the partial pass: only layer 0 runs on the given rows.
    MatrixT<float> rows(1, 2, 1, 1);
    rows.setElement(1.0f, 0, 0);
    rows.setElement(2.0f, 0, 1);
    net.setFeat(rows);
    // A mark in the output of layer 1: if the partial pass ran that layer too, it would be
    // overwritten.
    net.holders[1]->outFloat->setConst(-7.0f);
    // The argument -1 leaves out the last layer, so of the two only layer 0 runs.
    net.forward(-1);
    EXPECT_NEAR(net.holders[0]->outFloat->getElement(0, 1), l0[1], 1e-5);
    EXPECT_EQ(net.holders[1]->outFloat->getElement(0, 0), -7.0f);
}

}  // namespace

namespace {

// Layers whose sizes do not fit what feeds them are reported and stay inside their matrices.
TEST_F(NetworkTest, MismatchedLayersStayInBounds) {
    using Build = void (*)(snwriter::ModelWriter&);
    // In the first entry, 4 values feed a layer made for 7; in the third, 5 feed an LSTM made for
    // 2. Both directions matter: too few could be read past the end, and too many could be written
    // past it.
    const Build builds[] = {
        [](snwriter::ModelWriter& w) { w.addFull(3, 4); w.addFull(7, 2); },
        [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_SIGMOID, TRANS_FIXED); w.addFull(9, 2, ACT_LINEAR, FIXED); },
        [](snwriter::ModelWriter& w) { w.addFull(3, 5); w.addLstm({2, 3, 0, 0, 2}); },
        [](snwriter::ModelWriter& w) { w.addFull(3, 5); w.addLstm({8, 3, 4, 2, 2}, ACT_LINEAR, FIXED, {}, ACT_TANH, true); },
        [](snwriter::ModelWriter& w) { w.addBiLstm({5, 2, 0, 0, 2}, true); },
        [](snwriter::ModelWriter& w) { w.addBatNorm(5, {}, {}); w.addLinear(4, {1.0f, 1.0f}, {-1, 0}); },
        [](snwriter::ModelWriter& w) {
            snwriter::ConvShape conv{2, 3, 4, 4, 2, 1, 2, {0, 1}, {2, 3}, {0, 1, 2}};
            w.addConv(conv);
        },
        [](snwriter::ModelWriter& w) { w.addSpeakerInfo(4, 3); w.addFull(3, 2, ACT_LINEAR, FLOATING, {-1, 0}); },
    };
    for (Build build : builds) {
        // Eight builds with four output stages make 32 networks, since a stage works on whatever
        // width the mismatched layers hand it.
        for (OutType stage : {AFTER_LOG, CROSS_MERGE, RESIZE_QUARTER, NORMAL}) {
            snwriter::ModelWriter w;
            w.setData(3, 1, {0, 0, 0}, {1, 1, 1}, 0.1f, 0.9f);
            w.setScoreType(stage);
            build(w);
            w.fillRandom(3, 0.5f);
            std::string body = w.body();
            FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
            NNConfig cfg;
            CaptureStdout();
            ASSERT_EQ(cfg.readFromBin(fp), 0);
            std::fclose(fp);
            void* net = SPEECH::bpNetInit(&cfg, 1);
            // The mismatch does not prevent building: the network exists, and whether it can score
            // is settled in the call.
            ASSERT_NE(net, nullptr);
            std::vector<float> frames = random_frames(4, 3, 1);
            // Sized as a caller sizes it, by the model's output width: an output stage wider
            // than that (mismatched layers) is refused.
            std::vector<float> out(static_cast<size_t>(4 * cfg.outputDim), 0.0f);
            const int rc = SPEECH::bpNetScore(net, frames.data(), 4, 3, out.data());
            // The output matrix of the network shows the width really produced. If it is larger
            // than what the model states, the rows would not fit the caller's buffer, and -1 is
            // the right result.
            const unsigned W = static_cast<NeuralNetwork*>(net)->outMatrix->getWidth();
            EXPECT_EQ(rc, W > static_cast<unsigned>(cfg.outputDim) ? -1 : 0);
            // Fewer rows on the same network must end the same way, with matrices still sized from
            // the call before.
            EXPECT_EQ(SPEECH::bpNetScore(net, frames.data(), 2, 3, out.data()), rc);
            SPEECH::bpNetDelete(&net);
            GetCapturedStdout();
        }
    }
}

}  // namespace

namespace {

// A convolution declared with an integer output still writes floats: its holder's float
// output is then a view over the integer one. The scores are those of the float-typed layer,
// and every block is released (AddressSanitizer's leak check), also when the shape changes.
TEST_F(NetworkTest, ConvolutionWithAnIntegerOutputTypeScoresAsTheFloatOne) {
    // Returns nothing and hands its results out by reference, because the ASSERT macros of
    // googletest can only be used in a function returning void.
    auto score = [](IN_OUT_TYPE_T oType, std::vector<std::vector<float>>& outs) {
        snwriter::ModelWriter w;
        w.setData(4, 1);
        w.setScoreType(NORMAL);
        snwriter::ConvShape conv{1, 2, 2, 4, 1, 1, 1, {0}, {3}, {0}};
        w.addConv(conv, ACT_SIGMOID);
        w.fillRandom(5, 0.7f);
        // Set before the body is written, so the type travels through the file; the ASSERT after
        // reading confirms that it arrived.
        w.config().layerConfigs[0]->oType = oType;
        std::string body = w.body();
        FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        NNConfig cfg;
        ASSERT_EQ(cfg.readFromBin(fp), 0);
        std::fclose(fp);
        ASSERT_EQ(cfg.layerConfigs[0]->oType, oType);
        void* net = SPEECH::bpNetInit(&cfg, 1);
        ASSERT_NE(net, nullptr);
        // Growing from 3 to 5 and then shrinking to 2 makes the holder replace its integer output
        // and the view over it. The seed is n, so both types see the same frames.
        for (int n : {3, 5, 2}) {  // a new shape each call
            std::vector<float> frames = random_frames(n, 4, static_cast<unsigned>(n));
            std::vector<float> out(static_cast<size_t>(n * cfg.outputDim), -99.0f);
            ASSERT_EQ(SPEECH::bpNetScore(net, frames.data(), n, 4, out.data()), 0);
            outs.push_back(out);
        }
        SPEECH::bpNetDelete(&net);
    };
    std::vector<std::vector<float>> asFloat, asInt;
    CaptureStdout();
    score(FLOAT_TYPE, asFloat);
    score(INT_TYPE, asInt);
    GetCapturedStdout();
    // An ASSERT that fails inside the lambda leaves the lambda only, so the number of results
    // shows whether both runs got to the end.
    ASSERT_EQ(asFloat.size(), 3u);
    EXPECT_NE(asFloat[0][0], -99.0f);
    EXPECT_EQ(asInt, asFloat);
}

}  // namespace

namespace {

// Folds the raw bytes of the floats into a 64-bit value by exclusive or and multiplication, so
// that a change of one bit, even between 0.0 and -0.0, alters it. Passing the last result as h
// chains several vectors into one hash. The bytes are taken in memory order, and the start value
// is part of the golden numbers: it is repeated in the test below and the two must stay equal.
uint64_t fnv1a(const std::vector<float>& v, uint64_t h = 1469598103934665603ull) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    for (size_t k = 0; k < v.size() * sizeof(float); ++k) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

// Every kind of network, scored through the flat interface with the plain loops and with
// each vector set this processor runs: all give the same bits, and those bits are the
// committed ones on every target (the ARM build checks them under emulation).
TEST_F(NetworkTest, EveryNetworkKindScoresToItsGoldenHash) {
    using Build = void (*)(snwriter::ModelWriter&);
    const snwriter::ConvShape conv{1, 2, 2, 4, 1, 1, 1, {0}, {3}, {0}};
    // The builders are plain function pointers, which a capturing lambda cannot become, so the
    // shape reaches them through a static object.
    static snwriter::ConvShape s_conv;
    s_conv = conv;
    const struct {
        const char* name;
        int featDim, context;
        OutType stage;
        Build build;
        uint64_t golden;
    } kinds[] = {
        {"full float and 8-bit", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) {
             w.addFull(3, 5, ACT_SIGMOID, FLOATING);
             w.addFull(5, 4, ACT_TANH, FIXED);
         },
         0x8cbef11b1f9051f8ull},
        {"full transposed 8-bit, relu", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_RELU, TRANS_FIXED); }, 0xc24eedad11f5920bull},
        {"after log with a prior", 3, 1, AFTER_LOG,
         [](snwriter::ModelWriter& w) {
             w.addFull(3, 4, ACT_SOFTMAX);
             w.setLogPrior({-1.0f, -0.5f, -2.0f, -0.25f});
         },
         0xdab76a130fa0d842ull},
        {"before softmax", 3, 1, BEFORE_SOFTMAX, [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_LINEAR); }, 0x119ddbf370d5fd9ull},
        {"softmax output", 3, 1, OUT_SOFTMAX, [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_LINEAR); }, 0x6018e84f88464bb5ull},
        {"cross merge", 3, 1, CROSS_MERGE, [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_SIGMOID); }, 0x76c928b6c2f8a84eull},
        {"quarter rate", 3, 1, RESIZE_QUARTER, [](snwriter::ModelWriter& w) { w.addFull(3, 4, ACT_SIGMOID); }, 0xddcb8203f496c423ull},
        {"lstm", 3, 1, NORMAL, [](snwriter::ModelWriter& w) { w.addLstm({3, 4, 0, 0, 3}); }, 0x223cc97220a2ea6bull},
        {"lstm, 8-bit weights, context 3", 3, 3, NORMAL,
         [](snwriter::ModelWriter& w) { w.addLstm({9, 4, 0, 0, 3}, ACT_LINEAR, FIXED); }, 0x3d9e3632776f1a45ull},
        {"fast lstm with recurrence and projection", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) { w.addLstm({3, 2, 3, 2, 2}, ACT_LINEAR, FLOATING, {}, ACT_TANH, true); }, 0x1fc948435e7c3910ull},
        {"bidirectional, appended", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) { w.addBiLstm({3, 3, 0, 0, 2}, true); }, 0xf7cf217f73237bb1ull},
        {"bidirectional, summed", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) { w.addBiLstm({3, 3, 0, 0, 2}, false); }, 0x6819eafd4bf01c94ull},
        {"convolution", 4, 1, NORMAL, [](snwriter::ModelWriter& w) { w.addConv(s_conv, ACT_SIGMOID); }, 0x82e468b8a6a30dc9ull},
        {"batch norm and a linear join", 3, 1, NORMAL,
         [](snwriter::ModelWriter& w) {
             w.addFull(3, 4, ACT_TANH);
             w.addBatNorm(4, {2.0f, 0.5f, 1.0f, -1.0f}, {0.1f, -0.1f, 0.0f, 0.2f});
             w.addLinear(4, {0.5f, 0.25f}, {0, 1});
         },
         0x5c63a392cc0d4ea2ull},
    };
    unsigned n = 0;
    const ProductKernels* const* sets = available_product_kernels(&n);
    // The null entry selects the plain loops and has to come first: its hash is the reference for
    // the others.
    std::vector<const ProductKernels*> all{nullptr};  // the plain loops first
    all.insert(all.end(), sets, sets + n);
    // The choice of kernels applies to the whole process, so the current one is kept and put back
    // at the end for the tests that follow.
    const ProductKernels* chosen = product_kernels();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        snwriter::ModelWriter w;
        w.setData(k.featDim, k.context);
        w.setScoreType(k.stage);
        k.build(w);
        w.fillRandom(21, 0.7f);
        std::string body = w.body();
        FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        NNConfig cfg;
        ASSERT_EQ(cfg.readFromBin(fp), 0);
        std::fclose(fp);
        uint64_t first = 0;
        for (const ProductKernels* set : all) {
            // The set is chosen before the network is built, and each set gets a new network.
            // History left by the previous one would otherwise change the hash.
            use_product_kernels(set);
            void* net = SPEECH::bpNetInit(&cfg, 1);
            ASSERT_NE(net, nullptr);
            uint64_t h = 1469598103934665603ull;
            for (int frames : {8, 4}) {  // the second call goes on from the first's history
                std::vector<float> in = random_frames(frames, k.featDim, static_cast<unsigned>(frames));
                // Sized by frames, not by rows written. With a context of 3, 8 frames give 6 rows,
                // and the last two keep the marker, which is hashed too: changing -99 or this size
                // changes the golden value.
                std::vector<float> out(static_cast<size_t>(frames * cfg.outputDim), -99.0f);
                ASSERT_EQ(SPEECH::bpNetScore(net, in.data(), frames, k.featDim, out.data()), 0);
                // The second call continues from the hash of the first, so one number covers both
                // blocks and their order.
                h = fnv1a(out, h);
            }
            SPEECH::bpNetDelete(&net);
            if (set == nullptr) first = h;
            // A difference here means that one kernel set departs from the plain loops; a
            // difference in the golden check below means that the plain result itself has changed.
            EXPECT_EQ(first, h) << (set ? set->name : "plain");
        }
        // On failure the new hash is printed in hexadecimal, in the form used in the table.
        EXPECT_EQ(k.golden, first) << std::hex << "0x" << first;
    }
    use_product_kernels(chosen);
}

}  // namespace

namespace {

// Networks share their model's weights and nothing else: two networks of one model scored
// on two threads at once give what each gives alone (ThreadSanitizer runs this).
TEST_F(NetworkTest, TwoNetworksOfOneModelScoreOnTwoThreads) {
    snwriter::ModelWriter w;
    w.setData(3, 3);
    w.setScoreType(NORMAL);
    // The layers mix 8-bit, fast, bidirectional and float forms, so that the working memory of
    // each is in use on both threads at once.
    w.addFull(9, 6, ACT_SIGMOID, FIXED);
    w.addLstm({6, 8, 0, 0, 4}, ACT_LINEAR, FLOATING, {}, ACT_TANH, true);
    w.addBiLstm({4, 3, 0, 0, 2}, true);
    w.addFull(4, 5, ACT_TANH, FLOATING);
    w.fillRandom(31, 0.6f);
    std::string body = w.body();
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    NNConfig cfg;
    ASSERT_EQ(cfg.readFromBin(fp), 0);
    std::fclose(fp);
    const int calls = 40;
    // Appends the results of a fixed series of calls to out. It reports failure through its return
    // value, as it also runs outside the main thread and returns a bool, where an ASSERT cannot be
    // used.
    auto score_all = [&](void* net, unsigned seed, std::vector<float>& out) {
        for (int c = 0; c < calls; ++c) {
            // Between 3 and 62 frames, so there is at least one full window for the context of 3.
            // With seed 1, call 8 has 3 + 57 = 60 frames and call 9 has 3 + 64 % 60 = 7.
            const int frames = 3 + (c * 7 + static_cast<int>(seed)) % 60;  // growing and shrinking calls
            // Seeds from 1000 for one network and from 2000 for the other, so the two never share
            // a block of frames and mixed-up data would show.
            std::vector<float> in = random_frames(frames, 3, seed * 1000 + static_cast<unsigned>(c));
            std::vector<float> o(static_cast<size_t>(frames * cfg.outputDim));
            if (SPEECH::bpNetScore(net, in.data(), frames, 3, o.data()) != 0) return false;
            out.insert(out.end(), o.begin(), o.end());
        }
        return true;
    };
    std::vector<float> alone[2];
    // The reference is computed first, one network after the other, before a second thread exists.
    for (unsigned t = 0; t < 2; ++t) {
        void* net = SPEECH::bpNetInit(&cfg, 1);
        ASSERT_TRUE(score_all(net, t + 1, alone[t]));
        SPEECH::bpNetDelete(&net);
    }
    // Both networks are built here on the main thread, so that only scoring runs concurrently.
    void* nets[2] = {SPEECH::bpNetInit(&cfg, 1), SPEECH::bpNetInit(&cfg, 1)};
    std::vector<float> together[2];
    bool ok[2] = {false, false};
    // Each thread writes its own element of ok and together. The main thread reads the other one's
    // elements after join, which orders those writes before the reads.
    std::thread other([&] { ok[1] = score_all(nets[1], 2, together[1]); });
    ok[0] = score_all(nets[0], 1, together[0]);
    other.join();
    for (unsigned t = 0; t < 2; ++t) {
        EXPECT_TRUE(ok[t]);
        // Equal floats are demanded, not close ones: threads may change when a call runs but not
        // what it computes.
        EXPECT_EQ(alone[t], together[t]) << t;
        SPEECH::bpNetDelete(&nets[t]);
    }
}

}  // namespace

namespace {

// Stores made at load for more, as many or fewer rows than the calls give change no output
// bit: a reserved network and a fresh one of each model score the same sequence of calls
// (growing and shrinking, the history carried between them and cleared once) identically.
TEST_F(NetworkTest, ReservedStoresScoreAsAFreshNetwork) {
    struct Model {
        const char* name;
        std::function<void(snwriter::ModelWriter&)> build;
        int featDim;
    };
    const Model models[] = {
        {"full and LSTM, context 3",
         [](snwriter::ModelWriter& w) {
             w.setData(3, 3, {0.5f, -0.5f, 0.0f}, {2.0f, 1.0f, 0.5f});
             w.addFull(9, 6, ACT_SIGMOID, FLOATING);
             w.addLstm({6, 8, 0, 0, 4}, ACT_LINEAR);
             w.addFull(4, 5, ACT_LINEAR, FLOATING);
         },
         3},
        {"packed LSTM, bidirectional LSTM, batch 2",
         [](snwriter::ModelWriter& w) {
             w.setData(4);
             w.setBatchSize(2);
             w.addLstm({4, 8, 0, 0, 6}, ACT_LINEAR, FLOATING, {}, ACT_TANH, true);
             w.addBiLstm({6, 3, 0, 0, 2}, true);
             w.addFull(4, 3, ACT_TANH, FIXED);
         },
         4},
    };
    // Numbers of output rows, not of frames; the jumps up and down make the stores both grow and
    // be used in part.
    const int calls[] = {7, 3, 12, 1, 9, 30, 2};
    for (const Model& m : models) {
        snwriter::ModelWriter w;
        w.setScoreType(NORMAL);
        m.build(w);
        w.fillRandom(17, 0.6f);
        // Written after the build and the random fill, so that the fresh network and the reserved
        // ones score one and the same loaded model.
        ASSERT_TRUE(zltest::write_file("reserve.bin", w.resource()));
        FILE* fp = std::fopen("reserve.bin", "rb");
        ASSERT_NE(fp, nullptr);
        void* model = flat::loadGlobalW_2(fp, 0, 0, 0, nullptr);
        std::fclose(fp);
        ASSERT_NE(model, nullptr) << m.name;
        auto score_all = [&](void* net) {
            std::vector<float> all;
            for (unsigned c = 0; c < sizeof calls / sizeof calls[0]; ++c) {
                // Extra frames for the context, so that calls[c] rows come out: for 7 rows with a
                // context of 3, 9 frames are needed.
                const int ctx = flat::bpNetContext(net), n = calls[c] + ctx - 1;
                std::vector<float> in = random_frames(n, m.featDim, 50 + c);
                // Room for 8 values per row, while these models give 5 and 3. The unused tail
                // keeps its marker and is compared as well, so writing too much in one of the two
                // networks would be noticed.
                std::vector<float> out(static_cast<size_t>(calls[c]) * 8, -7.0f);
                // An empty result means failure; the caller refuses it before using it as the
                // reference, as two failed runs would otherwise look equal.
                if (flat::bpNetScore(net, in.data(), n, m.featDim, out.data()) != 0) return std::vector<float>{};
                all.insert(all.end(), out.begin(), out.end());
                // After the fourth call the history is cleared, so the three calls after it start
                // from zero state with stores that are already in use.
                if (c == 3) flat::clearHistory(net);
            }
            return all;
        };
        void* fresh = flat::bpNetInit(model, 1);
        ASSERT_NE(fresh, nullptr);
        const std::vector<float> expected = score_all(fresh);
        ASSERT_FALSE(expected.empty()) << m.name;
        // Reserving 1 row is too little for most calls, 9 lies in the middle of the range, and 64
        // is more than the largest call of 30.
        for (int rows : {1, 9, 64}) {
            SCOPED_TRACE(std::string(m.name) + ", reserved " + std::to_string(rows));
            void* net = flat::bpNetInit(model, 1);
            // Reserved straight after building, before the first score, so that each call in the
            // series runs on these stores.
            ASSERT_EQ(flat::bpNetReserve(net, rows), 0);
            const std::vector<float> got = score_all(net);
            ASSERT_EQ(got.size(), expected.size());
            // Compares bits and not values, which also tells 0.0 from -0.0. The sizes were
            // asserted first, since memcmp would otherwise read past the shorter vector.
            EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)));
            flat::bpNetDelete(&net);
        }
        // Zero rows and a null network are refused. The fresh network has already given its
        // reference scores, so this call cannot influence the comparison.
        EXPECT_EQ(flat::bpNetReserve(fresh, 0), -1);
        EXPECT_EQ(flat::bpNetReserve(nullptr, 10), -1);
        flat::bpNetDelete(&fresh);
        flat::bpWDelete(&model);
    }
}

}  // namespace
