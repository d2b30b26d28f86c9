// The plain build's loops on the wake-up batch (weights stored transposed, as its reader does).
#include "kernels.h"
#include "scorer_bench_shapes.h"

using namespace scorer_bench;

// Times the speech_ravo kernels on a 12 x 1321 batch and 256 units, in float and with unsigned or
// signed 8-bit inputs. Buffers are filled before the loop and count_flops reports the rate. In all
// cases the weights hold one row per unit and are passed with 'T', so inputs and weights share the
// same pitch.
static void BM_PlainBuildFloat(benchmark::State& state) {
    const unsigned K = padded(kInput, 32);
    auto A = random_rows<float>(kBatch, kInput, K, padded(kBatch, 8), 1);
    auto W = random_rows<float>(kHidden, kInput, K, kHidden, 2);
    std::vector<float> C(static_cast<size_t>(padded(kBatch, 8)) * kHidden);
    for (auto _ : state) {
        speech_ravo::c_sgemm_f_f('N', 'T', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), K, 0.0f, C.data(), kHidden);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
BENCHMARK(BM_PlainBuildFloat);

template <class AT>
static void plain_int(benchmark::State& state) {
    // Rounds 1321 up to 1344, the next multiple of 32, which leaves 23 zero columns in each row of
    // both operands.
    const unsigned K = padded(kInput, 32);
    auto A = random_rows<AT>(kBatch, kInput, K, padded(kBatch, 8), 3);
    auto W = random_rows<signed char>(kHidden, kInput, K, kHidden, 4);
    // Room for 16 result rows, as 12 rounds up to 16; the product asks for 12.
    std::vector<int> C(static_cast<size_t>(padded(kBatch, 8)) * kHidden);
    for (auto _ : state) {
        if constexpr (std::is_same_v<AT, unsigned char>)
            speech_ravo::c_chgemm_u_c('N', 'T', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), K, 0.0f, C.data(), kHidden);
        else
            speech_ravo::c_chgemm_c_c('N', 'T', kBatch, kHidden, kInput, 1.0f, A.data(), K, W.data(), K, 0.0f, C.data(), kHidden);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
static void BM_PlainBuildUint8Int8(benchmark::State& state) { plain_int<unsigned char>(state); }
static void BM_PlainBuildInt8Int8(benchmark::State& state) { plain_int<signed char>(state); }
BENCHMARK(BM_PlainBuildUint8Int8);
BENCHMARK(BM_PlainBuildInt8Int8);
