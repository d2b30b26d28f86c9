// The classic keyword spotter: translation of a keyword text of 100 categories of 10 words
// into grammar text, and the real-time factor of the whole spotter (audio processing,
// features, scorer network, endpoint detector, decoder and word walk) on the same 10 s of
// synthetic audio as the pocketsphinx keyword-spotting peer of decoder_bench.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "classic_api.h"
#include "kws.h"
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
    std::string tree, dict, lm;
    if (!ravo_tools::tree_section(kTree, kPhones, &tree)) return "";
    if (!ravo_tools::dict_section("silx c b a\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C1 C2 " a b c b a c\n" C2 " b a c\n" C2 C3
                                  " b a c c a b\n" C3 " c a b\n" C3 C1 " c a b a b c\n",
                                  kPhones, &dict))
        return "";
    if (!ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm)) return "";
    ravo_tools::ResourcePacker p;
    p.add("f_3", copy_model(120, 10));
    p.add("f_4", tree);
    p.add("f_5", dict);
    p.add("f_6", "\n");
    p.add("f_a", lm);
    char name[] = "/tmp/zl_kws_benchXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    close(fd);
    return p.write(name) ? name : "";
}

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

void BM_KeywordTextTranslation(benchmark::State& state) {
    std::string text;
    for (int c = 0; c < 100; ++c) {
        text += "<c" + std::to_string(c) + ">=";
        for (int w = 0; w < 10; ++w) text += (w ? "|" : "") + std::string("k") + std::to_string(c) + "x" + std::to_string(w);
        text += ";\n";
    }
    text += "_SCENE_ID_ 1\n";
    for (int c = 0; c < 100; ++c) text += "(open<c" + std::to_string(c) + ">)\n";
    static KWS kws;
    char dir[] = "/tmp/zl_kws_bench_dirXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no folder");
        return;
    }
    kws.SetDumpFolder(dir);
    std::vector<char> out(KWS::kGrammarBytes);
    for (auto _ : state) benchmark::DoNotOptimize(kws.TranSynBuffer(text.c_str(), out.data(), KWS::kGrammarBytes));
    state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate);
    std::remove((std::string(dir) + "/user_kws.syn").c_str());
    rmdir(dir);
}
BENCHMARK(BM_KeywordTextTranslation)->Unit(benchmark::kMillisecond);

void BM_ClassicKeywordSpotting(benchmark::State& state) {
    const std::string res = make_resource();
    char dir[] = "/tmp/zl_kws_bench_dirXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    ClassicKws().SetDumpFolder(dir);
    const char* text = "<dev>=" C1 C2 "|" C2 C3 ";\n_SCENE_ID_ 0\n(" C3 C1 "<dev>)\n";
    if (res.empty() || KWSInitial(text, res.c_str(), nullptr, 0) != 0) {
        state.SkipWithError("keyword spotter did not start");
        return;
    }
    std::vector<short> pcm = audio();
    char buf[kKwsResultBytes];
    int ids[1] = {0};
    for (auto _ : state) {
        KWSReset(ids, 1);
        for (size_t at = 0; at < pcm.size(); at += 1280) benchmark::DoNotOptimize(KWSDecode(pcm.data() + at, 1280, buf, false));
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 10.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KWSFree();
    ClassicKws().SetDumpFolder("");
    std::remove(res.c_str());
    std::remove((std::string(dir) + "/user_kws.syn").c_str());
    rmdir(dir);
}
BENCHMARK(BM_ClassicKeywordSpotting)->Unit(benchmark::kMillisecond);

}  // namespace
