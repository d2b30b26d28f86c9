#pragma once
// Builds network models of the synthesis network runtime in memory and writes them as the
// binary model body, or as a model resource (the 256-byte header, format byte 2, then the body).
//
//   snwriter::ModelWriter w;
//   w.setData(3);                                    // featDim 3, context 1
//   int l0 = w.addFull(3, 4, SPEECH::ACT_SIGMOID);   // input: the network input
//   int l1 = w.addLstm({4, 2, 0, 0, 2});             // input: the layer before
//   w.fillRandom(7, 0.5f);                           // or set weights through config()
//   std::string bytes = w.resource();
//
// Weights are held in the floating form; each layer is converted to its CalType when written.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "NNConfig.h"

namespace snwriter {

struct LstmShape {
    int inDim;
    int cellDim;
    int recDim;
    int prjDim;
    int outDim;
};

struct ConvShape {
    int groupNum;
    int filterSize;
    int filterNum;
    int fbankDim;
    int splice;  // frames before the delta factor
    int delta;
    int poolingSize;
    std::vector<int> convStart;
    std::vector<int> convEnd;
    std::vector<int> poolingPivot;
};

class ModelWriter {
public:
    ModelWriter();
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    SPEECH::NNConfig& config() { return config_; }

    void setData(int featDim, int context = 1, const std::vector<float>& mean = {},
                 const std::vector<float>& invStd = {}, float meanVarLearnRate = 0.0f, float meanVarMomentum = 1.0f);
    void setBatchSize(int batchSize) { config_.batchSize = batchSize; }
    void setScoreType(SPEECH::OutType t) { config_.scoreType = t; }
    void setKeepHistory(bool keep) { config_.keepHistory = keep; }
    // The log prior row (stored as given).
    void setLogPrior(const std::vector<float>& logPrior);
    void setOutMeanVar(const std::vector<float>& mean, const std::vector<float>& var);
    // Without a call the last layer is the output with scalar 1.
    void setOutputs(const std::vector<int>& ids, const std::vector<float>& scalars);

    // Each adds a layer and returns its id (its position). Empty inputs mean the layer before
    // (the network input, -1, for the first layer).
    int addFull(int inDim, int outDim, SPEECH::ActiveType act = SPEECH::ACT_SIGMOID,
                SPEECH::CalType wType = SPEECH::FLOATING, std::vector<int> inputs = {}, bool hasBias = true,
                SPEECH::IN_OUT_TYPE_T oType = SPEECH::FLOAT_TYPE);
    int addSpeakerInfo(int inDim, int outDim, SPEECH::ActiveType act = SPEECH::ACT_LINEAR,
                       SPEECH::CalType wType = SPEECH::FLOATING, std::vector<int> inputs = {});
    int addLinear(int dim, const std::vector<float>& scalars, std::vector<int> inputs,
                  SPEECH::ActiveType act = SPEECH::ACT_LINEAR);
    int addConv(const ConvShape& shape, SPEECH::ActiveType act = SPEECH::ACT_SIGMOID, std::vector<int> inputs = {});
    int addLstm(const LstmShape& shape, SPEECH::ActiveType act = SPEECH::ACT_LINEAR,
                SPEECH::CalType wType = SPEECH::FLOATING, std::vector<int> inputs = {},
                SPEECH::ActiveType recAct = SPEECH::ACT_TANH, bool fast = false);
    int addBiLstm(const LstmShape& shape, bool isAppend, SPEECH::ActiveType act = SPEECH::ACT_LINEAR,
                  SPEECH::CalType wType = SPEECH::FLOATING, std::vector<int> inputs = {},
                  SPEECH::ActiveType recAct = SPEECH::ACT_TANH);
    int addBatNorm(int dim, const std::vector<float>& gamma, const std::vector<float>& beta,
                   std::vector<int> inputs = {});

    // Every weight, bias and peephole of every layer from a uniform distribution on
    // [-scale, scale] with a fixed seed; LSTM clip bounds are set to "no clipping" (0, 0).
    void fillRandom(unsigned seed, float scale);

    // The model body; the fast LSTM layers are packed from their per-gate weights first.
    int writeBody(FILE* fp);
    std::string body();
    // The header (format byte, 255 zero bytes) and the body.
    std::string resource(unsigned char format = 2);

private:
    SPEECH::NNConfig config_;
    bool outputsSet_ = false;
    void head(SPEECH::LayerConfig* cfg, SPEECH::ActiveType act, SPEECH::CalType wType, std::vector<int> inputs,
              SPEECH::IN_OUT_TYPE_T oType);
    void finishMap();
};

// The legacy model body (the one behind a format byte other than 2): a convolution record of
// convRows x convCols floats (filters and their biases), 8-bit full layers of (height, width),
// the prior, the convolution parameters and the normalisation. Every value is written as set,
// so damaged bodies can be made on purpose.
struct LegacyModel {
    int outDim = 8;
    int featDim = 2;
    int convRows = 9, convCols = 5;                            // 8 filters of 4 taps
    std::vector<std::pair<int, int>> fulls = {{3, 5}, {5, 8}};  // (height, width)
    int prior = 8;
    int groups = 8, fbankDim = 2, filterNum = 9, splice = 2, delta = 1, filterSize = 2, poolingSize = 2;
    std::vector<int> convStart = std::vector<int>(8, 0), convEnd = std::vector<int>(8, 0);
    std::vector<int> poolingPivot = {0};
    int meanDim = 2, secondDim = 2;
    float scale = 0.01f;

    std::string body() const;
    // The 256-byte header with this format byte, then the body.
    std::string resource(unsigned char format = 0) const;
};

// fillRandom for any configuration (its layers' floating weights).
void fill_random(SPEECH::NNConfig& config, unsigned seed, float scale);

// The weight file of the text configuration: every layer's block (read 1) in list order, in
// the floating form and the per-gate layout that the text route reads.
int write_weight_file(SPEECH::NNConfig& config, FILE* fp);

// Bytes of a whole file, for writers that go through a FILE*.
std::string bytes_of(FILE* fp);

// The float matrix of a weight held in the floating form (null otherwise).
inline SPEECH::MatrixT<float>* float_matrix(SPEECH::Weight& w) { return w.floatMatrix; }

}  // namespace snwriter
