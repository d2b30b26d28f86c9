/*
 * Builds a network description layer by layer in config_ and turns it into file bytes. Each add
 * method creates a layer, with floating weights where it has any, and registers it through head,
 * which makes its position in the list its id. fillRandom gives values to the layers present at
 * that moment, so it belongs after the last add. body writes the config to a temporary file
 * through writeBody, which first completes the output map and packs fast LSTM weights, and reads
 * the bytes back. LegacyModel composes its bytes field by field, without a config.
 */
#include "model_writer.h"

#include <cstdint>
#include <cstring>
#include <random>

namespace snwriter {

using namespace SPEECH;

ModelWriter::ModelWriter() { config_.dataConfig.context = 1; }

void ModelWriter::setData(int featDim, int context, const std::vector<float>& mean, const std::vector<float>& invStd,
                          float meanVarLearnRate, float meanVarMomentum) {
    DataConfig& d = config_.dataConfig;
    d.featDim = featDim;
    d.context = context;
    d.meanVarLearnRate = meanVarLearnRate;
    d.meanVarMomentum = meanVarMomentum;
    // The old arrays are freed and nulled first, so a repeated call neither leaks nor keeps old
    // values when the new vectors are refused.
    delete[] d.globalMean;
    delete[] d.globalInvStd;
    d.globalMean = nullptr;
    d.globalInvStd = nullptr;
    // Both arrays are stored or neither: 3 values in mean with 2 in invStd store nothing and raise
    // no error. The size is not compared with featDim.
    if (!mean.empty() && mean.size() == invStd.size()) {
        d.globalMean = new float[mean.size()];
        d.globalInvStd = new float[invStd.size()];
        std::memcpy(d.globalMean, mean.data(), mean.size() * sizeof(float));
        std::memcpy(d.globalInvStd, invStd.data(), invStd.size() * sizeof(float));
    }
}

void ModelWriter::setLogPrior(const std::vector<float>& logPrior) {
    delete config_.logPrior;
    config_.logPrior = nullptr;
    if (logPrior.empty()) return;
    config_.logPrior = new MatrixT<float>(1, static_cast<unsigned>(logPrior.size()), 4, 32);
    for (unsigned j = 0; j < logPrior.size(); ++j) config_.logPrior->setElement(logPrior[j], 0, j);
}

void ModelWriter::setOutMeanVar(const std::vector<float>& mean, const std::vector<float>& var) {
    delete[] config_.outMean;
    delete[] config_.outVar;
    config_.outMean = nullptr;
    config_.outVar = nullptr;
    // The shorter vector decides: 3 values in mean and 2 in var store 2 of each, and an empty one
    // leaves both pointers null.
    config_.outMeanVarDim = static_cast<int>(mean.size() < var.size() ? mean.size() : var.size());
    if (config_.outMeanVarDim == 0) return;
    config_.outMean = new float[config_.outMeanVarDim];
    config_.outVar = new float[config_.outMeanVarDim];
    std::memcpy(config_.outMean, mean.data(), config_.outMeanVarDim * sizeof(float));
    std::memcpy(config_.outVar, var.data(), config_.outMeanVarDim * sizeof(float));
}

void ModelWriter::setOutputs(const std::vector<int>& ids, const std::vector<float>& scalars) {
    OutMapConfig& m = config_.outMapConfig;
    delete[] m.outputs;
    delete[] m.scalars;
    m.mapNum = static_cast<int>(ids.size());
    m.outputs = new int[ids.size() + 1]();
    m.scalars = new float[ids.size() + 1]();
    for (size_t k = 0; k < ids.size(); ++k) {
        m.outputs[k] = ids[k];
        m.scalars[k] = k < scalars.size() ? scalars[k] : 1.0f;
    }
    // From here on finishMap leaves the map alone, even if ids was empty.
    outputsSet_ = true;
}

void ModelWriter::head(LayerConfig* cfg, ActiveType act, CalType wType, std::vector<int> inputs,
                       IN_OUT_TYPE_T oType) {
    // The id is the list size before the push, so ids run 0, 1, 2 in call order.
    const int id = static_cast<int>(config_.layerConfigs.size_);
    cfg->actType = act;
    cfg->wType = wType;
    cfg->oType = oType;
    // Without given inputs a layer reads the one added before it: id 2 reads 1, and the first
    // layer gets -1.
    if (inputs.empty()) inputs.push_back(id - 1);
    cfg->layerId = id;
    cfg->inputNum = static_cast<int>(inputs.size());
    delete[] cfg->inputs;
    cfg->inputs = new int[inputs.size()];
    for (size_t k = 0; k < inputs.size(); ++k) cfg->inputs[k] = inputs[k];
    config_.layerConfigs.push_back(cfg);
}

int ModelWriter::addFull(int inDim, int outDim, ActiveType act, CalType wType, std::vector<int> inputs, bool hasBias,
                         IN_OUT_TYPE_T oType) {
    auto* cfg = new FullConfig();
    cfg->inDim = inDim;
    cfg->outDim = outDim;
    cfg->outSize = outDim;
    cfg->hasBias = hasBias;
    // The matrices are floating whatever wType asks for, which Filler depends on, as it skips a
    // weight without a floating matrix. wType itself is only recorded by head.
    cfg->weights = new FullWeights(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), FLOATING, hasBias, 4, 32);
    head(cfg, act, wType, std::move(inputs), oType);
    return cfg->layerId;
}

