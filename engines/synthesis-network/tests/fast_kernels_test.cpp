// The vector products against the plain loops, bit for bit, on every set this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "naive_arch.h"
#include "product_kernels.h"

using namespace SPEECH;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Same bits, or both NaN: which NaN an addition of two NaNs passes on is the compiler's
// choice (it may swap the operands) even in the plain loops.
bool same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}
bool same(int a, int b) { return a == b; }

template <typename T>
size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    for (size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return k;
    return a.size();
}

// Runs f once with the plain loops and once with each vector set; every run must leave the
// same results and print the same text.
template <typename T, typename F>
void expect_same_as_plain(const std::vector<T>& start, F f, const std::string& what) {
    const ProductKernels* chosen = product_kernels();
    use_product_kernels(nullptr);
    std::vector<T> plain = start;
    CaptureStdout();
    f(plain.data());
    const std::string plainOut = GetCapturedStdout();
    unsigned n = 0;
    const ProductKernels* const* sets = available_product_kernels(&n);
    for (unsigned s = 0; s < n; ++s) {
        use_product_kernels(sets[s]);
        std::vector<T> fast = start;
        CaptureStdout();
        f(fast.data());
        const std::string fastOut = GetCapturedStdout();
        const size_t k = first_difference(plain, fast);
        EXPECT_EQ(k, plain.size()) << sets[s]->name << " " << what << " at " << k << ": "
                                   << (k < plain.size() ? plain[k] : T()) << " vs " << (k < fast.size() ? fast[k] : T());
        EXPECT_EQ(plainOut, fastOut) << sets[s]->name << " " << what;
    }
    use_product_kernels(chosen);
}

struct Shape {
    unsigned M, N, K;
};
// One row, odd sizes, sizes on and off every vector width, empty sums; one rows wide enough
// for the widest one-row panels, with tails.
const Shape kShapes[] = {{1, 1, 1},   {1, 7, 5},   {1, 16, 33},  {1, 33, 64}, {1, 200, 37}, {1, 130, 70},
                         {2, 17, 3},  {3, 9, 31},  {4, 8, 16},   {4, 32, 8},  {5, 40, 19},  {7, 15, 0},
                         {9, 47, 12}, {13, 64, 7}, {6, 100, 2},  {17, 23, 41}, {32, 48, 24}};

enum class Values { Uniform, Tiny, Large, Special };
const Values kValues[] = {Values::Uniform, Values::Tiny, Values::Large, Values::Special};

// Values of one kind: plain ones; denormals and values near the bottom of the range; sums
// that pass 2^24 (the plain loop reports them); infinities, NaNs and signed zeros.
float value_of(Values v, std::mt19937& gen) {
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    const float x = d(gen);
    switch (v) {
        case Values::Uniform: return x;
        case Values::Tiny:
            return pick(gen) < 3 ? x * 1e-39f : pick(gen) < 5 ? x * 3e-16f : x;
        case Values::Large: return pick(gen) < 3 ? x * 1.5e7f : x;
        case Values::Special: {
            const int k = pick(gen);
            if (k == 0) return std::numeric_limits<float>::infinity();
            if (k == 1) return std::numeric_limits<float>::quiet_NaN();
            if (k == 2) return -0.0f;
            if (k == 3) return x * 1e30f;
            return x;
        }
    }
    return x;
}

std::vector<float> floats(size_t n, Values v, std::mt19937& gen) {
    std::vector<float> out(n);
    for (auto& x : out) x = value_of(v, gen);
    return out;
}

std::vector<signed char> bytes(size_t n, std::mt19937& gen) {
    std::uniform_int_distribution<int> d(-128, 127);
    std::vector<signed char> out(n);
    for (auto& x : out) x = static_cast<signed char>(d(gen));
    return out;
}

const char kLetters[][2] = {{'N', 'N'}, {'N', 'T'}, {'T', 'N'}};

