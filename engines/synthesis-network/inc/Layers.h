/*
 * Declares the layers that turn the input side of an InOutput holder into its output side, and the
 * stages that merge several holders into one final matrix. A Layer is told its row count by
 * setBatchSize and then run by forward, which reads the representation named by inType. The LSTM
 * kinds rest on Gate and Cells, whose StateMatrix keeps the previous step's block in front of the
 * current ones, so state crosses from one call to the next. An OutputLayer is not a Layer: it
 * takes the holders and writes a plain float matrix.
 */
#pragma once
// Layers of the network: the base, the feed-forward kinds, convolution, the LSTM kinds and
// the bidirectional LSTM, and the output stages.
#include "Activation.h"
#include "InOutput.h"
#include "Matrix.h"
#include "NNConfig.h"
#include "Vector.h"
#include "Weights.h"

namespace SPEECH {

// Copying is deleted because act and inputs are raw pointers, which a copied layer would share
// with its source.
class Layer {
public:
    explicit Layer(const LayerConfig& config);
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Consumes the input of io held as inType and writes the output of io.
    virtual void forward(InOutput& io, IN_OUT_TYPE_T inType) = 0;
    // The base only notes the number; layers whose work needs more preparation, such as ConvLayer
    // and LstmLayer, override this.
    virtual void setBatchSize(int rows) { batchSize = rows; }

    int layerId;
    int layerType;
    int batchSize;
    Activation* act;
    int inputNum;
    int* inputs;
    int inputCount;
    IN_OUT_TYPE_T oType;
};

class FullLayer : public Layer {
public:
    explicit FullLayer(FullConfig& config);
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;

    int inDim;
    int outDim;
    // Not released by this class, which declares no destructor, so the weight has to live as long
    // as the layer is used.
    Weight* weight;
};

// A full layer with a second input that stays in the object between calls instead of arriving
// through io. The result of set_speaker_info tells whether the data was long enough: with inDim
// 64, passing 80 values returns 64 and passing 50 returns -1.
class SpeakerInfoLayer : public FullLayer {
public:
    explicit SpeakerInfoLayer(SpkInfoConfig& config);
    ~SpeakerInfoLayer() override;
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;
    // inDim, or -1 when n is smaller than inDim.
    int set_speaker_info(const float* data, int n);
    void zero_speaker_info();

    MatrixT<float>* speaker;
    MatrixT<float>* speakerOut;
    InOutput speakerIo;
    bool speakerSet;

private:
    // Works on members alone, so the speaker data has to be in place before the call.
    void project();
};

class BatNormalLayer : public Layer {
public:
    explicit BatNormalLayer(BatNormConfig& config);
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;

    int inDim;
    int outDim;
    // gamma and beta are not released here either; they must stay alive while the layer is in use.
    MatrixT<float>* gamma;
    MatrixT<float>* beta;
};

class LinearLayer : public Layer {
public:
    explicit LinearLayer(LinearConfig& config);
    ~LinearLayer() override;
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;

    float* scalars;
};

class ConvLayer : public Layer {
public:
    explicit ConvLayer(ConvConfig& config);
    ~ConvLayer() override;
    void setBatchSize(int batch) override;
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;
    void forward(const MatrixT<float>& in, MatrixT<float>& out);

    int groupNum;
    int filterSize;
    int filterNum;
    int fbankDim;
    int splice;
    int convSizeSum;
    int delta;
    CpuVector<int> convStart;
    CpuVector<int> convEnd;
    CpuVector<int> convSize;
    int poolingSize;
    int poolingOutDim;
    Weight* weight;
    Container<MatrixT<float>*> groupBias;
    MatrixT<float> patches;
    MatrixT<float> convOut;
    MatrixT<float> pooled;
    CpuVector<int> poolIndex;

private:
    // Given only the input, it leaves its result in the member buffers, from which accumulate,
    // given only the output, has to work. So convolve goes first, and two forward calls on one
    // layer must not overlap.
    void convolve(const MatrixT<float>& in);
    void accumulate(MatrixT<float>& out);
};

// Passed along with a packed matrix to tell a step which of the four gate parts it is working on.
enum gate_type : int { input_gate = 0, forget_gate = 1, output_gate = 2, cell_gate = 3 };

// One quantity of an LSTM for the current call, with one step of history right in front.
class StateMatrix {
public:
    StateMatrix() = default;
    ~StateMatrix();
    // A copy would hold pointers into the other object's store.
    StateMatrix(const StateMatrix&) = delete;
    StateMatrix& operator=(const StateMatrix&) = delete;
    void resize(int rows, int historyRows, int width);

