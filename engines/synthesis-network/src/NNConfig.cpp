// Reads a network model body from a binary stream into configuration objects and writes it back
// field by field. NNConfig::readFromBin drives the load: it reads the settings common to the
// network, turns each layer's type byte into an object through create_config, lets that object
// read its own head and weights, and then reads the output map. Fields must be read in stream
// order, because earlier ones give the sizes of later ones. Counts and dimensions are held against
// the bytes left in the stream before large blocks are allocated. Failures come back as -1 and can
// leave an object partly filled.
#define ZL_SN_LOG_FILE "src/NNConfig.cpp"
#include "NNConfig.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace SPEECH {

namespace {

// Largest dimension a layer may have; far beyond any synthesis network.
constexpr int kMaxDim = 1 << 20;

// Reads a count of elements that follow in the stream, each of elemBytes bytes: it must not
// be negative and the stream must still hold that many bytes.
bool read_count(FILE* fp, int& n, uint64_t elemBytes) {
    // The sign is tested first, since a negative n cast to uint64_t would become a huge count. An
    // elemBytes of 0 leaves just the sign test, as the product is then 0.
    if (!read_i32(fp, n) || n < 0) return false;
    long long left = stream_bytes_left(fp);
    // A negative result from stream_bytes_left lifts the limit, so such a stream is bounded by its
    // reads alone. With 40 bytes left and elements of 8 bytes, n may be 5 but not 6.
    return left < 0 || static_cast<uint64_t>(n) * elemBytes <= static_cast<uint64_t>(left);
}

// The cap also keeps later size sums in range: two dimensions of 1 << 20 and four bytes an element
// give 2^42, which fits easily in uint64_t.
bool read_dim(FILE* fp, int& v) { return read_i32(fp, v) && v >= 0 && v <= kMaxDim; }

// Whether the stream can still hold a weight block of at least this many bytes.
bool block_fits(FILE* fp, uint64_t bytes) {
    long long left = stream_bytes_left(fp);
    return left < 0 || bytes <= static_cast<uint64_t>(left);
}

// The two floating forms count four bytes an element and the other forms one. The result feeds the
// block_fits checks made before weights are allocated.
uint64_t element_bytes(CalType t) { return (t == FLOATING || t == TRANS_FLOATING) ? 4 : 1; }

// Stops at the first failed read, so the elements before it are already overwritten when false is
// returned. An n of 0 succeeds without touching the stream.
bool read_floats(FILE* fp, float* dst, int n) {
    for (int i = 0; i < n; ++i)
        if (!read_f32(fp, dst[i])) return false;
    return true;
}

bool write_floats(FILE* fp, const float* src, int n) {
    for (int i = 0; i < n; ++i)
        if (!write_f32(fp, src[i])) return false;
    return true;
}

bool write_ints(FILE* fp, const int* src, int n) {
    for (int i = 0; i < n; ++i)
        if (!write_i32(fp, src[i])) return false;
    return true;
}

}  // namespace

// ---- DataConfig ---------------------------------------------------------------------------

DataConfig::DataConfig()
    : context(1), featDim(39), skipNum(0), globalMeanVar(nullptr), globalMean(nullptr), globalInvStd(nullptr),
      meanVarLearnRate(0.0f), meanVarMomentum(1.0f), dataFileList(nullptr), fileLoadCnt(1), bufSentenceNum(100000),
      testSentenceNum(-1), gaussOn(false), gaussMeanV(0.0f), gaussStdV(0.0f) {}

// The two allocators must not be mixed: dataFileList and globalMeanVar have to come from malloc or
// its kin, the two float rows from new[].
DataConfig::~DataConfig() {
    std::free(dataFileList);
    std::free(globalMeanVar);
    delete[] globalInvStd;
    delete[] globalMean;
}

// The block has a fixed 128 bytes: context at offset 0, meanVarLearnRate at 4, meanVarMomentum at
// 8, the rest ignored. They are copied in the machine's own byte order. A short block returns -1
// before a field changes.
int DataConfig::read_extern(FILE* fp) {
    unsigned char block[128] = {0};
    if (std::fread(block, 1, sizeof block, fp) != sizeof block) return -1;
    std::memcpy(&context, block, 4);
    std::memcpy(&meanVarLearnRate, block + 4, 4);
    std::memcpy(&meanVarMomentum, block + 8, 4);
    return 0;
}

