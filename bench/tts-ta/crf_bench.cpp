// Positions labelled per second by a writer-made model of the size of a phrasing model:
// 4 labels, 6 columns, 21 templates, about 16000 feature strings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crf_model.h"
#include "crf_model_writer.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "ta_bench_support.h"

namespace {

const int kColumns = 6;
// This sets the model's size: 11 single-column templates with 40 strings each make 440, and 10
// pair templates with 40 * 40 each make 16000, 16440 in all.
const int kValues = 40;  // distinct strings per column

// value(2, 7) gives "c2v7". The model and the test text both use it, so their strings match
// exactly.
std::string value(int col, int v) { return "c" + std::to_string(col) + "v" + std::to_string(v); }

std::string build_model() {
    tatool::CrfModelSpec spec;
    spec.feature_dim = kColumns;
    spec.labels = {"0", "1", "2", "3"};
    // A fixed seed gives the same weights in every run, which keeps timings comparable.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> w(-8000, 8000);
    // One weight for each pair of the 4 labels, 4 * 4 = 16.
    for (int i = 0; i < 16; ++i) spec.transitions.push_back(static_cast<int16_t>(w(rng)));
    // Numbers the templates across all three groups. Features refer to their template by it, so it
    // must advance exactly once per template added.
    int t = 0;
    // Single columns at offsets -2 .. 2, then pairs of neighbouring columns.
    for (int col = 0; col < kColumns; ++col, ++t) {
        spec.templates.push_back("U" + std::to_string(t) + ":%x[0," + std::to_string(col) + "]");
        for (int v = 0; v < kValues; ++v) spec.features.push_back({t, value(col, v), {}});
    }
    for (int off = -2; off <= 2; ++off, ++t) {
        spec.templates.push_back("U" + std::to_string(t) + ":%x[" + std::to_string(off) + ",0]");
        for (int v = 0; v < kValues; ++v) spec.features.push_back({t, value(0, v), {}});
    }
    // The second column is taken from the same row or the next one. With col 0 and off 1, t is 12
    // and the template is "U12:%x[0,0]/%x[1,1]", with features such as "c0v3/c1v5".
    for (int col = 0; col + 1 < kColumns; ++col)
        for (int off = 0; off < 2; ++off, ++t) {
            spec.templates.push_back("U" + std::to_string(t) + ":%x[0," + std::to_string(col) + "]/%x[" +
                                     std::to_string(off) + "," + std::to_string(col + 1) + "]");
            for (int a = 0; a < kValues; ++a)
                for (int b = 0; b < kValues; ++b) spec.features.push_back({t, value(col, a) + "/" + value(col + 1, b), {}});
        }
    spec.templates.push_back("B");
    // Features were added with empty weights; each gets one per label here, once the list is
    // complete.
    for (auto& f : spec.features)
        for (int c = 0; c < 4; ++c) f.weights.push_back(static_cast<int16_t>(w(rng)));
    return tatool::build_crf_model(spec);
}

void BM_CrfViterbi(benchmark::State& state) {
    ta_bench::ArchiveInMemory archive({{"pw", build_model(), false}});
    etts::CrfModel model;
    if (!model.Read("null:pw", 0)) {
        state.SkipWithError("model not loaded");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    // Values come from the same 40 per column as the model's, so each string in the text is one
    // that the model knows.
    std::mt19937 rng(2);
    std::vector<std::vector<std::string>> text(n, std::vector<std::string>(kColumns));
    // The strings live in text, cols points into them and rows points into cols. None of the three
    // may be resized once the pointers are taken.
    std::vector<std::vector<const char*>> cols(n, std::vector<const char*>(kColumns));
    std::vector<const char**> rows(n);
    for (int k = 0; k < n; ++k) {
        for (int c = 0; c < kColumns; ++c) {
            text[k][c] = value(c, static_cast<int>(rng() % kValues));
            cols[k][c] = text[k][c].c_str();
        }
        rows[k] = cols[k].data();
    }
    for (auto _ : state) {
        model.ViterbiClassify(rows.data(), n, kColumns);
        benchmark::DoNotOptimize(model.GetResultClassify(n - 1));
        // Drops the memory of this pass before the next one, and only after the result has been
        // read.
        model.ClearCrfAllMem();
    }
    state.SetItemsProcessed(state.iterations() * n);
    model.Free();
}

}  // namespace

// Two sequence lengths; as items are positions, similar rates mean that the time grows in line
// with the length.
BENCHMARK(BM_CrfViterbi)->Arg(20)->Arg(80);
