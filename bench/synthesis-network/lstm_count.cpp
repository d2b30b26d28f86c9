// The LSTM voice's acoustic network (184 inputs, two LSTM layers of 256 cells, a full layer
// to 80 outputs) loaded from its model body as the engine loads it and scored over FRAMES
// frames in calls of BLOCK frames, for counting ARM instructions under qemu-arm. With 5 ms
// frames, 200 frames are one second of audio. Writing the model is left to a native run
// (MODE w), so that the count holds only the load and the scoring:
//   ./lstm_count w 0 0 model.bin            (native build: writes the model body)
//   arm-linux-gnueabihf-g++ -O3 -DNDEBUG -march=armv7-a -mfpu=neon -mfloat-abi=hard -static
//     -ffp-contract=off -I engines/synthesis-network/inc -I tools/synthesis-network
//     bench/synthesis-network/lstm_count.cpp build/armhf/tools/synthesis-network/libzl_synthesis_network_writer.a
//     build/armhf/engines/synthesis-network/libzl_synthesis_network.a
//   qemu-arm -d nochain,exec,in_asm -D log ./a.out MODE FRAMES BLOCK model.bin; tb_count.py log
// MODE 0 loads the network and makes its input (subtract its count), 1 also scores the
// frames, 2 scores them in the plain loops, for reference.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NNConfig.h"
#include "NeuralNetwork.h"
#include "model_writer.h"
#include "product_kernels.h"

int main(int argc, char** argv) {
    const char mode = argc > 1 ? argv[1][0] : '1';
    const int frames = argc > 2 ? std::atoi(argv[2]) : 200;
    const int block = argc > 3 ? std::atoi(argv[3]) : frames;
    const char* path = argc > 4 ? argv[4] : "lstm_count_model.bin";
    constexpr int kIn = 184, kCells = 256, kOut = 80;
    if (mode == 'w') {
        snwriter::ModelWriter w;
        w.setData(kIn);
        w.addLstm({kIn, kCells, 0, 0, kCells});
        w.addLstm({kCells, kCells, 0, 0, kCells});
        w.addFull(kCells, kOut, SPEECH::ACT_LINEAR);
        w.fillRandom(5, 0.1f);
        w.setScoreType(SPEECH::NORMAL);
        const std::string body = w.body();
        FILE* fp = std::fopen(path, "wb");
        if (fp == nullptr || std::fwrite(body.data(), 1, body.size(), fp) != body.size()) return 1;
        return std::fclose(fp) == 0 ? 0 : 1;
    }
    if (frames < 1 || block < 1) return 2;
    if (mode == '2') SPEECH::use_product_kernels(nullptr);
    FILE* fp = std::fopen(path, "rb");
    if (fp == nullptr) return 1;
    SPEECH::NNConfig cfg;
    const int rc = cfg.readFromBin(fp);
    std::fclose(fp);
    if (rc != 0) return 1;
    void* net = SPEECH::bpNetInit(&cfg, 1);
    if (net == nullptr) return 1;
    std::vector<float> in(static_cast<size_t>(frames) * kIn), out(static_cast<size_t>(block) * kOut);
    unsigned s = 1;
    for (auto& v : in) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 9) / 8388608.0f - 1.0f;
    double sum = 0;
    if (mode != '0') {
        for (int at = 0; at < frames; at += block) {
            const int n = frames - at < block ? frames - at : block;
            if (SPEECH::bpNetScore(net, in.data() + static_cast<size_t>(at) * kIn, n, kIn, out.data()) != 0) return 1;
            for (int k = 0; k < n * kOut; ++k) sum += out[static_cast<size_t>(k)];
        }
    }
    SPEECH::bpNetDelete(&net);
    std::printf("%.9g\n", sum);
    return 0;
}
