// Real-time factor of the whole classic wake-up engine (features, scorer network, endpoint
// detector, decoder and text match) on a resource packed by the project's writers, on the same
// 10 s of synthetic audio as the pocketsphinx keyword-spotting peer of decoder_bench.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic_api.h"
#include "classic_fixture.h"

namespace {

using namespace classic_bench;

std::string make_resource() {
    ravo_tools::ResourcePacker p;
    p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("$s = silx;\n$wk = %wakeup_1;\n#\nNET_TREE_ID 0\n( $s $wk )\n"));
    if (!add_acoustic_sections(p, "silx c b a\n" C1 " a b c\n" C2 " b a c\n" C3 " c a b\n")) return "";
    p.set_version("v2.0", "20261217");
    return write_temp(p, "/tmp/zl_wakeup_benchXXXXXX");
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