int DataConfig::readFromBin(FILE* fp) {
    if (!read_i32(fp, context)) return -1;
    // The first integer is either the context itself or a negative marker saying that the extern
    // block follows and holds it. writeToFile uses the marker form with -1.
    if (context < 0 && read_extern(fp) < 0) return -1;
    if (context < 0) return -1;  // the extern block must give a real context
    unsigned char flag = 0;
    // An element size of 0 makes read_count test the sign alone, because the rows sized by featDim
    // are present only if the flag read next is set.
    if (!read_count(fp, featDim, 0) || featDim > kMaxDim || !read_u8(fp, flag)) return -1;
    // Rows kept from an earlier read were sized by its count, not by this one.
    delete[] globalMean;
    delete[] globalInvStd;
    // Cleared before the early returns below, so that the destructor or a later read doesn't
    // delete the old rows a second time.
    globalMean = globalInvStd = nullptr;
    if (flag != 0) {
        // Eight bytes a dimension: one float of mean and one of inverse deviation. A featDim of 39
        // needs 312 bytes.
        if (!block_fits(fp, 8ull * static_cast<uint64_t>(featDim))) return -1;
        globalMean = new float[featDim > 0 ? featDim : 1]();
        globalInvStd = new float[featDim > 0 ? featDim : 1]();
        if (!read_floats(fp, globalMean, featDim) || !read_floats(fp, globalInvStd, featDim)) return -1;
    }
    return framing_ok() ? 0 : -1;
}

// The product is taken in 64 bits so that it can't overflow before it is compared. A featDim of 1
// << 20 passes with context 1 but fails with context 2, as 2097152 exceeds kMaxDim.
bool DataConfig::framing_ok() const {
    return context >= 1 && context <= kMaxContext && featDim >= 0 &&
           static_cast<long long>(featDim) * context <= kMaxDim;
}

// Uses the same offsets as read_extern and must change together with it. Bytes 12 to 127 are
// written as zeros.
int DataConfig::write_extern(FILE* fp) const {
    unsigned char block[128] = {0};
    std::memcpy(block, &context, 4);
    std::memcpy(block + 4, &meanVarLearnRate, 4);
    std::memcpy(block + 8, &meanVarMomentum, 4);
    return std::fwrite(block, 1, sizeof block, fp) == sizeof block ? 0 : -1;
}

int DataConfig::writeToFile(FILE* fp) const {
    // The -1 marker is written whatever form the context was read from, so a model loaded with a
    // plain context is saved with an extern block.
    if (!write_i32(fp, -1) || write_extern(fp) < 0 || !write_i32(fp, featDim)) return -1;
    // Both rows must exist for either to be stored; with the flag at 0 the reader expects no rows
    // and goes straight on to the next field.
    const bool flag = globalMean != nullptr && globalInvStd != nullptr;
    if (!write_u8(fp, flag ? 1 : 0)) return -1;
    if (flag && (!write_floats(fp, globalMean, featDim) || !write_floats(fp, globalInvStd, featDim))) return -1;
    return 0;
}

// ---- OutMapConfig -------------------------------------------------------------------------

OutMapConfig::OutMapConfig()
    : mapNum(0), outputs(nullptr), scalars(nullptr), outMean(nullptr), outVar(nullptr), outMeanVarWidth(0),
      scalarCount_(0) {}

// outMean and outVar are not released here: they are borrowed from NNConfig, whose destructor
// deletes them.
OutMapConfig::~OutMapConfig() {
    delete[] outputs;
    delete[] scalars;
}

int OutMapConfig::read_from_file(FILE* fp) {
    // Each entry takes eight bytes, a four-byte layer index and a four-byte scale, so three maps
    // need 24 bytes. All the indices come first, then all the scales.
    if (!read_count(fp, mapNum, 8)) return -1;
    delete[] outputs;
    delete[] scalars;
    outputs = new int[mapNum > 0 ? mapNum : 1]();
    scalars = new float[mapNum > 0 ? mapNum : 1]();
    scalarCount_ = mapNum;
    for (int i = 0; i < mapNum; ++i)
        if (!read_i32(fp, outputs[i])) return -1;
    return read_floats(fp, scalars, mapNum) ? 0 : -1;
}

int OutMapConfig::write_to_file(FILE* fp) const {
    if (!write_i32(fp, mapNum)) return -1;
    if (mapNum > 0 && (!write_ints(fp, outputs, mapNum) || !write_floats(fp, scalars, mapNum))) return -1;
    return 0;
}

// Stores the pointers without copying, so the rows must outlive their use here.
// NNConfig::readFromBin calls this again whenever it replaces them, with nulls if there are none.
void OutMapConfig::set_ouput_mean_var(float* mean, float* var, int width) {
    outMean = mean;
    outVar = var;
    outMeanVarWidth = width;
}

// Copies mapNum entries from both arguments, which must hold at least that many. Without a map
// this does nothing, so mapNum and the arrays have to be set up beforehand.
void OutMapConfig::set_maps(const int* outs, const float* scales) {
    if (mapNum <= 0 || outputs == nullptr || scalars == nullptr) return;
    std::memcpy(outputs, outs, sizeof(int) * static_cast<size_t>(mapNum));
    std::memcpy(scalars, scales, sizeof(float) * static_cast<size_t>(mapNum));
}

// ---- LayerConfig --------------------------------------------------------------------------

LayerConfig::LayerConfig()
    : layerType(static_cast<LayerType>(8)), actType(ACT_SIGMOID), actScalar(0.0f), batchSize(1), layerId(-1),
      inputNum(0), inputs(nullptr), outSize(0), hasBias(true), read(1), wType(FLOATING), oType(FLOAT_TYPE),
      weights(nullptr) {}

LayerConfig::~LayerConfig() {
    delete[] inputs;
    delete weights;
}

