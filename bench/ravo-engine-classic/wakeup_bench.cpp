// Real-time factor of the whole classic wake-up engine (features, scorer network, endpoint
// detector, decoder and text match) on a resource packed by the project's writers, on the same
// 10 s of synthetic audio as the pocketsphinx keyword-spotting peer of decoder_bench.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "classic_api.h"
#include "resource_packer.h"
#include "scorer_model_writer.h"

namespace {

#define C1 "\xe4\xb8\x80"
#define C2 "\xe4\xb8\x81"
#define C3 "\xe4\xb8\x82"

const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c"};
const char* kTree =
    "STATES s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\nTEE s9\nSIL s0 s1 s2\nQS L_a a-*\nQS EMPTY\nQS R_bc *+b,*+c\n"
    "TREE a 0\n0 L_a -1 s4\n1 EMPTY s5 s6\nTREE a 1\n0 - s7\nTREE a 2\n0 R_bc s8 s3\n"
    "TREE b 0\n0 - s3\nTREE b 1\n0 - s4\nTREE b 2\n0 - s5\nTREE c 0\n0 - s3\nTREE c 1\n0 - s4\nTREE c 2\n0 - s5\n"
    "TREE sp 0\n0 - s6\nTREE sp 1\n0 - s6\nTREE sp 2\n0 - s6\n";

// Output k copies filter-bank column k of the centre frame.
std::string copy_model(int dim, int outs) {
    const int in = 11 * dim + 1;
    std::vector<float> w1(static_cast<size_t>(in) * (outs + 1), 0.0f);
    for (int k = 0; k < outs; ++k) w1[static_cast<size_t>(5 * dim + k) * (outs + 1) + k] = 1.0f;
    std::vector<float> w2(static_cast<size_t>(outs + 1) * outs, 0.0f);
    for (int k = 0; k < outs; ++k) w2[static_cast<size_t>(k) * outs + k] = 1.0f;
    scorer_tools::ModelWriter w;
    w.model_type(0).hidden(1).output_dim(outs).input_dim(dim);
    w.explicit_lists({1, 2, 3}, {5, 4, 4}, {0, 1, 1}, 0);
    w.section(0, 0, 0);
    w.dense_float(static_cast<int16_t>(in), static_cast<int16_t>(outs + 1), w1);
    w.dense_float(static_cast<int16_t>(outs + 1), static_cast<int16_t>(outs), w2);
    w.vector(std::vector<float>(static_cast<size_t>(dim), 0.0f)).vector(std::vector<float>(static_cast<size_t>(dim), 1.0f));
    return w.bytes();
}

std::string make_resource() {
    std::string tree, dict;
    if (!ravo_tools::tree_section(kTree, kPhones, &tree)) return "";
    if (!ravo_tools::dict_section("silx c b a\n" C1 " a b c\n" C2 " b a c\n" C3 " c a b\n", kPhones, &dict)) return "";
    ravo_tools::ResourcePacker p;
    p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("$s = silx;\n$wk = %wakeup_1;\n#\nNET_TREE_ID 0\n( $s $wk )\n"));
    p.add("f_3", copy_model(120, 10));
    p.add("f_4", tree);
    p.add("f_5", dict);
    p.add("f_6", "\n");
    p.set_version("v2.0", "20261217");
    char name[] = "/tmp/zl_wakeup_benchXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    close(fd);
    return p.write(name) ? name : "";
}

// Speech-like tones in low noise, 10 s at 16 kHz.
std::vector<short> audio() {
    std::mt19937 rng(7);
    std::vector<short> v(160000);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const bool voiced = static_cast<int>(t) % 2 == 1;
        const double s = voiced ? 6000 * (0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 1100 * t)) : 0.0;
        v[i] = static_cast<short>(s + static_cast<int>(rng() % 61) - 30);
    }
    return v;
}

void BM_ClassicWakeUpDecode(benchmark::State& state) {
    const std::string res = make_resource();
    if (res.empty() || WakeUpInitial(C1 C2 " " C2 C3, res.c_str(), 0) != 0) {
        state.SkipWithError("wake-up engine did not start");
        return;
    }
    std::vector<short> pcm = audio();
    char buf[512];
    char* bufs[1] = {buf};
    for (auto _ : state) {
        WakeUpReset();
        for (size_t at = 0; at < pcm.size(); at += 1280) {
            buf[0] = '\0';
            benchmark::DoNotOptimize(WakeUpDecode(pcm.data() + at, 1280, bufs, 1, false));
        }
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 10.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    WakeUpFree();
    std::remove(res.c_str());
}
BENCHMARK(BM_ClassicWakeUpDecode)->Unit(benchmark::kMillisecond);

}  // namespace
