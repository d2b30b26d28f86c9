// Evaluates the layers of a neural network and the stages that merge their outputs into one final
// matrix. A layer reads an InOutput holder and writes its result back there, leaving the
// arithmetic to the matrix and activation classes. Layers with several inputs are run once per
// input, and inputCount links those calls: the first replaces the old output, later ones add to
// it, and the last applies the activation. The speaker layer needs its data set before it runs,
// because forward just copies a stored projection. An output stage picks holders by position and
// takes its shape from the first.
#define ZL_SN_LOG_FILE "src/FullLayer.cpp"
#include "Layers.h"

#include <cstring>

#include "Log.h"

namespace SPEECH {

// ---- base ---------------------------------------------------------------------------------

Layer::Layer(const LayerConfig& config)
    : layerId(config.layerId), layerType(config.layerType), batchSize(config.batchSize), act(nullptr),
      inputNum(config.inputNum > 0 ? config.inputNum : 0), inputs(nullptr), inputCount(0), oType(config.oType) {
    // create may yield no activation. act then stays null, and the layers below skip it or pass
    // the null on to the product.
    act = Activation::create(config.actType);
    if (act != nullptr) {
        ActParam p{config.actScalar};
        act->set_act_param(&p);
    }
    // One element is allocated even for no inputs, so the pointer is valid in every case. The ids
    // are copied, so the layer does not depend on the config's array later.
    inputs = new int[inputNum > 0 ? inputNum : 1]();
    for (int i = 0; i < inputNum; ++i) inputs[i] = config.inputs[i];
}

Layer::~Layer() {
    delete act;
    delete[] inputs;
}

// ---- fully connected and speaker information --------------------------------------------------

FullLayer::FullLayer(FullConfig& config) : Layer(config), inDim(config.inDim), outDim(config.outDim), weight(nullptr) {
    // The weight matrix is borrowed from the config's weights object and must outlive the layer.
    // Weights of another class leave the pointer null, and forward then returns without touching
    // the output.
    if (auto* w = dynamic_cast<FullWeights*>(config.weights)) weight = &w->weight;
}

// Sums the products of successive inputs in the holder's output. With inputNum 3 the calls use
// beta 0, 1 and 1, and the third alone passes the activation and resets the count. Skipping or
// adding a call would shift the start of the next sum.
void FullLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    if (weight == nullptr) return;
    const float beta = inputCount == 0 ? 0.0f : 1.0f;
    ++inputCount;
    if (inputCount < inputNum) {
        weight->mul(io, inType, oType, nullptr, 1.0f, beta);
    } else {
        weight->mul(io, inType, oType, act, 1.0f, beta);
        inputCount = 0;
    }
}

SpeakerInfoLayer::SpeakerInfoLayer(SpkInfoConfig& config)
    : FullLayer(config), speaker(new MatrixT<float>(1, static_cast<unsigned>(config.inDim), 4, 32)),
      speakerOut(nullptr), speakerSet(false) {}

// speakerOut points at the output matrix held by speakerIo, so it is dropped here and not deleted;
// the input row is this class's own.
SpeakerInfoLayer::~SpeakerInfoLayer() {
    delete speaker;
    speakerOut = nullptr;
}

// Multiplies the speaker row by the weights once, so that forward need not repeat the product for
// each run. Beta 0 discards the previous speaker's projection.
void SpeakerInfoLayer::project() {
    if (weight == nullptr) return;
    speakerIo.inFloat = speaker;  // lent for the product only
    speakerIo.rows = 1;
    speakerIo.inCols = speaker->getWidth();
    weight->mul(speakerIo, FLOAT_TYPE, FLOAT_TYPE, act, 1.0f, 0.0f);
    speakerOut = speakerIo.outFloat;
    speakerIo.clearInput(FLOAT_TYPE);
}