// The layer head.
int LayerConfig::readFromBin(FILE* fp) {
    // The type byte that writeToFile puts first is not read here: the caller has already taken it
    // to choose the class. Reading it again would shift every later field by one byte.
    unsigned char act = 0, wt = 0, ot = 0, reserved = 0;
    if (!read_i32(fp, layerId) || !read_u8(fp, act) || !read_count(fp, inputNum, 4)) return -1;
    actType = static_cast<ActiveType>(act);
    delete[] inputs;
    inputs = new int[inputNum > 0 ? inputNum : 1]();
    for (int i = 0; i < inputNum; ++i)
        if (!read_i32(fp, inputs[i])) return -1;
    // The third byte is read to keep the position and then dropped; writeToFile stores 0 there.
    if (!read_u8(fp, wt) || !read_u8(fp, ot) || !read_u8(fp, reserved)) return -1;
    if (wt > 5) return -1;  // no weight form of that number
    wType = static_cast<CalType>(wt);
    oType = static_cast<IN_OUT_TYPE_T>(ot);
    return 0;
}

int LayerConfig::writeToFile(FILE* fp) {
    if (!write_u8(fp, static_cast<unsigned char>(layerType)) || !write_i32(fp, layerId) ||
        !write_u8(fp, static_cast<unsigned char>(actType)) || !write_i32(fp, inputNum))
        return -1;
    if (inputNum > 0 && !write_ints(fp, inputs, inputNum)) return -1;
    if (!write_u8(fp, static_cast<unsigned char>(wType)) || !write_u8(fp, static_cast<unsigned char>(oType)) ||
        !write_u8(fp, 0))
        return -1;
    return 0;
}

int LayerConfig::writeActParamToBin(FILE* fp) { return write_f32(fp, actScalar) ? 0 : -1; }
int LayerConfig::readActParamFromBin(FILE* fp) { return read_f32(fp, actScalar) ? 0 : -1; }

// The weights change form but wType does not. The writers of layers with weights convert back to
// wType before storing, so the block agrees with the form named in the head.
void LayerConfig::transWType(CalType t) {
    if (weights != nullptr) weights->transTo(t);
}

// A layer without a weight set succeeds and consumes nothing from the stream.
int LayerConfig::readW(FILE* fp) { return weights != nullptr ? weights->readW(fp) : 0; }

// Keeps the product: a batch of 4 with subSeq 20 gives 80. LstmConfig overrides this to hold the
// two numbers apart.
void LayerConfig::setBatchSize(int batch, int subSeq) { batchSize = batch * subSeq; }

// A layer without inputs is chained to the one before it: id 3 gets the single input 2, and id 0
// gets -1, which NNConfig::readFromBin accepts as lying before layer 0. Inputs already present are
// kept.
void LayerConfig::setLayerId(int id) {
    layerId = id;
    if (inputNum <= 0) {
        delete[] inputs;
        inputs = new int[1];
        inputs[0] = id - 1;
        inputNum = 1;
    }
}

// ---- Full and speaker information -----------------------------------------------------------

FullConfig::FullConfig() : inDim(0), outDim(0) { layerType = FULL_LAYER; }

FullConfig::~FullConfig() {
    // The base destructor runs next and deletes weights too, so the pointer must be null by then.
    delete weights;
    weights = nullptr;
}

SpkInfoConfig::SpkInfoConfig() {
    layerType = SPKINFO_LAYER;
    // The stream holds no bias flag, so the value set here still stands when the layer is read.
    hasBias = false;
}

int FullConfig::readFromBin(FILE* fp) {
    if (LayerConfig::readFromBin(fp) < 0 || !read_dim(fp, inDim) || !read_dim(fp, outDim)) return -1;
    // A lower bound, since a bias row is not counted. An inDim of 256 and outDim of 512 in
    // floating form need 524288 bytes.
    const uint64_t bytes = static_cast<uint64_t>(inDim) * static_cast<uint64_t>(outDim) * element_bytes(wType);
    if (!block_fits(fp, bytes)) return -1;
    // Weights of the dimensions just read: a block of other dimensions would be read into
    // weights shaped for them.
    delete weights;
    weights = new FullWeights(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), wType, hasBias, 4, 32);
    outSize = outDim;
    return weights->readW(fp);
}

int FullConfig::writeToFile(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0 || !write_i32(fp, inDim) || !write_i32(fp, outDim)) return -1;
    if (weights == nullptr) return -1;
    // The head naming wType has already gone out, so the weights must be in that form before they
    // follow.
    weights->transTo(wType);
    if (weights->writeW(fp) < 0) return -1;
    // A fully connected layer is read back with a bias row: one without bias is written
    // with a zero row, which gives the same layer.
    if (layerType == FULL_LAYER && !hasBias) {
        MatrixT<float> zeroBias(1, static_cast<unsigned>(outDim), 4, 32);
        if (zeroBias.write(fp) < 0) return -1;
    }
    return 0;
}

// ---- Linear ---------------------------------------------------------------------------------

