// One sentence's allocation pattern through the engine's memory stack, emptied in one step at
// the end, beside malloc/free of the same sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mem_stack.h"

namespace {

// Sizes of a sentence's working set: tree elements, label texts, syllable records, buffers.
const unsigned long kSizes[] = {48, 72, 420, 16, 96, 2096, 12, 260, 6240, 40, 1024, 24, 128, 3000, 8};
constexpr int kRounds = 200;

void BM_MemStackSentence(benchmark::State& state) {
    auto* h = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    mem_stack_init_handle(h);
    std::vector<void*> live;
    live.reserve(kRounds * 15);
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (unsigned long n : kSizes) live.push_back(mem_stack_request_buf(n, MEM_COMMON, h));
        // Half is given back singly (scratch buffers), the rest with the pool.
        for (size_t i = 0; i < live.size(); i += 2) mem_stack_release_buf(live[i], 0, MEM_COMMON, h);
        mem_stack_release_mem_pool(MEM_COMMON, h);
        benchmark::DoNotOptimize(live.data());
        live.clear();
    }
    mem_stack_uninit_handle(h);
    free(h);
    state.SetItemsProcessed(state.iterations() * kRounds * 15);
}
BENCHMARK(BM_MemStackSentence);

void BM_MallocSentence(benchmark::State& state) {
    std::vector<void*> live;
    live.reserve(kRounds * 15);
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (unsigned long n : kSizes) live.push_back(malloc(n));
        for (void* p : live) free(p);
        benchmark::DoNotOptimize(live.data());
        live.clear();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 15);
}
BENCHMARK(BM_MallocSentence);

}  // namespace