// B's facts as a weight's load finds them: over the whole stored block (here wider than the
// product reads) and, for a B read transposed, the copy laid out by rows.
OperandFacts facts_of(const std::vector<float>& B, char tb, unsigned bRows, unsigned ldb, unsigned K, unsigned N,
                      std::vector<float>& byRows) {
    OperandFacts f = describe_operand(B.data(), ldb, bRows, ldb);
    if (tb == 'T') {
        const unsigned ld = (N + 15u) & ~15u;
        byRows.assign(static_cast<size_t>(K) * ld + 1, 0.0f);
        for (unsigned j = 0; j < N; ++j)
            for (unsigned l = 0; l < K; ++l) byRows[static_cast<size_t>(l) * ld + j] = B[static_cast<size_t>(j) * ldb + l];
        f.byRows = byRows.data();
        f.ldByRows = ld;
    }
    return f;
}

TEST(FastKernels, FloatProductsGiveThePlainBits) {
    std::mt19937 gen(11);
    for (const Shape& s : kShapes)
        for (Values v : kValues)
            for (const auto& t : kLetters) {
                // Leading sizes past the used part, so the kernels must keep to the rows.
                const unsigned M = s.M, N = s.N, K = s.K;
                const unsigned lda = (t[0] == 'N' ? K : M) + 3, ldb = (t[1] == 'N' ? N : K) + 2, ldc = N + 1;
                const unsigned aRows = t[0] == 'N' ? M : K, bRows = t[1] == 'N' ? K : N;
                auto A = floats(static_cast<size_t>(aRows) * lda + 1, v, gen);
                auto B = floats(static_cast<size_t>(bRows) * ldb + 1, v, gen);
                auto C = floats(static_cast<size_t>(M) * ldc, Values::Uniform, gen);
                const std::string what = std::string(t, 2) + " " + std::to_string(M) + "x" + std::to_string(N) +
                                         "x" + std::to_string(K) + " values " + std::to_string(static_cast<int>(v));
                expect_same_as_plain(
                    C,
                    [&](float* c) {
                        c_sgemm_f_f(t[0], t[1], M, N, K, 0.75f, A.data(), lda, B.data(), ldb, -1.5f, c, ldc);
                    },
                    what);
                // B as a loaded weight: its facts stand in for the per-call look at B.
                std::vector<float> byRows;
                const OperandFacts facts = facts_of(B, t[1], bRows, ldb, K, N, byRows);
                expect_same_as_plain(
                    C,
                    [&](float* c) {
                        c_sgemm_f_f(t[0], t[1], M, N, K, 0.75f, A.data(), lda, B.data(), ldb, -1.5f, c, ldc,
                                    &facts);
                    },
                    what + " with B's facts");
            }
}

// The activations, bit for bit and NaN for NaN: rows of every length around the vector widths
// (their tails in the scalar form), a pitch past the row, in place, and each kind of value,
// with the bounds where the forms change and the denormals that the NEON lanes would flush.
TEST(FastKernels, ActivationsGiveThePlainBits) {
    std::mt19937 gen(5);
    const float edges[] = {0x1p-149f, 0x1p-127f, 0x1p-126f, 0x1.fffffep-61f, 0x1p-60f, 0x1.fffffep-13f, 0x1p-12f,
                           0.625f, 0x1.3ffffep-1f, 9.0f, 0x1.200002p+3f, 64.0f, 0x1.000002p+6f, 88.0f, 1e30f};
    std::vector<float> kinds[5];
    for (int v = 0; v < 4; ++v) kinds[v] = floats(600, kValues[v], gen);
    for (float e : edges)
        for (float sgn : {1.0f, -1.0f}) kinds[4].push_back(sgn * e);
    std::uniform_real_distribution<float> wide(-80.0f, 80.0f);
    for (int k = 0; k < 300; ++k) kinds[4].push_back(wide(gen));
    for (const std::vector<float>& x : kinds)
        for (unsigned cols : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 257u}) {
            const unsigned ld = cols + 3, rows = static_cast<unsigned>(x.size()) / ld;
            if (rows == 0) continue;
            for (int f = 0; f < 2; ++f) {
                auto run = [&](const ProductKernels* set, bool inPlace) {
                    use_product_kernels(set);
                    std::vector<float> y(x.size(), -7.0f), in = x;
                    float* out = inPlace ? in.data() : y.data();
                    if (f == 0) c_sigmoid(in.data(), ld, out, ld, rows, cols);
                    if (f == 1) c_tanh(in.data(), ld, out, ld, rows, cols);
                    return inPlace ? in : y;
                };
                const ProductKernels* chosen = product_kernels();
                unsigned n = 0;
                const ProductKernels* const* sets = available_product_kernels(&n);
                for (bool inPlace : {false, true}) {
                    const std::vector<float> plain = run(nullptr, inPlace);
                    for (unsigned s = 0; s < n; ++s) {
                        const std::vector<float> fast = run(sets[s], inPlace);
                        for (size_t k = 0; k < plain.size(); ++k)
                            ASSERT_EQ(0, std::memcmp(&plain[k], &fast[k], sizeof(float)))
                                << sets[s]->name << (f == 0 ? " sigmoid" : " tanh") << " of " << std::hexfloat << x[k]
                                << " cols " << cols << ": " << plain[k] << " vs " << fast[k];
                    }
                }
                use_product_kernels(chosen);
            }
        }
}

