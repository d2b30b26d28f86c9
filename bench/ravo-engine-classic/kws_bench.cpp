// The classic keyword spotter: translation of a keyword text of 100 categories of 10 words
// into grammar text, and the real-time factor of the whole spotter (audio processing,
// features, scorer network, endpoint detector, decoder and word walk) on the same 10 s of
// synthetic audio as the pocketsphinx keyword-spotting peer of decoder_bench.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic_api.h"
#include "classic_fixture.h"
#include "kws.h"

namespace {

using namespace classic_bench;

std::string make_resource() {
    std::string lm;
    if (!ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm)) return "";
    ravo_tools::ResourcePacker p;
    if (!add_acoustic_sections(p, "silx c b a\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C1 C2 " a b c b a c\n" C2 " b a c\n" C2 C3
                                  " b a c c a b\n" C3 " c a b\n" C3 C1 " c a b a b c\n"))
        return "";
    p.add("f_a", lm);
    return write_temp(p, "/tmp/zl_kws_benchXXXXXX");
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

namespace {

// Keyword set-up of a spotter (translation of the keyword text, network build) for a category
// of N keywords, each a distinct string of the dictionary's characters, ten to a line (second
// argument 10) or all on one line (0).
void BM_KeywordSetUp(benchmark::State& state) {
    const std::string res = make_resource();
    char dir[] = "/tmp/zl_kws_bench_dirXXXXXX";
    if (res.empty() || mkdtemp(dir) == nullptr) {
        state.SkipWithError("no resource");
        return;
    }
    ClassicKws().SetDumpFolder(dir);
    const char* chars[3] = {C1, C2, C3};
    std::string text = "<dev>=";
    for (int k = 0; k < state.range(0); ++k) {
        // Word k: its base-3 digits (at least four) as characters.
        std::string w;
        int v = k;
        for (int d = 0; d < 4 || v > 0; ++d, v /= 3) w += chars[v % 3];
        text += (k ? (state.range(1) > 0 && k % state.range(1) == 0 ? "|\n" : "|") : "") + w;
    }
    text += ";\n_SCENE_ID_ 0\n(" C3 C1 "<dev>)\n";
    for (auto _ : state) {
        if (KWSInitial(text.c_str(), res.c_str(), nullptr, 0) != 0) {
            state.SkipWithError("keyword spotter did not start");
            break;
        }
        state.PauseTiming();
        KWSFree();
        state.ResumeTiming();
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
    ClassicKws().SetDumpFolder("");
    std::remove(res.c_str());
    std::remove((std::string(dir) + "/user_kws.syn").c_str());
    rmdir(dir);
}
BENCHMARK(BM_KeywordSetUp)->ArgsProduct({{10, 100, 1000, 2000}, {10, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
