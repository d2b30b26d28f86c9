// The scorer model reader in both builds, on raw bytes and on edits of a valid model; a model
// that loads is also built into a network and scored once, into buffers sized exactly as the
// engines size them.
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_private_folder.h"
#include "recognition_scorer.h"
#include "scorer_model_writer.h"

namespace {

// A valid audio model (implied type 2, convolution record, two weight layers, prior). Its
// first full layer reads the convolution output in the plain build's form.
std::string seed_model(bool neon_shape) {
    scorer_tools::ModelWriter w;
    const int rows1 = neon_shape ? 23 : 5;
    w.model_type(2).hidden(2).output_dim(3).input_dim(2).implied();
    w.conv_weight(4, 3, std::vector<float>(9, 0.5f));
    w.dense_float(static_cast<int16_t>(rows1), 4, std::vector<float>(rows1 * 4, 0.1f));
    w.dense_fix(4, 3, std::vector<int8_t>(9, 3), {0.01f, 0.02f, 0.03f}, {0.1f, 0.2f, 0.3f}).prior({0.1f, 0.1f, 0.1f});
    scorer_tools::ConvParam p;
    p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.kernel_width = 2, p.pool_size = 2;
    p.group_start = {0}, p.group_end = {3}, p.extra = {1};
    w.conv_param(p).vector({0, 0}).vector({1, 1});
    return w.bytes();
}

template <class Load, class Init, class Score, class Last, class DelNet, class DelModel>
void run(bool neon, const std::string& bytes, Load load, Init init, Score score, Last last, DelNet del_net, DelModel del_model) {
    // As the engines load a model: the output section 0 pair at byte 200, accepted when both
    // are 0 or 0 <= first < last, decides the columns kept and the state count.
    int32_t cols[2] = {0, 0};
    if (bytes.size() >= 208) std::memcpy(cols, bytes.data() + 200, sizeof cols);
    const int first = cols[0], last_col = cols[1];
    if (!(first == 0 && last_col == 0) && !(first >= 0 && first < last_col)) return;
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f) return;
    struct Head { int32_t input_dim, hidden, output_dim, model_type, last_hidden; } head{};
    void* model = load(f, &head, first, last_col);
    std::fclose(f);
    if (!model) return;
    int states = head.output_dim;
    if (last_col - first > 0) states = head.model_type == 1 ? (last_col - first + 1) / 4 : last_col - first + 1;
    const int batch = 12;
    void* net = init(model, batch);
    if (net && head.input_dim > 0 && states > 0) {
        // Buffers exactly as the engines size them: batch + 10 frames of the model's input and
        // batch rows of the state count; the classic engine's plain build stops at the last
        // hidden layer, whose rows it pads to a multiple of 16 above the reported width.
        std::vector<float> feats(static_cast<size_t>(batch + 10) * head.input_dim, 0.25f);
        std::vector<float> out(static_cast<size_t>(batch) * states);
        if (neon) {
            score(net, feats.data(), batch, head.input_dim, out.data());
        } else if (head.last_hidden >= 0) {
            std::vector<float> hidden(static_cast<size_t>(batch) * (16 * (head.last_hidden / 16 + 1)));
            if (score(net, feats.data(), batch, head.input_dim, hidden.data()) == 0)
                last(net, hidden.data(), batch, 0, out.data());
        }
    }
    del_net(&net);
    del_model(&model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string seeds[2] = {seed_model(true), seed_model(false)};
    std::vector<std::string> inputs{std::string(reinterpret_cast<const char*>(data), size)};
    // Edits of the valid models: pairs of (offset, byte), and a cut given by the first two bytes.
    for (const std::string& seed : seeds) {
        std::string m = seed;
        for (size_t i = 2; i + 2 < size; i += 3) m[(data[i] | data[i + 1] << 8) % m.size()] = static_cast<char>(data[i + 2]);
        if (size >= 2) m.resize(m.size() - (data[0] | data[1] << 8) % 64);
        inputs.push_back(m);
    }
    for (const std::string& bytes : inputs) {
        run(
            true, bytes,
            [](FILE* f, void* h, int first, int last) {
                return RAVO_SPEECH::loadGlobalW_2(f, 0, 0, 0, static_cast<RAVO_SPEECH::_hmmmmfhead*>(h), first, last);
            },
            RAVO_SPEECH::bpNetInit, RAVO_SPEECH::bpNetScore, RAVO_SPEECH::getLastLayerOutput, RAVO_SPEECH::bpNetDelete,
            RAVO_SPEECH::bpWDelete);
        run(
            false, bytes,
            [](FILE* f, void* h, int first, int last) {
                return speech_ravo::loadGlobalW_2(f, 0, 0, 3, static_cast<speech_ravo::_hmmmmfhead*>(h), first, last);
            },
            speech_ravo::bpNetInit, speech_ravo::bpNetScore, speech_ravo::getLastLayerOutput, speech_ravo::bpNetDelete,
            speech_ravo::bpWDelete);
    }
    return 0;
}