LinearConfig::LinearConfig() : scalars(nullptr), inDim(0), outDim(0) { layerType = LINEAR_LAYER; }

LinearConfig::~LinearConfig() { delete[] scalars; }

int LinearConfig::readFromBin(FILE* fp) {
    if (LayerConfig::readFromBin(fp) < 0 || !read_dim(fp, inDim) || !read_dim(fp, outDim)) return -1;
    // The number of scalars is not stored apart: it is inputNum from the head, at four bytes each.
    if (!block_fits(fp, 4ull * static_cast<uint64_t>(inputNum))) return -1;
    // One scalar for each input of this head, whatever an earlier read left.
    delete[] scalars;
    scalars = new float[inputNum > 0 ? inputNum : 1]();
    outSize = outDim;
    return read_floats(fp, scalars, inputNum) ? 0 : -1;
}

int LinearConfig::writeToFile(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0 || !write_i32(fp, inDim) || !write_i32(fp, outDim)) return -1;
    // Without a scalar row 1.0 is written for each input, so the record still has the inputNum
    // floats that readFromBin expects.
    for (int i = 0; i < inputNum; ++i)
        if (!write_f32(fp, scalars != nullptr ? scalars[i] : 1.0f)) return -1;
    return 0;
}

// ---- Convolution ------------------------------------------------------------------------------

ConvConfig::ConvConfig()
    : groupNum(0), filterSize(0), filterNum(0), fbankDim(0), splice(0), convSizeSum(0), delta(0),
      convStart_(nullptr), convEnd_(nullptr), convSize_(nullptr), poolingSize(0), poolingPivot_(nullptr),
      poolingOutDim(0) {
    layerType = CONV_LAYER;
}

ConvConfig::~ConvConfig() {
    delete[] convStart_;
    delete[] convEnd_;
    delete[] convSize_;
    delete[] poolingPivot_;
}

int ConvConfig::readFromBin(FILE* fp) {
    if (LayerConfig::readFromBin(fp) < 0) return -1;
    // groupNum must be at least 1 because outSize is divided by it at the end. The order of these
    // fields is that of the head array in writeToFile.
    if (!read_dim(fp, groupNum) || groupNum < 1 || !read_dim(fp, filterSize) || !read_dim(fp, filterNum) ||
        !read_dim(fp, fbankDim) || !read_dim(fp, splice) || !read_dim(fp, delta) || !read_dim(fp, poolingSize))
        return -1;
    // Twelve bytes a group: one int each for start, end and size. The stream holds all the starts,
    // then all the ends, then all the sizes.
    if (!block_fits(fp, 12ull * static_cast<uint64_t>(groupNum))) return -1;
    int** arrays[] = {&convStart_, &convEnd_, &convSize_};
    for (int** a : arrays) {
        delete[] *a;
        *a = new int[groupNum]();
        for (int g = 0; g < groupNum; ++g)
            if (!read_i32(fp, (*a)[g])) return -1;
    }
    if (!read_i32(fp, convSizeSum) || !read_count(fp, poolingOutDim, 4)) return -1;
    // The work rows are sized by the sum and walked window by window: each window must be its
    // stored bounds' width and the widths must add up to the sum.
    long long sizeSum = 0;
    for (int g = 0; g < groupNum; ++g) {
        // Both bounds belong to the window, hence the + 1: start 4 and end 11 give 8. The
        // subtraction is done in 64 bits because the bounds are unchecked 32-bit values.
        const long long size = static_cast<long long>(convEnd_[g]) - convStart_[g] + 1;
        if (size < 1 || size != convSize_[g]) return -1;
        sizeSum += size;
    }
    // Windows of 8 and 5 must come with a stored sum of 13.
    if (sizeSum != convSizeSum) return -1;
    delete[] poolingPivot_;
    poolingPivot_ = new int[poolingOutDim > 0 ? poolingOutDim : 1]();
    for (int p = 0; p < poolingOutDim; ++p)
        if (!read_i32(fp, poolingPivot_[p])) return -1;
    // A row of weights spans the filter over all spliced frames: filterSize 8 and splice 11 give
    // 88 columns. The limit that follows also makes the cast of cols to int exact.
    const uint64_t cols = static_cast<uint64_t>(filterSize) * static_cast<uint64_t>(splice);
    if (cols > static_cast<uint64_t>(kMaxDim) ||
        !block_fits(fp, static_cast<uint64_t>(filterNum) * cols * element_bytes(wType)))
        return -1;
    delete weights;
    weights = new ConvWeights(groupNum, filterNum, static_cast<int>(cols), wType, 4, 32);
    // Multiplied in 64 bits before dividing, since two large factors would overflow an int. With
    // 128 filters, a poolingOutDim of 18 and 6 groups, the result is 2304 / 6 = 384.
    outSize = static_cast<int>(static_cast<long long>(filterNum) * poolingOutDim / groupNum);
    return weights->readW(fp);
}

