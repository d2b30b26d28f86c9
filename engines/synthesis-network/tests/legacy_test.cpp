/*
 * Serialises small networks in the old record layout, loads them with loadGlobalW_old_format and
 * compares the resulting layers with the numbers that were written. Legacy::body() turns a few
 * dimensions into bytes, so a test changes a field and gets a body that is consistent or
 * deliberately contradictory. Most loads go through load(), which wraps the bytes in a memory
 * stream and swallows the console output. The last test also puts a 256-byte header before a body
 * and goes through the loaders that take a whole file.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NeuralNetwork.h"
#include "legacy_model.h"
#include "model_writer.h"
#include "bytes.h"
#include "log_capture.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using LegacyTest = LogDirTest;

using sntest::Bytes;

// Dimensions count one more than the data they describe: 9 rows mean 8 stored filters, and 5
// columns mean 4 taps plus a bias. The defaults agree with each other. The first full record keeps
// 5 - 1 = 4 outputs, which matches the 5 - 1 = 4 stored rows of the second, whose width 8 equals
// outDim and prior.
struct Legacy {
    int convRows = 9, convCols = 5;  // 8 filters of 4 taps
    int groups = 8;
    int outDim = 8;                   // stored
    std::vector<std::pair<int, int>> fulls = {{3, 5}, {5, 8}};  // (height, width)
    int prior = 8;
    int meanDim = 2, second = 2;
    float scale = 0.01f;

    std::string body() const {
        Bytes b;
        b.i16(static_cast<int>(fulls.size())).i32(outDim).i32(2);
        b.i16(convRows).i16(convCols).i32(0);
        // Bias values are 100 plus the filter index, so a test can tell from a loaded bias which
        // filter it came from.
        for (int j = 0; j + 1 < convRows; ++j)
            for (int k = 0; k < convCols; ++k) b.f32(k + 1 == convCols ? 100.0f + j : 0.1f * k);  // last: the bias
        for (auto& f : fulls) {
            b.i16(f.first).i16(f.second).i32(0);
            // Only height - 1 rows of weights are written, each value between -2 and 2, followed
            // by one scale and one bias per column.
            for (int i = 0; i + 1 < f.first; ++i)
                for (int j = 0; j < f.second; ++j) b.i8((i + j) % 5 - 2);
            for (int j = 0; j < f.second; ++j) b.f32(scale);
            for (int j = 0; j < f.second; ++j) b.f32(0.5f * j);
        }
        b.i32(prior);
        for (int j = 0; j < prior; ++j) b.f32(-1.0f * j);
        b.i32(groups).i32(2).i32(convRows).i32(2).i32(1).i32(2).i32(2).i32(1);  // ... poolingOutDim 1
        for (int g = 0; g < groups; ++g) b.i32(0);
        for (int g = 0; g < groups; ++g) b.i32(0);
        b.i32(0);
        b.i32(meanDim);
        for (int j = 0; j < meanDim; ++j) b.f32(0.25f);
        // This count is written on its own while the loop below still follows meanDim, so a test
        // can make the two counts disagree.
        b.i32(second);
        for (int j = 0; j < meanDim; ++j) b.f32(0.5f);
        return b.s;
    }
};

// Returns a configuration the caller must delete, or null when the body is refused. The stream
// only reads, which makes the const_cast harmless, and body must outlive the call because the
// stream uses its memory directly. Capturing has to end before the next capture starts, since
// gtest allows one stdout capture at a time.
NNConfig* load(const std::string& body, int mode) {
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    CaptureStdout();
    NNConfig* c = loadGlobalW_old_format(fp, mode);
    GetCapturedStdout();
    std::fclose(fp);
    return c;
}

TEST_F(LegacyTest, BodyBecomesAConfiguration) {
    Legacy l;
    std::string body = l.body();
    FILE* fp = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    CaptureStdout();
    NNConfig* c = loadGlobalW_old_format(fp, 0);
    std::string out = GetCapturedStdout();
    std::fclose(fp);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(out.find("read a ConvLayer: height:= 9, width:= 5\n"), std::string::npos);
    EXPECT_NE(out.find("read a FullLayer: height:= 3, width:= 5\n"), std::string::npos);
    EXPECT_EQ(c->dataConfig.context, 11);
    EXPECT_EQ(c->scoreType, AFTER_LOG);
    EXPECT_EQ(c->outputDim, 8);
    // The body stores 0.5 for this entry and the configuration holds its reciprocal, 1 / 0.5 = 2.
    EXPECT_EQ(c->dataConfig.globalInvStd[1], 2.0f);
    ASSERT_EQ(c->layerConfigs.size_, 3u);
    auto* conv = static_cast<ConvConfig*>(c->layerConfigs[0]);
    // Inputs are layer indices; -1 marks the first layer, which has no layer before it, while the
    // last layer below names layer 1.
    EXPECT_EQ(conv->inputs[0], -1);
    EXPECT_EQ(conv->oType, UFLOAT_TYPE);
    auto* cw = static_cast<ConvWeights*>(conv->weights);
    EXPECT_EQ(cw->weight.floatMatrix->getHeight(), 9u);
    EXPECT_EQ(cw->weight.floatMatrix->getElement(8, 0), 0.0f);  // the zero last row
    EXPECT_EQ(cw->biases[1]->getElement(0, 0), 101.0f);          // filter 1 of 8 groups of 1
    auto* f1 = static_cast<FullConfig*>(c->layerConfigs[1]);
    auto* f2 = static_cast<FullConfig*>(c->layerConfigs[2]);
    EXPECT_EQ(f1->inDim, 2);
    EXPECT_EQ(f1->outDim, 4);  // the hidden record's last column is dropped
    EXPECT_EQ(f1->actType, ACT_SIGMOID);
    EXPECT_EQ(f2->outDim, 8);
    EXPECT_EQ(f2->actType, ACT_LINEAR);
    EXPECT_EQ(f2->inputs[0], 1);
    auto* fw = static_cast<FullWeights*>(f1->weights);
    // The stored scale of 0.01 comes back multiplied by 255, giving 2.55.
    EXPECT_FLOAT_EQ(fw->weight.charMatrix->getScale(0), 2.55f);
    EXPECT_EQ(fw->weight.charMatrix->getScaleSize(), 4u);
    EXPECT_EQ(fw->bias.getElement(0, 3), 1.5f);
    delete c;

    // Mode 1 reduces the same 8-output body to a quarter: 8 / 4 = 2 outputs, with the prior
    // shortened to match.
    NNConfig* quarter = load(body, 1);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->outputDim, 2);
    EXPECT_EQ(quarter->scoreType, RESIZE_QUARTER);
    EXPECT_EQ(quarter->logPrior->getWidth(), 2u);
    delete quarter;
}

TEST_F(LegacyTest, BiasesFollowTheModelsGroupCount) {
    Legacy l;
    l.convRows = 129;
    l.convCols = 10;
    l.groups = 4;  // 32 filters a group
    NNConfig* c = load(l.body(), 0);
    ASSERT_NE(c, nullptr);
    auto* cw = static_cast<ConvWeights*>(c->layerConfigs[0]->weights);
    ASSERT_EQ(cw->biases.size_, 4u);
    EXPECT_EQ(cw->biases[0]->getWidth(), 32u);
    EXPECT_EQ(cw->biases[0]->getElement(0, 20), 120.0f);
    // Group 2 starts at filter 2 * 32 = 64, so its entry 4 is filter 68, whose bias was written as
    // 168.
    EXPECT_EQ(cw->biases[2]->getElement(0, 4), 168.0f);  // filter 68
    EXPECT_EQ(countRecords(errorLog(), "bias is too few"), 0);
    delete c;
}

// Convolution positions come from the file: their group size must not overflow.
TEST_F(LegacyTest, ConvolutionBoundsFromTheFileAreChecked) {
    // The accepted ranges start at 0 or above, do not end before they start, and reach at most 1
    // << 20. The extreme pairs would overflow an int in end - start + 1.
    struct Case {
        int start, end;
        bool loads;
    } cases[] = {{0, 0, true},          {3, 8, true},        {0, 1 << 20, true},       {0, (1 << 20) + 1, false},
                 {5, 4, false},         {-1, 3, false},      {-2147483647 - 1, 2147483647, false},
                 {0, 2147483647, false}, {-1, 2147483647, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        snwriter::LegacyModel l;
        l.convStart[3] = c.start;
        l.convEnd[3] = c.end;
        NNConfig* m = load(l.body(), 0);
        EXPECT_EQ(m != nullptr, c.loads);
        if (m != nullptr) {
            // The size is computed only for a model that loaded, so the overflowing pairs never
            // reach this subtraction.
            EXPECT_EQ(static_cast<ConvConfig*>(m->layerConfigs[0])->convSize_[3], c.end - c.start + 1);
        }
        delete m;
    }
}

TEST_F(LegacyTest, DamagedBodiesFailAndTheLoaderGivesNoModel) {
    Legacy l;
    const std::string body = l.body();
    // Steps of 3 cut the body at many depths, inside values as well as between them, and n stays
    // below the full size.
    for (size_t n = 0; n < body.size(); n += 3) EXPECT_EQ(load(body.substr(0, n), 0), nullptr) << n;
    // Each of these three bodies is complete but breaks one agreement: 4 priors for 8 outputs, a
    // second count of 3 against 2, or no convolution groups.
    Legacy shortPrior;
    shortPrior.prior = 4;
    Legacy counts;
    counts.second = 3;
    Legacy noGroups;
    noGroups.groups = 0;
    for (const Legacy& bad : {shortPrior, counts, noGroups}) EXPECT_EQ(load(bad.body(), 0), nullptr);

    // Through the loader: format byte 1 scores with skipNum 3.
    std::string res = std::string(1, '\1') + std::string(255, '\0') + body;
    ASSERT_TRUE(zltest::write_file("legacy.bin", res));
    FILE* fp = std::fopen("legacy.bin", "rb");
    CaptureStdout();
    void* model = flat::loadGlobalW_2(fp, 0, 0, 0, nullptr);
    GetCapturedStdout();
    std::fclose(fp);
    ASSERT_NE(model, nullptr);
    flat::bpWDelete(&model);
    fp = std::fopen("legacy.bin", "rb");
    CaptureStdout();
    auto* direct = static_cast<NNConfig*>(SPEECH::loadGlobalW_2(fp, 0, 0, 0, nullptr));
    GetCapturedStdout();
    std::fclose(fp);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->dataConfig.skipNum, 3);
    delete direct;
    res[0] = 1;
    // Leaves 256 header bytes and 44 bytes of body, too few for the 40 convolution floats alone.
    res.resize(300);
    ASSERT_TRUE(zltest::write_file("cut.bin", res));
    fp = std::fopen("cut.bin", "rb");
    CaptureStdout();
    EXPECT_EQ(flat::loadGlobalW_2(fp, 0, 0, 0, nullptr), nullptr);
    GetCapturedStdout();
    std::fclose(fp);
}

}  // namespace
