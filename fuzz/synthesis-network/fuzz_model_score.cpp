// Models from arbitrary bytes that load are built and run on a few frames: a network of
// layers whose sizes do not fit each other must still stay inside its matrices, and inside
// buffers sized as the engines size them (the frames they pass, rows of the model's output
// width).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "NeuralNetwork.h"
#include "fuzz_private_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (fp == nullptr) return 0;
    SPEECH::NNConfig config;
    const int loaded = config.readFromBin(fp);
    std::fclose(fp);
    const SPEECH::DataConfig& d = config.dataConfig;
    if (loaded != 0 || d.featDim <= 0 || config.outputDim <= 0) return 0;
    void* net = SPEECH::bpNetInit(&config, 1);
    if (net == nullptr) return 0;
    // Frames for up to eight rows beyond the model's window, or fewer than a window.
    const int count = d.context - 2 + data[0] % 11;
    if (count > 0) {
        std::vector<float> frames(static_cast<size_t>(count) * d.featDim, 0.5f);
        std::vector<float> out(static_cast<size_t>(count) * config.outputDim);
        SPEECH::bpNetScore(net, frames.data(), count, d.featDim, out.data());
    }
    SPEECH::clearHistory(net);
    SPEECH::bpNetDelete(&net);
    return 0;
}