int ConvConfig::writeToFile(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0) return -1;
    const int head[] = {groupNum, filterSize, filterNum, fbankDim, splice, delta, poolingSize};
    if (!write_ints(fp, head, 7)) return -1;
    const int* arrays[] = {convStart_, convEnd_, convSize_};
    // An array that was never set is written as groupNum zeros, which keeps the following fields
    // in their places.
    for (const int* a : arrays) {
        for (int g = 0; g < groupNum; ++g)
            if (!write_i32(fp, a != nullptr ? a[g] : 0)) return -1;
    }
    if (!write_i32(fp, convSizeSum) || !write_i32(fp, poolingOutDim)) return -1;
    for (int p = 0; p < poolingOutDim; ++p)
        if (!write_i32(fp, poolingPivot_ != nullptr ? poolingPivot_[p] : 0)) return -1;
    if (weights == nullptr) return -1;
    weights->transTo(wType);
    return weights->writeW(fp);
}

// The three arrays belong to the caller and must hold groupNum ints each. If one is null, an error
// is logged and none is written; windows never set come back as zeros.
void ConvConfig::convPos(int* start, int* end, int* size) {
    if (start == nullptr || end == nullptr || size == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    for (int g = 0; g < groupNum; ++g) {
        start[g] = convStart_ != nullptr ? convStart_[g] : 0;
        end[g] = convEnd_ != nullptr ? convEnd_[g] : 0;
        size[g] = convSize_ != nullptr ? convSize_[g] : 0;
    }
}

// pivots must have room for poolingOutDim ints. On null, size and count are left as the caller had
// them.
void ConvConfig::Pooling(int* pivots, int& size, int& count) {
    if (pivots == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    for (int p = 0; p < poolingOutDim; ++p) pivots[p] = poolingPivot_ != nullptr ? poolingPivot_[p] : 0;
    size = poolingSize;
    count = poolingOutDim;
}

// The first call allocates count elements and later calls overwrite them in place, so count must
// not grow once the array exists. A first call with a count of 0 is logged as an error, which is
// why groupNum or poolingOutDim must be set before the array.
void ConvConfig::setArray(int*& field, int count, const int* src, const char* what) {
    if (field == nullptr) {
        if (count <= 0) {
            LOG_INTERNAL_ERROR("%s not initialized", what);
            return;
        }
        field = new int[count]();
    }
    for (int i = 0; i < count; ++i) field[i] = src[i];
}

void ConvConfig::convStart(const int* src) { setArray(convStart_, groupNum, src, "groupNum"); }
void ConvConfig::convEnd(const int* src) { setArray(convEnd_, groupNum, src, "groupNum"); }
void ConvConfig::convSize(const int* src) { setArray(convSize_, groupNum, src, "groupNum"); }
void ConvConfig::poolingPivot(const int* src) { setArray(poolingPivot_, poolingOutDim, src, "poolingOutDim"); }

// ---- LSTM, fast LSTM and bidirectional LSTM ---------------------------------------------------

LstmConfig::LstmConfig()
    : inDim(39), cellDim(1024), recDim(0), prjDim(0), outDim(178), recActType(ACT_TANH), Tbptt(20), subSeqSize(20) {
    layerType = LSTM_LAYER;
}

FastLstmConfig::FastLstmConfig() { layerType = FASTLSTM_LAYER; }

int LstmConfig::readFromBin(FILE* fp) { return readLstmBin(fp, false); }

// Shared by both kinds of LSTM: fast selects the weight class and the routine that reads it, while
// the head and the size check are the same.
int LstmConfig::readLstmBin(FILE* fp, bool fast) {
    unsigned char recAct = 0;
    if (LayerConfig::readFromBin(fp) < 0 || !read_dim(fp, inDim) || !read_dim(fp, cellDim) ||
        !read_dim(fp, recDim) || !read_dim(fp, prjDim) || !read_dim(fp, outDim) || !read_i32(fp, Tbptt) ||
        !read_u8(fp, recAct))
        return -1;
    recActType = static_cast<ActiveType>(recAct);
    // Every member the dimensions call for is in the block, so the block must be in the stream
    // before anything is allocated for it.
    const uint64_t in = static_cast<uint64_t>(inDim), cell = static_cast<uint64_t>(cellDim);
    const uint64_t rec = static_cast<uint64_t>(recDim), prj = static_cast<uint64_t>(prjDim);
    const uint64_t out = static_cast<uint64_t>(outDim);
    // Without a recurrent projection, recDim is 0 and the output itself feeds back, so outDim
    // takes its place in the sizes.
    const uint64_t recWidth = rec != 0 ? rec : out;
    // Four input and four recurrent matrices, plus one from the cells to the recurrent width. With
    // in 39, cell 1024, rec 0 and out 178 that is 159744 + 729088 + 182272 = 1071104 elements.
    uint64_t elements = 4 * in * cell + 4 * recWidth * cell + cell * recWidth;
    // A recurrent projection adds a matrix from it to the output; prjDim adds its own pair and
    // counts only when recDim is also set.
    if (rec != 0) elements += rec * out + (prj != 0 ? cell * prj + prj * out : 0);
    // These rows are charged at four bytes an element whatever wType is, so they are kept out of
    // the elements sum. A cellDim of 1024 with recDim 0 gives 7168 of them.
    const uint64_t rows = 7 * cell + (rec != 0 ? out : 0);
    if (!block_fits(fp, elements * element_bytes(wType) + 4 * rows)) return -1;
    delete weights;
    if (fast)
        weights = new FastLstmWeights(inDim, outDim, cellDim, recDim, prjDim, wType, 4, 32);
    else
        weights = new LstmWeights(inDim, outDim, cellDim, recDim, prjDim, wType, 4, 32);
    // Done before the read, so that the weight set has the form named in the head when the block
    // is loaded.
    weights->transTo(wType);
    outSize = outDim;
    return fast ? weights->read_w_big_wxwr(fp) : weights->readW(fp);
}

int LstmConfig::writeToFile(FILE* fp) { return writeLstm(fp); }

int LstmConfig::writeLstm(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0) return -1;
    const int dims[] = {inDim, cellDim, recDim, prjDim, outDim, Tbptt};
    if (!write_ints(fp, dims, 6) || !write_u8(fp, static_cast<unsigned char>(recActType))) return -1;
    if (weights == nullptr) return -1;
    weights->transTo(wType);
    return weights->writeW(fp);
}

// Here the two stay separate instead of being multiplied as in LayerConfig.
void LstmConfig::setBatchSize(int batch, int subSeq) {
    batchSize = batch;
    subSeqSize = subSeq;
}

// Copies the shape and settings but not the weight values: the new set is built from the
// dimensions alone, in floating form, and must be filled afterwards. src must be another object,
// since inputs is deleted before it is copied.
void LstmConfig::copyFrom(const LstmConfig* src) {
    batchSize = src->batchSize;
    layerId = src->layerId;
    actType = src->actType;
    inputNum = src->inputNum;
    delete[] inputs;
    inputs = new int[inputNum > 0 ? inputNum : 1]();
    for (int i = 0; i < inputNum; ++i) inputs[i] = src->inputs[i];
    wType = src->wType;
    oType = src->oType;
    layerType = src->layerType;
    inDim = src->inDim;
    cellDim = src->cellDim;
    recDim = src->recDim;
    prjDim = src->prjDim;
    outDim = src->outDim;
    recActType = src->recActType;
    Tbptt = src->Tbptt;
    subSeqSize = src->subSeqSize;
    outSize = outDim;
    delete weights;
    weights = new LstmWeights(inDim, outDim, cellDim, recDim, prjDim, FLOATING, 4, 32);
}

void FastLstmConfig::copyFrom(const FastLstmConfig* src) {
    LstmConfig::copyFrom(src);
    // The base copy has just made a plain LstmWeights of the same dimensions; it is replaced by
    // the fast kind.
    delete weights;
    weights = new FastLstmWeights(inDim, outDim, cellDim, recDim, prjDim, FLOATING, 4, 32);
}

BiLstmConfig::BiLstmConfig() : isAppend(false), forwardLstm(new LstmConfig()), backwardLstm(new LstmConfig()) {
    layerType = BILSTM_LAYER;
}

BiLstmConfig::~BiLstmConfig() {
    delete backwardLstm;
    delete forwardLstm;
}

// Holds two complete LSTM records after its own head and append flag. Each has a type byte in
// front, written by the child's writeToFile but not consumed by its readFromBin, so it is read
// here.
int BiLstmConfig::readFromBin(FILE* fp) {
    unsigned char append = 0, code = 0;
    if (LayerConfig::readFromBin(fp) < 0 || !read_u8(fp, append) || !read_u8(fp, code)) return -1;
    isAppend = append != 0;
    if (code != 1) LOG_INTERNAL_ERROR("error layer-type: %d", static_cast<int>(code));
    if (forwardLstm->readFromBin(fp) < 0 || !read_u8(fp, code)) return -1;
    if (code != 1) LOG_INTERNAL_ERROR("error layer-type: %d", static_cast<int>(code));
    if (backwardLstm->readFromBin(fp) < 0) return -1;
    outSize = bilstm_width(isAppend, backwardLstm->outDim);
    return 0;
}

int BiLstmConfig::writeToFile(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0 || !write_u8(fp, isAppend ? 1 : 0)) return -1;
    if (forwardLstm->writeToFile(fp) < 0) return -1;
    return backwardLstm->writeToFile(fp);
}

