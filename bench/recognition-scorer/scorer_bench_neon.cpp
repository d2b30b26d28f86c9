// The NEON build's kernels (on x86-64 their portable model) on the wake-up batch.
#define ZL_SCORER_NEON 1
#include "kernels.h"
#include "scorer_bench_shapes.h"

using namespace scorer_bench;

// Times the product of a 12 x 1321 batch and 256 units' weights through the RAVO_SPEECH kernels,
// in float and with unsigned or signed 8-bit inputs. Each case fills its matrices before the loop,
// so only the multiply is timed, and count_flops then reports a rate. The float case passes the
// weights transposed, the integer cases as inputs by units.
static void BM_NeonBuildFloat(benchmark::State& state) {
    const unsigned K = padded(kInput, 8);
    auto A = random_rows<float>(kBatch, kInput, K, padded(kBatch, 8), 1);
    auto W = random_rows<float>(kHidden, kInput, K, kHidden, 2);  // transposed weights
    std::vector<float> C(static_cast<size_t>(padded(kBatch, 8)) * kHidden);
    for (auto _ : state) {
        RAVO_SPEECH::c_sgemm_f_f('N', 'T', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), K, 0.0f, C.data(), kHidden);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
BENCHMARK(BM_NeonBuildFloat);

template <class AT>
static void neon_int(benchmark::State& state) {
    // Rounds the pitch up to a multiple of 8: 1321 becomes 1328, leaving seven zero columns at the
    // end of each input row.
    const unsigned K = padded(kInput, 8);
    auto A = random_rows<AT>(kBatch, kInput, K, padded(kBatch, 8), 3);
    // All 1328 rows are random, but rows 1321 to 1327 face zero columns of A and so could add
    // nothing to a sum.
    auto W = random_rows<signed char>(K, kHidden, kHidden, K, 4);  // K x N; panel order does not change the cost
    std::vector<int> C(static_cast<size_t>(padded(kBatch, 8)) * kHidden);
    for (auto _ : state) {
        if constexpr (std::is_same_v<AT, unsigned char>)
            RAVO_SPEECH::c_chgemm_u_c('N', 'N', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), kHidden, 0.0f, C.data(), kHidden);
        else
            RAVO_SPEECH::c_chgemm_c_c('N', 'N', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), kHidden, 0.0f, C.data(), kHidden);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
static void BM_NeonBuildUint8Int8(benchmark::State& state) { neon_int<unsigned char>(state); }
static void BM_NeonBuildInt8Int8(benchmark::State& state) { neon_int<signed char>(state); }
BENCHMARK(BM_NeonBuildUint8Int8);
BENCHMARK(BM_NeonBuildInt8Int8);