TEST(FastKernels, EightBitProductsGiveThePlainBits) {
    std::mt19937 gen(12);
    for (const Shape& s : kShapes)
        for (const auto& t : kLetters)
            for (int unsignedA = 0; unsignedA < 2; ++unsignedA) {
                const unsigned M = s.M, N = s.N, K = s.K;
                const unsigned lda = (t[0] == 'N' ? K : M) + 1, ldb = (t[1] == 'N' ? N : K) + 3, ldc = N + 2;
                const unsigned aRows = t[0] == 'N' ? M : K, bRows = t[1] == 'N' ? K : N;
                auto A = bytes(static_cast<size_t>(aRows) * lda + 1, gen);
                auto B = bytes(static_cast<size_t>(bRows) * ldb + 1, gen);
                std::vector<int> C(static_cast<size_t>(M) * ldc);
                std::uniform_int_distribution<int> d(-100000, 100000);
                for (auto& x : C) x = d(gen);
                expect_same_as_plain(
                    C,
                    [&](int* c) {
                        if (unsignedA)
                            c_chgemm_u_c(t[0], t[1], M, N, K, 0.5f, reinterpret_cast<const unsigned char*>(A.data()),
                                         lda, B.data(), ldb, 2.0f, c, ldc);
                        else
                            c_chgemm_c_c(t[0], t[1], M, N, K, 0.5f, A.data(), lda, B.data(), ldb, 2.0f, c, ldc);
                    },
                    std::string(t, 2) + (unsignedA ? " u8 " : " s8 ") + std::to_string(M) + "x" +
                        std::to_string(N) + "x" + std::to_string(K));
            }
}