// A longer array is accepted, but just its first inDim values are used, and that number is
// returned. A refused call leaves the earlier speaker in force.
int SpeakerInfoLayer::set_speaker_info(const float* data, int n) {
    if (data == nullptr || n < inDim) {
        LOG_ERROR("info_data length is not matched!");
        return -1;
    }
    for (int j = 0; j < inDim; ++j) speaker->setElement(data[j], 0, static_cast<unsigned>(j));
    project();
    speakerSet = true;
    return inDim;
}

// Zero input still goes through the product and the activation, so the stored row is the
// activation's answer to zeros and not necessarily zeros.
void SpeakerInfoLayer::zero_speaker_info() {
    speaker->setConst(0.0f);
    project();
    speakerSet = true;
}

void SpeakerInfoLayer::forward(InOutput& io, IN_OUT_TYPE_T) {
    // Both tests are needed: the setters raise speakerSet even when project returned early for
    // lack of weights, and then speakerOut is still null.
    if (!speakerSet || speakerOut == nullptr) {
        LOG_INTERNAL_ERROR("the speaker-info has not been set yet!");
        io.resizeOut(1, static_cast<unsigned>(outDim), FLOAT_TYPE);  // a zero row, nothing read
        return;
    }
    io.resizeOut(1, static_cast<unsigned>(outDim), FLOAT_TYPE);
    // A copy is handed out, so work done later on the holder's output cannot alter the stored
    // projection.
    if (io.outFloat != nullptr) io.outFloat->copyFrom(*speakerOut);
    io.transOut(FLOAT_TYPE, oType);
}

// ---- batch normalisation ------------------------------------------------------------------------

#undef ZL_SN_LOG_FILE
#define ZL_SN_LOG_FILE "src/bat_norm_layer.cpp"

BatNormalLayer::BatNormalLayer(BatNormConfig& config)
    : Layer(config), inDim(config.inDim), outDim(config.outDim), gamma(config.gamma), beta(config.beta) {}

// Scales each column by its gamma and then adds its beta: with gamma 2 and beta 0.5, an input of 3
// becomes 6.5. The layer takes a single input per run, so it keeps no count and applies the
// activation on every call.
void BatNormalLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    io.transIn(inType, FLOAT_TYPE);
    MatrixT<float>* x = io.inFloat;
    if (x == nullptr || gamma == nullptr || beta == nullptr) return;
    // gamma and beta hold one value per column, so all three widths must agree before either is
    // applied.
    const bool fits = static_cast<int>(x->getWidth()) == outDim && static_cast<int>(gamma->getWidth()) == outDim &&
                      static_cast<int>(beta->getWidth()) == outDim;
    if (!fits) LOG_INTERNAL_ERROR(" ");
    io.resizeOut(x->getHeight(), static_cast<unsigned>(outDim), FLOAT_TYPE);
    MatrixT<float>* y = io.outFloat;
    if (y == nullptr) return;
    if (fits) {
        y->mulDiagMat(*x, *gamma, 1.0f, 0.0f);
        y->addBias(*beta, 1.0f, 1.0f);
    }
    if (act != nullptr) act->forward(*y, *y);
    io.transOut(FLOAT_TYPE, oType);
}

// ---- linear --------------------------------------------------------------------------------------

LinearLayer::LinearLayer(LinearConfig& config) : Layer(config), scalars(new float[inputNum > 0 ? inputNum : 1]()) {
    // Without configured scalars the array keeps the zeros it was created with, so the inputs are
    // weighted by 0.
    for (int i = 0; i < inputNum && config.scalars != nullptr; ++i) scalars[i] = config.scalars[i];
}

LinearLayer::~LinearLayer() { delete[] scalars; }

