// Runs a network built from an NNConfig: frames become normalised input rows joined with their
// context, pass through the layers in list order, and end in outMatrix, from which the scoring
// functions copy rows to the caller. Each layer writes to the holder with its layerId and reads
// earlier holders, so list order is also the order of computation. Recurrent layers carry state
// from one call to the next until clearHistory resets it. The network keeps a pointer to its
// model, which must therefore outlive it. The functions in flat do the same work through small
// handle objects.
#define ZL_SN_LOG_FILE "src/NeuralNetwork.cpp"
#include "NeuralNetwork.h"

#include <cstdint>
#include <cstring>

#include "Log.h"
#include "legacy_model.h"

namespace SPEECH {

// Counts complete forward passes over all networks in the process. It is atomic because networks
// may run on different threads; the partial forward(int) does not count.
std::atomic<int> cnt{0};

NeuralNetwork::NeuralNetwork() : outputLayer(nullptr), inputType(FLOAT_TYPE), outMatrix(nullptr), config(nullptr) {}

// The layers, holders, outMatrix and outputLayer belong to the network. config does not: the model
// is released separately through bpWDelete.
NeuralNetwork::~NeuralNetwork() {
    for (unsigned j = 0; j < layers.size_; ++j) {
        delete layers[j];
        layers[j] = nullptr;
    }
    for (unsigned j = 0; j < holders.size_; ++j) {
        delete holders[j];
        holders[j] = nullptr;
    }
    layers.size_ = holders.size_ = 0;
    delete outMatrix;
    delete outputLayer;
    input.inFloat = nullptr;  // both are lent to the input holder
    input.inFSparse = nullptr;
}

// Builds one layer and one holder per layer configuration. A failure returns at once with the part
// built so far still in the lists, so the caller must delete the network, as bpNetInit does.
int NeuralNetwork::init(NNConfig* model) {
    if (model == nullptr) return -1;
    for (unsigned i = 0; i < model->layerConfigs.size_; ++i) {
        LayerConfig* cfg = model->layerConfigs[i];
        // Holders are found by layer id, and a layer reads only layers before it.
        bool placed = cfg->layerId == static_cast<int>(i);
        // A negative input stands for the network's own input and passes. Layer 2 may read -1, 0
        // or 1, but not 2 or above, so doOneLayerFwd finds its sources already computed.
        for (int k = 0; placed && k < cfg->inputNum; ++k) placed = cfg->inputs[k] < static_cast<int>(i);
        if (!placed) {
            LOG_ERROR("unknown layer-type: %d", static_cast<int>(cfg->layerType));
            return -1;
        }
        Layer* layer = nullptr;
        switch (cfg->layerType) {
            case FULL_LAYER:
                layer = new FullLayer(static_cast<FullConfig&>(*cfg));
                break;
            case LSTM_LAYER:
                // The configuration's type alone is not proof of the weights' class. With null
                // weights or another class, layer stays null and init fails below instead of
                // building on the wrong storage.
                if (dynamic_cast<LstmWeights*>(cfg->weights) != nullptr) layer = new LstmLayer(static_cast<LstmConfig&>(*cfg));
                break;
            case CONV_LAYER:
                if (static_cast<ConvConfig*>(cfg)->groupNum > 0) layer = new ConvLayer(static_cast<ConvConfig&>(*cfg));
                break;
            case BILSTM_LAYER:
                layer = new BiLstmLayer(static_cast<BiLstmConfig&>(*cfg));
                break;
            case BATNORM_LAYER:
                layer = new BatNormalLayer(static_cast<BatNormConfig&>(*cfg));
                break;
            case SPKINFO_LAYER:
                layer = new SpeakerInfoLayer(static_cast<SpkInfoConfig&>(*cfg));
                break;
            case LINEAR_LAYER:
                layer = new LinearLayer(static_cast<LinearConfig&>(*cfg));
                break;
            case FASTLSTM_LAYER:
                if (dynamic_cast<FastLstmWeights*>(cfg->weights) != nullptr)
                    layer = new FastLstmLayer(static_cast<FastLstmConfig&>(*cfg));
                break;
            default:
                break;
        }
        if (layer == nullptr) {
            LOG_ERROR("unknown layer-type: %d", static_cast<int>(cfg->layerType));
            return -1;
        }
        layers.push_back(layer);
        auto* holder = new InOutput();
        // Only the output type matters here; the real size is set later, when the number of rows
        // is known.
        holder->resizeOut(0, 0, layer->oType);
        holders.push_back(holder);
    }
    outMatrix = new MatrixT<float>();
    OutMapConfig& map = model->outMapConfig;
    // Gives a model that arrives without an output map the last layer with weight 1. The defaults
    // are written into the model itself, so a second network on the same model finds them there.
    if (map.mapNum <= 0) {
        delete[] map.outputs;
        delete[] map.scalars;
        map.mapNum = 1;
        map.outputs = new int[1]{static_cast<int>(layers.size_) - 1};
        map.scalars = new float[1]{1.0f};
    }
    outputLayer = OutputLayer::create(model->scoreType, map);
    if (outputLayer == nullptr) return -1;
    // Set only when the layers and the output stage exist, so reserve can take a null config as a
    // sign that there is nothing to size.
    config = model;
    const DataConfig& d = model->dataConfig;
    if (d.globalMean != nullptr && d.featDim > 0) {
        // The network gets its own copy of the mean. up_global_mean adapts that copy during
        // scoring and leaves the model's globalMean unchanged.
        runMean.resize(1, static_cast<unsigned>(d.featDim), 1, 1);
        for (int j = 0; j < d.featDim; ++j) runMean.setElement(d.globalMean[j], 0, static_cast<unsigned>(j));
        blockMean.resize(1, static_cast<unsigned>(d.featDim), 1, 1);
    }
    return 0;
}

void NeuralNetwork::setBatchSize(int rows) {
    for (unsigned j = 0; j < layers.size_; ++j) layers[j]->setBatchSize(rows);
}

// Sizes the buffers ahead of scoring for a call that yields the given number of rows. It is
// optional: buildFeat sizes frames and feat itself, and unusable arguments make this return
// without effect.
void NeuralNetwork::reserve(int rows) {
    if (config == nullptr || rows < 1) return;
    const DataConfig& d = config->dataConfig;
    const int C = d.context < 1 ? 1 : d.context, F = d.skipNum + 1, B = config->batchSize > 0 ? config->batchSize : 1;
    // Rounds up to a multiple of the batch size: 10 rows with B = 4 give 4 * (13 / 4) = 12.
    const long long R0 = static_cast<long long>(B) * ((rows + B - 1) / B);
    // Frames needed for that many rows plus the context around them: 10 rows with F = 3 and C = 11
    // need 30 + 10 = 40. The 64-bit product is checked against INT32_MAX before it is narrowed.
    const long long total = static_cast<long long>(rows) * F + C - 1;
    if (d.featDim <= 0 || R0 > INT32_MAX || total > INT32_MAX) return;
    // The shapes a call of rows frames gives them (see buildFeat); a smaller call reuses them.
    frames.resize(static_cast<unsigned>(total), static_cast<unsigned>(d.featDim), 1, 1);
    feat.resize(static_cast<unsigned>(R0), static_cast<unsigned>(d.featDim * C), 4, 32);
    setBatchSize(static_cast<int>(R0));
    for (unsigned j = 0; j < layers.size_ && j < holders.size_ && j < config->layerConfigs.size_; ++j) {
        const LayerConfig* cfg = config->layerConfigs[j];
        if ((layers[j]->oType == FLOAT_TYPE || layers[j]->oType == UFLOAT_TYPE) && cfg->outSize > 0)
            holders[j]->resizeOut(static_cast<unsigned>(R0), static_cast<unsigned>(cfg->outSize), layers[j]->oType);
    }
}

void NeuralNetwork::up_global_mean(const float* src, int N, int D) {
    const DataConfig& d = config->dataConfig;
    // Adaptation is off unless the learning rate is positive. The negated comparison also turns it
    // off for NaN.
    if (!(d.meanVarLearnRate > 0.0f) || d.globalMean == nullptr || N <= 0) return;
    const int C = d.context;
    // Covers the N centre frames, leaving out the leading context: with C = 11 the block starts at
    // frame 5. The const_cast is there because the constructor takes a plain pointer.
    MatrixT<float> block(const_cast<float*>(src) + static_cast<size_t>((C - 1) / 2) * D, static_cast<unsigned>(N),
                         static_cast<unsigned>(D), 1, 1, false);
    blockMean.collectBias(block, 1.0f / static_cast<float>(N), 0.0f);
    block.clear();
    // runMean changes in place, so what one call adapts carries over to the next one on this
    // network.
    runMean.add(blockMean, d.meanVarMomentum, d.meanVarLearnRate);
}

// Expects src to hold N + C - 1 frames of D values, which bpNetScore makes sure of. It leaves
// input pointing at feat and the layers sized for the padded row count, ready for forward().
void NeuralNetwork::buildFeat(const float* src, int N, int D) {
    const DataConfig& d = config->dataConfig;
    const int C = d.context, F = d.skipNum + 1, B = config->batchSize;
    // Must run before the loop below, so that a block is normalised with a mean that already takes
    // it into account.
    up_global_mean(src, N, D);
    const unsigned total = static_cast<unsigned>(N + C - 1);
    // Row alignment 1 keeps the frames packed one after another. The copy into feat depends on it,
    // because it takes C neighbouring frames with a single memcpy.
    frames.resize(total, static_cast<unsigned>(D), 1, 1);
    const bool norm = d.globalMean != nullptr && d.globalInvStd != nullptr && runMean.isInit();
    for (unsigned r = 0; r < total; ++r) {
        const float* x = src + static_cast<size_t>(r) * D;
        float* y = frames.getRow(r);
        if (norm) {
            for (int j = 0; j < D; ++j) {
                // The stored factor is an inverse deviation: x = 5, mean 3 and factor 0.5 give 1.
                float v = x[j] - runMean.getElement(0, static_cast<unsigned>(j));
                y[j] = v * d.globalInvStd[j];
            }
        } else {
            std::memcpy(y, x, static_cast<size_t>(D) * sizeof(float));
        }
    }
    // One row is made for each F frames: N = 6 and F = 3 give K = 2, and with B = 4 the matrix is
    // rounded up to R0 = 4 rows.
    const int K = N / F;
    const int R0 = B * ((K + B - 1) / B);
    feat.resize(static_cast<unsigned>(R0), static_cast<unsigned>(D * C), 4, 32);
    // Row k starts at frame k * F and spans C frames. The last one starts at most at N - 1, so it
    // ends within the N + C - 1 frames.
    for (int k = 0; k < K; ++k)
        std::memcpy(feat.getRow(static_cast<unsigned>(k)), frames.getRow(static_cast<unsigned>(k * F)),
                    static_cast<size_t>(D) * C * sizeof(float));
    input.inFloat = &feat;
    input.rows = static_cast<unsigned>(R0);
    input.inCols = static_cast<unsigned>(D * C);
    inputType = FLOAT_TYPE;
    setBatchSize(R0);
}

// Runs one layer once per input, lending the source to the layer's holder and taking it back after
// each pass. It relies on the order checked in init: the sources' holders must have been filled
// before.
void NeuralNetwork::doOneLayerFwd(unsigned j) {
    Layer* L = layers[j];
    InOutput& H = *holders[static_cast<unsigned>(L->layerId)];
    for (int i = 0; i < L->inputNum; ++i) {
        const int id = L->inputs[i];
        IN_OUT_TYPE_T type;
        // A negative id selects the network input, whose type depends on the last loader;
        // otherwise the source is an earlier layer with its own output type.
        if (id < 0) {
            type = inputType;
            H.setInput(input, type, true);
        } else {
            type = layers[static_cast<unsigned>(id)]->oType;
            H.setInput(*holders[static_cast<unsigned>(id)], type, false);
        }
        L->forward(H, type);
        H.clearInput(type);
    }
}

// Full pass over the rows prepared by buildFeat, setFeat or the sparse overload. The layer sizes
// must already match those rows, since nothing here calls setBatchSize.
void NeuralNetwork::forward() {
    if (holders.size_ != layers.size_) LOG_INTERNAL_ERROR("initial incorrect");
    for (unsigned j = 0; j < layers.size_ && j < holders.size_; ++j) doOneLayerFwd(j);
    ++cnt;
    // The input is lent for one pass, so a further dense pass needs buildFeat or setFeat again.
    input.inFloat = nullptr;
    // Cleared before the outputs are combined, so nothing of the previous call remains in the
    // result.
    outMatrix->setConst(0.0f);
    outputLayer->forward(holders, outMatrix);
    // Comes last, once the outputs have been used, and saves the recurrent state that the next
    // call continues from.
    storeHistory();
}

void NeuralNetwork::forward(int k) {
    // k is an offset from the full layer count: 0 runs the whole list and -1 leaves out the last
    // layer. outMatrix is not filled here; getLastOutput gives access to the activations instead.
    const long long last = static_cast<long long>(layers.size_) + k;
    for (long long j = 0; j < last && j < static_cast<long long>(holders.size_); ++j)
        doOneLayerFwd(static_cast<unsigned>(j));
    input.inFloat = nullptr;
    storeHistory();
}

// Takes m as finished input rows: no normalising, no joining of context and no rounding up to the
// configured batch size.
void NeuralNetwork::setFeat(const MatrixT<float>& m) {
    feat.resize(m.getHeight(), m.getWidth(), 4, 32);
    feat.copyFrom(m);
    input.inFloat = &feat;
    input.rows = feat.getHeight();
    input.inCols = feat.getWidth();
    setBatchSize(static_cast<int>(feat.getHeight()));
}

float NeuralNetwork::calLikelyHood(CpuVector<int>& labels) {
    if (outMatrix == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return 0.0f;
    }
    return outMatrix->calLikelyHood(labels);
}

int NeuralNetwork::calFrameAccu(CpuVector<int>& labels) {
    if (outMatrix == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return 0;
    }
    return outMatrix->calFrameAccu(labels);
}

// Runs the network on sparse rows. The caller has to set the batch size to the matrix height
// first, as sparse_net_score does.
int NeuralNetwork::forward(const _fsparse_matrix_t* m) {
    if (m == nullptr) return -1;
    sparseInput_.set_type(CSR);
    if (sparseInput_.build(m) < 0) return -1;
    input.inFSparse = &sparseInput_;
    input.rows = static_cast<unsigned>(m->_height);
    input.inCols = static_cast<unsigned>(m->_width);
    // Stays in force after the call, until buildFeat switches back to FLOAT_TYPE for dense frames.
    inputType = FSPARSE_TYPE;
    forward();
    // forward() drops only the dense pointer, so the sparse one has to be taken back here.
    input.inFSparse = nullptr;
    return 0;
}

void NeuralNetwork::loadBotNecInput(const float* src, int N, int D) {
    const int F = config->dataConfig.skipNum + 1;
    const int K = N / F;
    // The last 16 values of a frame are left out: D = 56 gives 40 columns. Rows come from each
    // F-th frame, so N = 7 with F = 3 uses frames 0 and 3.
    const int W = D - 16;
    if (W <= 0 || K <= 0) return;
    botNecFeat.resize(static_cast<unsigned>(K), static_cast<unsigned>(W), 4, 32);
    for (int k = 0; k < K; ++k)
        std::memcpy(botNecFeat.getRow(static_cast<unsigned>(k)), src + static_cast<size_t>(k) * F * D,
                    static_cast<size_t>(W) * sizeof(float));
}

// Runs just the mapped output layers, feeding them botNecFeat in place of their usual source, and
// then combines them as forward() does. The other layers and the recurrent history are not
// touched.
void NeuralNetwork::lastLayerFwd() {
    for (int e = 0; e < outputLayer->mapNum; ++e) {
        const int pos = outputLayer->outputs[e];
        if (pos < 0 || static_cast<unsigned>(pos) >= layers.size_) continue;
        Layer* L = layers[static_cast<unsigned>(pos)];
        InOutput& H = *holders[static_cast<unsigned>(L->layerId)];
        if (L->layerType != FULL_LAYER) LOG_INTERNAL_ERROR("not support!");
        H.inFloat = &botNecFeat;
        H.rows = botNecFeat.getHeight();
        H.inCols = botNecFeat.getWidth();
        L->forward(H, FLOAT_TYPE);
        // The holder only borrowed botNecFeat, which is a member of the network.
        H.inFloat = nullptr;
    }
    outMatrix->setConst(0.0f);
    outputLayer->forward(holders, outMatrix);
}

// Despite the name, this gives the output of the layer that feeds the first mapped layer, taken
// from its first input. It is null when that layer reads the network input directly. The matrix
// belongs to its holder and changes with the next pass.
MatrixT<float>* NeuralNetwork::getLastOutput() {
    if (outputLayer == nullptr || outputLayer->mapNum <= 0) return nullptr;
    const int pos = outputLayer->outputs[0];
    if (pos < 0 || static_cast<unsigned>(pos) >= layers.size_) return nullptr;
    Layer* L = layers[static_cast<unsigned>(pos)];
    if (L->inputNum <= 0 || L->inputs[0] < 0) return nullptr;
    return holders[static_cast<unsigned>(L->inputs[0])]->outFloat;
}

void NeuralNetwork::storeHistory() {
    for (unsigned j = 0; j < layers.size_; ++j) {
        const int t = layers[j]->layerType;
        // Both LSTM types are handled through LstmLayer, so the fast layer has to stay derived
        // from it for this cast to hold. clearHistory uses the same cast.
        if (t == LSTM_LAYER || t == FASTLSTM_LAYER) static_cast<LstmLayer*>(layers[j])->storeCurrentOut();
        if (t == BILSTM_LAYER) static_cast<BiLstmLayer*>(layers[j])->storeCurrentOut();
    }
}

// Resets one stream, meaning one position in the batch, and leaves the others running. The free
// clearHistory calls it for each stream of the configured batch.
void NeuralNetwork::clearHistory(int stream) {
    for (unsigned j = 0; j < layers.size_; ++j) {
        const int t = layers[j]->layerType;
        if (t == LSTM_LAYER || t == FASTLSTM_LAYER) static_cast<LstmLayer*>(layers[j])->reset(stream);
        if (t == BILSTM_LAYER) static_cast<BiLstmLayer*>(layers[j])->reset(stream);
    }
}

// Stops at the first speaker layer that refuses the vector; layers before it have already taken
// the new values. A network without such a layer succeeds and does nothing.
int NeuralNetwork::set_speaker_info(const float* info, int size) {
    for (unsigned j = 0; j < layers.size_; ++j) {
        if (layers[j]->layerType != SPKINFO_LAYER) continue;
        auto* s = static_cast<SpeakerInfoLayer*>(layers[j]);
        // The layer takes its first inDim values; a longer vector is accepted.
        if (s->set_speaker_info(info, size) < 0) {
            LOG_ERROR("speaker information size is not correct!");
            return -1;
        }
    }
    return 0;
}

int NeuralNetwork::zero_speaker_info() {
    for (unsigned j = 0; j < layers.size_; ++j)
        if (layers[j]->layerType == SPKINFO_LAYER) static_cast<SpeakerInfoLayer*>(layers[j])->zero_speaker_info();
    return 0;
}

// ---- the scoring interface -----------------------------------------------------------------------

namespace {

// Rows of the output matrix back to the frame rate; frames past the last row repeat it.
// Callers size each row by the model's output width: a network whose output is wider writes
// nothing and fails.
int copy_out(const NeuralNetwork& net, int N, float* out) {
    const MatrixT<float>& O = *net.outMatrix;
    const int R = static_cast<int>(O.getHeight());
    const unsigned W = O.getWidth();
    if (static_cast<long long>(W) > net.config->outputDim) {
        LOG_ERROR("output width %u beyond the model's %d", W, net.config->outputDim);
        return -1;
    }
    if (R <= 0 || W == 0) return 0;
    // With as many output rows as frames the copy is one to one; otherwise a row serves skipNum +
    // 1 frames. For N = 7, R = 2 and skipNum = 2 the rows used are 0 0 0 1 1 1 1, where the last
    // index, 6 / 3 = 2, is held at 1.
    const int k = N == R ? 1 : net.config->dataConfig.skipNum + 1;
    for (int i = 0; i < N; ++i) {
        int r = i / k;
        if (r >= R) r = R - 1;
        // Output rows are packed W floats apart, W being the actual output width, which may be
        // smaller than the model's outputDim.
        std::memcpy(out + static_cast<size_t>(i) * W, O.getRow(static_cast<unsigned>(r)), W * sizeof(float));
    }
    return 0;
}

// Changes outMatrix in place, so it must run once per pass, after forward and before copy_out. A
// prior of another width is passed over silently.
void subtract_prior(NeuralNetwork& net) {
    MatrixT<float>* prior = net.config->logPrior;
    if (prior != nullptr && prior->getWidth() == net.outMatrix->getWidth()) net.outMatrix->subBias(*prior);
}

}  // namespace

// Loads a model body at offset and returns an NNConfig that the caller frees with bpWDelete. The
// first header byte picks the reader, and both readers start just after the 256 header bytes. head
// is optional and is filled only on success.
void* loadGlobalW_2(FILE* fp, long offset, long /*length*/, int skipNum, _hmmmmfhead* head) {
    if (fp == nullptr || offset < 0) {
        LOG_INTERNAL_ERROR("Invalid parameter");
        return nullptr;
    }
    unsigned char header[256];
    if (std::fseek(fp, offset, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, fp) != sizeof header) {
        LOG_ERROR("damaged model body");
        return nullptr;
    }
    NNConfig* model = nullptr;
    if (header[0] == 2) {
        model = new NNConfig();
        if (model->readFromBin(fp) < 0) {
            delete model;
            return nullptr;
        }
        model->dataConfig.skipNum = skipNum < 0 ? 0 : skipNum;
    } else {
        model = loadGlobalW_old_format(fp, header[0]);
        if (model == nullptr) return nullptr;
        // Old bodies whose first byte is 1 use a fixed skip of 3, one row per four frames,
        // whatever the caller asks for. Otherwise the caller's value applies, with negatives taken
        // as 0.
        model->dataConfig.skipNum = header[0] == 1 ? 3 : (skipNum < 0 ? 0 : skipNum);
    }
    if (head != nullptr) {
        head->input_dim = model->dataConfig.featDim;
        head->hidden_layer_num = static_cast<int>(model->layerConfigs.size_) - 1;
        head->output_dim = model->outputDim;
    }
    return model;
}

// model must be the plain NNConfig pointer and not a handle from flat, because the cast cannot
// tell them apart. The model stays the caller's and must live as long as the network.
void* bpNetInit(void* model, int batch) {
    if (model == nullptr || batch <= 0) {
        LOG_INTERNAL_ERROR("Invalid parameter");
        return nullptr;
    }
    auto* net = new NeuralNetwork();
    if (net->init(static_cast<NNConfig*>(model)) != 0) {
        // init may have stopped halfway; the destructor then frees the layers and holders made so
        // far.
        delete net;
        return nullptr;
    }
    return net;
}

int bpNetScore(void* netp, const void* framesp, int count, int dim, float* out) {
    if (netp == nullptr) {
        LOG_ERROR("error nn");
        return -1;
    }
    auto* net = static_cast<NeuralNetwork*>(netp);
    const DataConfig& d = net->config->dataConfig;
    // Only the caller's count frames are read: the frames scored are those whose whole window
    // of context frames lies among them, at least one window's worth, of the model's width.
    if (framesp == nullptr || out == nullptr || count <= 0 || dim != d.featDim || d.context < 1 ||
        count < d.context || (count - (d.context - 1)) / (d.skipNum + 1) == 0) {
        LOG_ERROR("error inputs");
        return -1;
    }
    // Context frames are needed for the windows but get no score of their own: 20 frames with
    // context 11 give 10 scored frames, so out must have room for 10 output rows.
    const int scored = count - (d.context - 1);
    net->buildFeat(static_cast<const float*>(framesp), scored, dim);
    net->forward();
    subtract_prior(*net);
    return copy_out(*net, scored, out);
}

int sparse_net_score(void* netp, const _fsparse_matrix_t* m, float* out) {
    if (netp == nullptr) {
        LOG_ERROR("error nn");
        return -1;
    }
    if (m == nullptr || out == nullptr || m->_height <= 0) {
        LOG_ERROR("error inputs");
        return -1;
    }
    auto* net = static_cast<NeuralNetwork*>(netp);
    // Has to come before the pass, since forward(m) does not size the layers itself.
    net->setBatchSize(m->_height);
    if (net->forward(m) < 0) return -1;
    subtract_prior(*net);
    return copy_out(*net, m->_height, out);
}

// Scores frames that already hold the last layer's input in their leading values. dim must exceed
// 16 because loadBotNecInput drops that many from each frame.
int getLastLayerOutput(void* netp, const void* framesp, int count, int dim, float* out) {
    if (netp == nullptr) {
        LOG_ERROR("error nn");
        return -1;
    }
    if (framesp == nullptr || out == nullptr || count <= 0 || dim <= 16) {
        LOG_ERROR("error inputs");
        return -1;
    }
    auto* net = static_cast<NeuralNetwork*>(netp);
    net->loadBotNecInput(static_cast<const float*>(framesp), count, dim);
    net->lastLayerFwd();
    subtract_prior(*net);
    return copy_out(*net, count, out);
}

int clearHistory(void* netp) {
    if (netp == nullptr) {
        LOG_ERROR("Invalid parameter");
        return -1;
    }
    auto* net = static_cast<NeuralNetwork*>(netp);
    for (int s = 0; s < net->config->batchSize; ++s) net->clearHistory(s);
    return 0;
}

void bpNetDelete(void** netp) {
    if (netp == nullptr) {
        LOG_INTERNAL_ERROR("Invalid parameter");
        return;
    }
    if (*netp == nullptr) {
        LOG_INTERNAL_ERROR("Bad parameter");
        return;
    }
    delete static_cast<NeuralNetwork*>(*netp);
    *netp = nullptr;
}

// Networks built on this model keep a pointer to it, so they have to be deleted first.
void bpWDelete(void** model) {
    if (model == nullptr) {
        LOG_INTERNAL_ERROR("Invalid parameter");
        return;
    }
    if (*model == nullptr) {
        LOG_INTERNAL_ERROR("Bad parameter");
        return;
    }
    delete static_cast<NNConfig*>(*model);
    *model = nullptr;
}

// ---- handles --------------------------------------------------------------------------------------

namespace flat {

namespace {

// Boxes a model pointer for the flat functions. Handles travel as void*, so passing a net handle
// where a model handle is expected goes unnoticed by the compiler.
struct ModelHandle {
    NNConfig* model;
};
struct NetHandle {
    NeuralNetwork* net;
};

}  // namespace

void* loadGlobalW_2(FILE* fp, long offset, long length, int skipNum, _hmmmmfhead* head) {
    void* model = SPEECH::loadGlobalW_2(fp, offset, length, skipNum, head);
    if (model == nullptr) return nullptr;  // every caller checks for null
    return new ModelHandle{static_cast<NNConfig*>(model)};
}

void* bpNetInit(void* model, int batch) {
    if (model == nullptr || batch <= 0) {
        ::SPEECH::console_line("Invalid parameter\n");
        return nullptr;
    }
    auto* m = static_cast<ModelHandle*>(model);
    if (m->model == nullptr) return nullptr;
    // The network refers to the NNConfig inside the handle, not to the handle. Deleting the model
    // through flat::bpWDelete while the network is in use would leave that pointer dangling.
    void* net = SPEECH::bpNetInit(m->model, batch);
    if (net == nullptr) return nullptr;  // a network that failed to build gives no handle
    return new NetHandle{static_cast<NeuralNetwork*>(net)};
}

namespace {

// Returns -1 so that a caller can report and fail in a single return statement.
int say(const char* text) {
    ::SPEECH::console_line("%s\n", text);
    return -1;
}

}  // namespace

// Tells the caller how many frames a window spans, 1 at the least and also for an empty handle. To
// get n scored frames, pass n + context - 1: with context 11, 10 scores take 20 frames.
int bpNetContext(void* net) {
    auto* h = static_cast<NetHandle*>(net);
    if (h == nullptr || h->net == nullptr || h->net->config == nullptr) return 1;
    const int c = h->net->config->dataConfig.context;
    return c < 1 ? 1 : c;
}

// A result of 0 means the handle and count were acceptable. NeuralNetwork::reserve may still
// decide to size nothing, and scoring works either way.
int bpNetReserve(void* net, int rows) {
    auto* h = static_cast<NetHandle*>(net);
    if (h == nullptr || h->net == nullptr || rows < 1) return -1;
    h->net->reserve(rows);
    return 0;
}

int bpNetScore(void* net, const void* frames, int count, int dim, float* out) {
    if (net == nullptr) return say("error bpNNet_in");
    if (frames == nullptr) return say("error featData");
    auto* h = static_cast<NetHandle*>(net);
    // An empty handle returns 0 without writing to out, while a null handle is an error.
    if (h->net == nullptr) return 0;
    return SPEECH::bpNetScore(h->net, frames, count, dim, out);
}

int sparse_net_score(void* net, const _fsparse_matrix_t* m, float* out) {
    if (net == nullptr) return say("error bpNNet_in");
    if (m == nullptr) return say("error sparse_mat");
    auto* h = static_cast<NetHandle*>(net);
    if (h->net == nullptr) return 0;
    return SPEECH::sparse_net_score(h->net, m, out);
}

int getLastLayerOutput(void* net, const void* frames, int count, int dim, float* out) {
    if (net == nullptr) return say("error bpNNet_in");
    if (frames == nullptr) return say("error inputs");
    auto* h = static_cast<NetHandle*>(net);
    if (h->net == nullptr) return 0;
    return SPEECH::getLastLayerOutput(h->net, frames, count, dim, out);
}

int clearHistory(void* net) {
    if (net == nullptr) return say("Invalid parameter");
    auto* h = static_cast<NetHandle*>(net);
    if (h->net == nullptr) return 0;
    SPEECH::clearHistory(h->net);
    return 0;
}

void bpNetDelete(void** net) {
    if (net == nullptr || *net == nullptr) {
        say("Bad parameter");
        return;
    }
    auto* h = static_cast<NetHandle*>(*net);
    // The inner call deletes the network and clears h->net through the cast pointer; the handle
    // itself is freed afterwards, and the caller's pointer is cleared last, so a repeated call
    // ends at the check above.
    if (h->net != nullptr) SPEECH::bpNetDelete(reinterpret_cast<void**>(&h->net));
    delete h;
    *net = nullptr;
}

void bpWDelete(void** model) {
    if (model == nullptr || *model == nullptr) {
        say("Bad parameter");
        return;
    }
    auto* h = static_cast<ModelHandle*>(*model);
    // Frees the model first and its handle second, since the pointer to the model is stored in the
    // handle.
    if (h->model != nullptr) SPEECH::bpWDelete(reinterpret_cast<void**>(&h->model));
    delete h;
    *model = nullptr;
}

}  // namespace flat

}  // namespace SPEECH
