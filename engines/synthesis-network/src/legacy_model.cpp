// Turns a model in the old binary layout into a new NNConfig holding one convolution layer
// followed by the full layers. The readers share only the stream position, so they must run in
// stream order: header, convolution weights, full layers, prior, then convolution parameters.
// Everything lands first in temporary records, because the group count that splits the convolution
// biases arrives after the weights themselves. The model's layers are built only when the whole
// body has been read and checked; any failure before that yields null.
#define ZL_SN_LOG_FILE "src/legacy_model.cpp"
#include "legacy_model.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Log.h"

namespace SPEECH {

namespace {

// Joins two bytes, low one first, and sign-extends them: FF FF gives -1, which the callers' range
// checks reject. A short read leaves v as it was.
bool read_i16(FILE* fp, int& v) {
    unsigned char b[2];
    if (std::fread(b, 1, 2, fp) != 2) return false;
    v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
    return true;
}

bool skip4(FILE* fp) {
    unsigned char b[4];
    return std::fread(b, 1, 4, fp) == 4;
}

// A negative count from stream_bytes_left lets the request pass; the reads that follow then have
// to notice a short stream.
bool fits(FILE* fp, uint64_t bytes) {
    long long left = stream_bytes_left(fp);
    return left < 0 || bytes <= static_cast<uint64_t>(left);
}

bool read_ints(FILE* fp, std::vector<int>& v, int n) {
    // Checked before the vector is sized, so a damaged count cannot ask for far more memory than
    // the stream could fill. Zero is valid and gives an empty vector.
    if (n < 0 || !fits(fp, 4ull * static_cast<uint64_t>(n))) return false;
    v.assign(static_cast<size_t>(n), 0);
    for (int& x : v)
        if (!read_i32(fp, x)) return false;
    return true;
}

bool read_floats(FILE* fp, std::vector<float>& v, int n) {
    if (n < 0 || !fits(fp, 4ull * static_cast<uint64_t>(n))) return false;
    v.assign(static_cast<size_t>(n), 0.0f);
    for (float& x : v)
        if (!read_f32(fp, x)) return false;
    return true;
}

// Holds the convolution layer while it is read in two parts: read_cnn_weight fills the weights,
// biases and rows, read_cnn_param the rest. convSizeSum is not in the stream and keeps its
// default.
struct TmpConvCfg {
    std::unique_ptr<MatrixT<float>> weight;
    std::vector<float> filterBias;  // one bias per filter, split by group once the groups are known
    int rows = 0;
    int groupNum = 8;
    int filterSize = 4;
    int filterNum = 2048;
    int fbankDim = 40;
    int splice = 33;
    int convSizeSum = 24;
    int delta = 3;
    std::vector<int> convStart, convEnd, convSize;
    int poolingSize = 3;
    std::vector<int> poolingPivot;
    int poolingOutDim = 8;
    int meanVarDim = 8;
    std::vector<float> mean, invStd;
};

struct TmpFullCfg {
    std::unique_ptr<MatrixT<float>> bias;
    std::unique_ptr<MatrixT<signed char>> weight;
    unsigned actFlag = 0;
};

// The stream holds rows - 1 rows of cols floats, the last float of each being that filter's bias.
// With rows 129 and cols 41, 128 * 41 = 5248 floats are read, and each row gives 40 weights and
// one bias.
bool read_cnn_weight(FILE* fp, TmpConvCfg& cfg) {
    int rows = 0, cols = 0;
    if (!read_i16(fp, rows) || !read_i16(fp, cols) || !skip4(fp) || rows < 1 || cols < 1) return false;
    std::vector<float> values;
    if (!read_floats(fp, values, (rows - 1) * cols)) return false;
    ::SPEECH::console_line("read a ConvLayer: height:= %" PRIu64 ", width:= %" PRIu64 "\n", static_cast<uint64_t>(rows),
                static_cast<uint64_t>(cols));
    cfg.rows = rows;
    // Provisional: read_cnn_param overwrites filterNum with the stream's own value, while rows
    // keeps this one for splitting the biases.
    cfg.filterNum = rows;
    cfg.weight.reset(new MatrixT<float>(static_cast<unsigned>(rows), static_cast<unsigned>(cols - 1), 4, 32));
    cfg.filterBias.assign(static_cast<size_t>(rows), 0.0f);
    for (int j = 0; j + 1 < rows; ++j) {
        const float* row = values.data() + static_cast<size_t>(j) * cols;
        for (int k = 0; k + 1 < cols; ++k) cfg.weight->setElement(row[k], static_cast<unsigned>(j), static_cast<unsigned>(k));
        cfg.filterBias[static_cast<size_t>(j)] = row[cols - 1];
    }
    return true;
}

bool read_full_weight(FILE* fp, int nFull, std::vector<std::unique_ptr<TmpFullCfg>>& list) {
    for (int k = 1; k <= nFull; ++k) {
        // Every full layer but the last carries one extra trailing column, which is read but not
        // kept: a width of 2049 gives 2048 outputs. The same flag later becomes the layer's
        // activation type.
        const int f = k != nFull ? 1 : 0;
        int height = 0, width = 0;
        if (!read_i16(fp, height) || !read_i16(fp, width) || !skip4(fp)) return false;
        ::SPEECH::console_line("read a FullLayer: height:= %d, width:= %d\n", height, width);
        if (height < 1 || width - f < 1) return false;
        // One byte per weight, then two float arrays of width entries (scales and biases). Height
        // 3 and width 5 need 2 * 5 + 8 * 5 = 50 bytes.
        const uint64_t bytes = static_cast<uint64_t>(height - 1) * static_cast<uint64_t>(width) + 8ull * static_cast<uint64_t>(width);
        if (!fits(fp, bytes)) return false;
        auto rec = std::make_unique<TmpFullCfg>();
        rec->actFlag = static_cast<unsigned>(f);
        const unsigned out = static_cast<unsigned>(width - f);
        rec->bias.reset(new MatrixT<float>(1, out, 4, 32));
        rec->weight.reset(new MatrixT<signed char>(static_cast<unsigned>(height - 1), out, 4, 32));
        std::vector<signed char> row(static_cast<size_t>(width));
        for (int i = 0; i + 1 < height; ++i) {
            // The full width is read to keep the stream in step, though only the first out bytes
            // are copied.
            if (std::fread(row.data(), 1, row.size(), fp) != row.size()) return false;
            std::memcpy(rec->weight->getRow(static_cast<unsigned>(i)), row.data(), out);
        }
        std::vector<float> scales, bias;
        if (!read_floats(fp, scales, width) || !read_floats(fp, bias, width)) return false;
        for (float& s : scales) s *= 255.0f;
        rec->weight->copyScale(scales.data(), out);
        for (unsigned j = 0; j < out; ++j) rec->bias->setElement(bias[j], 0, j);
        list.push_back(std::move(rec));
    }
    return true;
}

bool read_cnn_param(FILE* fp, TmpConvCfg& cfg) {
    // The order of this list is the order in the stream, not that of the struct; moving an entry
    // would put values in the wrong fields.
    int* fields[] = {&cfg.groupNum, &cfg.fbankDim, &cfg.filterNum, &cfg.splice,
                     &cfg.delta,    &cfg.filterSize, &cfg.poolingSize, &cfg.poolingOutDim};
    for (int* f : fields)
        if (!read_i32(fp, *f) || *f < 0 || *f > (1 << 20)) return false;
    // The loader divides by groupNum, so zero must stop here.
    if (cfg.groupNum < 1) return false;
    if (!read_ints(fp, cfg.convStart, cfg.groupNum) || !read_ints(fp, cfg.convEnd, cfg.groupNum)) return false;
    cfg.convSize.resize(static_cast<size_t>(cfg.groupNum));
    // Positions within a spliced row: a group ends at or after its start, so its size is
    // 1 to 2^20 + 1 and never overflows.
    for (size_t g = 0; g < cfg.convSize.size(); ++g) {
        const int st = cfg.convStart[g], en = cfg.convEnd[g];
        if (st < 0 || en < st || en > (1 << 20)) return false;
        // Both ends are inclusive: start 3 and end 5 give size 3.
        cfg.convSize[g] = en - st + 1;
    }
    if (!read_ints(fp, cfg.poolingPivot, cfg.poolingOutDim)) return false;
    int second = 0;
    // The dimension is stored again before the second array and must match the first. A negative
    // one is refused by read_floats.
    if (!read_i32(fp, cfg.meanVarDim) || !read_floats(fp, cfg.mean, cfg.meanVarDim) || !read_i32(fp, second) ||
        second != cfg.meanVarDim || !read_floats(fp, cfg.invStd, cfg.meanVarDim))
        return false;
    // The stream holds the divisors; their reciprocals are kept, so 4.0 becomes 0.25.
    for (float& v : cfg.invStd) v = 1.0f / v;
    return true;
}

}  // namespace

// Returns a model the caller owns, or null for a null stream or a damaged body. The stream is left
// open in either case.
NNConfig* loadGlobalW_old_format(FILE* fp, int mode) {
    if (fp == nullptr) return nullptr;
    auto model = std::make_unique<NNConfig>();
    int nFull = 0, outDim = 0, featDim = 0;
    TmpConvCfg conv;
    std::vector<std::unique_ptr<TmpFullCfg>> fulls;
    std::vector<float> prior;
    int K = 0;
    bool ok = read_i16(fp, nFull) && read_i32(fp, outDim) && read_i32(fp, featDim) && nFull >= 0 && outDim > 0 &&
              featDim > 0 && read_cnn_weight(fp, conv) && read_full_weight(fp, nFull, fulls);
    // Mode 1 scores a quarter of the outputs: 4000 becomes 1000. Anything below 4 becomes 0 and
    // fails the next check.
    if (ok && mode == 1) outDim /= 4;
    // The scored prior, the normalisation of every feature and a group for every filter must be there.
    ok = ok && outDim > 0 && read_i32(fp, K) && K >= outDim && read_floats(fp, prior, K) && read_cnn_param(fp, conv) &&
         conv.meanVarDim == featDim;
    if (!ok) {
        LOG_ERROR("damaged model body");
        return nullptr;
    }
    // The context is fixed, not read; it and featDim must be set before framing_ok judges them.
    model->dataConfig.context = 11;
    model->dataConfig.featDim = featDim;
    if (!model->dataConfig.framing_ok()) {
        LOG_ERROR("damaged model body");
        return nullptr;
    }
    model->outputDim = outDim;
    model->logPrior = new MatrixT<float>(1, static_cast<unsigned>(outDim), 4, 32);
    // The stored prior may be longer than outDim (K >= outDim); only its first outDim values are
    // used.
    for (int j = 0; j < outDim; ++j) model->logPrior->setElement(prior[static_cast<size_t>(j)], 0, static_cast<unsigned>(j));
    model->scoreType = mode == 1 ? RESIZE_QUARTER : AFTER_LOG;
    model->dataConfig.globalMean = new float[static_cast<size_t>(featDim)];
    model->dataConfig.globalInvStd = new float[static_cast<size_t>(featDim)];
    // Copying featDim floats stays in bounds because meanVarDim was required to equal featDim.
    std::memcpy(model->dataConfig.globalMean, conv.mean.data(), sizeof(float) * static_cast<size_t>(featDim));
    std::memcpy(model->dataConfig.globalInvStd, conv.invStd.data(), sizeof(float) * static_cast<size_t>(featDim));

    auto* cc = new ConvConfig();
    model->layerConfigs.push_back(cc);
    cc->groupNum = conv.groupNum;
    cc->filterSize = conv.filterSize;
    cc->filterNum = conv.filterNum;
    cc->fbankDim = conv.fbankDim;
    cc->splice = conv.splice;
    cc->convSizeSum = conv.convSizeSum;
    cc->delta = conv.delta;
    cc->convStart(conv.convStart.data());
    cc->convEnd(conv.convEnd.data());
    cc->convSize(conv.convSize.data());
    cc->poolingSize = conv.poolingSize;
    cc->poolingOutDim = conv.poolingOutDim;
    // With no pooling outputs the vector is empty and its data() may be null, so the call is
    // skipped.
    if (conv.poolingOutDim > 0) cc->poolingPivot(conv.poolingPivot.data());
    cc->actType = ACT_SIGMOID;
    cc->oType = UFLOAT_TYPE;
    cc->wType = FLOATING;
    // The biases are split by the model's own group count, whatever it is.
    Container<MatrixT<float>*> biases;
    // Rounding down keeps g * p + k below conv.rows: 128 rows in 8 groups give 16 biases each.
    const int p = conv.rows / conv.groupNum;
    for (int g = 0; g < conv.groupNum; ++g) {
        auto* b = new MatrixT<float>(1, static_cast<unsigned>(p), 4, 32);
        for (int k = 0; k < p; ++k) b->setElement(conv.filterBias[static_cast<size_t>(g * p + k)], 0, static_cast<unsigned>(k));
        biases.push_back(b);
    }
    cc->weights = new ConvWeights(conv.groupNum, conv.weight.get(), biases, FLOATING);
    // The split biases go here and conv.weight when the function returns, so ConvWeights must not
    // hold on to these pointers.
    for (unsigned g = 0; g < biases.size_; ++g) delete biases[g];
    // Each factor can reach 2^20, so the product is formed in 64 bits; 2048 filters, 8 pooled
    // outputs and 8 groups give 2048.
    cc->outSize = static_cast<int>(static_cast<long long>(cc->filterNum) * cc->poolingOutDim / cc->groupNum);
    cc->setLayerId(0);

    for (size_t k = 0; k < fulls.size(); ++k) {
        auto* fc = new FullConfig();
        model->layerConfigs.push_back(fc);
        TmpFullCfg& t = *fulls[k];
        fc->inDim = static_cast<int>(t.weight->getHeight());
        fc->outDim = static_cast<int>(t.weight->getWidth());
        // The flag is 1 for all full layers but the last, which gets the activation type of value
        // 0.
        fc->actType = static_cast<ActiveType>(t.actFlag);
        fc->wType = FIXED;
        fc->oType = UFLOAT_TYPE;
        fc->hasBias = true;
        Container<MatrixT<float>*> b;
        b.push_back(t.bias.get());
        fc->weights = new FullWeights(t.weight.get(), b, FIXED);
        fc->outSize = fc->outDim;
        // The convolution layer has id 0, so full layers count from 1, matching their places in
        // layerConfigs.
        fc->setLayerId(static_cast<int>(k) + 1);
    }
    return model.release();
}

}  // namespace SPEECH
