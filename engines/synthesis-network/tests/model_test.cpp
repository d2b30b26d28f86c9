/*
 * Checks that a model body, the byte stream that holds a network's configuration and weights, is
 * read back field for field and that a damaged one is refused with -1. Bodies come from a model
 * writer that serialises a configuration, or from bytes laid out by hand so that one chosen value
 * is wrong. Most go through an in-memory stream into NNConfig, whose result, fields and log
 * records are then compared. Later tests load through the resource entry point, read a second
 * record into a configuration already used, and read by file name.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "NNConfig.h"
#include "NeuralNetwork.h"
#include "bytes.h"
#include "log_capture.h"
#include "model_writer.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using ModelTest = LogDirTest;

using sntest::Bytes;

// A body's start: score type, no prior, the data block, batch size, keepHistory, no out mean/var.
Bytes prefix(int context, int batch, const std::string& ext = "") {
    Bytes b;
    // A context of -1 announces a 128-byte extern block, passed as ext, which then supplies the
    // real context. Otherwise ext stays empty and the head is 1 + 4 + 4 + 4 + 1 + 4 + 1 + 4 = 23
    // bytes long. Callers append the layer count, the layer records and the output map.
    b.u8(0).i32(0).i32(context).raw(ext).i32(3).u8(0).i32(batch).u8(1).i32(0);
    return b;
}

int read_body(NNConfig& c, const std::string& bytes) {
    // The mode is "rb", so nothing is written through the cast pointer.
    FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // What the reader prints is captured and dropped. googletest allows one stdout capture at a
    // time, so this helper must not be called between a test's own CaptureStdout and
    // GetCapturedStdout.
    CaptureStdout();
    int r = c.readFromBin(fp);
    GetCapturedStdout();
    std::fclose(fp);
    return r;
}

// A model with every record kind, small enough to be cut at every byte.
void every_kind(snwriter::ModelWriter& w) {
    // Six values per frame and a context of 3, with normalisation rows, a learning rate of 0.01
    // and a momentum of 0.9, so that the optional parts of the data block are present too.
    w.setData(6, 3, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, 0.01f, 0.9f);
    w.setBatchSize(2);
    w.setLogPrior({-1.0f, -2.0f});
    w.setOutMeanVar({0.5f, 0.25f}, {1.0f, 2.0f});
    snwriter::ConvShape conv{1, 2, 2, 3, 2, 1, 2, {0}, {1}, {0}};
    w.addConv(conv, ACT_SIGMOID, {-1});                                    // 0: out 2
    w.addFull(2, 3, ACT_TANH, FIXED);                                      // 1
    w.addSpeakerInfo(3, 3, ACT_LINEAR, TRANS_FLOATING);                    // 2
    w.addLstm({3, 2, 0, 0, 2}, ACT_LINEAR, FLOATING);                      // 3
    w.addLstm({2, 2, 3, 2, 2}, ACT_LINEAR, TRANS_FIXED, {}, ACT_TANH, true);  // 4: fast, rec + prj
    w.addBiLstm({2, 2, 0, 0, 2}, true, ACT_LINEAR, FLOATING);              // 5
    // The appended layer before this one is 4 wide, yet this one is declared for 2: reading a body
    // does not compare a layer's width with the layer before it.
    w.addBatNorm(2, {2.0f, 0.5f}, {0.1f, -0.1f});                          // 6
    w.addLinear(2, {0.5f, 0.5f}, {6, 3});                                  // 7
    w.setOutputs({7, 6}, {1.0f, 0.5f});
    // Comes last, since the weights to fill exist once their layers have been added.
    w.fillRandom(11, 0.5f);
}

TEST_F(ModelTest, BodyFieldsAndLayerKinds) {
    snwriter::ModelWriter w;
    every_kind(w);
    std::string body = w.body();
    ASSERT_FALSE(body.empty());
    // The data block begins with -1 and an extern block holding the context.
    int word = 0;
    // The score type takes 1 byte, the prior width 4 and the two-value prior 16 + 8, so the data
    // block starts at byte 29 with the marker, and the context is at byte 33. The words are not
    // aligned, hence memcpy.
    std::memcpy(&word, body.data() + 1 + 4 + 16 + 8, 4);
    EXPECT_EQ(word, -1);
    std::memcpy(&word, body.data() + 1 + 4 + 16 + 8 + 4, 4);
    EXPECT_EQ(word, 3);

    NNConfig c;
    ASSERT_EQ(read_body(c, body), 0);
    EXPECT_EQ(c.dataConfig.context, 3);
    EXPECT_FLOAT_EQ(c.dataConfig.meanVarLearnRate, 0.01f);
    EXPECT_FLOAT_EQ(c.dataConfig.meanVarMomentum, 0.9f);
    EXPECT_EQ(c.dataConfig.globalMean[5], 5.0f);
    EXPECT_EQ(c.batchSize, 2);
    EXPECT_EQ(c.logPrior->getElement(0, 1), -2.0f);
    EXPECT_EQ(c.outMeanVarDim, 2);
    // The pointers themselves are compared: the output map refers to the same array as the
    // configuration and not to a copy of it.
    EXPECT_EQ(c.outMapConfig.outMean, c.outMean);
    // An ASSERT, because the code below indexes eight layers and would run past a shorter list.
    ASSERT_EQ(c.layerConfigs.size_, 8u);
    const LayerType kinds[] = {CONV_LAYER, FULL_LAYER, SPKINFO_LAYER, LSTM_LAYER, FASTLSTM_LAYER, BILSTM_LAYER,
                               BATNORM_LAYER, LINEAR_LAYER};
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(c.layerConfigs[i]->layerType, kinds[i]) << i;
        EXPECT_EQ(c.layerConfigs[i]->layerId, static_cast<int>(i));
        EXPECT_EQ(c.layerConfigs[i]->actScalar, 0.0f);
    }
    EXPECT_FALSE(c.layerConfigs[2]->hasBias);
    // The body's batch size of 2 reaches the LSTM and the sub-layer inside the bidirectional
    // layer, while the full layer and the bidirectional layer itself keep 1.
    EXPECT_EQ(c.layerConfigs[1]->batchSize, 1);
    auto* lstm = static_cast<LstmConfig*>(c.layerConfigs[3]);
    EXPECT_EQ(lstm->batchSize, 2);
    EXPECT_EQ(lstm->subSeqSize, 20);
    auto* bi = static_cast<BiLstmConfig*>(c.layerConfigs[5]);
    EXPECT_EQ(bi->batchSize, 1);
    EXPECT_EQ(bi->forwardLstm->batchSize, 2);
    EXPECT_TRUE(bi->isAppend);
    EXPECT_EQ(bi->outSize, 4);  // both directions side by side
    auto* lin = static_cast<LinearConfig*>(c.layerConfigs[7]);
    EXPECT_EQ(lin->scalars[1], 0.5f);
    EXPECT_EQ(c.outputDim, 2);
    EXPECT_EQ(c.outMapConfig.scalars[1], 0.5f);
    // The weights are held by a base pointer, so this cast and the one below are right only for
    // the kinds compared above: layer 1 is a full layer and layer 4 a fast LSTM.
    auto* fw = static_cast<FullWeights*>(c.layerConfigs[1]->weights);
    EXPECT_EQ(fw->weight.calType, FIXED);
    auto* fl = static_cast<FastLstmWeights*>(c.layerConfigs[4]->weights);
    EXPECT_EQ(fl->packedInWeight.calType, TRANS_FIXED);
    EXPECT_NE(fl->packedInWeight.charMatrix->getCbias(), nullptr);
}

TEST_F(ModelTest, DamagedBodiesFailCleanly) {
    snwriter::ModelWriter w;
    every_kind(w);
    // The body has no optional tail: its last bytes are the scalar of the last output, so even a
    // body one byte short has to fail.
    const std::string body = w.body();
    // Cut at every byte: never a crash, always a failure.
    for (size_t n = 0; n < body.size(); ++n) {
        // A new configuration per cut, so that its destructor also runs on whatever a reading
        // broken off at that byte had already allocated.
        NNConfig c;
        ASSERT_EQ(read_body(c, body.substr(0, n)), -1) << n;
    }
    // Negative or oversized counts.
    const std::string cases[] = {
        Bytes().u8(0).i32(-1).s,                                              // prior width
        Bytes().u8(0).i32(0x7fffffff).s,                                      // prior wider than the file
        prefix(3, 1).i32(1).u8(0).i32(0).u8(1).i32(-3).s,                     // inputs
        prefix(3, 1).i32(0).i32(-2).s,                                        // map entries
        prefix(3, 1).i32(0).i32(1).i32(0).f32(1.0f).s,                        // output of no layer
        prefix(3, 1).i32(1).u8(0).i32(0).u8(1).i32(1).i32(-1).u8(9).u8(0).u8(0).s,  // no such form
        prefix(3, 1).i32(1).u8(0).i32(0).u8(1).i32(1).i32(-1).u8(0).u8(0).u8(0).i32(-4).i32(2).s,  // dims
        prefix(3, 1).i32(1).u8(0).i32(0).u8(1).i32(1).i32(-1).u8(0).u8(0).u8(0).i32(100000).i32(100000).s,
        prefix(3, 1).i32(1).u8(0).i32(5).u8(1).i32(1).i32(-1).u8(0).u8(0).u8(0).i32(1).i32(1).s,  // id != position
    };
    // A hand-made layer record is the kind byte, the id, one byte, the input count, the inputs,
    // then three bytes (the first is the form) and two dimensions. The case of 100000 by 100000
    // asks for 10^10 values; held in 32 bits that product would wrap to 1410065408, a positive
    // number that a check of the sign alone would let through.
    for (const std::string& b : cases) {
        NNConfig c;
        EXPECT_EQ(read_body(c, b), -1);
    }
}

TEST_F(ModelTest, BatchContextAndUnknownCodes) {
    // A stored batch size of 9 is kept, 12 is replaced by 1 without an error, and zero or a
    // negative one fails the body. The loaded column counts only where the result is 0.
    const struct {
        int stored, loaded;
        int result;
    } batches[] = {{12, 1, 0}, {9, 9, 0}, {1, 1, 0}, {0, 0, -1}, {-3, 0, -1}};
    for (const auto& b : batches) {
        NNConfig c;
        // The two zeros are the layer count and the number of output map entries: a body without
        // layers is still a valid body.
        EXPECT_EQ(read_body(c, prefix(3, b.stored).i32(0).i32(0).s), b.result) << b.stored;
        if (b.result == 0) {
            EXPECT_EQ(c.batchSize, b.loaded);
        }
    }
    // The size is part of the message, so the refused -3 does not add to this count.
    EXPECT_EQ(countRecords(errorLog(), "error batchSize: 0"), 1);

    // Without an extern block the learning rate and momentum take their defaults, 0 and 1, and the
    // optional arrays stay null.
    NNConfig plain;
    ASSERT_EQ(read_body(plain, prefix(3, 1).i32(0).i32(0).s), 0);
    EXPECT_EQ(plain.dataConfig.context, 3);
    EXPECT_EQ(plain.dataConfig.meanVarLearnRate, 0.0f);
    EXPECT_EQ(plain.dataConfig.meanVarMomentum, 1.0f);
    EXPECT_EQ(plain.dataConfig.globalMean, nullptr);
    EXPECT_EQ(plain.logPrior, nullptr);
    EXPECT_EQ(plain.outMean, nullptr);
    EXPECT_EQ(plain.outMapConfig.outMeanVarWidth, 0);

    std::string ext(128, '\0');
    Bytes e;
    e.i32(5).f32(0.01f).f32(0.9f);
    // Twelve bytes replace twelve, so the block keeps its fixed length of 128; a shorter one would
    // shift each field after it.
    ext.replace(0, 12, e.s);
    NNConfig extern_;
    ASSERT_EQ(read_body(extern_, prefix(-1, 1, ext).i32(0).i32(0).s), 0);
    EXPECT_EQ(extern_.dataConfig.context, 5);
    EXPECT_FLOAT_EQ(extern_.dataConfig.meanVarLearnRate, 0.01f);

    NNConfig unknown;
    // The body ends right after the kind byte. The log record counted below shows that the kind
    // itself was refused, not just the early end of the stream.
    EXPECT_EQ(read_body(unknown, prefix(3, 1).i32(1).u8(8).s), -1);
    EXPECT_EQ(countRecords(errorLog(), "unknown layerType: 8"), 1);

    // A bidirectional record whose second sub-layer code is not 1 still loads.
    snwriter::ModelWriter w;
    w.setData(2);
    w.addBiLstm({2, 2, 0, 0, 3}, true);
    std::string body = w.body();
    // The second code follows the forward LSTM's record: find it by writing the forward one alone.
    snwriter::ModelWriter one;
    one.setData(2);
    one.addLstm({2, 2, 0, 0, 3});
    const std::string single = one.body();
    // These are the 23 bytes of a plain head, the 128 of the extern block that the writer puts
    // after the marker, and the layer count: 155 in all.
    const size_t layerStart = 1 + 4 + 4 + 128 + 4 + 1 + 4 + 1 + 4 + 4;
    // What is taken off the end is the map of a single output: its count, the layer id and the
    // scalar. The rest is the forward record, its own kind byte included.
    const size_t lstmRecord = single.size() - layerStart - (4 + 4 + 4);  // without the output map
    // Kind, id, one byte, input count, one input and three bytes, 17 in all. One further byte
    // follows before the forward LSTM's record.
    const size_t biHead = 1 + 4 + 1 + 4 + 4 + 3;
    const size_t secondCode = layerStart + biHead + 1 + lstmRecord;
    // Guards the arithmetic above: if a record's layout changes, the test stops here instead of
    // altering some unrelated byte.
    ASSERT_EQ(body[secondCode], 1);
    body[secondCode] = 2;
    NNConfig bi;
    ASSERT_EQ(read_body(bi, body), 0);
    EXPECT_EQ(countRecords(errorLog(), "error layer-type: 2"), 1);
    EXPECT_EQ(bi.layerConfigs[0]->outSize, 6);  // appended: both directions
}

// Each scoring call splices context frames per row: the context is bounded when loading.
TEST_F(ModelTest, ContextIsBoundedWhenLoading) {
    struct Case {
        int context, featDim;
        bool loads;
    } cases[] = {{1, 2, true},           {DataConfig::kMaxContext, 2, true}, {DataConfig::kMaxContext + 1, 2, false},
                 {939524099, 2, false},  {0, 2, false},                      {-5, 2, false},
                 {256, 4096, true},      {256, 4097, false}};  // spliced rows of 2^20 values at most
    // The last two cases differ by one value per frame: 256 * 4096 is exactly 2^20 and loads, 256
    // * 4097 is 1048832 and does not. The layer stays 2 wide whatever the window, because loading
    // does not compare the two.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "context " << c.context << ", featDim " << c.featDim);
        snwriter::ModelWriter w;
        w.setData(c.featDim, c.context);
        w.addFull(2, 1, ACT_LINEAR);
        const std::string res = w.resource();
        FILE* fp = fmemopen(const_cast<char*>(res.data()), res.size(), "rb");
        CaptureStdout();
        void* model = SPEECH::loadGlobalW_2(fp, 0, 0, 0, nullptr);
        GetCapturedStdout();
        std::fclose(fp);
        EXPECT_EQ(model != nullptr, c.loads);
        if (model != nullptr) SPEECH::bpWDelete(&model);
    }
}

TEST_F(ModelTest, ConvOutSizeAndFullWithoutBias) {
    snwriter::ModelWriter w;
    w.setData(30);
    snwriter::ConvShape conv{3, 2, 32, 10, 1, 1, 2, {0, 3, 6}, {2, 5, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    w.addConv(conv);
    w.addFull(106, 2, ACT_LINEAR, FLOATING, {}, false);  // no bias: written with a zero row
    NNConfig c;
    ASSERT_EQ(read_body(c, w.body()), 0);
    EXPECT_EQ(c.layerConfigs[0]->outSize, 106);
    EXPECT_EQ(c.layerConfigs[1]->layerType, FULL_LAYER);
    auto* fw = static_cast<FullWeights*>(c.layerConfigs[1]->weights);
    // That the writer was given no bias does not survive the file: the layer comes back with one,
    // and its zeros add nothing to the output.
    EXPECT_TRUE(fw->hasBias);
    EXPECT_EQ(fw->bias.getElement(0, 1), 0.0f);
    auto* cc = static_cast<ConvConfig*>(c.layerConfigs[0]);
    int start[3], end[3], size[3];
    cc->convPos(start, end, size);
    EXPECT_EQ(end[2], 8);
    // Both bounds belong to the window: the second one runs from 3 to 5 and so has 5 - 3 + 1 = 3
    // columns.
    EXPECT_EQ(size[1], 3);
    int pivots[10], psize = 0, count = 0;
    cc->Pooling(pivots, psize, count);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(psize, 2);
    EXPECT_EQ(pivots[9], 9);
    CaptureStdout();
    // A null array and a configuration whose group count was never set must both be survived; the
    // arrays are sized by that count, so nothing can be filled in without it.
    cc->convPos(nullptr, end, size);
    ConvConfig fresh;
    fresh.convStart(start);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "groupNum not initialized"), 1);
}

// The convolution record's work rows are sized by its window-size sum and walked window by
// window: a record whose sizes disagree with its bounds or its sum is a damaged body.
TEST_F(ModelTest, ConvWindowSizesMustAgreeWithTheirSum) {
    struct Case {
        const char* what;
        int window;     // the window whose stored fields change
        int startDelta, endDelta, sizeDelta, sumDelta;
        bool accepted;
    };
    const Case cases[] = {
        {"as written", 0, 0, 0, 0, 0, true},
        {"sum one larger", 0, 0, 0, 0, 1, false},
        {"sum one smaller", 0, 0, 0, 0, -1, false},
        {"a size past its bounds, sum to match", 1, 0, 0, 2, 2, false},
        {"a window ending before it starts, size and sum to match", 2, 0, -4, -4, -4, false},
        {"bounds moved together", 1, 5, 5, 0, 0, true},
    };
    // As written, the windows are 0..2, 3..5 and 6..8, three columns each with a sum of 9. In the
    // fifth case window 2 becomes 6..4 with size -1 and sum 5: its size agrees with its bounds and
    // with the sum, so only a check that a size is positive can refuse it.
    for (const Case& c : cases) {
        snwriter::ModelWriter w;
        w.setData(30);
        w.addConv({3, 2, 6, 10, 1, 1, 2, {0, 3, 6}, {2, 5, 8}, {0, 1}});
        // The fields are changed in the writer's own configuration before body() serialises it, so
        // the disagreement reaches the bytes as if it had been stored that way.
        auto* cc = static_cast<ConvConfig*>(w.config().layerConfigs[0]);
        cc->convStart_[c.window] += c.startDelta;
        cc->convEnd_[c.window] += c.endDelta;
        cc->convSize_[c.window] += c.sizeDelta;
        cc->convSizeSum += c.sumDelta;
        NNConfig r;
        EXPECT_EQ(read_body(r, w.body()), c.accepted ? 0 : -1) << c.what;
    }
}

// A record read into a configuration read before is sized by its own counts, not by the
// arrays the earlier one left.
TEST_F(ModelTest, ARecordReadAgainIsSizedByItsOwnCounts) {
    auto record = [](LayerConfig& cfg) {
        std::string bytes;
        FILE* fp = std::tmpfile();
        if (fp == nullptr || cfg.writeToFile(fp) < 0) return bytes;
        bytes.resize(static_cast<size_t>(std::ftell(fp)));
        std::rewind(fp);
        if (std::fread(&bytes[0], 1, bytes.size(), fp) != bytes.size()) bytes.clear();
        std::fclose(fp);
        return bytes.substr(1);  // the kind byte is read by the body reader
    };
    // Generic, since it serves both layer and data records: it needs no more than a readFromBin
    // taking a stream.
    auto read_into = [](auto& cfg, const std::string& bytes) {
        FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        const int r = cfg.readFromBin(fp);
        std::fclose(fp);
        return r;
    };
    // The four pairs cover equal, growing and shrinking counts. After 1 then 4, an array kept from
    // the first record would be overrun by three entries.
    for (int first : {1, 3}) {
        for (int second : {1, 4}) {
            LinearConfig narrow, wide;
            for (auto* p : {&narrow, &wide}) {
                // The names describe the order of reading and not the sizes: with 3 then 1, wide
                // is the record with fewer inputs.
                const int n = p == &narrow ? first : second;
                p->layerId = 5;
                p->inputNum = n;
                p->inputs = new int[n];
                p->scalars = new float[n];
                for (int k = 0; k < n; ++k) p->inputs[k] = k, p->scalars[k] = 0.5f + static_cast<float>(k);
                p->inDim = p->outDim = 2;
            }
            LinearConfig reused;
            ASSERT_EQ(read_into(reused, record(narrow)), 0);
            ASSERT_EQ(read_into(reused, record(wide)), 0) << first << " then " << second;
            ASSERT_EQ(reused.inputNum, second);
            for (int k = 0; k < second; ++k) EXPECT_EQ(reused.scalars[k], 0.5f + static_cast<float>(k));
        }
    }
    // Unlike a layer's record, a data record has no kind byte in front, so its bytes are returned
    // whole.
    auto data_record = [](int featDim) {
        DataConfig d;
        d.featDim = featDim;
        d.globalMean = new float[featDim];
        d.globalInvStd = new float[featDim];
        for (int j = 0; j < featDim; ++j) d.globalMean[j] = static_cast<float>(j), d.globalInvStd[j] = 1.0f;
        std::string bytes;
        FILE* fp = std::tmpfile();
        if (d.writeToFile(fp) == 0) {
            bytes.resize(static_cast<size_t>(std::ftell(fp)));
            std::rewind(fp);
            if (std::fread(&bytes[0], 1, bytes.size(), fp) != bytes.size()) bytes.clear();
        }
        std::fclose(fp);
        return bytes;
    };
    // A whole body read again holds its own layers only, and its outputs name them.
    snwriter::ModelWriter three, one;
    three.setData(2);
    three.addFull(2, 3);
    three.addFull(3, 3);
    three.addFull(3, 4);
    three.fillRandom(2, 0.5f);
    one.setData(2);
    one.addFull(2, 5);
    one.fillRandom(3, 0.5f);
    NNConfig model;
    ASSERT_EQ(read_body(model, three.body()), 0);
    // Were the layers appended, the list would hold 4, and output 0 would name the first body's
    // layer of width 3 instead of the new one of width 5.
    ASSERT_EQ(read_body(model, one.body()), 0);
    EXPECT_EQ(model.layerConfigs.size_, 1u);
    EXPECT_EQ(model.outputDim, 5);

    DataConfig reused;
    ASSERT_EQ(read_into(reused, data_record(1)), 0);
    ASSERT_EQ(read_into(reused, data_record(5)), 0);
    EXPECT_EQ(reused.featDim, 5);
    EXPECT_EQ(reused.globalMean[4], 4.0f);
    // A record without normalisation rows leaves none of the earlier ones behind.
    DataConfig plain;
    plain.featDim = 7;
    std::string bytes;
    FILE* fp = std::tmpfile();
    ASSERT_EQ(plain.writeToFile(fp), 0);
    bytes.resize(static_cast<size_t>(std::ftell(fp)));
    std::rewind(fp);
    ASSERT_EQ(std::fread(&bytes[0], 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
    // The width grows to 7 while the old rows hold 5 values, so rows left in place would be
    // shorter than the width claims.
    ASSERT_EQ(read_into(reused, bytes), 0);
    EXPECT_EQ(reused.featDim, 7);
    EXPECT_EQ(reused.globalMean, nullptr);
    EXPECT_EQ(reused.globalInvStd, nullptr);
}

TEST_F(ModelTest, ReadFromPathReportsTheBodyResult) {
    // A good body read by path gives 0 and the model it holds, a bad one -1.
    snwriter::ModelWriter w;
    every_kind(w);
    zltest::write_file("good.bin", w.body());
    NNConfig good;
    CaptureStdout();
    EXPECT_EQ(good.readFromBin("good.bin"), 0);
    GetCapturedStdout();
    EXPECT_EQ(good.layerConfigs.size_, 8u);
    EXPECT_EQ(good.dataConfig.context, 3);
    EXPECT_EQ(good.outputDim, 2);
    // A body with an unknown layer kind, as above: the failure has to come through the overload
    // that opens the file.
    zltest::write_file("bad.bin", prefix(3, 1).i32(1).u8(8).s);
    NNConfig c;
    CaptureStdout();
    EXPECT_EQ(c.readFromBin("bad.bin"), -1);
    NNConfig d;
    // A file that cannot be opened gives the same -1 as a bad body; the log record, which names
    // the file, tells the two apart.
    EXPECT_EQ(d.readFromBin("absent.bin"), -1);
    GetCapturedStdout();
    EXPECT_NE(errorLog().find("read absent.bin failed"), std::string::npos);
}

}  // namespace