// Bytes at their limits, and depths long enough that the 32-bit sums wrap (K * 128 * 128
// passes 2^31 from K = 131073): every kernel wraps them as the plain loop does, through
// every row grouping and column tail the shapes reach.
TEST(FastKernels, EightBitProductsAtTheByteLimitsWrapAsThePlainLoops) {
    std::mt19937 gen(15);
    const signed char kLimits[] = {-128, 127, -127, -1, 0, 1};
    std::uniform_int_distribution<int> pick(0, 5);
    enum class Fill { AllMinus128, A127BMinus128, Mixed };
    const struct {
        unsigned M, N, K;
    } shapes[] = {{4, 8, 8}, {5, 19, 43}, {7, 16, 77}, {4, 8, 131080}, {5, 9, 131077}};
    for (const auto& s : shapes)
        for (Fill f : {Fill::AllMinus128, Fill::A127BMinus128, Fill::Mixed})
            for (int unsignedA = 0; unsignedA < 2; ++unsignedA)
                for (const auto& t : kLetters) {
                    const unsigned M = s.M, N = s.N, K = s.K;
                    const unsigned lda = (t[0] == 'N' ? K : M) + 1, ldb = (t[1] == 'N' ? N : K) + 3, ldc = N;
                    const unsigned aRows = t[0] == 'N' ? M : K, bRows = t[1] == 'N' ? K : N;
                    std::vector<signed char> A(static_cast<size_t>(aRows) * lda), B(static_cast<size_t>(bRows) * ldb);
                    for (auto& x : A) x = f == Fill::Mixed ? kLimits[pick(gen)] : f == Fill::AllMinus128 ? -128 : 127;
                    for (auto& x : B) x = f == Fill::Mixed ? kLimits[pick(gen)] : -128;
                    const std::string what = std::string(t, 2) + (unsignedA ? " u8 " : " s8 ") + std::to_string(M) +
                                             "x" + std::to_string(N) + "x" + std::to_string(K) + " fill " +
                                             std::to_string(static_cast<int>(f));
                    auto run = [&](int* c) {
                        if (unsignedA)
                            c_chgemm_u_c(t[0], t[1], M, N, K, 1.0f, reinterpret_cast<const unsigned char*>(A.data()),
                                         lda, B.data(), ldb, 0.0f, c, ldc);
                        else
                            c_chgemm_c_c(t[0], t[1], M, N, K, 1.0f, A.data(), lda, B.data(), ldb, 0.0f, c, ldc);
                    };
                    const std::vector<int> start(static_cast<size_t>(M) * ldc, 0);
                    expect_same_as_plain(start, run, what);
                    if (f == Fill::AllMinus128 && !unsignedA && t[1] != 'T') {
                        // The wrapped sum itself, made a float and back (the alpha of 1 keeps it).
                        std::vector<int> c = start;
                        run(c.data());
                        const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(K) * 16384u);
                        EXPECT_EQ(c.back(), static_cast<int>(static_cast<float>(wrapped))) << what;
                    }
                }
}

// The 8-bit sums scaled into the results: truncation toward zero, saturation, NaN to 0,
// scales that are denormal or make denormal sums, for the dense and the sparse product.
TEST(FastKernels, EightBitResultsScaleAsThePlainLoops) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float minNormal = std::numeric_limits<float>::min();
    const struct {
        float alpha, beta;
    } scales[] = {{1.0f, 0.0f},      {0.5f, 2.0f},          {-0.29f, 1.0f},       {1e30f, 0.0f},
                  {-1e30f, 1.0f},    {0.0f, 1e30f},         {nan, 1.0f},          {1.0f, nan},
                  {inf, 0.0f},       {-inf, 1.0f},          {1e-39f, 1.0f},       {1.0f, -1e-39f},
                  {1e-45f, 1e-45f},  {1.5f * minNormal, -minNormal}, {-0.0f, -0.0f}, {3e9f, -1.0f}};
    const signed char row[] = {-1, 0, 1, 127, -128, 2, -2, 3, 64, -64, 5, 1, -1};
    const unsigned N = sizeof row, rows = 3;
    const int cs[] = {1, -1, 0, 2147483647, -2147483647 - 1, 7, -100000, 3, 1, -1, 99, 1, 0};
    std::vector<signed char> A(rows, 1), B(row, row + N);
    std::vector<int> C;
    for (unsigned i = 0; i < rows; ++i) C.insert(C.end(), cs, cs + N);
    const unsigned index[] = {0, 0, 0}, start[] = {0, 1, 2};
    for (const auto& sc : scales) {
        const std::string what = std::to_string(sc.alpha) + " " + std::to_string(sc.beta);
        expect_same_as_plain(
            C,
            [&](int* c) {
                c_chgemm_c_c('N', 'N', rows, N, 1, sc.alpha, A.data(), 1, B.data(), N, sc.beta, c, N);
            },
            "dense " + what);
        expect_same_as_plain(
            C,
            [&](int* c) {
                c_chgemm_c_c(0, 'N', rows, N, sc.alpha, A.data(), index, rows, start, rows, B.data(), N, sc.beta,
                             c, N);
            },
            "sparse " + what);
    }
}