int ModelWriter::addSpeakerInfo(int inDim, int outDim, ActiveType act, CalType wType, std::vector<int> inputs) {
    auto* cfg = new SpkInfoConfig();
    cfg->inDim = inDim;
    cfg->outDim = outDim;
    cfg->outSize = outDim;
    cfg->weights = new FullWeights(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), FLOATING, false, 4, 32);
    head(cfg, act, wType, std::move(inputs), FLOAT_TYPE);
    return cfg->layerId;
}

int ModelWriter::addLinear(int dim, const std::vector<float>& scalars, std::vector<int> inputs, ActiveType act) {
    auto* cfg = new LinearConfig();
    cfg->inDim = dim;
    cfg->outDim = dim;
    cfg->outSize = dim;
    // head comes first because it sets inputNum, which sizes scalars. Inputs {6, 3} with the
    // single scalar 0.5 give 0.5 and 1.
    head(cfg, act, FLOATING, std::move(inputs), FLOAT_TYPE);
    cfg->scalars = new float[cfg->inputNum > 0 ? cfg->inputNum : 1];
    for (int k = 0; k < cfg->inputNum; ++k)
        cfg->scalars[k] = static_cast<size_t>(k) < scalars.size() ? scalars[static_cast<size_t>(k)] : 1.0f;
    return cfg->layerId;
}

int ModelWriter::addConv(const ConvShape& s, ActiveType act, std::vector<int> inputs) {
    auto* cfg = new ConvConfig();
    cfg->groupNum = s.groupNum;
    cfg->filterSize = s.filterSize;
    cfg->filterNum = s.filterNum;
    cfg->fbankDim = s.fbankDim;
    // Stored as the product, which the weight size below uses again: splice 2, delta 3 and
    // filterSize 2 give 6 here and 12 for ConvWeights.
    cfg->splice = s.splice * s.delta;
    cfg->delta = s.delta;
    cfg->poolingSize = s.poolingSize;
    cfg->poolingOutDim = static_cast<int>(s.poolingPivot.size());
    cfg->convStart(s.convStart.data());
    cfg->convEnd(s.convEnd.data());
    std::vector<int> sizes(static_cast<size_t>(s.groupNum));
    cfg->convSizeSum = 0;
    for (int g = 0; g < s.groupNum; ++g) {
        // Both ends belong to the window, so 3 to 5 has size 3. convStart and convEnd need at
        // least groupNum entries, as their lengths are not checked here.
        sizes[static_cast<size_t>(g)] = s.convEnd[static_cast<size_t>(g)] - s.convStart[static_cast<size_t>(g)] + 1;
        cfg->convSizeSum += sizes[static_cast<size_t>(g)];
    }
    cfg->convSize(sizes.data());
    if (cfg->poolingOutDim > 0) cfg->poolingPivot(s.poolingPivot.data());
    cfg->weights = new ConvWeights(s.groupNum, s.filterNum, s.filterSize * cfg->splice, FLOATING, 4, 32);
    // Multiplying before dividing keeps more of the integer result: filterNum 3, poolingOutDim 2
    // and groupNum 2 give 6 / 2 = 3, where 3 / 2 * 2 would give 2. The test avoids a division by
    // zero groups.
    cfg->outSize = s.groupNum > 0 ? s.filterNum * cfg->poolingOutDim / s.groupNum : 0;
    head(cfg, act, FLOATING, std::move(inputs), FLOAT_TYPE);
    return cfg->layerId;
}

