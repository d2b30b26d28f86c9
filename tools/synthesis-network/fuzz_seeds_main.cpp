// synthesis_network_fuzz_seeds OUTDIR: writes the seed corpora of the synthesis network
// runtime's fuzz targets into OUTDIR/<target>/: small valid inputs made by the model writer,
// and the reproducers of faults found in the readers and the scoring pass, so each stays a
// regression case.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "Matrix.h"
#include "model_writer.h"
#include "tool_help.h"

using namespace SPEECH;

namespace {

std::string g_out;

bool put(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string dir = g_out + "/" + target;
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A full layer and an LSTM: the shape of the engines' duration and acoustic networks.
std::string two_layer(int context = 1) {
    snwriter::ModelWriter w;
    w.setData(3, context, {0.5f, -0.5f, 0.0f}, {2.0f, 1.0f, 0.5f});
    w.addFull(3 * context, 4, ACT_SIGMOID, FIXED);
    w.addLstm({4, 3, 0, 0, 2}, ACT_LINEAR);
    w.setLogPrior({0.25f, -0.25f});
    w.setScoreType(NORMAL);
    w.fillRandom(12, 0.6f);
    return w.body();
}

// Every layer kind, small.
std::string every_kind() {
    snwriter::ModelWriter w;
    w.setData(6, 3, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, 0.01f, 0.9f);
    w.setBatchSize(2);
    w.setLogPrior({-1.0f, -2.0f});
    w.setOutMeanVar({0.5f, 0.25f}, {1.0f, 2.0f});
    snwriter::ConvShape conv{1, 2, 2, 3, 2, 1, 2, {0}, {1}, {0}};
    w.addConv(conv, ACT_SIGMOID, {-1});
    w.addFull(2, 3, ACT_TANH, FIXED);
    w.addSpeakerInfo(3, 3, ACT_LINEAR, TRANS_FLOATING);
    w.addLstm({3, 2, 0, 0, 2}, ACT_LINEAR, FLOATING);
    w.addLstm({2, 2, 3, 2, 2}, ACT_LINEAR, TRANS_FIXED, {}, ACT_TANH, true);
    w.addBiLstm({2, 2, 0, 0, 2}, true, ACT_LINEAR, FLOATING);
    w.addBatNorm(2, {2.0f, 0.5f}, {0.1f, -0.1f});
    w.addLinear(2, {0.5f, 0.5f}, {6, 3});
    w.setOutputs({7, 6}, {1.0f, 0.5f});
    w.fillRandom(11, 0.5f);
    return w.body();
}

// A convolution record whose window sizes add up to more than its stored sum.
std::string conv_sum_mismatch() {
    snwriter::ModelWriter w;
    w.setData(30);
    w.addConv({3, 2, 6, 10, 1, 1, 2, {0, 3, 6}, {2, 5, 8}, {0, 1}});
    auto* cc = static_cast<ConvConfig*>(w.config().layerConfigs[0]);
    cc->convEnd_[2] += 4;
    cc->convSize_[2] += 4;
    w.fillRandom(3, 0.5f);
    return w.body();
}

// One linear layer over a window of `context` frames of 2 values.
std::string window(int context) {
    snwriter::ModelWriter w;
    w.setData(2, context);
    w.setScoreType(NORMAL);
    w.addFull(2 * context, 1, ACT_LINEAR);
    w.fillRandom(5, 0.5f);
    return w.body();
}

template <typename T>
std::string matrix_records(unsigned rows, unsigned cols, T value) {
    MatrixT<T> m(rows, cols, 1, 1);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j) m.setElement(static_cast<T>(value + static_cast<T>(i + j)), i, j);
    FILE* fp = std::tmpfile();
    if (fp == nullptr) return {};
    m.write(fp);
    m.write(fp);
    return snwriter::bytes_of(fp);
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: synthesis_network_fuzz_seeds OUTDIR\n"
    "Writes the seed corpora of the synthesis network runtime's fuzz targets into OUTDIR/<target>/\n"
    "(made when missing): small valid inputs of the model writer and reproducers of earlier faults.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    mkdir(g_out.c_str(), 0755);
    bool ok = true;
    const std::string bodies[][2] = {{"two_layer", two_layer()}, {"every_kind", every_kind()},
                                     {"context_3", two_layer(3)}, {"context_64", window(64)},
                                     {"context_939524099", window(939524099)}};
    for (const auto& b : bodies) {
        ok = put("fuzz_synthesis_model_body", b[0], b[1]) && ok;
        // The score target's first byte picks the frame count: the model's context - 2 + byte % 11,
        // so 0 passes fewer frames than a window and 4 the context plus 2.
        for (char c : {'\0', '\4', '\12'})
            ok = put("fuzz_synthesis_model_score", b[0] + "_" + std::to_string(static_cast<int>(c)), std::string(1, c) + b[1]) && ok;
    }

    ok = put("fuzz_synthesis_model_body", "conv_sum_mismatch", conv_sum_mismatch()) && ok;

    snwriter::LegacyModel legacy;
    ok = put("fuzz_synthesis_legacy_body", "mode0", std::string(1, '\0') + legacy.body()) && ok;
    ok = put("fuzz_synthesis_legacy_body", "mode1", std::string(1, '\1') + legacy.body()) && ok;
    snwriter::LegacyModel four = legacy;
    four.convRows = 129, four.convCols = 10, four.groups = 4, four.filterNum = 129;
    four.convStart = {0, 3, 6, 9}, four.convEnd = {5, 8, 11, 14};
    ok = put("fuzz_synthesis_legacy_body", "four_groups", std::string(1, '\0') + four.body()) && ok;
    snwriter::LegacyModel overflow = legacy;  // the group size end - start + 1 overflowed
    overflow.convStart[0] = -2147483647 - 1, overflow.convEnd[0] = 2147483647;
    ok = put("fuzz_synthesis_legacy_body", "conv_bounds_overflow", std::string(1, '\0') + overflow.body()) && ok;

    ok = put("fuzz_synthesis_matrix_record", "float_3x5", matrix_records<float>(3, 5, 0.5f)) && ok;
    ok = put("fuzz_synthesis_matrix_record", "int8_4x4", matrix_records<signed char>(4, 4, 1)) && ok;
    ok = put("fuzz_synthesis_matrix_record", "int_2x3", matrix_records<int>(2, 3, 7)) && ok;

    ok = put("fuzz_synthesis_text_config", "every_section",
             "[DataCfg]\n featDim = 6  # features\n context=2\n meanVarLearnRate=0.5\n[end]\n"
             "[ConvLayer]\n actType=sigmoid\n inputs=-1\n groupNum=1\n filterSize=2\n filterNum=2\n fbankDim=3\n"
             " splice=2\n delta=1\n poolingSize=2\n convStart=0\n convEnd=1\n poolingPivot=0\n[end]\n"
             "[FullLayer]\n actType=tanh\n wType=fixed\n inDim=2\n outDim=3\n[end]\n"
             "[SpeakerInfoLayer]\n actType=linear\n wType=trans_floating\n inDim=3\n outDim=3\n[end]\n"
             "[LstmLayer]\n actType=linear\n inDim=3\n cellDim=2\n recActType=tanh\n outDim=2\n Tbptt=7\n[end]\n"
             "[FastLstmLayer]\n actType=linear\n wType=trans_fixed\n inDim=2\n cellDim=2\n recDim=3\n prjDim=2\n"
             " outDim=2\n[end]\n"
             "[BiLstmLayer]\n actType=linear\n isAppend=yes\n inDim=2\n cellDim=2\n outDim=2\n[end]\n"
             "[BatNormLayer]\n inDim=2\n outDim=2\n[end]\n"
             "[LinearLayer]\n inputs=6:3\n scalars=0.5:0.25\n inDim=2\n[end]\n"
             "outputs=7:6\n scalars=1:0.5\n scoreType=normal\n batchSize=2\n subSeqSize=4\n keepHistory=no\n") && ok;
    ok = put("fuzz_synthesis_text_config", "full_only",
             "[DataCfg]\n featDim=3\n context=1\n[end]\n[FullLayer]\n actType=linear\n inDim=3\n outDim=2\n[end]\n") && ok;
    ok = put("fuzz_synthesis_text_config", "context_939524099",
             "[DataCfg]\n featDim=2\n context=939524099\n[end]\n[FullLayer]\n inDim=2\n outDim=1\n[end]\n") && ok;
    // The group count given again after the window lists it sized, and windows ending before
    // they start.
    ok = put("fuzz_synthesis_text_config", "group_count_after_windows",
             "[ConvLayer]\n groupNum=1\n convStart=0\n convEnd=1\n poolingPivot=0\n groupNum=2\n[end]\n") && ok;
    ok = put("fuzz_synthesis_text_config", "window_ends_before_start",
             "[ConvLayer]\n groupNum=2\n convStart=0:5\n convEnd=1:3\n[end]\n") && ok;
    // Dimensions whose weights would take gigabytes before any model file is read.
    ok = put("fuzz_synthesis_text_config", "lstm_weights_past_a_layer",
             "[LstmLayer]\n inDim=8192\n cellDim=8192\n outDim=8192\n[end]\n") && ok;
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    return ok ? 0 : 1;
}