// The weights live in the two children, so the base version, which looks at this object's own
// weights, would not reach them.
void BiLstmConfig::transWType(CalType t) {
    forwardLstm->transWType(t);
    backwardLstm->transWType(t);
}

int BiLstmConfig::readW(FILE* fp) {
    if (forwardLstm->readW(fp) < 0) return -1;
    return backwardLstm->readW(fp);
}

// Passes both numbers to the children and leaves this object's own batchSize alone.
void BiLstmConfig::setBatchSize(int batch, int subSeq) {
    forwardLstm->setBatchSize(batch, subSeq);
    backwardLstm->setBatchSize(batch, subSeq);
}

// ---- Batch normalisation -------------------------------------------------------------------------

BatNormConfig::BatNormConfig() : gamma(nullptr), beta(nullptr), inDim(0), outDim(0), globalMeanVar(nullptr) {
    layerType = BATNORM_LAYER;
}

BatNormConfig::~BatNormConfig() {
    delete gamma;
    delete beta;
    std::free(globalMeanVar);
}

int BatNormConfig::readFromBin(FILE* fp) {
    if (LayerConfig::readFromBin(fp) < 0 || !read_dim(fp, inDim) || !read_dim(fp, outDim)) return -1;
    // Eight bytes an input dimension: one float of gamma and one of beta.
    if (!block_fits(fp, 8ull * static_cast<uint64_t>(inDim))) return -1;
    delete gamma;
    delete beta;
    // A failed gamma read returns before beta is allocated again, and the destructor would then
    // delete the old pointer twice.
    beta = nullptr;
    gamma = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    if (read_exact(fp, *gamma) < 0) return -1;
    beta = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    if (read_exact(fp, *beta) < 0) return -1;
    outSize = outDim;
    return 0;
}