namespace {

void shape_lstm(LstmConfig* cfg, const LstmShape& s, ActiveType recAct, bool fast) {
    cfg->inDim = s.inDim;
    cfg->cellDim = s.cellDim;
    cfg->recDim = s.recDim;
    cfg->prjDim = s.prjDim;
    cfg->outDim = s.outDim;
    cfg->outSize = s.outDim;
    cfg->recActType = recAct;
    if (fast)
        cfg->weights = new FastLstmWeights(s.inDim, s.outDim, s.cellDim, s.recDim, s.prjDim, FLOATING, 4, 32);
    else
        cfg->weights = new LstmWeights(s.inDim, s.outDim, s.cellDim, s.recDim, s.prjDim, FLOATING, 4, 32);
}

}  // namespace

int ModelWriter::addLstm(const LstmShape& s, ActiveType act, CalType wType, std::vector<int> inputs,
                         ActiveType recAct, bool fast) {
    // One flag picks the config class here and the weight class in shape_lstm. They have to match,
    // because writeBody goes by layerType and then casts the weights to FastLstmWeights.
    LstmConfig* cfg = fast ? new FastLstmConfig() : new LstmConfig();
    shape_lstm(cfg, s, recAct, fast);
    head(cfg, act, wType, std::move(inputs), FLOAT_TYPE);
    return cfg->layerId;
}

int ModelWriter::addBiLstm(const LstmShape& s, bool isAppend, ActiveType act, CalType wType, std::vector<int> inputs,
                           ActiveType recAct) {
    auto* cfg = new BiLstmConfig();
    cfg->isAppend = isAppend;
    // Runs before the two directions are shaped because they copy its id and input list. Only the
    // outer layer enters layerConfigs.
    head(cfg, act, wType, std::move(inputs), FLOAT_TYPE);
    LstmConfig* parts[] = {cfg->forwardLstm, cfg->backwardLstm};
    for (LstmConfig* p : parts) {
        shape_lstm(p, s, recAct, false);
        p->actType = act;
        p->wType = wType;
        p->layerId = cfg->layerId;
        p->inputNum = cfg->inputNum;
        // Each direction gets its own array, so no two of these configs hold the same pointer.
        p->inputs = new int[cfg->inputNum];
        for (int k = 0; k < cfg->inputNum; ++k) p->inputs[k] = cfg->inputs[k];
    }
    cfg->outSize = SPEECH::bilstm_width(isAppend, s.outDim);
    return cfg->layerId;
}

int ModelWriter::addBatNorm(int dim, const std::vector<float>& gamma, const std::vector<float>& beta,
                            std::vector<int> inputs) {
    auto* cfg = new BatNormConfig();
    cfg->inDim = dim;
    cfg->outDim = dim;
    cfg->outSize = dim;
    cfg->gamma = new MatrixT<float>(1, static_cast<unsigned>(dim), 4, 32);
    cfg->beta = new MatrixT<float>(1, static_cast<unsigned>(dim), 4, 32);
    for (int j = 0; j < dim; ++j) {
        // Missing entries fall back to gamma 1 and beta 0, which scale and shift nothing. A later
        // fillRandom replaces the given values as well.
        cfg->gamma->setElement(static_cast<size_t>(j) < gamma.size() ? gamma[static_cast<size_t>(j)] : 1.0f, 0,
                               static_cast<unsigned>(j));
        cfg->beta->setElement(static_cast<size_t>(j) < beta.size() ? beta[static_cast<size_t>(j)] : 0.0f, 0,
                              static_cast<unsigned>(j));
    }
    head(cfg, ACT_LINEAR, FLOATING, std::move(inputs), FLOAT_TYPE);
    return cfg->layerId;
}

namespace {

// One generator serves all matrices in turn, so the values depend on the order and sizes of layers
// and matrices as well as on the seed. Reordering the fills below changes the output for an
// existing seed. scale must not be negative, since the range runs from -scale to scale.
struct Filler {
    std::mt19937 gen;
    std::uniform_real_distribution<float> dist;
    Filler(unsigned seed, float scale) : gen(seed), dist(-scale, scale) {}