// Builds a weighted sum over successive inputs. With scalars 0.5 and 0.25 and inputs 4 and 8, the
// first call gives 0.5 * 4 = 2 and the second 2 + 0.25 * 8 = 4, after which the activation runs.
void LinearLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    io.transIn(inType, FLOAT_TYPE);
    MatrixT<float>* x = io.inFloat;
    if (x == nullptr) return;
    io.resizeOut(static_cast<unsigned>(batchSize), x->getWidth(), FLOAT_TYPE);
    MatrixT<float>* y = io.outFloat;
    if (y == nullptr) return;
    const float a = inputCount == 0 ? 0.0f : 1.0f;
    // The index falls back to 0 when there are no inputs; the constructor allocates at least one
    // scalar, so that element exists.
    y->add(*x, a, scalars[inputCount < inputNum ? inputCount : 0]);
    ++inputCount;
    if (inputCount >= inputNum) {
        if (act != nullptr) act->forward(*y, *y);
        inputCount = 0;
    }
    io.transOut(FLOAT_TYPE, oType);
}

// ---- convolution ---------------------------------------------------------------------------------

#undef ZL_SN_LOG_FILE
#define ZL_SN_LOG_FILE "src/ConvLayer.cpp"

ConvLayer::ConvLayer(ConvConfig& config)
    : Layer(config), groupNum(config.groupNum), filterSize(config.filterSize), filterNum(config.filterNum),
      fbankDim(config.fbankDim), splice(config.splice), convSizeSum(config.convSizeSum), delta(config.delta),
      poolingSize(config.poolingSize), poolingOutDim(config.poolingOutDim), weight(nullptr) {
    // A negative group count becomes 0 before the cast, which would otherwise turn it into a huge
    // size.
    const unsigned g = static_cast<unsigned>(groupNum > 0 ? groupNum : 0);
    convStart.resize(g, 0);
    convEnd.resize(g, 0);
    convSize.resize(g, 0);
    for (unsigned k = 0; k < g; ++k) {
        if (config.convStart_ != nullptr) convStart.setValue(k, config.convStart_[k]);
        if (config.convEnd_ != nullptr) convEnd.setValue(k, config.convEnd_[k]);
        if (config.convSize_ != nullptr) convSize.setValue(k, config.convSize_[k]);
    }
    // The filters and the bias matrices stay with the weights object; the layer keeps pointers to
    // them, so that object must live as long as the layer.
    auto* w = dynamic_cast<ConvWeights*>(config.weights);
    if (w == nullptr) {
        LOG_INTERNAL_ERROR(" ");
    } else {
        weight = &w->weight;
        for (unsigned k = 0; k < w->biases.size_; ++k) groupBias.push_back(w->biases[k]);
    }
    setBatchSize(config.batchSize);
}

// The bias pointers were taken from the weights object's list, so the count is set to 0 and
// nothing is deleted here.
ConvLayer::~ConvLayer() { groupBias.size_ = 0; }

// Sizes the work matrices for a number of input rows. With 128 filters in 4 groups, convOut has 32
// columns, and a poolingOutDim of 20 gives pooled 20 * 128 / 4 = 640 columns, 20 for each of the
// 32 filters.
void ConvLayer::setBatchSize(int batch) {
    if (groupNum <= 0 || batch < 0) return;
    const unsigned b = static_cast<unsigned>(batch);
    const unsigned fpg = static_cast<unsigned>(filterNum / groupNum);
    convOut.resize(static_cast<unsigned>(convSizeSum) * b, fpg, 1, 1);
    pooled.resize(b, static_cast<unsigned>(poolingOutDim * filterNum / groupNum), 4, 32);
    poolIndex.resize(static_cast<unsigned>(poolingOutDim * (filterNum * batch) / groupNum), 0);
    patches.resize(static_cast<unsigned>(convSizeSum) * b, static_cast<unsigned>(splice * filterSize), 1, 1);
}

void ConvLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    if (inType != FLOAT_TYPE) LOG_INTERNAL_ERROR("not surpport!");
    if (io.inFloat == nullptr || weight == nullptr || weight->floatMatrix == nullptr) return;
    convolve(*io.inFloat);
    // Sized through the holder: its float output may be a view over its integer one (a layer
    // declared with an integer output), and a view resized on its own would take a block the
    // holder never releases.
    io.shared_resize(pooled.getHeight(), pooled.getWidth(), FLOAT_TYPE, 4, 32);
    if (io.outFloat == nullptr) return;
    accumulate(*io.outFloat);
}

