// Debian peers on the same shapes: Eigen and OpenBLAS (float), gemmlowp (8-bit), one thread each.
#include "scorer_bench_shapes.h"

#if defined(ZL_BENCH_EIGEN)
#include <Eigen/Core>
#endif
#if defined(ZL_BENCH_OPENBLAS)
#include <cblas.h>
#endif
#if defined(ZL_BENCH_GEMMLOWP)
#include <public/gemmlowp.h>
#endif

using namespace scorer_bench;

#if defined(ZL_BENCH_EIGEN)
// Runs the 12 x 1321 by 1321 x 256 product through up to three libraries, each compiled in by its
// own macro. Operands and result are allocated before the timed loop, and every case ends in
// count_flops, so the rates compare directly. The two gemmlowp cases share one body and differ
// only in the offset applied to the inputs.
static void BM_EigenFloat(benchmark::State& state) {
    using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    M A = M::Random(kBatch, kInput), W = M::Random(kHidden, kInput), C(kBatch, kHidden);
    for (auto _ : state) {
        // noalias lets Eigen write straight into C; without it the product would go through a
        // temporary that is then copied.
        C.noalias() = A * W.transpose();
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
BENCHMARK(BM_EigenFloat);
#endif

#if defined(ZL_BENCH_OPENBLAS)
extern "C" void openblas_set_num_threads(int);
static void BM_OpenBlasFloat(benchmark::State& state) {
    // The thread count is a library-wide setting, so it is fixed before the first product.
    openblas_set_num_threads(1);
    auto A = random_rows<float>(kBatch, kInput, kInput, kBatch, 1);
    auto W = random_rows<float>(kHidden, kInput, kInput, kHidden, 2);
    std::vector<float> C(static_cast<size_t>(kBatch) * kHidden);
    for (auto _ : state) {
        // In row-major order each leading dimension is a row length: 1321 for both operands, 256
        // for the result.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kBatch, kHidden, kInput, 1.0f, A.data(), kInput, W.data(),
                    kInput, 0.0f, C.data(), kHidden);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
BENCHMARK(BM_OpenBlasFloat);
#endif

#if defined(ZL_BENCH_GEMMLOWP)
// gemmlowp multiplies uint8 by uint8 with offsets: int8 operands are stored +128 with offset -128.
static void gemmlowp_case(benchmark::State& state, int lhs_offset) {
    gemmlowp::GemmContext context;
    context.set_max_num_threads(1);
    auto A = random_rows<uint8_t>(kBatch, kInput, kInput, kBatch, 3);
    auto W = random_rows<uint8_t>(kInput, kHidden, kHidden, kInput, 4);
    std::vector<int32_t> C(static_cast<size_t>(kBatch) * kHidden);
    gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs(A.data(), kBatch, kInput);
    gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> rhs(W.data(), kInput, kHidden);
    gemmlowp::MatrixMap<int32_t, gemmlowp::MapOrder::RowMajor> out(C.data(), kBatch, kHidden);
    // An empty pipeline has no requantizing stage, so the raw 32-bit sums land in C.
    const std::tuple<> pipeline;
    for (auto _ : state) {
        // Offsets are added to the stored bytes before multiplying: with -128, byte 0 counts as
        // -128, 128 as 0 and 255 as 127.
        gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
            &context, lhs, rhs, &out, lhs_offset, -128, pipeline);
        benchmark::DoNotOptimize(C.data());
    }
    count_flops(state);
}
// Offset 0 keeps the inputs at 0 to 255, while the weights still get -128.
static void BM_GemmlowpUint8Int8(benchmark::State& state) { gemmlowp_case(state, 0); }
static void BM_GemmlowpInt8Int8(benchmark::State& state) { gemmlowp_case(state, -128); }
BENCHMARK(BM_GemmlowpUint8Int8);
BENCHMARK(BM_GemmlowpInt8Int8);
#endif