TEST(FastKernels, SparseProductsGiveThePlainBits) {
    std::mt19937 gen(13);
    for (const Shape& s : kShapes)
        for (char tb : {'N', 'T'})
            for (Values v : kValues) {
                const unsigned rows = s.M, N = s.N, K = s.K + 1;
                // A random CSR pattern, some rows empty.
                std::vector<unsigned> index, start;
                std::bernoulli_distribution keep(0.4);
                for (unsigned r = 0; r < rows; ++r) {
                    start.push_back(static_cast<unsigned>(index.size()));
                    for (unsigned k = 0; k < K; ++k)
                        if (keep(gen)) index.push_back(k);
                }
                const unsigned nnz = static_cast<unsigned>(index.size());
                auto vf = floats(nnz + 1, v, gen);
                auto v8 = bytes(nnz + 1, gen);
                const unsigned ldb = (tb == 'N' ? N : K) + 1, ldc = N + 3;
                auto Bf = floats(static_cast<size_t>(tb == 'N' ? K : N) * ldb, v, gen);
                auto B8 = bytes(static_cast<size_t>(tb == 'N' ? K : N) * ldb, gen);
                const std::string what = std::string(1, tb) + " " + std::to_string(rows) + "x" + std::to_string(N) +
                                         "x" + std::to_string(K);
                expect_same_as_plain(
                    floats(static_cast<size_t>(rows) * ldc, Values::Uniform, gen),
                    [&](float* c) {
                        c_sgemm_f_f(0, tb, rows, N, 1.25f, vf.data(), index.data(), nnz, start.data(), rows,
                                    Bf.data(), ldb, 0.5f, c, ldc);
                    },
                    what);
                std::vector<int> Ci(static_cast<size_t>(rows) * ldc, 7);
                expect_same_as_plain(
                    Ci,
                    [&](int* c) {
                        c_chgemm_c_c(0, tb, rows, N, 1.0f, v8.data(), index.data(), nnz, start.data(), rows,
                                     B8.data(), ldb, 3.0f, c, ldc);
                        c_chgemm_u_c(0, tb, rows, N, 0.25f, reinterpret_cast<const unsigned char*>(v8.data()),
                                     index.data(), nnz, start.data(), rows, B8.data(), ldb, 1.0f, c, ldc);
                    },
                    what);
            }
}