// Same steps as the holder form, for plain matrices. Both share inputCount, so the two forms must
// not be mixed within one sum.
void ConvLayer::forward(const MatrixT<float>& in, MatrixT<float>& out) {
    if (weight == nullptr || weight->floatMatrix == nullptr) return;
    convolve(in);
    // resize leaves a matrix of unchanged shape and strides alone, which is what keeps the sum of
    // the earlier inputs alive between calls.
    out.resize(pooled.getHeight(), pooled.getWidth(), 4, 32);
    accumulate(out);
}

// Turns the convolution into one matrix product per group. patches holds a group's positions for
// all input rows before the next group begins: with 2 input rows and group sizes 10 and 6, the
// groups occupy rows 0 to 19 and 20 to 31.
void ConvLayer::convolve(const MatrixT<float>& in) {
    MatrixT<float>& W = *weight->floatMatrix;
    const unsigned H = in.getHeight();
    // The work matrices follow the rows of this input.
    setBatchSize(static_cast<int>(H));
    // expandFeat leaves cells without a source column as they were, and an unchanged shape is not
    // cleared by resize, so old patches must be wiped here.
    patches.zero();
    patches.expandFeat(in, fbankDim, delta, convSizeSum, filterSize, convStart, convEnd);
    if (patches.getWidth() != W.getWidth()) LOG_INTERNAL_ERROR(" ");
    const unsigned fpg = static_cast<unsigned>(filterNum / groupNum);
    unsigned u = 0;
    for (int g = 0; g < groupNum; ++g) {
        const unsigned C = static_cast<unsigned>(convSize.getValue(static_cast<unsigned>(g))) * H;
        if (u + C > patches.getHeight() || (static_cast<unsigned>(g) + 1) * fpg > W.getHeight()) break;
        // A, B and E are views into the larger matrices. They take over the parent's strideW so
        // that their row step is the same. B is flagged transposed because each filter is a row,
        // which makes E one row per position and one column per filter.
        MatrixT<float> A(patches.getRow(u), C, patches.getWidth(), 1, patches.getStrideW(), false);
        MatrixT<float> B(W.getRow(static_cast<unsigned>(g) * fpg), fpg, W.getWidth(), 1, W.getStrideW(), true);
        MatrixT<float> E(convOut.getRow(u), C, convOut.getWidth(), 1, convOut.getStrideW(), false);
        E.mul(A, B, 1.0f, 0.0f);
        if (static_cast<unsigned>(g) < groupBias.size_) E.addBias(*groupBias[static_cast<unsigned>(g)], 1.0f, 1.0f);
        // clear forgets the borrowed pointer before anything is freed. Without it the views would
        // go out of scope still holding memory that belongs to patches, the weights and convOut.
        A.clear();
        B.clear();
        E.clear();
        u += C;
    }
    pooled.maxPooling(convOut, convSize, filterNum, poolingSize, poolIndex);
}

// Adds the pooled maps of this input to out (the first input replaces it); after the last
// input the activation runs.
void ConvLayer::accumulate(MatrixT<float>& out) {
    const float a = inputCount == 0 ? 0.0f : 1.0f;
    ++inputCount;
    out.add(pooled, a, 1.0f);
    if (inputCount >= inputNum) {
        if (act != nullptr) act->forward(out, out);
        inputCount = 0;
    }
}

// ---- output stages -------------------------------------------------------------------------------

#undef ZL_SN_LOG_FILE
#define ZL_SN_LOG_FILE "src/OutputLayer.cpp"