    // Backing storage for the views below. With history directly in front of current, step 0 finds
    // its predecessor the same way as step 5 does.
    MatrixT<float> store;
    // The three views are null until the matrix is sized. Fetch them again after a resize rather
    // than keeping old pointers.
    MatrixT<float>* allRows = nullptr;
    MatrixT<float>* current = nullptr;
    MatrixT<float>* history = nullptr;
    InOutput inputIo;
    InOutput stepIo;

private:
    void dropViews();
};

// Works in two phases: inputForward treats the input of the whole call at once, then timeForward
// adds what depends on earlier steps, one t at a time. inputForward therefore comes first.
class Gate {
public:
    Gate(int delay, unsigned inDim, unsigned cellDim, unsigned recWidth);
    virtual ~Gate() = default;
    void setBatchSize(int steps, int streams);
    void inputForward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out);
    void timeForward(int t, MatrixT<float>& cAll, MatrixT<float>& rAll);
    // The packed counterpart of timeForward: it takes the packed matrix where the other takes
    // rAll, and g selects the gate.
    void timeForward_oc(int t, gate_type g, MatrixT<float>& cAll, MatrixT<float>& packed);

    int subSeqSize;
    int batchSize;
    int delay;
    unsigned inDim;
    unsigned cellDim;
    unsigned recWidth;
    // The defaulted destructor releases none of these four pointers; their owner must keep them
    // alive.
    MatrixT<float>* bias;
    MatrixT<float>* peephole;
    Weight* inWeight;
    Weight* recWeight;
    StateMatrix state;

protected:
    // Which block of the cell state the peephole reads: the previous step, or (output gate) this one.
    virtual int peepholeBlock(int t) const { return t; }
    void finishStep(int t, MatrixT<float>& cAll);
};

class OutGate : public Gate {
public:
    using Gate::Gate;

protected:
    // Block 0 is history, so step t lies in block t + 1. At t = 2 the other gates read block 2,
    // the cell state of step 1, while this one reads block 3, that of step 2. The cells must
    // therefore have finished step t before this gate runs it.
    int peepholeBlock(int t) const override { return t + 1; }
};

class Cells {
public:
    Cells(int delay, unsigned inDim, unsigned cellDim, unsigned recWidth);
    void setBatchSize(int steps, int streams);
    void inputForward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out);
    // Takes the input and forget gate values of the same step, so both gates have to run step t
    // before the cells do.
    void timeForward(int t, MatrixT<float>& rAll, MatrixT<float>& iCur, MatrixT<float>& fCur);
    void timeForward_ofci(int t, gate_type g, MatrixT<float>& packed, MatrixT<float>& iCur, MatrixT<float>& fCur);

    int batchSize;
    int subSeqSize;
    int delay;
    MatrixT<float>* bias;
    Weight* inWeight;
    Weight* recWeight;
    StateMatrix state;
    unsigned inDim;
    unsigned cellDim;
    unsigned recWidth;
    float clipMax;
    float clipMin;

private:
    void finishStep(int t, MatrixT<float>& iCur, MatrixT<float>& fCur);
};

class LstmLayer : public Layer {
public:
    explicit LstmLayer(LstmConfig& config);
    ~LstmLayer() override;
    void init();
    void setWeights(LstmMembers* w);
    void setBatchSize(int rows) override;
    void setBatchSize(int steps, int streams);
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;
    void linearForward(InOutput& io);
    // The next call starts from the history blocks, so they must be filled after the steps have
    // run and before the state is overwritten.
    void storeCurrentOut();
    // Copies the rows of steps [from, to) into the last history blocks.
    void storeCurrentOut(unsigned from, unsigned to);
    void reset(int stream);
    // A half-rate input (every second row) and the matching double-rate output.
    void reduce_in(InOutput& io, IN_OUT_TYPE_T type);
    // Undoes the halving of reduce_in: 8 input rows become 4 for the recurrence, and its 4 output
    // rows become 8 again here.
    void extern_out(InOutput& io, IN_OUT_TYPE_T type);
    void get_history(Container<MatrixT<float>*>& h);
    void set_history(Container<MatrixT<float>*>& h);

