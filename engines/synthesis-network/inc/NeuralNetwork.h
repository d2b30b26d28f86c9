#pragma once
// One runnable network built from a loaded model, and the flat scoring interface.
#include <atomic>
#include <cstdio>

#include "InOutput.h"
#include "Layers.h"
#include "NNConfig.h"
#include "sparse_matrix.h"

namespace SPEECH {

// Full forward passes of every network; read by nothing.
extern std::atomic<int> cnt;

class NeuralNetwork {
public:
    NeuralNetwork();
    ~NeuralNetwork();
    NeuralNetwork(const NeuralNetwork&) = delete;
    NeuralNetwork& operator=(const NeuralNetwork&) = delete;

    int init(NNConfig* config);
    void setBatchSize(int rows);
    // Sizes the working stores for calls of up to rows scored frames, so that the first call
    // finds them allocated and their pages touched.
    void reserve(int rows);
    // frames holds count + context - 1 frames of dim floats.
    void buildFeat(const float* frames, int count, int dim);
    void up_global_mean(const float* frames, int count, int dim);
    void forward();
    // Runs layers 0 to count + k - 1 (k not positive) and keeps the history; no output stage.
    void forward(int k);
    // 0, or -1 when the triples do not build a sparse input.
    int forward(const _fsparse_matrix_t* m);
    void doOneLayerFwd(unsigned j);
    void loadBotNecInput(const float* frames, int count, int dim);
    void lastLayerFwd();
    MatrixT<float>* getLastOutput();
    void storeHistory();
    void clearHistory(int stream);
    int set_speaker_info(const float* info, int size);
    int zero_speaker_info();
    void setFeat(const MatrixT<float>& m);
    float calLikelyHood(CpuVector<int>& labels);
    int calFrameAccu(CpuVector<int>& labels);

    Container<Layer*> layers;
    Container<InOutput*> holders;
    OutputLayer* outputLayer;
    MatrixT<float> feat;
    MatrixT<float> botNecFeat;
    IN_OUT_TYPE_T inputType;
    InOutput input;
    MatrixT<float> frames;
    MatrixT<float>* outMatrix;
    NNConfig* config;
    MatrixT<float> runMean;
    MatrixT<float> blockMean;

private:
    SparseMatrix<float> sparseInput_{CSR, 0, 0, 0};
};

struct _hmmmmfhead {
    int input_dim;
    int hidden_layer_num;
    int output_dim;
    int model_type;
    int last_hidden_dim;
};

// The scoring interface over the objects themselves (the global functions wrap them in handles).
void* loadGlobalW_2(FILE* fp, long offset, long length, int skipNum, _hmmmmfhead* head);
void* bpNetInit(void* model, int batch);
// frames: count frames of dim floats, all that is read; the frames scored are those whose
// window of context frames lies among them, (context - 1)/2 to count - 1 - context/2. out:
// count - context + 1 rows of the output width (count rows for a model of context 1).
// Fewer than context frames: -1 ("error inputs").
int bpNetScore(void* net, const void* frames, int count, int dim, float* out);
int sparse_net_score(void* net, const _fsparse_matrix_t* m, float* out);
int getLastLayerOutput(void* net, const void* frames, int count, int dim, float* out);
int clearHistory(void* net);
void bpNetDelete(void** net);
void bpWDelete(void** model);

}  // namespace SPEECH

namespace SPEECH {
namespace flat {

// The flat interface of the synthesis engine's callers, over opaque handles. It keeps the
// names of the scoring functions; like the recognition scorer's namesakes it lives in a
// namespace, never at global scope. bpNetScore reads the count frames it is given and no
// more, scoring the count - context + 1 of them whose window lies among them.
void* loadGlobalW_2(FILE* fp, long offset, long length, int skipNum, _hmmmmfhead* head);
void* bpNetInit(void* model, int batch);
int bpNetScore(void* net, const void* frames, int count, int dim, float* out);
int sparse_net_score(void* net, const _fsparse_matrix_t* m, float* out);
int getLastLayerOutput(void* net, const void* frames, int count, int dim, float* out);
int clearHistory(void* net);
void bpNetDelete(void** net);
void bpWDelete(void** model);
// The network's splice context in frames (1 without a network): a caller that wants one output
// row per input row gives bpNetScore count + context - 1 frames.
int bpNetContext(void* net);
// Allocates and touches the network's working stores for calls of up to rows scored frames
// (done at load, so that the first sentence pays no allocation); later calls of more rows
// still grow them. 0, or -1 without a network or with rows < 1.
int bpNetReserve(void* net, int rows);

}  // namespace flat
}  // namespace SPEECH