    void fill(MatrixT<float>& m) {
        for (unsigned i = 0; i < m.getHeight(); ++i)
            for (unsigned j = 0; j < m.getWidth(); ++j) m.setElement(dist(gen), i, j);
    }
    void fill(Weight& w) {
        if (w.floatMatrix != nullptr) fill(*w.floatMatrix);
    }
    void fill(LstmMembers& l) {
        MatrixT<float>* rows[] = {&l.inputGateBias,     &l.outputGateBias,     &l.forgetGateBias,
                                  &l.cellBias,          &l.outBias,            &l.inputGatePeephole,
                                  &l.outputGatePeephole, &l.forgetGatePeephole};
        for (MatrixT<float>* m : rows) fill(*m);
        Weight* ws[] = {&l.inputGateInWeight,  &l.inputGateRecWeight,  &l.outputGateInWeight, &l.outputGateRecWeight,
                        &l.forgetGateInWeight, &l.forgetGateRecWeight, &l.cellInWeight,       &l.cellRecWeight,
                        &l.projWeight,         &l.auxInWeight,         &l.outWeight,          &l.auxOutWeight};
        for (Weight* w : ws) fill(*w);
    }
    void fill(LayerConfig* cfg) {
        // These two kinds go first and return before cfg->weights is looked at: a bidirectional
        // layer keeps its weights in its two parts, batch normalisation in gamma and beta. A layer
        // with null weights matches none of the later casts and is left alone.
        if (auto* bi = dynamic_cast<BiLstmConfig*>(cfg)) {
            fill(bi->forwardLstm);
            fill(bi->backwardLstm);
            return;
        }
        if (auto* bn = dynamic_cast<BatNormConfig*>(cfg)) {
            if (bn->gamma != nullptr) fill(*bn->gamma);
            if (bn->beta != nullptr) fill(*bn->beta);
            return;
        }
        if (auto* fw = dynamic_cast<FullWeights*>(cfg->weights)) {
            fill(fw->weight);
            if (fw->hasBias) fill(fw->bias);
        } else if (auto* cw = dynamic_cast<ConvWeights*>(cfg->weights)) {
            fill(cw->weight);
            for (unsigned g = 0; g < cw->biases.size_; ++g) fill(*cw->biases[g]);
        } else if (auto* lw = dynamic_cast<LstmWeights*>(cfg->weights)) {
            fill(static_cast<LstmMembers&>(*lw));
            lw->clipMin = lw->clipMax = 0.0f;
        } else if (auto* fl = dynamic_cast<FastLstmWeights*>(cfg->weights)) {
            fill(static_cast<LstmMembers&>(*fl));
            fl->clipMin = fl->clipMax = 0.0f;
        }
    }
};

}  // namespace

void fill_random(NNConfig& config, unsigned seed, float scale) {
    Filler f(seed, scale);
    for (unsigned i = 0; i < config.layerConfigs.size_; ++i) f.fill(config.layerConfigs[i]);
}

void ModelWriter::fillRandom(unsigned seed, float scale) { fill_random(config_, seed, scale); }

namespace {

int write_layer_weights(LayerConfig* cfg, FILE* fp) {
    if (auto* bi = dynamic_cast<BiLstmConfig*>(cfg)) {
        if (write_layer_weights(bi->forwardLstm, fp) < 0) return -1;
        return write_layer_weights(bi->backwardLstm, fp);
    }
    if (auto* bn = dynamic_cast<BatNormConfig*>(cfg)) {
        if (bn->gamma == nullptr || bn->beta == nullptr) return -1;
        return (bn->gamma->write(fp) < 0 || bn->beta->write(fp) < 0) ? -1 : 0;
    }
    // Having no weights counts as success, and such a layer adds no bytes.
    if (cfg->weights == nullptr) return 0;
    if (auto* fl = dynamic_cast<FastLstmWeights*>(cfg->weights)) return fl->writeUnpacked(fp, fl->clipMin, fl->clipMax);
    return cfg->weights->writeW(fp);
}

}  // namespace

int write_weight_file(NNConfig& config, FILE* fp) {
    for (unsigned i = 0; i < config.layerConfigs.size_; ++i) {
        LayerConfig* cfg = config.layerConfigs[i];
        // Layers whose read is 0 are passed over. The first failure returns -1 and leaves what
        // earlier layers wrote in fp.
        if (cfg->read != 0 && write_layer_weights(cfg, fp) < 0) return -1;
    }
    return 0;
}

// Without setOutputs the last layer becomes the single output with scalar 1: three layers give
// output 2. outputsSet_ stays false, so the map is rebuilt on every write and follows layers added
// in between.
void ModelWriter::finishMap() {
    if (outputsSet_ || config_.layerConfigs.size_ == 0) return;
    const int last = static_cast<int>(config_.layerConfigs.size_) - 1;
    OutMapConfig& m = config_.outMapConfig;
    delete[] m.outputs;
    delete[] m.scalars;
    m.mapNum = 1;
    m.outputs = new int[1]{last};
    m.scalars = new float[1]{1.0f};
}