    int subSeqSize;
    Activation* recAct;
    LstmMembers* weights;
    int delay;
    int inDim;
    int cellDim;
    int recDim;
    int prjDim;
    int outDim;
    Gate* inputGate;
    Gate* forgetGate;
    OutGate* outputGate;
    Cells* cells;
    Weight* projWeight;
    Weight* auxInWeight;
    Weight* outWeight;
    Weight* auxOutWeight;
    StateMatrix rState;
    StateMatrix hState;
    MatrixT<float> auxBuffer;
    InOutput auxIo;
    InOutput halfIo;

protected:
    // For subclasses that bring their own weight set and choose the packed form; the public
    // constructor needs only a config.
    LstmLayer(LstmConfig& config, LstmMembers* w, bool packed);
    bool packed_;
    // The packed members of a fast LSTM's weight set.
    Weight* packedInWeight_ = nullptr;
    // Both packed weights start null, so code shared with the plain LSTM must not use them unless
    // the packed form is in use.
    Weight* packedRecWeight_ = nullptr;
    StateMatrix packedGates;
    StateMatrix packedStep;
    int configuredRecDim_;

private:
    // Takes clipMin before clipMax, while Cells declares them the other way round; both are
    // floats, so a swap would compile silently.
    void build(LstmConfig& config, LstmMembers* w, float clipMin, float clipMax);
    // Steps go in rising t, since each reads the block before its own. Within a step the order is
    // input and forget gates, cells, then output gate.
    void step(int t);
};

// The same recurrence from one packed product of the four gate inputs and one packed
// recurrent product per step.
class FastLstmLayer : public LstmLayer {
public:
    // forward is not overridden, so a call through Layer enters LstmLayer::forward for this class
    // too.
    explicit FastLstmLayer(FastLstmConfig& config);
    void input_forward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out);
    void time_forward(int t, MatrixT<float>& rAll);
};

class BiLstmLayer : public Layer {
public:
    explicit BiLstmLayer(BiLstmConfig& config);
    ~BiLstmLayer() override;
    void forward(InOutput& io, IN_OUT_TYPE_T inType) override;
    void setBatchSize(int rows) override;
    void reset(int stream);
    void storeCurrentOut() {}

    InOutput backwardIo;
    InOutput forwardIo;
    CpuVector<int> reverseIndex;
    CpuVector<int> inverseIndex;
    int indexRows;
    bool isAppend;
    // One LSTM serves both directions, so the weights and history of the direction about to run
    // must be installed first, or it would continue from the other direction's state.
    LstmLayer* inner;
    LstmWeights* forwardWeights;
    Container<MatrixT<float>*> forwardHistory;
    LstmWeights* backwardWeights;
    Container<MatrixT<float>*> backwardHistory;
};

// Deleted through the base pointer that create returns, hence the virtual destructor.
class OutputLayer {
public:
    OutputLayer(const OutMapConfig& map);
    virtual ~OutputLayer();
    OutputLayer(const OutputLayer&) = delete;
    OutputLayer& operator=(const OutputLayer&) = delete;

    // Virtual so that a stage can end differently; none of the stages below replaces the softmax.
    virtual void doActFwd(const MatrixT<float>& in, MatrixT<float>& out) { out.softMax(in); }
    // An implementation reading holders through entry must test for null, and must not use H and W
    // when firstEntry returns false.
    virtual void forward(Container<InOutput*>& holders, MatrixT<float>* out) = 0;
    // A new stage, or null (reported) for an unknown type.
    static OutputLayer* create(OutType t, const OutMapConfig& map);

    int mapNum;
    int* outputs;
    float* scalars;
    MatrixT<float> work;

protected:
    // The float output of entry j, or null when the holder has none.
    MatrixT<float>* entry(Container<InOutput*>& holders, int j) const;
    // The shape of the first entry's output; false when there is none.
    bool firstEntry(Container<InOutput*>& holders, unsigned& H, unsigned& W) const;
};

class AfLogOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};
class BfLogOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};
class BfSoftMaxOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};
class CrossMergeOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};
// Keeps mean and variance arrays besides the map, so it declares its own constructor and
// destructor where its siblings inherit the base's constructor.
class NormOutputLayer : public OutputLayer {
public:
    explicit NormOutputLayer(const OutMapConfig& map);
    ~NormOutputLayer() override;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;

    int outMeanVarDim;
    float* outMean;
    float* outVar;
};
class ResizeQuarterOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};
class SoftMaxOutputLayer : public OutputLayer {
public:
    using OutputLayer::OutputLayer;
    void forward(Container<InOutput*>& holders, MatrixT<float>* out) override;
};

}  // namespace SPEECH
