// Products of one synthesis-sized layer (512 inputs, 512 outputs, 1 to 32 rows): the
// runtime's float and 8-bit kernels and matrix products beside their peers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Matrix.h"
#include "naive_arch.h"

#ifdef ZL_HAVE_EIGEN
#include <Eigen/Dense>
#endif
#ifdef ZL_HAVE_OPENBLAS
#include <cblas.h>
#endif
#ifdef ZL_HAVE_GEMMLOWP
#include "public/gemmlowp.h"
#endif

namespace {

constexpr unsigned kIn = 512;
constexpr unsigned kOut = 512;

// The fixed seed makes the data repeatable. The float benchmarks on raw arrays use seed 1 for
// inputs and 2 for weights, so they all work on the same numbers.
std::vector<float> random_floats(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

std::vector<std::uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    // The standard distribution is not defined for character types, so it draws ints from 0 to 255
    // and the loop narrows them.
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(d(gen));
    return v;
}

// Each row costs kIn * kOut = 262,144 multiply-adds, so 32 rows make 8,388,608 per iteration. The
// cast comes first, which keeps the whole product in double.
void set_counters(benchmark::State& state, unsigned rows) {
    state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows * kIn * kOut,
                                                 benchmark::Counter::kIsRate);
}

// Float, weights stored inputs x outputs ("floating").
void BM_Float_Kernel_NN(benchmark::State& state) {
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto x = random_floats(rows * kIn, 1), w = random_floats(kIn * kOut, 2);
    std::vector<float> c(rows * kOut);
    for (auto _ : state) {
        // The sizes are passed as rows, outputs, then the shared input dimension. The weight
        // stride is kOut because each stored row holds one input's weights for all outputs. With a
        // last factor of 0 the result replaces c instead of adding up over iterations.
        SPEECH::c_sgemm_f_f('N', 'N', rows, kOut, kIn, 1.0f, x.data(), kIn, w.data(), kOut, 0.0f, c.data(), kOut);
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}

// Float, weights stored outputs x inputs ("trans_floating").
void BM_Float_Kernel_NT(benchmark::State& state) {
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto x = random_floats(rows * kIn, 1), w = random_floats(kIn * kOut, 2);
    std::vector<float> c(rows * kOut);
    for (auto _ : state) {
        // With 'T' each stored weight row holds the kIn weights of one output, hence the stride
        // kIn. The random values are those of the NN case read in another layout: the results
        // differ, the number of multiply-adds does not.
        SPEECH::c_sgemm_f_f('N', 'T', rows, kOut, kIn, 1.0f, x.data(), kIn, w.data(), kIn, 0.0f, c.data(), kOut);
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}

#ifdef ZL_HAVE_EIGEN
void BM_Float_Eigen(benchmark::State& state) {
    using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto xv = random_floats(rows * kIn, 1), wv = random_floats(kIn * kOut, 2);
    // The maps are views on the vectors, not copies, so xv and wv must outlive them.
    Eigen::Map<Mat> x(xv.data(), rows, kIn), w(wv.data(), kIn, kOut);
    Mat c(rows, kOut);
    for (auto _ : state) {
        // noalias lets Eigen write straight into c; without it the product would go to a temporary
        // first.
        c.noalias() = x * w;
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}
BENCHMARK(BM_Float_Eigen)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
#endif

#ifdef ZL_HAVE_OPENBLAS
void BM_Float_OpenBLAS(benchmark::State& state) {
    // Held to one thread so that the figure is a single-core rate. The setting applies to the
    // whole process.
    openblas_set_num_threads(1);
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto x = random_floats(rows * kIn, 1), w = random_floats(kIn * kOut, 2);
    std::vector<float> c(rows * kOut);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), kOut, kIn, 1.0f, x.data(),
                    kIn, w.data(), kOut, 0.0f, c.data(), kOut);
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}
BENCHMARK(BM_Float_OpenBLAS)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
#endif

// Unsigned inputs (unit quantisation) by signed weights stored inputs x outputs ("fixed").
void BM_Int8_Kernel_UC(benchmark::State& state) {
    const unsigned rows = static_cast<unsigned>(state.range(0));
    // The weight bytes are reinterpreted as signed in the call below, so a byte of 200 acts as
    // -56.
    auto x = random_bytes(rows * kIn, 3), w = random_bytes(kIn * kOut, 4);
    // An int has ample room for the sums: 512 products of at most 255 * 128 reach 16,711,680 in
    // magnitude.
    std::vector<int> c(rows * kOut);
    for (auto _ : state) {
        SPEECH::c_chgemm_u_c('N', 'N', rows, kOut, kIn, 1.0f, x.data(), kIn, reinterpret_cast<signed char*>(w.data()),
                             kOut, 0.0f, c.data(), kOut);
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}

// Float input quantised per row, signed weights stored outputs x inputs with their column
// bias ("trans_fixed"), integer result scaled back: the whole 8-bit layer product.
void BM_Int8_Matrix_TransFixed(benchmark::State& state) {
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto xv = random_floats(rows * kIn, 5), wv = random_floats(kIn * kOut, 6);
    SPEECH::MatrixT<float> x(rows, kIn, 0, 0), wf(kOut, kIn, 0, 0), out(rows, kOut, 0, 0);
    // Copied row by row because the matrix's leading width need not equal kIn: the source advances
    // by kIn, the destination by getLeadingW().
    for (unsigned i = 0; i < rows; ++i) x.copyFrom(xv.data() + i * kIn, static_cast<int>(i * x.getLeadingW()), kIn);
    for (unsigned j = 0; j < kOut; ++j)
        wf.copyFrom(wv.data() + j * kIn, static_cast<int>(j * wf.getLeadingW()), kIn);
    SPEECH::MatrixT<signed char> w, xq;
    wf.trans2CharRow(w);  // one scale per output, stored as rows
    w.transpose(false);
    // Preparing the weights ends here, outside the loop, and the column bias is taken after the
    // transpose. Quantising the input, multiplying and scaling back are what is timed.
    w.initCbias();
    SPEECH::MatrixT<int> acc(rows, kOut, 0, 0);
    for (auto _ : state) {
        x.trans2CharRow(xq);
        acc.mul(xq, w, 1.0f, 0.0f);
        // Each accumulator is a sum of quantised inputs times quantised weights, so getting back
        // to float takes the scales of both. xq's scale is read after this pass has quantised x.
        acc.trans2Float(out, xq.getScale(), w.getScale(), 1.0f, 0.0f);
        benchmark::DoNotOptimize(out.getData());
    }
    set_counters(state, rows);
}

#ifdef ZL_HAVE_GEMMLOWP
void BM_Int8_Gemmlowp(benchmark::State& state) {
    const unsigned rows = static_cast<unsigned>(state.range(0));
    auto x = random_bytes(rows * kIn, 3), w = random_bytes(kIn * kOut, 4);
    std::vector<std::int32_t> c(rows * kOut);
    gemmlowp::GemmContext context;
    context.set_max_num_threads(1);
    gemmlowp::MatrixMap<const std::uint8_t, gemmlowp::MapOrder::RowMajor> lhs(x.data(), rows, kIn);
    // Column-major order keeps the 512 weights of one output together: the weight from input k to
    // output j is byte j * 512 + k.
    gemmlowp::MatrixMap<const std::uint8_t, gemmlowp::MapOrder::ColMajor> rhs(w.data(), kIn, kOut);
    gemmlowp::MatrixMap<std::int32_t, gemmlowp::MapOrder::RowMajor> result(c.data(), rows, kOut);
    // An empty pipeline leaves the raw 32-bit sums, with no step that brings them back to 8 bits.
    const std::tuple<> pipeline = {};
    for (auto _ : state) {
        // The offsets are added to the entries: inputs stay 0 to 255, weights move to -128 to 127.
        // A weight byte of 200 therefore counts as 72 here but as -56 in BM_Int8_Kernel_UC: the
        // same range, other values.
        gemmlowp::GemmWithOutputPipeline<std::uint8_t, std::int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
            &context, lhs, rhs, &result, 0, -128, pipeline);
        benchmark::DoNotOptimize(c.data());
    }
    set_counters(state, rows);
}
BENCHMARK(BM_Int8_Gemmlowp)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
#endif

// The argument is the row count read through state.range(0). These four need no outside library;
// the peers are registered inside their own #ifdef, so a build without a library drops both
// function and registration.
BENCHMARK(BM_Float_Kernel_NN)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK(BM_Float_Kernel_NT)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK(BM_Int8_Kernel_UC)->Arg(1)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK(BM_Int8_Matrix_TransFixed)->Arg(1)->Arg(4)->Arg(16)->Arg(32);

}  // namespace