int ModelWriter::writeBody(FILE* fp) {
    finishMap();
    for (unsigned i = 0; i < config_.layerConfigs.size_; ++i) {
        LayerConfig* cfg = config_.layerConfigs[i];
        if (cfg->layerType != FASTLSTM_LAYER) continue;
        auto* fw = dynamic_cast<FastLstmWeights*>(cfg->weights);
        // Packing joins floating matrices; a set already written in another form stays packed.
        if (fw != nullptr && fw->packedInWeight.calType == FLOATING) fw->package_w();
    }
    return config_.writeToFile(fp);
}

namespace {

// Little-endian fields of the legacy body.
struct Le {
    std::string s;
    Le& i8(int v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Le& i16(int v) {
        // The unsigned value makes the shift well defined for negatives: 300 is 0x012C and gives
        // 2C 01, -1 gives FF FF.
        const auto u = static_cast<uint16_t>(v);
        s.push_back(static_cast<char>(u & 0xffu));
        s.push_back(static_cast<char>(u >> 8));
        return *this;
    }
    Le& i32(int v) {
        const auto u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(u >> (8 * k)));
        return *this;
    }
    Le& f32(float f) {
        int v;
        // Copies the bit pattern: 1.0f is 0x3F800000, so i32 emits 00 00 80 3F.
        std::memcpy(&v, &f, 4);
        return i32(v);
    }
};

}  // namespace

std::string LegacyModel::body() const {
    Le b;
    b.i16(static_cast<int>(fulls.size())).i32(outDim).i32(featDim);
    b.i16(convRows).i16(convCols).i32(0);
    // convRows counts one row more than is written, so 129 gives 128 rows of data. The last column
    // holds 100 + j, the others 0.1 * k.
    for (int j = 0; j + 1 < convRows; ++j)
        for (int k = 0; k < convCols; ++k) b.f32(k + 1 == convCols ? 100.0f + static_cast<float>(j) : 0.1f * static_cast<float>(k));
    for (const auto& f : fulls) {
        b.i16(f.first).i16(f.second).i32(0);
        // Again one row fewer than f.first. The values cycle through -2 to 2: i = 1, j = 3 gives 4
        // % 5 - 2 = 2.
        for (int i = 0; i + 1 < f.first; ++i)
            for (int j = 0; j < f.second; ++j) b.i8((i + j) % 5 - 2);
        for (int j = 0; j < f.second; ++j) b.f32(scale);
        for (int j = 0; j < f.second; ++j) b.f32(0.5f * static_cast<float>(j));
    }
    b.i32(prior);
    for (int j = 0; j < prior; ++j) b.f32(-1.0f * static_cast<float>(j));
    b.i32(groups).i32(fbankDim).i32(filterNum).i32(splice).i32(delta).i32(filterSize).i32(poolingSize);
    b.i32(static_cast<int>(poolingPivot.size()));
    // Only the size of poolingPivot is stored ahead of the lists, so convStart and convEnd should
    // each hold as many entries as groups says.
    for (int v : convStart) b.i32(v);
    for (int v : convEnd) b.i32(v);
    for (int v : poolingPivot) b.i32(v);
    b.i32(meanDim);
    for (int j = 0; j < meanDim; ++j) b.f32(0.25f);
    b.i32(secondDim);
    for (int j = 0; j < meanDim; ++j) b.f32(0.5f);
    return b.s;
}

std::string LegacyModel::resource(unsigned char format) const {
    return std::string(1, static_cast<char>(format)) + std::string(255, '\0') + body();
}

std::string bytes_of(FILE* fp) {
    std::string out;
    // Writing left the position at the end, and C requires a repositioning between writing and
    // reading the same stream. The file stays open afterwards.
    if (std::fseek(fp, 0, SEEK_SET) != 0) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

std::string ModelWriter::body() {
    FILE* fp = std::tmpfile();
    if (fp == nullptr) return std::string();
    std::string out;
    // A failed write gives an empty string, just as a failed tmpfile does, so callers can test for
    // that alone. The call changes config_, as writeBody sets the map and packs weights in place.
    if (writeBody(fp) == 0) out = bytes_of(fp);
    std::fclose(fp);
    return out;
}

std::string ModelWriter::resource(unsigned char format) {
    std::string b = body();
    // Passes the failure on instead of returning a bare 256-byte header.
    if (b.empty()) return b;
    std::string header(256, '\0');
    header[0] = static_cast<char>(format);
    return header + b;
}

}  // namespace snwriter
