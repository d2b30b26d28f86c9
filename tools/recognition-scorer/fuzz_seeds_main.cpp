// scorer_fuzz_seeds OUTDIR: writes the seed corpus of the scorer's fuzz target into
// OUTDIR/fuzz_scorer_model/: small valid models of each kind made by the model writer, and
// the reproducers of faults found in the loader, so each stays a regression case.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scorer_model_writer.h"
#include "tool_help.h"

using scorer_tools::ConvParam;
using scorer_tools::ModelWriter;

namespace {

// Implied audio model of the given type: convolution record, a full layer whose input is the
// NEON build's spliced row (23 values) or the plain build's pooled row (5), the output layer
// of `outputs` columns with its prior; header output width `header_outputs`.
std::string audio(uint8_t type, bool neon_shape, int outputs, int header_outputs, int32_t first = 0, int32_t last = 0) {
    ModelWriter w;
    const int rows1 = neon_shape ? 23 : 5;
    w.model_type(type).hidden(2).output_dim(header_outputs).input_dim(2).implied().section(0, first, last);
    w.conv_weight(4, 3, std::vector<float>(9, 0.5f));
    w.dense_float(static_cast<int16_t>(rows1), 4, std::vector<float>(static_cast<size_t>(rows1) * 4, 0.1f));
    w.dense_fix(4, static_cast<int16_t>(outputs), std::vector<int8_t>(static_cast<size_t>(3) * outputs, 3),
                std::vector<float>(static_cast<size_t>(outputs), 0.02f), std::vector<float>(static_cast<size_t>(outputs), 0.1f))
        .prior(std::vector<float>(static_cast<size_t>(outputs), 0.1f));
    ConvParam p;
    p.group_count = 1, p.band_count = 22, p.filter_count = 2, p.kernel_width = 2, p.pool_size = 2;
    p.group_start = {0}, p.group_end = {3}, p.extra = {1};
    w.conv_param(p).vector({0, 0}).vector({1, 1});
    return w.bytes();
}

// Implied DNN model (type 3): data, two sigmoid layers, linear output.
std::string dnn(int outputs, int header_outputs, int32_t first = 0, int32_t last = 0) {
    ModelWriter w;
    w.model_type(3).hidden(2).output_dim(header_outputs).input_dim(3).implied().section(0, first, last);
    w.dense_float(4, 6, std::vector<float>(24, 0.2f));
    w.dense_float(6, 5, std::vector<float>(30, -0.1f));
    w.dense_float(5, static_cast<int16_t>(outputs), std::vector<float>(static_cast<size_t>(5) * outputs, 0.3f));
    w.vector({0, 0, 0}).vector({1, 1, 1});
    return w.bytes();
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: scorer_fuzz_seeds OUTDIR\n"
    "Writes the seed corpus of the scorer's fuzz target into OUTDIR/fuzz_scorer_model/ (made when\n"
    "missing): small valid models of each kind and reproducers of earlier faults.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/fuzz_scorer_model";
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    const std::pair<const char*, std::string> seeds[] = {
        {"audio_type2_neon", audio(2, true, 3, 3)},
        {"audio_type2_plain", audio(2, false, 3, 3)},
        {"audio_type0_section_1_2", audio(0, true, 4, 4, 1, 2)},
        {"audio_type1", audio(1, true, 8, 8)},
        {"dnn_type3", dnn(4, 4)},
        // The header's output width below the output record's: the wake-up engine sized its
        // posterior rows by the header and the network wrote past them.
        {"header_narrower_than_output", audio(2, true, 5, 2)},
        {"header_narrower_than_output_section", audio(0, true, 6, 3, 0, 1)},
        // A column range on an output layer that keeps all its columns.
        {"section_on_dnn_output", dnn(6, 6, 0, 1)},
    };
    bool ok = true;
    for (const auto& s : seeds) {
        FILE* f = std::fopen((dir + "/" + s.first).c_str(), "wb");
        ok = f && std::fwrite(s.second.data(), 1, s.second.size(), f) == s.second.size() && ok;
        ok = f && std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", dir.c_str());
    return ok ? 0 : 1;
}
