/*
 * Checks the reading of network descriptions from text, from their first parse to the binary model
 * and back. The main test reads the sections without weights, fills and writes a weight file,
 * reads the same sections again with that file, saves the result as a model and compares what is
 * loaded from it. The other tests write small config files and check defaults, refused input,
 * limits on weight counts and the side files for means, variances and priors. The comparison
 * helpers build on one another, from matrix to weight to layer. Messages are checked through the
 * log directory, so a record count covers all reads made so far in the same test.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "NNConfig.h"
#include "log_capture.h"
#include "model_writer.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using TextConfigTest = LogDirTest;

// Swallows what the read prints and passes on its return code. GoogleTest allows one stdout
// capture at a time, so this must not be called between a CaptureStdout and its GetCapturedStdout.
int read_txt(NNConfig& c, const std::string& path) {
    CaptureStdout();
    int r = c.readFromTxt(path.c_str());
    GetCapturedStdout();
    return r;
}

// The sizes are asserted before the loops, because b is indexed with a's bounds. A failed ASSERT
// leaves this helper and not the calling test, so later comparisons still run; what tells them
// apart in the output. Values are compared for exact equality, which suits data that was stored
// and loaded without conversion.
template <typename T>
void expect_same(const MatrixT<T>& a, const MatrixT<T>& b, const char* what) {
    ASSERT_EQ(a.getHeight(), b.getHeight()) << what;
    ASSERT_EQ(a.getWidth(), b.getWidth()) << what;
    EXPECT_EQ(a.isTransposed(), b.isTransposed()) << what;
    for (unsigned i = 0; i < a.getHeight(); ++i)
        for (unsigned j = 0; j < a.getWidth(); ++j) ASSERT_EQ(a.getElement(i, j), b.getElement(i, j)) << what;
    ASSERT_EQ(a.getScaleSize(), b.getScaleSize()) << what;
    for (unsigned k = 0; k < a.getScaleSize(); ++k) ASSERT_EQ(a.getScale(k), b.getScale(k)) << what;
}

// A weight may hold a float matrix, a char matrix or neither. Both sides must agree on which
// pointers are null before they are followed, so checking a's pointer is enough for b's as well.
void expect_same(const Weight& a, const Weight& b, const char* what) {
    EXPECT_EQ(a.calType, b.calType) << what;
    ASSERT_EQ(a.floatMatrix == nullptr, b.floatMatrix == nullptr) << what;
    ASSERT_EQ(a.charMatrix == nullptr, b.charMatrix == nullptr) << what;
    if (a.floatMatrix != nullptr) expect_same(*a.floatMatrix, *b.floatMatrix, what);
    if (a.charMatrix != nullptr) expect_same(*a.charMatrix, *b.charMatrix, what);
}

// With packedOnly set, the comparison stops before the separate gate matrices; the caller then
// compares the packed ones of the fast variant itself. outBias is compared just when a has one, so
// an output bias found in b alone goes unnoticed.
void expect_same_lstm(const LstmMembers& a, const LstmMembers& b, bool packedOnly) {
    expect_same(a.inputGatePeephole, b.inputGatePeephole, "peephole i");
    expect_same(a.outputGatePeephole, b.outputGatePeephole, "peephole o");
    expect_same(a.forgetGatePeephole, b.forgetGatePeephole, "peephole f");
    expect_same(a.projWeight, b.projWeight, "proj");
    expect_same(a.outWeight, b.outWeight, "out");
    expect_same(a.auxInWeight, b.auxInWeight, "auxIn");
    expect_same(a.auxOutWeight, b.auxOutWeight, "auxOut");
    if (a.outBias.isInit()) expect_same(a.outBias, b.outBias, "outBias");
    if (packedOnly) return;
    expect_same(a.inputGateInWeight, b.inputGateInWeight, "i in");
    expect_same(a.forgetGateRecWeight, b.forgetGateRecWeight, "f rec");
    expect_same(a.outputGateInWeight, b.outputGateInWeight, "o in");
    expect_same(a.cellInWeight, b.cellInWeight, "c in");
    expect_same(a.cellRecWeight, b.cellRecWeight, "c rec");
    expect_same(a.cellBias, b.cellBias, "c bias");
    expect_same(a.inputGateBias, b.inputGateBias, "i bias");
}

void expect_same_head(const LayerConfig& a, const LayerConfig& b) {
    EXPECT_EQ(a.layerType, b.layerType);
    EXPECT_EQ(a.layerId, b.layerId);
    EXPECT_EQ(a.actType, b.actType);
    EXPECT_EQ(a.wType, b.wType);
    EXPECT_EQ(a.oType, b.oType);
    EXPECT_EQ(a.outSize, b.outSize);
    // Asserted, because the loop below indexes both input lists with a's count.
    ASSERT_EQ(a.inputNum, b.inputNum);
    for (int k = 0; k < a.inputNum; ++k) EXPECT_EQ(a.inputs[k], b.inputs[k]);
}

// subSeqSize is left out on purpose of the comparison: the binary model does not store it, so a
// loaded network would differ from the one read from text.
void expect_same_lstm_config(const LstmConfig& a, const LstmConfig& b) {
    expect_same_head(a, b);
    EXPECT_EQ(a.inDim, b.inDim);
    EXPECT_EQ(a.cellDim, b.cellDim);
    EXPECT_EQ(a.recDim, b.recDim);
    EXPECT_EQ(a.prjDim, b.prjDim);
    EXPECT_EQ(a.outDim, b.outDim);
    EXPECT_EQ(a.recActType, b.recActType);
    EXPECT_EQ(a.Tbptt, b.Tbptt);
    EXPECT_EQ(a.batchSize, b.batchSize);
}

// The order of the sections fixes the layer numbers the test uses: convolution 0, full 1, speaker
// 2, LSTM 3, fast LSTM 4, bidirectional 5, batch normalisation 6 and linear 7. The data section is
// no layer. The text ends with network-wide keys, so further keys such as modelFile can be
// appended. Comments, spaces around '=' and omitted keys are mixed in to exercise the parser.
const char* const kSections =
    "[DataCfg]\n featDim = 6  # features\n context=2\n meanVarLearnRate=0.5\n[end]\n"
    "[ConvLayer]\n actType=sigmoid\n inputs=-1\n groupNum=1\n filterSize=2\n filterNum=2\n fbankDim=3\n"
    " splice=2\n delta=1\n poolingSize=2\n convStart=0\n convEnd=1\n poolingPivot=0\n[end]\n"
    "[FullLayer]\n actType=tanh\n wType=fixed\n inDim=2\n outDim=3\n[end]\n"
    "[SpeakerInfoLayer]\n actType=linear\n wType=trans_floating\n inDim=3\n outDim=3\n[end]\n"
    "[LstmLayer]\n actType=linear\n inDim=3\n cellDim=2\n recActType=tanh\n outDim=2\n Tbptt=7\n[end]\n"
    "[FastLstmLayer]\n actType=linear\n wType=trans_fixed\n inDim=2\n cellDim=2\n recDim=3\n prjDim=2\n"
    " outDim=2\n[end]\n"
    "[BiLstmLayer]\n actType=linear\n isAppend=yes\n inDim=2\n cellDim=2\n outDim=2\n[end]\n"
    "[BatNormLayer]\n inDim=2\n outDim=2\n[end]\n"
    "[LinearLayer]\n inputs=6:3\n scalars=0.5:0.25\n inDim=2\n[end]\n"
    "outputs=7:6\n scalars=1:0.5\n scoreType=normal\n batchSize=2\n subSeqSize=4\n keepHistory=no\n";

TEST_F(TextConfigTest, TextToBodyRoundTripWithEverySectionKind) {
    ASSERT_TRUE(zltest::write_file("a.cfg", kSections));
    NNConfig a;
    ASSERT_EQ(read_txt(a, "a.cfg"), 0);
    // Reading without a modelFile key succeeds but logs an error record; the layers exist and can
    // be filled afterwards.
    EXPECT_EQ(countRecords(errorLog(), "no model file"), 1);
    ASSERT_EQ(a.layerConfigs.size_, 8u);
    snwriter::fill_random(a, 5, 0.5f);
    FILE* wf = std::fopen("weights.bin", "wb");
    // The first network serves to produce a weight file that fits these sections. It must be
    // closed before the second read, or buffered data could be missing from it.
    ASSERT_EQ(snwriter::write_weight_file(a, wf), 0);
    std::fclose(wf);
    // The prior file starts with its count, and the values may be spread over several rows.
    ASSERT_TRUE(zltest::write_file("prior.txt", "3\n0.5 0.25\n0.25\n"));
    ASSERT_TRUE(zltest::write_file("outmv.txt", "1.0 2.0\n3.0 4.0\n"));
    ASSERT_TRUE(zltest::write_file("b.cfg", std::string(kSections) + "modelFile=weights.bin\npriorFile=prior.txt\n"
                                                                      "outMeanVar=outmv.txt\n"));
    NNConfig b;
    ASSERT_EQ(read_txt(b, "b.cfg"), 0);
    EXPECT_FALSE(b.keepHistory);
    EXPECT_EQ(b.scoreType, NORMAL);
    // The file holds plain probabilities; the network keeps their logarithms.
    EXPECT_FLOAT_EQ(b.logPrior->getElement(0, 0), std::log(0.5f));
    EXPECT_EQ(b.outMeanVarDim, 2);
    // Floating layers carry the weight file's values exactly.
    auto* lstmA = static_cast<LstmWeights*>(a.layerConfigs[3]->weights);
    auto* lstmB = static_cast<LstmWeights*>(b.layerConfigs[3]->weights);
    // Just the floating layer is compared with the first network. Layers with fixed-point weights
    // are compared further down between b and c, which both hold the converted form.
    expect_same_lstm(*lstmA, *lstmB, false);
    // The network-wide subSeqSize=4 stands after the layers in the text and still has to reach the
    // LSTM layer.
    EXPECT_EQ(static_cast<LstmConfig*>(b.layerConfigs[3])->subSeqSize, 4);

    FILE* out = std::fopen("model.bin", "wb");
    ASSERT_EQ(b.writeToFile(out), 0);
    std::fclose(out);
    NNConfig c;
    CaptureStdout();
    ASSERT_EQ(c.readFromBin("model.bin"), 0);
    GetCapturedStdout();

    EXPECT_EQ(c.dataConfig.context, 2);
    EXPECT_EQ(c.dataConfig.featDim, 6);
    EXPECT_EQ(c.dataConfig.meanVarLearnRate, 0.5f);
    EXPECT_EQ(c.batchSize, 2);
    // The text set 4, so 20 is what a network has when the model says nothing about it.
    EXPECT_EQ(c.subSeqSize, 20);  // not stored
    EXPECT_FALSE(c.keepHistory);
    EXPECT_EQ(c.scoreType, NORMAL);
    expect_same(*b.logPrior, *c.logPrior, "prior");
    ASSERT_EQ(c.outMeanVarDim, 2);
    EXPECT_EQ(c.outVar[1], 4.0f);
    ASSERT_EQ(c.outMapConfig.mapNum, 2);
    EXPECT_EQ(c.outMapConfig.outputs[0], 7);
    EXPECT_EQ(c.outMapConfig.scalars[1], 0.5f);
    EXPECT_EQ(c.outputDim, b.outputDim);
    ASSERT_EQ(c.layerConfigs.size_, 8u);
    // The heads are compared first: the casts below rely on both networks having the same layer
    // kinds in the same order.
    for (unsigned i = 0; i < 8; ++i) expect_same_head(*b.layerConfigs[i], *c.layerConfigs[i]);

    auto* convB = static_cast<ConvConfig*>(b.layerConfigs[0]);
    auto* convC = static_cast<ConvConfig*>(c.layerConfigs[0]);
    EXPECT_EQ(convC->splice, convB->splice);
    EXPECT_EQ(convC->convSizeSum, convB->convSizeSum);
    auto* cwB = static_cast<ConvWeights*>(convB->weights);
    auto* cwC = static_cast<ConvWeights*>(convC->weights);
    expect_same(cwB->weight, cwC->weight, "conv");
    expect_same(*cwB->biases[0], *cwC->biases[0], "conv bias");

    auto* fB = static_cast<FullWeights*>(b.layerConfigs[1]->weights);
    auto* fC = static_cast<FullWeights*>(c.layerConfigs[1]->weights);
    expect_same(fB->weight, fC->weight, "full");
    expect_same(fB->bias, fC->bias, "full bias");
    auto* sB = static_cast<FullWeights*>(b.layerConfigs[2]->weights);
    auto* sC = static_cast<FullWeights*>(c.layerConfigs[2]->weights);
    expect_same(sB->weight, sC->weight, "speaker");
    // The speaker layer has no bias, so its weight is the one matrix to compare.
    EXPECT_FALSE(c.layerConfigs[2]->hasBias);

    expect_same_lstm_config(*static_cast<LstmConfig*>(b.layerConfigs[3]), *static_cast<LstmConfig*>(c.layerConfigs[3]));
    expect_same_lstm(*lstmB, *static_cast<LstmWeights*>(c.layerConfigs[3]->weights), false);
    auto* fastB = static_cast<FastLstmWeights*>(b.layerConfigs[4]->weights);
    auto* fastC = static_cast<FastLstmWeights*>(c.layerConfigs[4]->weights);
    // The gate weights of this layer live in the packed matrices, so the shared part is compared
    // with packedOnly and the packed ones follow separately.
    expect_same_lstm(*fastB, *fastC, true);
    expect_same(fastB->packedInWeight, fastC->packedInWeight, "packed in");
    expect_same(fastB->packedRecWeight, fastC->packedRecWeight, "packed rec");
    expect_same(fastB->packedBias, fastC->packedBias, "packed bias");

    auto* biB = static_cast<BiLstmConfig*>(b.layerConfigs[5]);
    auto* biC = static_cast<BiLstmConfig*>(c.layerConfigs[5]);
    EXPECT_TRUE(biC->isAppend);
    // Each direction is a complete LSTM configuration with weights of its own. Both configurations
    // are compared, and the weights of the backward one.
    expect_same_lstm_config(*biB->forwardLstm, *biC->forwardLstm);
    expect_same_lstm_config(*biB->backwardLstm, *biC->backwardLstm);
    expect_same_lstm(*static_cast<LstmWeights*>(biB->backwardLstm->weights),
                     *static_cast<LstmWeights*>(biC->backwardLstm->weights), false);

    auto* bnB = static_cast<BatNormConfig*>(b.layerConfigs[6]);
    auto* bnC = static_cast<BatNormConfig*>(c.layerConfigs[6]);
    expect_same(*bnB->gamma, *bnC->gamma, "gamma");
    expect_same(*bnB->beta, *bnC->beta, "beta");
    auto* linC = static_cast<LinearConfig*>(c.layerConfigs[7]);
    EXPECT_EQ(linC->scalars[1], 0.25f);
    // The section gives no outDim; it follows inDim, which is 2.
    EXPECT_EQ(linC->outDim, 2);
}

TEST_F(TextConfigTest, SectionsIdsAndDefaults) {
    ASSERT_TRUE(zltest::write_file("s.cfg",
                                   "keepHistory=maybe\n"
                                   "[ConvLayer]\n groupNum=2\n convStart=0:10\n convEnd=9:19\n splice=5\n delta=3\n"
                                   " filterSize=1\n filterNum=2\n[end]\n"
                                   "[FullLayer]\n inDim=4\n outDim = 512 # wide\n[end]\n"
                                   "[LinearLayer]\n inputs=0:1\n inDim=256\n[end]\n"
                                   "[BatNormLayer]\n inDim=2\n outDim=2\n[end]\n"));
    NNConfig c;
    ASSERT_EQ(read_txt(c, "s.cfg"), 0);
    EXPECT_EQ(countRecords(errorLog(), "unknown 'keepHistory' value: maybe, should be 'yes' or 'no'"), 1);
    // An unknown value is logged and the setting stays at yes; the read itself still succeeds.
    EXPECT_TRUE(c.keepHistory);
    auto* conv = static_cast<ConvConfig*>(c.layerConfigs[0]);
    // Both ends of a window are included: 9 - 0 + 1 = 10 and 19 - 10 + 1 = 10, so the sum is 20.
    EXPECT_EQ(conv->convSize_[0], 10);
    EXPECT_EQ(conv->convSize_[1], 10);
    EXPECT_EQ(conv->convSizeSum, 20);
    // The stored splice is already multiplied by delta: 5 * 3 = 15. Code that uses the field must
    // not apply delta again.
    EXPECT_EQ(conv->splice, 15);
    EXPECT_EQ(conv->layerId, 0);
    EXPECT_EQ(conv->inputs[0], -1);
    auto* full = static_cast<FullConfig*>(c.layerConfigs[1]);
    EXPECT_EQ(full->outDim, 512);
    EXPECT_EQ(full->layerId, 1);
    // A layer without an inputs key reads from the layer before it, and the first layer gets -1.
    // Ids are given in the order of the sections.
    EXPECT_EQ(full->inputs[0], 0);
    auto* lin = static_cast<LinearConfig*>(c.layerConfigs[2]);
    EXPECT_EQ(lin->layerId, 2);
    // Without a scalars key each of the two inputs is weighted by 1, and outDim again follows
    // inDim.
    EXPECT_EQ(lin->scalars[0], 1.0f);
    EXPECT_EQ(lin->scalars[1], 1.0f);
    EXPECT_EQ(lin->outDim, 256);
    auto* bn = static_cast<BatNormConfig*>(c.layerConfigs[3]);
    EXPECT_EQ(bn->gamma->getElement(0, 1), 1.0f);
    EXPECT_EQ(bn->inputs[0], 2);
    // Without an outputs key: the last layer, scalar 1.
    EXPECT_EQ(c.outMapConfig.mapNum, 1);
    EXPECT_EQ(c.outMapConfig.outputs[0], 3);
    EXPECT_EQ(c.outMapConfig.scalars[0], 1.0f);

    // Lists of the wrong length fail instead of ending the process.
    const char* bad[] = {
        "[ConvLayer]\n groupNum=2\n convStart=0\n convEnd=9:19\n[end]\n",
        "[LinearLayer]\n inputs=0:1\n scalars=0.5\n[end]\n",
        "[FullLayer]\n inDim=4\n outDim=2\n",  // no [end]
        "[FullLayer]\n inDim=-4\n outDim=2\n[end]\n",
    };
    // The four texts stand for a window list shorter than the group count, a scalar list shorter
    // than the inputs, a section cut off by the end of the file, and a negative dimension. A fresh
    // config is used for each, so nothing carries over from the one before.
    for (const char* text : bad) {
        ASSERT_TRUE(zltest::write_file("bad.cfg", text));
        NNConfig b;
        EXPECT_EQ(read_txt(b, "bad.cfg"), -1) << text;
    }
    EXPECT_EQ(countRecords(errorLog(), "the scalars number must be equal with inputNum"), 1);
    // A scalar list longer than the outputs read before it keeps the outputs' count.
    ASSERT_TRUE(zltest::write_file("long.cfg", "[FullLayer]\n inDim=2\n outDim=3\n[end]\n"
                                               "outputs=0\n scalars=1:0.5:0.25\n"));
    NNConfig longer;
    ASSERT_EQ(read_txt(longer, "long.cfg"), 0);
    // Three scalars against one output: the count stays 1 and the first scalar is used. Taking the
    // scalars' count would leave entries without an output.
    EXPECT_EQ(longer.outMapConfig.mapNum, 1);
    EXPECT_EQ(longer.outMapConfig.outputs[0], 0);
    EXPECT_EQ(longer.outMapConfig.scalars[0], 1.0f);
    NNConfig none;
    EXPECT_EQ(read_txt(none, "absent.cfg"), -1);
    EXPECT_EQ(countRecords(errorLog(), "open absent.cfg failed\n"), 1);
}

// A convolution block's window lists are walked by the group count: the count in force at
// the end of the block must be the one they were read with.
TEST_F(TextConfigTest, ConvWindowListsFollowTheGroupCountInForce) {
    // The head leaves the section open; the keys of a case and the closing [end] are added in the
    // loop.
    const std::string head = "[ConvLayer]\n filterSize=2\n filterNum=2\n fbankDim=3\n splice=2\n delta=1\n poolingSize=2\n";
    struct Case {
        const char* keys;
        bool accepted;
        int groups;  // when accepted
        int sizeSum;
    };
    // For accepted cases the sum follows from the last lists read: 0:2 to 1:3 gives 2 + 2 = 4, and
    // with ends 2:4 it becomes 3 + 3 = 6. The extreme window limits would overflow an int in end -
    // start + 1, and 1048576 * 1048576 = 2^40 does so for the spliced width. A poolingPivot list
    // longer than the group count is accepted.
    const Case cases[] = {
        // The count given again after the lists, larger and smaller.
        {" groupNum=1\n convStart=0\n convEnd=1\n poolingPivot=0\n groupNum=2\n", false, 0, 0},
        {" groupNum=2\n convStart=0:2\n convEnd=1:3\n groupNum=1\n", false, 0, 0},
        // Between the two lists: each was read by another count.
        {" groupNum=1\n convStart=0\n groupNum=2\n convEnd=1:3\n", false, 0, 0},
        // A list given twice under different counts keeps the later one only if the count agrees.
        {" groupNum=1\n convStart=0\n convEnd=1\n groupNum=2\n convStart=0:2\n", false, 0, 0},
        // Windows that end before they start give no rows.
        {" groupNum=2\n convStart=0:5\n convEnd=1:3\n", false, 0, 0},
        {" groupNum=1\n convStart=2147483647\n convEnd=-2147483648\n", false, 0, 0},
        {" groupNum=1\n convStart=-2147483648\n convEnd=2147483647\n", false, 0, 0},
        // A spliced width past any network.
        {" groupNum=1\n convStart=0\n convEnd=1\n splice=1048576\n delta=1048576\n", false, 0, 0},
        // Counts changed before the lists are read, and lists read again under the same count.
        {" groupNum=3\n groupNum=2\n convStart=0:2\n convEnd=1:3\n", true, 2, 4},
        {" groupNum=2\n convStart=0:2\n convEnd=1:3\n groupNum=2\n convEnd=2:4\n", true, 2, 6},
        {" groupNum=1\n convStart=0\n convEnd=1\n poolingPivot=0:1:2\n", true, 1, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file("conv.cfg", head + c.keys + "[end]\n"));
        NNConfig config;
        const int r = read_txt(config, "conv.cfg");
        if (!c.accepted) {
            // A refused config is not looked at further, since its layer may be incomplete or
            // absent.
            EXPECT_EQ(r, -1) << c.keys;
            continue;
        }
        ASSERT_EQ(r, 0) << c.keys;
        auto* conv = static_cast<ConvConfig*>(config.layerConfigs[0]);
        EXPECT_EQ(conv->groupNum, c.groups) << c.keys;
        EXPECT_EQ(conv->convSizeSum, c.sizeSum) << c.keys;
        // Eight entries are enough here because the accepted cases have at most two groups;
        // convPos gets no length, so a case with more than eight groups would need larger arrays.
        int start[8], end[8], size[8];
        conv->convPos(start, end, size);
        int sum = 0;
        for (int g = 0; g < conv->groupNum; ++g) sum += size[g];
        // The sizes worked out again by convPos must add up to the sum stored while reading, or
        // the rows of the windows and the layer's size would disagree.
        EXPECT_EQ(sum, c.sizeSum) << c.keys;
    }
    EXPECT_EQ(countRecords(errorLog(), "groupNum=2, but convStart has 1 and convEnd 1 windows"), 1);
    EXPECT_EQ(countRecords(errorLog(), "conv window 1 ends before it starts"), 1);
    EXPECT_EQ(countRecords(errorLog(), "conv window 0 is wider than any input"), 1);
}

// A text block sizes its layer's weights before any model file is read: dimensions that
// would take gigabytes are refused, not allocated.
TEST_F(TextConfigTest, LayerWeightsAreBoundedBeforeTheyAreMade) {
    struct Case {
        const char* block;
        bool accepted;
    };
    // The refused sizes include products that do not fit 32 bits: 65536 * 65536 is 2^32, which an
    // unsigned 32-bit product would turn into 0 and let pass. The LSTM with small inDim and
    // cellDim is refused for its recDim and prjDim, so those have to be counted too.
    const Case cases[] = {
        {"[LstmLayer]\n inDim=8192\n cellDim=8192\n outDim=8192\n[end]\n", false},
        {"[FastLstmLayer]\n inDim=4096\n cellDim=4096\n outDim=4096\n[end]\n", false},
        {"[BiLstmLayer]\n inDim=8192\n cellDim=8192\n outDim=8192\n[end]\n", false},
        {"[LstmLayer]\n inDim=64\n cellDim=64\n recDim=1048576\n prjDim=1048576\n outDim=64\n[end]\n", false},
        {"[FullLayer]\n inDim=1048576\n outDim=1048576\n[end]\n", false},
        {"[SpeakerInfoLayer]\n inDim=65536\n outDim=65536\n[end]\n", false},
        {"[ConvLayer]\n groupNum=1\n convStart=0\n convEnd=1\n filterNum=1048576\n filterSize=1024\n splice=1\n"
         " delta=1\n[end]\n",
         false},
        // Sizes of real synthesis networks.
        {"[LstmLayer]\n inDim=400\n cellDim=1024\n recDim=512\n prjDim=256\n outDim=200\n[end]\n", true},
        {"[FastLstmLayer]\n inDim=400\n cellDim=512\n outDim=200\n[end]\n", true},
        {"[FullLayer]\n inDim=1024\n outDim=4096\n[end]\n", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file("big.cfg", c.block));
        NNConfig config;
        const int r = read_txt(config, "big.cfg");
        EXPECT_EQ(r, c.accepted ? 0 : -1) << c.block;
        if (c.accepted) {
            // An accepted block has its weights made at once, even though no model file is named.
            EXPECT_NE(config.layerConfigs[0]->weights, nullptr) << c.block;
        }
    }
    // The bidirectional block is refused by its forward direction.
    EXPECT_EQ(countRecords(errorLog(), "[LstmLayer] asks for 536936448 weights, more than a layer may hold"), 2);

    // Layers each within the bound, together past what a network may hold: the first ones are
    // read, the one that passes the total is refused.
    std::string many;
    // One layer takes 2047 * 16384 weights and 16384 biases, together 2048 * 16384 = 33554432.
    // Three make 100663296 and fit; the fourth would bring the total to 134217728 and is refused.
    for (int k = 0; k < 12; ++k) many += "[FullLayer]\n inDim=2047\n outDim=16384\n[end]\n";
    ASSERT_TRUE(zltest::write_file("many.cfg", many));
    NNConfig config;
    EXPECT_EQ(read_txt(config, "many.cfg"), -1);
    // The layers read before the refusal stay in the config, and the refused one is not added.
    EXPECT_EQ(config.layerConfigs.size_, 3u);
    EXPECT_EQ(countRecords(errorLog(), "[FullLayer] asks for 33554432 weights, more than the network may hold"), 1);
    // Each read has the whole total again.
    ASSERT_TRUE(zltest::write_file("two.cfg", "[FullLayer]\n inDim=1023\n outDim=16384\n[end]\n"
                                              "[FullLayer]\n inDim=1023\n outDim=16384\n[end]\n"));
    // Each layer takes 1024 * 16384 = 16777216, so one read uses 33554432. A total carried over
    // from the three layers above would already refuse the first pass.
    for (int k = 0; k < 3; ++k) {
        NNConfig again;
        EXPECT_EQ(read_txt(again, "two.cfg"), 0) << k;
    }
}

TEST_F(TextConfigTest, SideFiles) {
    ASSERT_TRUE(zltest::write_file("mv.txt", "1.5 4.0\n1.5 0\n"));
    DataConfig d;
    d.featDim = 2;
    // The capture stays open until the prior messages are checked, so read_txt cannot be used in
    // between.
    CaptureStdout();
    ASSERT_EQ(d.readGlobalMeanVar("mv.txt"), 0);
    EXPECT_EQ(d.globalMean[0], 1.5f);
    // The file gives variances and the config keeps inverse deviations: 1 / sqrt(4) = 0.5. A
    // variance of 0 gives the finite 100000 instead of a division by zero.
    EXPECT_EQ(d.globalInvStd[0], 0.5f);
    EXPECT_EQ(d.globalInvStd[1], 100000.0f);
    d.featDim = 3;  // a short file: the missing features stay unnormalised
    // Too few entries are reported in the info log and the call still returns 0, unlike a file
    // that cannot be opened.
    ASSERT_EQ(d.readGlobalMeanVar("mv.txt"), 0);
    EXPECT_EQ(d.globalInvStd[2], 1.0f);
    EXPECT_EQ(countRecords(infoLog(), "size of global mean&var incorrect!!!!"), 1);
    EXPECT_EQ(countRecords(infoLog(), "mean&var size = 2, nOneFrmDim = 3"), 1);
    EXPECT_EQ(d.readGlobalMeanVar("absent.txt"), -1);

    NNConfig c;
    ASSERT_TRUE(zltest::write_file("p3.txt", "3\n0.5 0.25\n0.125\n"));
    ASSERT_EQ(c.readPriorProb("p3.txt"), 0);
    EXPECT_FLOAT_EQ(c.logPrior->getElement(0, 2), std::log(0.125f));
    ASSERT_TRUE(zltest::write_file("p2.txt", "3\n0.5 0.25\n"));
    // The count promises three values and two follow. The logarithm is taken after the whole list
    // has been read, so after a failure logPrior holds plain values with 0 for the missing one and
    // must not be used as a log prior.
    EXPECT_EQ(c.readPriorProb("p2.txt"), -1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("readPriorProb-427: the priorlist p2.txt is wrong format.\n"), std::string::npos);
    EXPECT_EQ(c.logPrior->getElement(0, 1), 0.25f);  // kept unlogged
    EXPECT_EQ(c.logPrior->getElement(0, 2), 0.0f);

    BatNormConfig bn;
    bn.inDim = bn.outDim = 1;
    bn.gamma = new MatrixT<float>(1, 1, 4, 32);
    bn.gamma->setConst(1.0f);
    bn.beta = new MatrixT<float>(1, 1, 4, 32);
    ASSERT_TRUE(zltest::write_file("bn.txt", "2\n1\n"));
    CaptureStdout();
    ASSERT_EQ(bn.readInitialMeanVar("bn.txt"), 0);
    GetCapturedStdout();
    // With gamma 0.5 and beta -0.5 the layer computes 0.5 * x - 0.5, which is (x - 1) / 2: the
    // file's 2 acts as the deviation and its 1 as the mean.
    EXPECT_EQ(bn.gamma->getElement(0, 0), 0.5f);
    EXPECT_EQ(bn.beta->getElement(0, 0), -0.5f);
}

}  // namespace
