// Acoustic model sections come from the device's resource files. The first byte picks which
// section the rest replaces (bit 0: the model, else the tree), the output section (bits 1-2)
// and the model kind (bit 3); the other section is a good one. A map that reads must answer
// every triphone from inside its arrays.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_private_folder.h"
#include "hmm_map.h"
#include "pron_dict.h"
#include "resource_packer.h"
#include "scorer_model_writer.h"

namespace {

const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c"};

struct World {
    MONOPHONE phones;
    std::string model, tree;
    World() {
        FILE* f = std::fopen("phones.txt", "w");
        if (f) {
            for (const auto& p : kPhones) std::fprintf(f, "%s\n", p.c_str());
            std::fclose(f);
        }
        phones.Read("phones.txt");
        // Read keeps the names: the file goes, so the private folder is empty at exit.
        std::remove("phones.txt");
        const int dim = 3, outs = 10, in = 11 * dim + 1;
        scorer_tools::ModelWriter w;
        w.model_type(0).hidden(1).output_dim(outs).input_dim(dim);
        w.explicit_lists({1, 2, 3}, {5, 4, 4}, {0, 1, 1}, 0);
        w.section(1, 0, 9);
        w.dense_float(in, outs + 1, std::vector<float>(static_cast<size_t>(in) * (outs + 1), 0.01f));
        w.dense_float(outs + 1, outs, std::vector<float>(static_cast<size_t>(outs + 1) * outs, 0.01f));
        w.vector(std::vector<float>(dim, 0.0f)).vector(std::vector<float>(dim, 1.0f));
        model = w.bytes();
        ravo_tools::tree_section(
            "STATES s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\nTEE s9\nSIL s0 s1 s2\nQS L a-*,b-*\nQS R *+c\n"
            "TREE a 0\n0 L -1 s4\n1 R s5 s6\nTREE a 1\n0 - s7\nTREE b 2\n0 R s8 s3\n",
            kPhones, &tree);
    }
};

FILE_SEC open(std::vector<char>& bytes) {
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    return FILE_SEC{f, 0, static_cast<long>(bytes.size())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    std::vector<char> fuzzed(data + 1, data + size);
    std::vector<char> good(mode & 1 ? world.tree.begin() : world.model.begin(), mode & 1 ? world.tree.end() : world.model.end());
    std::vector<char>& model = mode & 1 ? fuzzed : good;
    std::vector<char>& tree = mode & 1 ? good : fuzzed;
    FILE_SEC m = open(model), t = open(tree);
    if (m.file && t.file) {
        HMMMap map;
        map.outputSection = ((mode >> 1) & 3) - 1;
        if (map.Read(m, t, &world.phones, (mode & 8) ? 0 : 1, 0) == 1) {
            std::vector<int> flags(map.stateNum + 1u), out(3u * 8 * 8 + 3);
            for (int l = 0; l < 8; ++l)
                for (int c = 0; c < 8; ++c)
                    for (int r = 0; r < 8; ++r) map.GetModel(static_cast<uint8_t>(l), static_cast<uint8_t>(c), static_cast<uint8_t>(r), (l + r) % 3);
            for (int c = 0; c < 8; ++c) {
                map.GetMidState(static_cast<uint8_t>(c), flags.data());
                int n = 0;
                map.set_state_seq_decay(4, static_cast<uint8_t>(c), out.data(), n);
            }
        }
        map.Free();
    }
    if (m.file) std::fclose(m.file);
    if (t.file) std::fclose(t.file);
    return 0;
}