// The guards that send a row to the plain loop sit exactly at their bounds: a 'N','N' row
// whose partial sums reach 2^24 (from there a sum no longer takes in a unit, and the plain
// loop reports it) and, where the lanes flush denormals (NEON), operands whose smallest
// magnitudes multiply to less than 2^-103, or a denormal one. One step inside each bound the
// row stays with the vector unit: a value just below 2^-50 beside weights of ordinary size
// costs nothing.
TEST(FastKernels, TheGuardsSitAtTheirBounds) {
    const float floor = std::ldexp(1.0f, -50), belowFloor = std::nextafter(floor, 0.0f);
    const float a51 = std::ldexp(1.0f, -51), b52 = std::ldexp(1.0f, -52), below52 = std::nextafter(b52, 0.0f);
    const float denormal = std::ldexp(1.0f, -130), big = std::ldexp(1.0f, 100), tiny84 = std::ldexp(1.0f, -84);
    const float bound = 16777216.0f, belowBound = bound - 1.0f;
    struct Case {
        const char* what;
        std::vector<float> a, b;  // one row of A (1 x K), B as K x 1
        bool suspect, onlyWhereOperandsChecked;
    } cases[] = {
        {"sum one below 2^24", {1.0f}, {belowBound}, false, false},
        {"sum at 2^24", {1.0f}, {bound}, true, false},
        {"partial sums up to 2^24 - 1", {1.0f, 1.0f}, {belowBound - 1.0f, 1.0f}, false, false},
        {"partial sums reaching 2^24", {1.0f, 1.0f}, {belowBound - 1.0f, 2.0f}, true, false},
        {"a negative sum at -2^24", {-1.0f, 1.0f}, {bound, 0.5f}, true, false},
        {"operands at 2^-50", {floor, -floor}, {floor, floor}, false, false},
        {"an A operand just below 2^-50", {belowFloor, 1.0f}, {1.0f, 1.0f}, false, false},
        {"a B operand just below 2^-50", {1.0f, 1.0f}, {1.0f, -belowFloor}, false, false},
        // 2^-51 * 2^-52 (1 + 2^-23) - 2^-51 * 2^-52 is 2^-126, the smallest normal sum.
        {"smallest magnitudes multiplying to 2^-103", {a51, a51}, {b52 * (1.0f + 0x1p-23f), -b52}, false, false},
        {"smallest magnitudes multiplying to below 2^-103", {a51, a51}, {1.0f, -below52}, true, true},
        {"A and B operands of 2^-52 that never meet", {b52, 1.0f}, {1.0f, -b52}, false, false},
        {"A and B operands of 2^-52 that multiply", {b52, 1.0f}, {-b52, 1.0f}, true, true},
        {"A and B operands just below 2^-50", {belowFloor, 1.0f}, {1.0f, -belowFloor}, false, false},
        {"a denormal A operand beside large weights", {denormal, 1.0f}, {big, 1.0f}, true, true},
        // What counts is the smallest weight in the row a small value multiplies.
        {"2^-84 beside a row of 2^-19, 2^-20 in another row", {tiny84, 1.0f}, {0x1p-19f, 0x1p-20f}, false, false},
        {"2^-84 beside a row of 2^-20", {tiny84, 1.0f}, {0x1p-20f, 0x1p-19f}, true, true},
        {"a denormal B operand", {1.0f, 1.0f}, {1.0f, denormal}, true, true},
        {"an infinite A operand", {std::numeric_limits<float>::infinity(), 1.0f}, {1.0f, 1.0f}, true, false},
    };
    unsigned n = 0;
    const ProductKernels* const* sets = available_product_kernels(&n);
    for (unsigned s = 0; s < n; ++s) {
        const bool checksOperands = std::string(sets[s]->name) == "neon";
        for (const Case& c : cases) {
            // Four equal rows (so the row bound is consulted too) over five columns (a full
            // panel and a tail).
            const unsigned M = 4, N = 5, K = static_cast<unsigned>(c.a.size());
            std::vector<float> A(static_cast<size_t>(M) * K), B(static_cast<size_t>(K) * N);
            for (unsigned i = 0; i < M; ++i)
                for (unsigned l = 0; l < K; ++l) A[i * K + l] = c.a[l];
            for (unsigned l = 0; l < K; ++l)
                for (unsigned j = 0; j < N; ++j) B[l * N + j] = c.b[l];
            std::vector<float> acc(static_cast<size_t>(M) * 16), pack(static_cast<size_t>(K) * 32);
            const bool expected = c.suspect && (checksOperands || !c.onlyWhereOperandsChecked);
            // The guards hold alike when B is looked at per call and when its facts come from its load.
            std::vector<float> byRows;
            const OperandFacts facts = facts_of(B, 'N', K, N, K, N, byRows);
            for (const OperandFacts* f : {static_cast<const OperandFacts*>(nullptr), &facts}) {
                std::vector<unsigned char> suspect(2 * M, 9);
                sets[s]->sgemm_acc('N', 'N', M, N, K, A.data(), K, B.data(), N, acc.data(), 16, suspect.data(),
                                   pack.data(), f);
                for (unsigned i = 0; i < M; ++i)
                    EXPECT_EQ(expected, suspect[i] != 0) << sets[s]->name << " " << c.what << (f ? " with facts" : "");
            }
            // And the whole product gives the plain loop's bits and report.
            expect_same_as_plain(
                std::vector<float>(static_cast<size_t>(M) * N, 0.5f),
                [&](float* out) { c_sgemm_f_f('N', 'N', M, N, K, 1.0f, A.data(), K, B.data(), N, 0.0f, out, N); },
                c.what);
        }
    }
}

