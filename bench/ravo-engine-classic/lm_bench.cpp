// Trigram cost lookups per second: the classic engine's model in both formats, and
// sphinxbase's ngram_tg_score, on one synthetic ARPA model. Queries repeat a working set the
// size a decoder touches (word ends of the active paths), so the caches matter as they do
// in decoding; a second set of queries is fresh each time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lm.h"
#include "resource_packer.h"

#ifdef ZL_BENCH_SPHINXBASE
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#endif

namespace {

constexpr int kWords = 5000;

struct Fixture {
    std::string arpa_path, section_path[2];
    int vocab = 0;
    Fixture() {
        const std::string arpa = ravo_tools::synthetic_arpa(kWords, 20, 3, 1);
        const std::string base = "/tmp/zl-bench-classic-lm-" + std::to_string(getpid());
        arpa_path = base + ".arpa";
        write(arpa_path, arpa);
        for (int f = 0; f < 2; ++f) {
            std::string bytes;
            ravo_tools::lm_section(arpa, f, &bytes);
            section_path[f] = base + "-f" + std::to_string(f) + ".bin";
            write(section_path[f], bytes);
        }
        vocab = kWords + 2;
    }
    ~Fixture() {
        std::remove(arpa_path.c_str());
        std::remove(section_path[0].c_str());
        std::remove(section_path[1].c_str());
    }
    static void write(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Triples of word numbers: a working set of `distinct` triples, or all fresh.
std::vector<uint16_t> queries(int n, int distinct, int vocab) {
    std::vector<uint16_t> q;
    uint32_t s = 77;
    for (int i = 0; i < n; ++i) {
        if (distinct > 0 && i % distinct == 0) s = 77;
        for (int k = 0; k < 3; ++k) {
            s = s * 1103515245u + 12345u;
            q.push_back(static_cast<uint16_t>(2 + (s >> 8) % static_cast<uint32_t>(vocab - 2)));
        }
    }
    return q;
}

void BM_LmGetScore(benchmark::State& state) {
    LM lm;
    if (!lm.Read(fixture().section_path[state.range(0)].c_str(), static_cast<int>(state.range(0)))) {
        state.SkipWithError("model not read");
        return;
    }
    const std::vector<uint16_t> q = queries(65536, static_cast<int>(state.range(1)), fixture().vocab);
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lm.GetScore(q[at], q[at + 1], q[at + 2]));
        at = (at + 3) % q.size();
    }
    state.SetItemsProcessed(state.iterations());
}
// Args: format, working set (0 = every query fresh).
BENCHMARK(BM_LmGetScore)->Args({0, 512})->Args({1, 512})->Args({0, 0})->Args({1, 0});

#ifdef ZL_BENCH_SPHINXBASE
void BM_SphinxbaseTgScore(benchmark::State& state) {
    err_set_logfp(nullptr);
    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* peer = ngram_model_read(nullptr, fixture().arpa_path.c_str(), NGRAM_ARPA, lmath);
    if (peer == nullptr) {
        state.SkipWithError("model not read");
        logmath_free(lmath);
        return;
    }
    // The same words in the peer's numbering.
    std::vector<int32> wid(static_cast<size_t>(fixture().vocab));
    for (int w = 2; w < fixture().vocab; ++w) wid[static_cast<size_t>(w)] = ngram_wid(peer, ("w" + std::to_string(w - 2)).c_str());
    const std::vector<uint16_t> q = queries(65536, static_cast<int>(state.range(0)), fixture().vocab);
    size_t at = 0;
    int32 used = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ngram_tg_score(peer, wid[q[at + 2]], wid[q[at + 1]], wid[q[at]], &used));
        at = (at + 3) % q.size();
    }
    state.SetItemsProcessed(state.iterations());
    ngram_model_free(peer);
    logmath_free(lmath);
}
BENCHMARK(BM_SphinxbaseTgScore)->Arg(512)->Arg(0);
#endif

}  // namespace
