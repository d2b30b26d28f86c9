#pragma once
// A loaded network model: global settings, input framing (DataConfig), the layer
// configurations that own their weight sets, and the output map. Read from the binary
// model body, from the text configuration with its side files, and written back as a body.
#include <cstdio>

#include "Matrix.h"
#include "Types.h"
#include "Vector.h"
#include "Weights.h"

namespace SPEECH {

class DataConfig {
public:
    DataConfig();
    ~DataConfig();
    DataConfig(const DataConfig&) = delete;
    DataConfig& operator=(const DataConfig&) = delete;

    // 0, or -1 on a short or damaged block.
    int readFromBin(FILE* fp);
    int read_extern(FILE* fp);
    // 0, or -1 when the section or its mean and variance file cannot be read.
    int readFromTxt(FILE* fp);
    int readGlobalMeanVar(const char* path);
    int writeToFile(FILE* fp) const;
    int write_extern(FILE* fp) const;
    // Longest splice context: far beyond any synthesis network, and each scoring call holds
    // its frames' spliced rows.
    static constexpr int kMaxContext = 256;
    // A context of 1 to kMaxContext frames whose spliced row (featDim x context values) a
    // layer can take.
    bool framing_ok() const;

    int context;
    int featDim;
    int skipNum;
    char* globalMeanVar;
    float* globalMean;
    float* globalInvStd;
    float meanVarLearnRate;
    float meanVarMomentum;
    char* dataFileList;
    int fileLoadCnt;
    int bufSentenceNum;
    int testSentenceNum;
    bool gaussOn;
    float gaussMeanV;
    float gaussStdV;
};

class OutMapConfig {
public:
    OutMapConfig();
    ~OutMapConfig();
    OutMapConfig(const OutMapConfig&) = delete;
    OutMapConfig& operator=(const OutMapConfig&) = delete;

    int read_from_file(FILE* fp);
    int write_to_file(FILE* fp) const;
    void set_ouput_mean_var(float* mean, float* var, int width);
    void set_maps(const int* outs, const float* scales);
    // The "outputs" and "scalars" keys of the text configuration; -1 on a damaged list.
    int read_map_ids(FILE* fp, char* line);
    int read_map_scalars(FILE* fp, char* line);
    // Makes scalars hold mapNum entries; a missing or shorter list weighs the rest 1.0.
    void fill_scalars();

    int mapNum;
    int* outputs;
    float* scalars;
    float* outMean;
    float* outVar;
    int outMeanVarWidth;

private:
    int scalarCount_;  // entries of scalars, which may differ from mapNum while a text is read
};

class LayerConfig {
public:
    LayerConfig();
    virtual ~LayerConfig();
    LayerConfig(const LayerConfig&) = delete;
    LayerConfig& operator=(const LayerConfig&) = delete;

    // Each returns 0, or -1 when the section or record is damaged.
    virtual int readFromTxt(FILE* fp) = 0;
    virtual int readFromBin(FILE* fp) = 0;
    virtual int writeToFile(FILE* fp) = 0;
    virtual int writeActParamToBin(FILE* fp);
    virtual int readActParamFromBin(FILE* fp);
    virtual void transWType(CalType t);
    virtual int readW(FILE* fp);
    virtual void setBatchSize(int batch, int subSeq);

    void setLayerId(int id);
    void readActParam(char* line);

    LayerType layerType;
    ActiveType actType;
    float actScalar;
    int batchSize;
    int layerId;
    int inputNum;
    int* inputs;
    int outSize;
    bool hasBias;
    int read;
    CalType wType;
    IN_OUT_TYPE_T oType;
    LayerWeights* weights;
};

class FullConfig : public LayerConfig {
public:
    FullConfig();
    ~FullConfig() override;
    FullConfig(const FullConfig&) = delete;
    // Copies the layer and weight forms, the dimensions and the weight set (as a set of its
    // own); nothing else.
    FullConfig& operator=(const FullConfig& other);
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;

    int inDim;
    int outDim;
};

class SpkInfoConfig : public FullConfig {
public:
    SpkInfoConfig();
};

class LinearConfig : public LayerConfig {
public:
    LinearConfig();
    ~LinearConfig() override;
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;