int BatNormConfig::writeToFile(FILE* fp) {
    if (LayerConfig::writeToFile(fp) < 0 || !write_i32(fp, inDim) || !write_i32(fp, outDim)) return -1;
    if (gamma == nullptr || beta == nullptr) return -1;
    return (gamma->write(fp) < 0 || beta->write(fp) < 0) ? -1 : 0;
}

// Reloads the two rows in place, allocating them from inDim only if they don't exist yet. With
// globalMeanVar set, the result is that of readInitialMeanVar.
int BatNormConfig::readW(FILE* fp) {
    if (gamma == nullptr) gamma = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    if (read_exact(fp, *gamma) < 0) return -1;
    if (beta == nullptr) beta = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    if (read_exact(fp, *beta) < 0) return -1;
    if (globalMeanVar != nullptr) return readInitialMeanVar(globalMeanVar);
    return 0;
}

// ---- NNConfig -----------------------------------------------------------------------------------------

NNConfig::NNConfig()
    : batchSize(1), subSeqSize(20), logPrior(nullptr), modelFile(nullptr), heterFile(nullptr), heterStart(0),
      heterEnd(0), priorFile(nullptr), keepHistory(true), outputDim(0), scoreType(AFTER_LOG), outMeanVarDim(0),
      outMean(nullptr), outVar(nullptr) {}

NNConfig::~NNConfig() {
    std::free(modelFile);
    std::free(heterFile);
    std::free(priorFile);
    delete[] outMean;
    delete[] outVar;
    delete logPrior;
    // The list holds plain pointers, so its layers are deleted one by one here.
    for (unsigned i = 0; i < layerConfigs.size_; ++i) delete layerConfigs[i];
    layerConfigs.size_ = 0;
}

namespace {

// The caller owns the new object. An unknown code gives null, and the load must then stop, because
// a record without a known layout cannot be skipped.
LayerConfig* create_config(unsigned code) {
    switch (code) {
        case FULL_LAYER:
            return new FullConfig();
        case LSTM_LAYER:
            return new LstmConfig();
        case CONV_LAYER:
            return new ConvConfig();
        case BILSTM_LAYER:
            return new BiLstmConfig();
        case BATNORM_LAYER:
            return new BatNormConfig();
        case SPKINFO_LAYER:
            return new SpkInfoConfig();
        case LINEAR_LAYER:
            return new LinearConfig();
        case FASTLSTM_LAYER:
            return new FastLstmConfig();
        default:
            return nullptr;
    }
}

}  // namespace

