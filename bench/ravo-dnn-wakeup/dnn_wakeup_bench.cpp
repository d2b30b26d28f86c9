// Real-time factor (counter "rtf": processing time over audio time) of the DNN wake-up engine
// on ten seconds of noisy audio with tone patterns, fed in 40 ms calls as the pipeline does,
// and of pocketsphinx's keyword spotting on the same audio in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dnn_wakeup.h"
#include "dnn_wakeup_fixtures.h"

#if defined(ZL_BENCH_POCKETSPHINX)
#include "pocketsphinx_peer.h"
#endif

namespace {

constexpr double kSeconds = 10.0;
constexpr size_t kCall = 640;  // 40 ms

const std::vector<short>& audio() {
    static const std::vector<short> pcm = [] {
        std::vector<short> p = dnn_wakeup_tools::noise(static_cast<size_t>(16000 * kSeconds), 600, 3);
        for (int k = 0; k < 4; ++k)
            dnn_wakeup_tools::add_tone(p, static_cast<size_t>(16000 * (1.0 + 2.0 * k)), 8000, 700.0 + 400.0 * k, 6000);
        return p;
    }();
    return pcm;
}

void set_rtf(benchmark::State& state) {
    state.counters["rtf"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The device's network size: 11 spliced frames of 120 features, three int8 hidden layers of
// 256, softmax outputs; the whole audio is decoded (VAD off).
void BM_DnnWakeupEngine(benchmark::State& state) {
    char path[] = "/tmp/zl_dnn_wakeup_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    const std::string conf = dnn_wakeup_tools::wakeup_conf(
        true, false, false, dnn_wakeup_tools::e2e_lines("3:1:2,6:4:5", "0.9:0.9:0.9,0.9:0.9:0.9"));
    FILE* f = std::fopen(path, "wb");
    const std::string bytes = dnn_wakeup_tools::wakeup_resource(conf, dnn_wakeup_tools::int8_model(256, 8, 1));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (ravo_engine::WakeUpInitial("wakeup_one, wakeup_two", path, 4) != 0) {
        state.SkipWithError("engine did not start");
        std::remove(path);
        return;
    }
    const std::vector<short>& pcm = audio();
    char word[ravo_engine::kWakeupWordBytes];
    for (auto _ : state) {
        for (size_t at = 0; at < pcm.size(); at += kCall) {
            const bool last = at + kCall >= pcm.size();
            benchmark::DoNotOptimize(ravo_engine::WakeUpDecode(pcm.data() + at, static_cast<int>(kCall), word, 0, last));
        }
    }
    set_rtf(state);
    ravo_engine::WakeUpFree();
    std::remove(path);
}
BENCHMARK(BM_DnnWakeupEngine)->Unit(benchmark::kMillisecond);

#if defined(ZL_BENCH_POCKETSPHINX)
void BM_PocketsphinxKeywordSpotting(benchmark::State& state) {
    zlbench::PocketsphinxKws ps;
    if (!ps.ok()) {
        state.SkipWithError("pocketsphinx did not start");
        return;
    }
    const std::vector<short>& pcm = audio();
    for (auto _ : state) ps.run(pcm, kCall);
    set_rtf(state);
}
BENCHMARK(BM_PocketsphinxKeywordSpotting)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