OutputLayer::OutputLayer(const OutMapConfig& map)
    : mapNum(map.mapNum > 0 ? map.mapNum : 0), outputs(new int[mapNum > 0 ? mapNum : 1]()),
      scalars(new float[mapNum > 0 ? mapNum : 1]()) {
    // The positions are copied from the config; a config without scalars gives each map the weight
    // 1.
    for (int j = 0; j < mapNum; ++j) {
        outputs[j] = map.outputs[j];
        scalars[j] = map.scalars != nullptr ? map.scalars[j] : 1.0f;
    }
}

OutputLayer::~OutputLayer() {
    delete[] outputs;
    delete[] scalars;
    mapNum = 0;
}

// The caller owns the returned stage. An unknown type is logged and yields null, so the result
// must be tested.
OutputLayer* OutputLayer::create(OutType t, const OutMapConfig& map) {
    switch (t) {
        case AFTER_LOG:
            return new AfLogOutputLayer(map);
        case BEFORE_LOG:
            return new BfLogOutputLayer(map);
        case BEFORE_SOFTMAX:
            return new BfSoftMaxOutputLayer(map);
        case CROSS_MERGE:
            return new CrossMergeOutputLayer(map);
        case NORMAL:
            return new NormOutputLayer(map);
        case RESIZE_QUARTER:
            return new ResizeQuarterOutputLayer(map);
        case OUT_SOFTMAX:
            return new SoftMaxOutputLayer(map);
        default:
            LOG_INTERNAL_ERROR("unknown act-type: %d", static_cast<int>(t));
            return nullptr;
    }
}

// Turns the j-th map number into a holder position. A position out of range or an empty slot gives
// null, which usable then rejects.
MatrixT<float>* OutputLayer::entry(Container<InOutput*>& holders, int j) const {
    const int pos = outputs[j];
    if (pos < 0 || static_cast<unsigned>(pos) >= holders.size_ || holders[static_cast<unsigned>(pos)] == nullptr)
        return nullptr;
    return holders[static_cast<unsigned>(pos)]->outFloat;
}

namespace {

// Every stage reads entries of the first entry's shape; a missing or smaller one is left out.
bool usable(const MatrixT<float>* m, unsigned H, unsigned W) {
    return m != nullptr && m->getHeight() >= H && m->getWidth() >= W;
}

bool check_holders(Container<InOutput*>& holders, int mapNum) {
    if (holders.size_ < static_cast<unsigned>(mapNum)) {
        LOG_INTERNAL_ERROR(" ");
        return false;
    }
    return true;
}

}  // namespace

bool OutputLayer::firstEntry(Container<InOutput*>& holders, unsigned& H, unsigned& W) const {
    // The result is ignored on purpose of control flow: too few holders are logged, while entry
    // still checks each position, so the maps that are present can be used.
    check_holders(holders, mapNum);
    MatrixT<float>* m0 = mapNum > 0 ? entry(holders, 0) : nullptr;
    if (m0 == nullptr) return false;
    H = m0->getHeight();
    W = m0->getWidth();
    return true;
}

void SoftMaxOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    out->resize(H, W, 4, 32);
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        // The activation works in place, so the holder's own output holds the activated values
        // afterwards.
        doActFwd(*m, *m);
        out->add(*m, 1.0f, scalars[j]);
    }
}

void AfLogOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    out->resize(H, W, 4, 32);
    work.resize(H, W, 4, 32);
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        doActFwd(*m, *m);
        work.log(*m);
        out->add(work, 1.0f, scalars[j]);
    }
}

// Mixes the activated maps first and takes one log at the end: 0.2 and 0.8 with scalars 0.5 give
// log 0.5, where the log-first stage gives log 0.4.
void BfLogOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    out->resize(H, W, 4, 32);
    work.resize(H, W, 4, 32);
    work.zero();
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        doActFwd(*m, *m);
        work.add(*m, 1.0f, scalars[j]);
    }
    out->log(work);
}

// Mixes the raw maps, then applies the activation once to the mixture, so the holders' outputs are
// left unchanged here.
void BfSoftMaxOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    out->resize(H, W, 4, 32);
    work.resize(H, W, 4, 32);
    work.zero();
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        work.add(*m, 1.0f, scalars[j]);
    }
    doActFwd(work, work);
    out->log(work);
}