// Can be called again on the same object. After a failure the layers read so far stay in
// layerConfigs, to be freed by the next read or the destructor.
int NNConfig::readFromBin(FILE* fp) {
    if (fp == nullptr) return -1;
    // Layers are found by their position in this body: none of an earlier read may stay.
    for (unsigned i = 0; i < layerConfigs.size_; ++i) delete layerConfigs[i];
    layerConfigs.size_ = 0;
    outputDim = 0;
    unsigned char byte = 0;
    int n = 0;
    // From here ok carries the first failure along: the && chains skip the later reads, so one
    // test and one log line serve the whole group.
    bool ok = read_u8(fp, byte);
    scoreType = static_cast<OutType>(byte);
    ok = ok && read_count(fp, n, 4);
    delete logPrior;
    logPrior = nullptr;
    // A count of 0 means no prior and leaves logPrior null, which writeToFile stores as 0 again.
    if (ok && n != 0) {
        logPrior = new MatrixT<float>(1, static_cast<unsigned>(n), 4, 32);
        ok = read_exact(fp, *logPrior) == 0;
    }
    ok = ok && dataConfig.readFromBin(fp) == 0;
    ok = ok && read_i32(fp, batchSize);
    if (!ok) {
        LOG_ERROR("damaged model body");
        return -1;
    }
    // Values above 9 fall back to 1 instead of failing: 9 stays 9, 16 becomes 1. Zero and negative
    // values are refused below.
    if (batchSize > 9) batchSize = 1;
    if (batchSize < 1) {
        // The driver divides frame counts by it.
        LOG_ERROR("error batchSize: %d", batchSize);
        return -1;
    }
    byte = 0;
    ok = read_u8(fp, byte);
    keepHistory = byte != 0;
    ok = ok && read_count(fp, outMeanVarDim, 8);
    delete[] outMean;
    delete[] outVar;
    outMean = outVar = nullptr;
    if (ok && outMeanVarDim != 0) {
        outMean = new float[outMeanVarDim];
        outVar = new float[outMeanVarDim];
        ok = read_floats(fp, outMean, outMeanVarDim) && read_floats(fp, outVar, outMeanVarDim);
    }
    // Runs even when a read above has failed, because the old rows are already deleted and the map
    // must not keep pointing at them.
    outMapConfig.set_ouput_mean_var(outMean, outVar, outMeanVarDim);
    int layers = 0;
    ok = ok && read_i32(fp, layers);
    if (!ok) {
        LOG_ERROR("damaged model body");
        return -1;
    }
    unsigned char code = 0;
    for (int i = 0; i < layers; ++i) {
        if (!read_u8(fp, code)) {
            LOG_ERROR("damaged model body");
            return -1;
        }
        LayerConfig* cfg = create_config(code);
        if (cfg == nullptr) {
            LOG_ERROR("unknown layerType: %d", static_cast<int>(code));
            return -1;
        }
        const int result = cfg->readFromBin(fp);
        // The batch sizes are not part of a layer's record, so the recurrent layers get them here.
        // subSeqSize is not read from the stream either and keeps the value it had.
        if (code == LSTM_LAYER || code == BILSTM_LAYER || code == FASTLSTM_LAYER) cfg->setBatchSize(batchSize, subSeqSize);
        // Stored before the checks, so that a refused layer also has an owner and is freed with
        // the others.
        layerConfigs.push_back(cfg);
        // Layer outputs are found by id, and a layer reads only what comes before it.
        bool placed = result == 0 && cfg->layerId == i;
        // Layer 3 may name 0, 1 or 2 but not itself or a later layer. Negative ids pass too, such
        // as the -1 that setLayerId gives layer 0.
        for (int k = 0; placed && k < cfg->inputNum; ++k) placed = cfg->inputs[k] < i;
        if (!placed) {
            LOG_ERROR("damaged model body");
            return -1;
        }
    }
    if (outMapConfig.read_from_file(fp) < 0) {
        LOG_ERROR("damaged model body");
        return -1;
    }
    const int count = static_cast<int>(layerConfigs.size_);
    // Possible only now that the layers are loaded: with five of them an output index must lie
    // from 0 to 4. The lookup of outputDim below relies on it.
    for (int k = 0; k < outMapConfig.mapNum; ++k) {
        if (outMapConfig.outputs[k] < 0 || outMapConfig.outputs[k] >= count) {
            LOG_ERROR("damaged model body");
            return -1;
        }
    }
    // The first mapped layer alone sets the output width. With neither a map nor a layer,
    // outputDim stays 0.
    if (outMapConfig.mapNum > 0)
        outputDim = layerConfigs[static_cast<unsigned>(outMapConfig.outputs[0])]->outSize;
    else if (count > 0)
        outputDim = layerConfigs[static_cast<unsigned>(count - 1)]->outSize;  // the driver's default map
    return 0;
}

int NNConfig::readFromBin(const char* path) {
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        LOG_ERROR("read %s failed", path);
        return -1;
    }
    const int result = readFromBin(fp);
    std::fclose(fp);
    return result;
}

// The order must match readFromBin exactly, since the stream has no tags to tell fields apart. The
// prior's length is taken from its matrix width.
int NNConfig::writeToFile(FILE* fp) {
    if (fp == nullptr) return -1;
    const int n = logPrior != nullptr ? static_cast<int>(logPrior->getWidth()) : 0;
    if (!write_u8(fp, static_cast<unsigned char>(scoreType)) || !write_i32(fp, n)) return -1;
    if (logPrior != nullptr && logPrior->write(fp) < 0) return -1;
    if (dataConfig.writeToFile(fp) < 0 || !write_i32(fp, batchSize) || !write_u8(fp, keepHistory ? 1 : 0) ||
        !write_i32(fp, outMeanVarDim))
        return -1;
    if (outMeanVarDim != 0 && (!write_floats(fp, outMean, outMeanVarDim) || !write_floats(fp, outVar, outMeanVarDim)))
        return -1;
    if (!write_i32(fp, static_cast<int>(layerConfigs.size_))) return -1;
    for (unsigned i = 0; i < layerConfigs.size_; ++i)
        if (layerConfigs[i]->writeToFile(fp) < 0) return -1;
    return outMapConfig.write_to_file(fp);
}

int NNConfig::writeToFile(const char* path) {
    FILE* fp = std::fopen(path, "wb");
    if (fp == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return -1;
    }
    int result = writeToFile(fp);
    // Buffered bytes may reach the file only on closing, so a failed fclose means an incomplete
    // model even if every write succeeded. The partial file is left in place.
    if (std::fclose(fp) != 0) result = -1;
    return result;
}

}  // namespace SPEECH