// A recurrent step's input with one small value among ordinary ones (2^-40 down to 2^-90, a
// denormal, signed) times ordinary weights, in every shape: the plain loop's bits.
TEST(FastKernels, ASmallInputValueGivesThePlainBits) {
    std::mt19937 gen(7);
    const float smalls[] = {std::ldexp(1.0f, -40),  -std::nextafter(std::ldexp(1.0f, -50), 0.0f),
                            std::ldexp(1.7f, -60),  -std::ldexp(1.0f, -77), std::ldexp(1.3f, -90),
                            std::ldexp(1.0f, -140)};
    for (const Shape& s : kShapes)
        for (float small : smalls)
            for (const auto& t : kLetters) {
                const unsigned M = s.M, N = s.N, K = s.K;
                const unsigned lda = (t[0] == 'N' ? K : M) + 1, ldb = t[1] == 'N' ? N : K, ldc = N;
                const unsigned aRows = t[0] == 'N' ? M : K, bRows = t[1] == 'N' ? K : N;
                auto A = floats(static_cast<size_t>(aRows) * lda + 1, Values::Uniform, gen);
                auto B = floats(static_cast<size_t>(bRows) * ldb + 1, Values::Uniform, gen);
                // Weights near 2^-40 as well, so that some sums end near the bottom of the range.
                for (size_t k = 0; k < B.size(); k += 7) B[k] *= 0x1p-40f;
                if (!A.empty()) A[A.size() / 2] = small;
                const std::string what = std::string(t, 2) + " " + std::to_string(M) + "x" + std::to_string(N) +
                                         "x" + std::to_string(K) + " small " + std::to_string(small);
                std::vector<float> byRows;
                const OperandFacts facts = facts_of(B, t[1], bRows, ldb, K, N, byRows);
                expect_same_as_plain(
                    std::vector<float>(static_cast<size_t>(M) * ldc, 0.25f),
                    [&](float* c) {
                        c_sgemm_f_f(t[0], t[1], M, N, K, 1.0f, A.data(), lda, B.data(), ldb, 0.0f, c, ldc, &facts);
                    },
                    what);
            }
}

// A product's scratch is reused between calls, but a thread keeps only a bounded amount of it
// once a large call (a long LSTM utterance) is over.
TEST(FastKernels, AThreadKeepsABoundedScratch) {
    std::mt19937 gen(14);
    const unsigned N = 512, K = 8;
    unsigned n = 0;
    const ProductKernels* const* sets = available_product_kernels(&n);
    const ProductKernels* chosen = product_kernels();
    std::vector<const ProductKernels*> all(sets, sets + n);
    all.push_back(nullptr);  // the plain loops
    for (const ProductKernels* set : all) {
        use_product_kernels(set);
        for (unsigned M : {2u, 4096u, 3u}) {
            auto A = floats(static_cast<size_t>(M) * K, Values::Uniform, gen);
            auto B = floats(static_cast<size_t>(K) * N, Values::Uniform, gen);
            std::vector<float> C(static_cast<size_t>(M) * N);
            c_sgemm_f_f('N', 'N', M, N, K, 1.0f, A.data(), K, B.data(), N, 0.0f, C.data(), N);
            std::vector<signed char> A8(static_cast<size_t>(M) * K, 3), B8(static_cast<size_t>(K) * N, -2);
            std::vector<int> C8(static_cast<size_t>(M) * N);
            c_chgemm_c_c('N', 'N', M, N, K, 1.0f, A8.data(), K, B8.data(), N, 0.0f, C8.data(), N);
            EXPECT_EQ(C8[static_cast<size_t>(M) * N - 1], -48);
            // 4096 rows of 512 accumulators are 8 MiB; what stays is far less.
            EXPECT_LE(kernel_scratch_bytes(), 2u << 20) << (set ? set->name : "plain") << " " << M;
        }
    }
    use_product_kernels(chosen);
}

TEST(FastKernels, TheProcessorsBestSetIsChosen) {
    unsigned n = 0;
    const ProductKernels* const* sets = available_product_kernels(&n);
#if defined(__x86_64__) || defined(__ARM_NEON) || defined(__ARM_NEON__)
    ASSERT_GE(n, 1u);
    EXPECT_EQ(product_kernels(), sets[0]);
#else
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(product_kernels(), nullptr);
#endif
}

}  // namespace