    float* scalars;
    int inDim;
    int outDim;
};

class ConvConfig : public LayerConfig {
public:
    ConvConfig();
    ~ConvConfig() override;
    ConvConfig(const ConvConfig&) = delete;
    // Copies the layer form, the activation, the filter shape and new copies of the window and
    // pooling arrays; the weight set and its form stay this configuration's own.
    ConvConfig& operator=(const ConvConfig& other);
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;

    // Copies of the window and pooling arrays, out and in.
    void convPos(int* start, int* end, int* size);
    void Pooling(int* pivots, int& size, int& count);
    void convStart(const int* src);
    void convEnd(const int* src);
    void convSize(const int* src);
    void poolingPivot(const int* src);

    int groupNum;
    int filterSize;
    int filterNum;
    int fbankDim;
    int splice;
    int convSizeSum;
    int delta;
    // The arrays carry a trailing underscore: their plain names are the accessors above.
    int* convStart_;
    int* convEnd_;
    int* convSize_;
    int poolingSize;
    int* poolingPivot_;
    int poolingOutDim;

private:
    void setArray(int*& field, int count, const int* src, const char* what);
};

class LstmConfig : public LayerConfig {
public:
    LstmConfig();
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;
    void setBatchSize(int batch, int subSeq) override;
    void copyFrom(const LstmConfig* src);

    int inDim;
    int cellDim;
    int recDim;
    int prjDim;
    int outDim;
    ActiveType recActType;
    int Tbptt;
    int subSeqSize;

protected:
    // The keys and the body shared with the fast LSTM.
    int readLstmTxt(FILE* fp, bool fast);
    int readLstmBin(FILE* fp, bool fast);
    int writeLstm(FILE* fp);
};

class FastLstmConfig : public LstmConfig {
public:
    FastLstmConfig();
    int readFromTxt(FILE* fp) override { return readLstmTxt(fp, true); }
    int readFromBin(FILE* fp) override { return readLstmBin(fp, true); }
    void copyFrom(const FastLstmConfig* src);
};

// The width a bidirectional layer writes: both directions side by side when appended, their
// sum otherwise (the output width callers size their buffers by).
inline int bilstm_width(bool isAppend, int outDim) { return isAppend ? 2 * outDim : outDim; }

class BiLstmConfig : public LayerConfig {
public:
    BiLstmConfig();
    ~BiLstmConfig() override;
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;
    void transWType(CalType t) override;
    int readW(FILE* fp) override;
    void setBatchSize(int batch, int subSeq) override;

    bool isAppend;
    LstmConfig* forwardLstm;
    LstmConfig* backwardLstm;
};

class BatNormConfig : public LayerConfig {
public:
    BatNormConfig();
    ~BatNormConfig() override;
    int readFromTxt(FILE* fp) override;
    int readFromBin(FILE* fp) override;
    int writeToFile(FILE* fp) override;
    int readW(FILE* fp) override;
    int readInitialMeanVar(const char* path);

    MatrixT<float>* gamma;
    MatrixT<float>* beta;
    int inDim;
    int outDim;
    char* globalMeanVar;
};

class NNConfig {
public:
    NNConfig();
    ~NNConfig();
    NNConfig(const NNConfig&) = delete;
    NNConfig& operator=(const NNConfig&) = delete;

    // One model body from the stream's position; 0, or -1 (reported) when the body is
    // damaged, ends early, names an unknown layer or a batch size below 1.
    int readFromBin(FILE* fp);
    int readFromBin(const char* path);
    // The text configuration and the files it names; 0, or -1 (reported) on failure.
    int readFromTxt(const char* path);
    int writeToFile(FILE* fp);
    int writeToFile(const char* path);
    int readPriorProb(const char* path);
    int readOuputMeanVar(const char* path);

    int batchSize;
    int subSeqSize;
    MatrixT<float>* logPrior;
    DataConfig dataConfig;
    char* modelFile;
    char* heterFile;
    int heterStart;
    int heterEnd;
    char* priorFile;
    bool keepHistory;
    Container<LayerConfig*> layerConfigs;
    OutMapConfig outMapConfig;
    int outputDim;
    OutType scoreType;
    int outMeanVarDim;
    float* outMean;
    float* outVar;
};

}  // namespace SPEECH
