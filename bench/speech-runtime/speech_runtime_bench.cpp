// Hot paths of the speech runtime: the microphone path's 2:1 down-sampler and pointer copies.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/utilities.h"

static void BM_DownSampling(benchmark::State& state) {
    std::vector<int16_t> tone(1600);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    std::vector<int16_t> work(tone.size());
    for (auto _ : state) {
        // down_sampling takes a writable buffer, so each pass starts from a fresh copy of the
        // tone; that copy is timed too. The length is passed in bytes: 1600 samples make 3200.
        work = tone;
        benchmark::DoNotOptimize(zqs::down_sampling(reinterpret_cast<char*>(work.data()), work.size() * 2, false));
    }
    state.SetBytesProcessed(state.iterations() * tone.size() * 2);
}
BENCHMARK(BM_DownSampling);

// Times one copy construction and one destruction per pass; p outlives the loop and keeps its int.
static void BM_SharedPtrCopy(benchmark::State& state) {
    zqs::Memory::zqs_shared_ptr<int> p(new int(1));
    for (auto _ : state) {
        zqs::Memory::zqs_shared_ptr<int> copy(p);
        benchmark::DoNotOptimize(copy.getPTR());
    }
}
BENCHMARK(BM_SharedPtrCopy);