// Interleaves the maps instead of summing them, and does not use the scalars. Row r of map j lands
// in row r * n + j: with two maps, row 1 of map 1 goes to row 3.
void CrossMergeOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    check_holders(holders, mapNum);
    MatrixT<float>* m0 = mapNum > 0 ? entry(holders, 0) : nullptr;
    if (m0 == nullptr) return;
    const unsigned H = m0->getHeight(), W = m0->getWidth(), n = static_cast<unsigned>(mapNum);
    out->resize(n * H, W, 4, 32);
    work.resize(n * H, W, 4, 32);
    work.zero();
    for (unsigned j = 0; j < n; ++j) {
        MatrixT<float>* m = entry(holders, static_cast<int>(j));
        if (!usable(m, H, W)) continue;
        doActFwd(*m, *m);
        for (unsigned r = 0; r < H; ++r) std::memcpy(work.getRow(r * n + j), m->getRow(r), W * sizeof(float));
    }
    out->log(work);
}

NormOutputLayer::NormOutputLayer(const OutMapConfig& map)
    : OutputLayer(map), outMeanVarDim(map.outMeanVarWidth), outMean(map.outMean), outVar(map.outVar) {}

NormOutputLayer::~NormOutputLayer() {
    outMeanVarDim = 0;
    outMean = nullptr;
    outVar = nullptr;
}

void NormOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    out->resize(H, W, 4, 32);
    // resize does not clear a matrix that already has the right shape, so the sum needs this
    // explicit zero to start from.
    out->zero();
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        out->add(*m, 1.0f, 1.0f);
    }
    // Without both arrays the plain sum is the result. Otherwise each column becomes mean + var *
    // sum: a sum of 0.5 with 2 and 10 gives 11.
    if (outMean == nullptr || outVar == nullptr) return;
    if (static_cast<int>(W) != outMeanVarDim) LOG_INTERNAL_ERROR("error");
    // Columns without a mean and variance are left as summed.
    const unsigned cols = W < static_cast<unsigned>(outMeanVarDim > 0 ? outMeanVarDim : 0) ? W : static_cast<unsigned>(outMeanVarDim > 0 ? outMeanVarDim : 0);
    for (unsigned i = 0; i < H; ++i) {
        float* row = out->getRow(i);
        for (unsigned c = 0; c < cols; ++c) {
            float p = outVar[c] * row[c];
            row[c] = outMean[c] + p;
        }
    }
}

// Splits each row into four consecutive rows of a quarter width. With 8 columns, columns 4 and 5
// of row 1 become row 4 * 1 + 2 = 6. With 10 columns the quarter is still 2, so columns 8 and 9
// are dropped.
void ResizeQuarterOutputLayer::forward(Container<InOutput*>& holders, MatrixT<float>* out) {
    unsigned H = 0, W = 0;
    if (!firstEntry(holders, H, W)) return;
    if (W % 4 != 0) LOG_INTERNAL_ERROR("not matched");
    const unsigned Q = W / 4;
    out->resize(4 * H, Q, 4, 32);
    if (Q == 0 || H == 0) return;  // fewer than four columns: no quarter to take
    work.resize(4 * H, Q, 4, 32);
    work.zero();
    for (int j = 0; j < mapNum; ++j) {
        MatrixT<float>* m = entry(holders, j);
        if (!usable(m, H, W)) continue;
        for (unsigned p = 0; p < H; ++p)
            for (unsigned t = 0; t < 4; ++t) std::memcpy(work.getRow(4 * p + t), m->getRow(p) + t * Q, Q * sizeof(float));
        // The activation runs after the split, so it sees each quarter as a row of its own.
        doActFwd(work, work);
        out->add(work, 1.0f, 1.0f);
    }
    out->log();
}

}  // namespace SPEECH
