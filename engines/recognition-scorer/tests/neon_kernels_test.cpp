// The NEON build's kernels: the worked values, the fixed lane and summation order, and, on
// armhf, the vector unit against its portable model bit for bit.
#include "scorer_test_support.h"

#if defined(ZL_SCORER_NEON)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "neon_kernels.h"
#include "neon_ops.h"

using namespace RAVO_SPEECH;

namespace {

// Runs an activation kernel on a 1 x 5 row: columns 0-3 are block columns, 4 is a tail column.
template <class K>
std::vector<float> row5(K kernel, float x) {
    // One row of five equal values with a stride of five, so elements 0-3 show the vector path and
    // element 4 the tail path for the same x. A test picks the path by the index it reads from the
    // result.
    std::vector<float> in(5, x), out(5);
    kernel(in.data(), out.data(), 1, 5, 5);
    return out;
}

// Compares bit patterns, not values: two NaNs with the same payload count as equal, while +0 and
// -0 differ, the reverse of a float comparison. ASSERT in a helper leaves only the helper, at the
// first differing element, and the calling test goes on.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits_of(a[i]), bits_of(b[i])) << "element " << i;
}

}  // namespace

// The estimate carries few mantissa bits and falls short of the true value even where that is
// exact: 1 gives 511/512 = 0.998046875. Doubling the input only moves the exponent, so 2 gives
// half of that, 0.4990234375, and the sign passes through. Near the ends of the range zero and
// infinity take over: 1/1e38 = 1e-38 lies below the smallest normal float, about 1.18e-38, and so
// becomes 0.
TEST(SUITE(NeonKernels), ReciprocalEstimate) {
    EXPECT_EQ(recip_estimate(1.0f), 0.998046875f);
    EXPECT_EQ(recip_estimate(1.5f), 0.666015625f);
    EXPECT_EQ(recip_estimate(2.0f), 0.4990234375f);
    EXPECT_EQ(recip_estimate(-2.0f), -0.4990234375f);
    EXPECT_EQ(recip_estimate(0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(recip_estimate(1e-40f), std::numeric_limits<float>::infinity());  // flushed input
    EXPECT_EQ(recip_estimate(1e38f), 0.0f);  // flushed result
}

// Block columns end in the reciprocal estimate, tail columns in a true division. At x = 0 the
// denominator is 1 + 1 = 2, so a block column gives the estimate of 2, 0.4990234375, and the tail
// exactly 0.5. At x = 20 the exponential vanishes in the rounding of 1 + e^-20, which leaves the
// estimate of 1, 0.998046875, against 1.0.
TEST(SUITE(NeonKernels), SigmoidBlockAndTailColumns) {
    struct Case { float x, block, tail; };
    const Case cases[] = {{0.0f, 0.4990234375f, 0.5f}, {20.0f, 0.998046875f, 1.0f},
                          {1000.0f, 0.998046875f, 1.0f}, {-1000.0f, -1.0f, -1.0f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.x);
        const auto out = row5(neon_sigmoid, t.x);
        // For x = 0 this picks -64, which does no harm because the saturation comparison below
        // runs only for |x| >= 64.
        const auto at64 = row5(neon_sigmoid, t.x > 0 ? 64.0f : -64.0f);
        // A block value of -1 marks a case without a fixed expectation. No sigmoid output is
        // negative, so the marker cannot clash with a real value; x = -1000 is then checked only
        // against the outputs at -64.
        if (t.block >= 0) {
            EXPECT_EQ(out[0], t.block);
            EXPECT_EQ(out[4], t.tail);
        }
        // Beyond the clamp everything behaves as at +-64.
        if (std::fabs(t.x) >= 64) expect_same_bits(out, at64);
    }
}

// At 0 the block columns keep a small error, about -2.7e-5, while the tail column is exactly 0. At
// +-5 the block result must be exactly +-1, so saturation does not inherit the error of the
// estimate.
TEST(SUITE(NeonKernels), TanhBlockAndTailColumns) {
    auto zero = row5(neon_tanh, 0.0f);
    EXPECT_EQ(zero[0], -2.7396205e-05f);
    EXPECT_EQ(zero[4], 0.0f);
    EXPECT_EQ(row5(neon_tanh, 5.0f)[0], 1.0f);
    EXPECT_EQ(row5(neon_tanh, -5.0f)[0], -1.0f);
    // Within the estimate's 0.2 % of the true value in the approximated range.
    for (float x : {-3.0f, -0.5f, 0.7f, 2.0f}) EXPECT_NEAR(row5(neon_tanh, x)[1], std::tanh(x), 0.003) << x;
}

// Zero and negative inputs give the finite floor -125 in both block and tail columns, instead of
// the -infinity or NaN of std::log, so later sums stay finite.
TEST(SUITE(NeonKernels), LogOfNonPositiveValuesIsMinus125) {
    for (float x : {0.0f, -1.0f}) {
        const auto out = row5(neon_log, x);
        EXPECT_EQ(out[0], -125.0f);
        EXPECT_EQ(out[4], -125.0f);
    }
    // Only a block column is checked here, since the flush of subnormals to zero is a property of
    // the vector path.
    EXPECT_EQ(row5(neon_log, 1e-40f)[0], -125.0f);  // a subnormal counts as zero in the vector unit
    EXPECT_EQ(row5(neon_log, 1.0f)[0], 0.0f);
    EXPECT_EQ(row5(neon_log, 1.0f)[4], 0.0f);
    // The tolerance is relative plus a small absolute part, because log(x) approaches 0 near x = 1
    // and a purely relative bound would shrink to nothing there. For 1e30 the log is about 69.08,
    // so about 7e-5 is allowed.
    for (float x : {1e-30f, 0.3f, 0.75f, 3.0f, 1e30f}) EXPECT_NEAR(row5(neon_log, x)[2], std::log(x), 1e-6 * std::fabs(std::log(x)) + 1e-6) << x;
}

// 88.37626 and 1000 must give the same finite result, e^88.37626 = 2.4061436e38, which is below
// the largest float, so large inputs never turn into infinity. At the low end -100 gives exactly
// 0, and e^0 must be exactly 1 with no approximation error.
TEST(SUITE(NeonKernels), ExponentialSaturatesAtItsClamps) {
    float in[4] = {88.37626f, 1000.0f, -100.0f, 0.0f}, out[4];
    exp_ps4(in, out);
    EXPECT_EQ(out[0], 2.4061436e38f);
    EXPECT_EQ(out[1], 2.4061436e38f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(SUITE(NeonKernels), SoftmaxRowsInGroupsAndSingly) {
    // Five rows: rows 0-3 form a group of four, row 4 is taken singly. Columns (0, -100).
    std::vector<float> in(5 * 2), out(5 * 2);
    // With columns 0 and -100 the row sum 1 + e^-100 rounds to 1, so the second output is the bare
    // exponential and shows which clamp was applied.
    for (int r = 0; r < 5; ++r) in[r * 2] = 0.0f, in[r * 2 + 1] = -100.0f;
    neon_softmax(in.data(), out.data(), 5, 2, 2);
    // A row in a group of four keeps e^-100, although that is a subnormal float. The single row 4,
    // at index 4 x 2 + 1 = 9, stops at e^-64. The same input row thus gives different bits
    // depending on its position in the batch, and both results are fixed behaviour here.
    EXPECT_EQ(out[1], std::exp(-100.0f));
    EXPECT_EQ(out[9], std::exp(-64.0f));
    // Three rows cannot fill a group of four, so the uniform case, 1/6 for each of six equal
    // columns, goes through the single-row path.
    std::vector<float> eq(3 * 6, 2.5f), eqo(3 * 6);
    neon_softmax(eq.data(), eqo.data(), 3, 6, 6);
    for (float v : eqo) EXPECT_NEAR(v, 1.0f / 6, 1e-7);
}

TEST(SUITE(NeonKernels), FloatBlockSumsEvenAndOddIndicesApart) {
    // 8 rows of room for M = 5: rows 5-7 come from A's zero padding.
    std::vector<float> A(8 * 4, 0.0f), B(4 * 4, 1.0f), C(8 * 4, 9.0f);
    // At 2^24 adding 1 is lost to rounding, so the result reveals the summation order. Even
    // indices give 1 + 1 = 2 and odd ones 2^24 - 2^24 = 0, total 2. Straight left-to-right
    // summation would give 0 instead.
    const float a[4] = {1.0f, 16777216.0f, 1.0f, -16777216.0f};
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 4; ++k) A[r * 4 + k] = a[k];
    // M = 5 is rounded up to whole groups of four rows, so A must be readable and C writable for 8
    // rows. The 9s placed in C beforehand show that rows 5-7 are really written, with zeros from
    // the padding.
    int dims[3] = {5, 4, 4};
    neon_matrixmul_4x4float(C.data(), A.data(), B.data(), dims);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(C[r * 4], 2.0f);
    for (int r = 5; r < 8; ++r) EXPECT_EQ(C[r * 4 + 3], 0.0f);
    float y[4];
    // The row kernel takes only {K, N}, without a row count. It sums in four lanes rather than
    // two, so the same data gives 1 here and 2 above; the matrix and row kernels are not
    // interchangeable bit for bit.
    int rdims[2] = {4, 4};
    neon_v_mul_m_44ld_ff(y, A.data(), B.data(), rdims);
    EXPECT_EQ(y[0], 1.0f);  // four lanes: (1 + 2^24) rounds to 2^24, plus (1 - 2^24)
    // With K = 0 the product is an empty sum, and the output must be set to zero rather than left
    // alone. C still holds the 2s of the first call, so a skipped write would show.
    int k0[3] = {4, 0, 4};
    neon_matrixmul_4x4float(C.data(), A.data(), B.data(), k0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(C[i], 0.0f);
}

// The largest magnitudes a term can have: (-128) x (-128) = 16384 and 255 x (-128) = -32640. Two
// such terms already leave the int16 range (32768 and -65280), so a kernel that adds pairs in 16
// bits without widening fails here. For K = 64 the signed sum is 16384 x 64 = 1048576.
TEST(SUITE(NeonKernels), Int8BlockExtremes) {
    for (int K : {4, 8, 64}) {
        SCOPED_TRACE(K);
        std::vector<signed char> A(4 * K, -128), W(K * 8, -128);
        std::vector<unsigned char> U(4 * K, 255);
        std::vector<int> C(4 * 8), y(8);
        int dims[3] = {4, K, 8};
        neon_matrixmul_4x8_c8_i32(C.data(), A.data(), W.data(), dims);
        for (int v : C) EXPECT_EQ(v, 16384 * K);
        neon_matrixmul_4x8_uc8_i32(C.data(), U.data(), W.data(), dims);
        for (int v : C) EXPECT_EQ(v, -32640 * K);
        int rdims[2] = {K, 8};
        neon_v_mul_m_4x8bl_uc(y.data(), U.data(), W.data(), rdims);
        for (int v : y) EXPECT_EQ(v, -32640 * K);
    }
    // Sums beyond the int32 range wrap: 2^31 / 16384 = 131072 terms of (-128)^2.
    const int K = 131072;
    std::vector<signed char> x(K, -128), W(static_cast<size_t>(K) * 8, -128);
    std::vector<int> y(8);
    int rdims[2] = {K, 8};
    neon_v_mul_m_4x8bl_cc(y.data(), x.data(), W.data(), rdims);
    // 131072 x 16384 = 2^31 is one more than the largest int32, so two's complement wrapping gives
    // -2^31. The accumulator must neither saturate nor widen.
    EXPECT_EQ(y[0], INT32_MIN);
}

TEST(SUITE(NeonKernels), Int8PanelsSelectTheirColumns) {
    // W is K x 16 in two panels; W[k][j] = j - 8 for k = 1, 0 elsewhere; x[1] = 3.
    const int K = 4, N = 16;
    std::vector<signed char> W(K * N, 0), x(K, 0);
    // Weights lie in panels of 8 columns, each panel holding its K rows of 8 bytes one after
    // another. Column 9, k = 1 is at 1 x 8 x 4 + 8 + 1 = 41 and holds 9 - 8 = 1, so y[9] = 3. A
    // kernel that mixed up panel and row order would pick up zeros or a neighbouring column.
    for (int j = 0; j < N; ++j) W[(j / 8) * 8 * K + 8 * 1 + j % 8] = static_cast<signed char>(j - 8);
    x[1] = 3;
    std::vector<int> y(N);
    int rdims[2] = {K, N};
    neon_v_mul_m_4x8bl_cc(y.data(), x.data(), W.data(), rdims);
    for (int j = 0; j < N; ++j) EXPECT_EQ(y[j], 3 * (j - 8)) << j;
}

TEST(SUITE(NeonKernels), SparseColumns) {
    // Column 0 has no weights, column 1 two: rows 3 and then 3 + 2 = 5.
    int32_t nnz[3] = {0, 0, 2};
    int16_t delta[2] = {3, 2};
    int8_t value[2] = {2, -1};
    _hl_csc_matrix_c8 W{nnz, delta, value};
    std::vector<unsigned char> in(6 * 32);
    for (int r = 0; r < 6; ++r)
        for (int f = 0; f < 32; ++f) in[r * 32 + f] = static_cast<unsigned char>(r * 10 + f);
    // Prefilled with 77 so that the empty column has to be written as zeros, not merely skipped.
    std::vector<int> out(2 * 32, 77);
    neon_sparse_matrixmul_r32_c8_i32(out.data(), in.data(), &W, 2);
    for (int f = 0; f < 32; ++f) {
        EXPECT_EQ(out[f], 0);
        // Each output row is one weight column applied to all 32 frames: weight 2 on input row 3
        // and weight -1 on row 5. For f = 0 that is 2 x 30 - 50 = 10.
        EXPECT_EQ(out[32 + f], 2 * (30 + f) - (50 + f));
    }
    std::vector<unsigned char> in16(6 * 16);
    for (int r = 0; r < 6; ++r)
        for (int f = 0; f < 16; ++f) in16[r * 16 + f] = static_cast<unsigned char>(r + f);
    std::vector<int> out16(2 * 16, 77);
    neon_sparse_matrixmul_r16_c8_i32(out16.data(), in16.data(), &W, 2);
    // The 16-wide kernel reads the same weights but steps 16 bytes per input row. At f = 1 rows 3
    // and 5 hold 4 and 6, so the result is 2.
    EXPECT_EQ(out16[16 + 1], 2 * 4 - 6);
}

TEST(SUITE(NeonKernels), ElementwiseProducts) {
    std::vector<float> A = {1, 2, 3, 4, 5}, B = {2, 2, 2, 2, 2}, C = {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1, 1};
    // The first factor scales the product and the second the old C: 0.5 x 5 x 2 + 0 x 1 = 5 in the
    // last column. Since the old C is read even for factor 0, callers must pass an initialised
    // buffer.
    neon_dotMul(C.data(), A.data(), B.data(), 0.5f, 0.0f, 1, 5, 5);
    EXPECT_TRUE(std::isnan(C[0]));  // beta x C is computed even for beta 0
    EXPECT_EQ(C[4], 5.0f);
    // Accumulates onto the 5 left by the previous call: 5 x 2 + 5 = 15. The two calls therefore
    // depend on their order.
    neon_dotMulVec(C.data(), A.data(), B.data(), 1.0f, 1.0f, 1, 5, 5);
    EXPECT_EQ(C[4], 15.0f);
    std::vector<float> y(20, 1.0f), x(20, 2.0f);
    // 3 x 2 + 0.5 x 1 = 6.5, checked at the first and last element. The scale call below then
    // overwrites y without reading it: 0.25 x 2 = 0.5.
    neon_axpby(y.data(), x.data(), 3.0f, 0.5f, 20);
    EXPECT_EQ(y[0], 6.5f);
    EXPECT_EQ(y[19], 6.5f);
    neon_scale(y.data(), x.data(), 0.25f, 20);
    EXPECT_EQ(y[17], 0.5f);
}

TEST(SUITE(NeonKernels), I2FUsesOneForAMissingRowScale) {
    std::vector<int> in = {2, 3, 4, 5, 6};
    std::vector<float> out(5, 1.0f), col = {0.5f, 2, 1, 1, 0.5f};
    // Without row scales each value is multiplied by its column scale alone: 2 x 0.5 = 1, 3 x 2 =
    // 6 and, in the tail column, 6 x 0.5 = 3. The ones already in out add nothing because the last
    // argument is 0.
    neon_i2F(in.data(), out.data(), 1, 5, 5, nullptr, col.data(), 1.0f, 0.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 6.0f);
    EXPECT_EQ(out[4], 3.0f);
}

namespace {

// Fixed inputs from a linear congruential generator (the same bits on every host) and the
// 64-bit FNV-1a hash of each kernel's output bits.
struct Lcg {
    uint32_t s;
    // Unsigned arithmetic wraps modulo 2^32 by definition, which makes the sequence identical on
    // 32-bit and 64-bit hosts.
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    // The upper 24 bits fit a float exactly, and multiplying by 2^-24 is exact too, so the
    // fraction lies in [0, 1) with no rounding. The standard distributions are not used because
    // their algorithm may differ between libraries.
    float uniform(float lo, float hi) { return lo + (hi - lo) * (static_cast<float>(next() >> 8) * (1.0f / 16777216.0f)); }
    std::vector<float> floats(size_t n, float lo, float hi) {
        std::vector<float> v(n);
        for (auto& x : v) x = uniform(lo, hi);
        return v;
    }
    template <class T>
    std::vector<T> bytes(size_t n) {
        std::vector<T> v(n);
        // Takes the top 8 bits, since the low bits of a generator with a power-of-two modulus
        // repeat after short periods.
        for (auto& x : v) x = static_cast<T>(next() >> 24);
        return v;
    }
};

// T must be a 4-byte type, here float or int, because the copy below takes exactly four bytes.
// They are fed in by shifting, lowest byte first, so the hash does not depend on the byte order of
// the host. Hashing bits also tells -0 from +0 and one NaN payload from another.
template <class T>
uint64_t fnv1a(const std::vector<T>& v) {
    uint64_t h = 14695981039346656037ull;
    for (const T& x : v) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        for (int k = 0; k < 4; ++k) h = (h ^ ((u >> (8 * k)) & 0xffu)) * 1099511628211ull;
    }
    return h;
}

// One build's kernel set: the top level (the vector unit on armhf) or the portable model.
struct KernelSet {
    // Types come from the top-level declarations, so a portable kernel with a different signature
    // fails to compile in the table below. The tables are filled by position, and several members
    // share a type (sigmoid, tanh, softmax and log, for example): swapping two of these compiles
    // but runs the wrong kernel.
    decltype(&neon_matrixmul_4x4float) mm_f;
    decltype(&neon_v_mul_m_44ld_ff) row_f;
    decltype(&neon_matrixmul_4x8_c8_i32) mm_c8;
    decltype(&neon_matrixmul_4x8_uc8_i32) mm_uc8;
    decltype(&neon_v_mul_m_4x8bl_cc) row_cc;
    decltype(&neon_v_mul_m_4x8bl_uc) row_uc;
    decltype(&neon_sparse_matrixmul_r32_c8_i32) sparse32;
    decltype(&neon_sparse_matrixmul_r16_c8_i32) sparse16;
    decltype(&neon_dotMul) dot_mul;
    decltype(&neon_dotMulVec) dot_mul_vec;
    decltype(&neon_scale) scale;
    decltype(&neon_axpby) axpby;
    decltype(&neon_sigmoid) sigmoid;
    decltype(&neon_tanh) tanh;
    decltype(&neon_softmax) softmax;
    decltype(&neon_log) log;
    decltype(&neon_i2F) i2f;
    decltype(&exp_ps4) exp4;
    decltype(&log_ps4) log4;
};

const KernelSet kTopLevel = {neon_matrixmul_4x4float, neon_v_mul_m_44ld_ff, neon_matrixmul_4x8_c8_i32,
                             neon_matrixmul_4x8_uc8_i32, neon_v_mul_m_4x8bl_cc, neon_v_mul_m_4x8bl_uc,
                             neon_sparse_matrixmul_r32_c8_i32, neon_sparse_matrixmul_r16_c8_i32, neon_dotMul,
                             neon_dotMulVec, neon_scale, neon_axpby, neon_sigmoid, neon_tanh, neon_softmax, neon_log,
                             neon_i2F, exp_ps4, log_ps4};
const KernelSet kPortable = {
    portable::neon_matrixmul_4x4float, portable::neon_v_mul_m_44ld_ff, portable::neon_matrixmul_4x8_c8_i32,
    portable::neon_matrixmul_4x8_uc8_i32, portable::neon_v_mul_m_4x8bl_cc, portable::neon_v_mul_m_4x8bl_uc,
    portable::neon_sparse_matrixmul_r32_c8_i32, portable::neon_sparse_matrixmul_r16_c8_i32, portable::neon_dotMul,
    portable::neon_dotMulVec, portable::neon_scale, portable::neon_axpby, portable::neon_sigmoid, portable::neon_tanh,
    portable::neon_softmax, portable::neon_log, portable::neon_i2F, portable::exp_ps4, portable::log_ps4};

// Sparse weights of 12 columns over 64 input rows: column c holds c % 5 entries, the last
// at most 15 + 3 x 12 rows in.
struct SparseFixture {
    // The fixture owns the arrays and W only points into them. It must outlive each use of W, and
    // a copy's W would still point into the original.
    std::vector<int32_t> nnz;
    std::vector<int16_t> delta;
    std::vector<int8_t> value;
    _hl_csc_matrix_c8 W{};
    explicit SparseFixture(Lcg& g) {
        nnz.push_back(0);
        for (int c = 0; c < 12; ++c) {
            // Counts of 0 to 4 repeat over the columns, so columns 0, 5 and 10 are empty and 21
            // entries exist in all.
            nnz.push_back(c % 5);
            for (int n = 0; n < c % 5; ++n) {
                // The first step of a column is its absolute row, 0-15, and may be 0; later steps
                // are at least 1, so no row occurs twice in a column. The deepest row is 15 + 3 x
                // 12 = 51, inside the 64 input rows.
                const int step = n == 0 ? static_cast<int>(g.next() % 16) : 1 + static_cast<int>(g.next() % 12);
                delta.push_back(static_cast<int16_t>(step));
                value.push_back(static_cast<int8_t>(g.next() >> 24));
            }
        }
        // Set only after the last push_back, as growing a vector may move its storage and leave
        // earlier pointers dangling.
        W = {nnz.data(), delta.data(), value.data()};
    }
};

// Each kernel's output hash on its fixed inputs.
uint64_t kernel_hash(const std::string& name, const KernelSet& k) {
    // The seed depends on the length of the name, so renaming a kernel here can change its inputs
    // and its golden hash. The same holds for adding, removing or reordering any draw from g.
    Lcg g{0x5eed0000u + static_cast<uint32_t>(name.size())};
    // M = 7 is not a multiple of four, so the buffers have room for 8 rows. The eighth row of A
    // holds random values, not zeros, and the eighth output row is hashed as well.
    const int M = 7, K = 40, N = 16;
    int dims[3] = {M, K, N}, rdims[2] = {K, N};
    if (name == "matrixmul_4x4float" || name == "v_mul_m_44ld_ff") {
        auto A = g.floats(8 * K, -2, 2), B = g.floats(N * K, -2, 2);
        std::vector<float> c(8 * N), y(N);
        if (name == "v_mul_m_44ld_ff") {
            k.row_f(y.data(), A.data(), B.data(), rdims);
            return fnv1a(y);
        }
        k.mm_f(c.data(), A.data(), B.data(), dims);
        return fnv1a(c);
    }
    // rfind with position 0 is a prefix test. All three inputs are drawn whichever kernel is asked
    // for, so the draws do not shift between the four names, and exactly one of the calls below
    // runs.
    if (name.rfind("matrixmul_4x8", 0) == 0 || name.rfind("v_mul_m_4x8bl", 0) == 0) {
        auto sa = g.bytes<signed char>(8 * K);
        auto ua = g.bytes<unsigned char>(8 * K);
        auto w = g.bytes<signed char>(K * N);
        std::vector<int> c(8 * N), y(N);
        if (name == "matrixmul_4x8_c8_i32") k.mm_c8(c.data(), sa.data(), w.data(), dims);
        if (name == "matrixmul_4x8_uc8_i32") k.mm_uc8(c.data(), ua.data(), w.data(), dims);
        if (name == "v_mul_m_4x8bl_cc") k.row_cc(y.data(), sa.data(), w.data(), rdims);
        if (name == "v_mul_m_4x8bl_uc") k.row_uc(y.data(), ua.data(), w.data(), rdims);
        return name.rfind("v_", 0) == 0 ? fnv1a(y) : fnv1a(c);
    }
    if (name == "sparse_r32" || name == "sparse_r16") {
        // The weights are drawn before the input bytes from the same generator; the order is part
        // of the golden value.
        SparseFixture sp(g);
        const int F = name == "sparse_r32" ? 32 : 16;
        auto in = g.bytes<unsigned char>(static_cast<size_t>(64) * F);
        std::vector<int> out(static_cast<size_t>(12) * F);
        (F == 32 ? k.sparse32 : k.sparse16)(out.data(), in.data(), &sp.W, 12);
        return fnv1a(out);
    }
    if (name == "dotMul" || name == "dotMulVec") {
        // Columns K - 1 = 39 and K - 2 = 38 leave tails of 3 and 2 after blocks of four. C is
        // hashed whole, including the unused columns and the eighth row, so a write outside the
        // given shape changes the hash.
        auto A = g.floats(8 * K, -2, 2), B = g.floats(8 * K, -2, 2), C = g.floats(8 * K, -1, 1);
        if (name == "dotMul") k.dot_mul(C.data(), A.data(), B.data(), 0.7f, 0.3f, 7, K - 1, K);
        else k.dot_mul_vec(C.data(), A.data(), B.data(), 1.3f, -0.5f, 7, K - 2, K);
        return fnv1a(C);
    }
    if (name == "scale" || name == "axpby") {
        // Length 37 is nine groups of four plus one, which reaches the tail loop. y starts with
        // random values because axpby reads it.
        auto x = g.floats(37, -3, 3), y = g.floats(37, -3, 3);
        if (name == "scale") k.scale(y.data(), x.data(), 0.37f, 37);
        else k.axpby(y.data(), x.data(), 1.7f, -0.6f, 37);
        return fnv1a(y);
    }
    if (name == "i2F") {
        std::vector<int> acc(8 * N);
        // The shift keeps the sign and leaves values within +-2^23, which convert to float
        // exactly; rounding of larger integers is covered by the special-value test.
        for (auto& v : acc) v = static_cast<int>(g.next()) >> 8;
        auto rs = g.floats(8, 0, 1), cs = g.floats(N, 0, 1);
        std::vector<float> o(8 * N, 1.0f);
        k.i2f(acc.data(), o.data(), 7, N - 3, N, rs.data(), cs.data(), 255.0f, 0.5f);
        return fnv1a(o);
    }
    if (name == "exp_ps4" || name == "log_ps4") {
        auto in = name == "exp_ps4" ? g.floats(16, -120, 120) : g.floats(16, -1, 1000);
        // Positions 3 and 5 fall into different groups of four, so the subnormal and the zero each
        // share a vector with ordinary values.
        in[3] = 1e-39f;  // a subnormal
        in[5] = 0.0f;
        std::vector<float> out(16);
        for (int j = 0; j < 16; j += 4) (name == "exp_ps4" ? k.exp4 : k.log4)(in.data() + j, out.data() + j);
        return fnv1a(out);
    }
    using Act = void (*)(const float*, float*, int, int, int);
    const struct { const char* name; Act act; float lo, hi; } acts[] = {
        {"sigmoid", k.sigmoid, -80, 80}, {"tanh", k.tanh, -5, 5}, {"softmax", k.softmax, -30, 30}, {"log", k.log, -1, 100}};
    for (const auto& a : acts) {
        if (name != a.name) continue;
        // Nine rows are two groups of four and a single row, which takes softmax through both of
        // its paths. 23 columns are five blocks and a tail of 3, and the stride of 24 leaves one
        // padding column that stays 0 in the hash.
        const int rows = 9, cols = 23, ld = 24;
        auto in = g.floats(rows * ld, a.lo, a.hi);
        in[3] = 1e-39f;
        in[5] = 0.0f;
        std::vector<float> out(rows * ld);
        a.act(in.data(), out.data(), rows, cols, ld);
        return fnv1a(out);
    }
    // An unknown name yields 0, which matches none of the golden values, so a misspelt table entry
    // fails instead of passing unnoticed.
    return 0;
}

}  // namespace

// Golden hashes of every kernel the NEON build uses, taken from the portable model on fixed
// inputs: the native build (the portable kernels) and the armhf build (the vector unit, run
// under qemu-arm) must both give them, so the two architectures agree bit for bit.
TEST(SUITE(NeonKernels), OutputsMatchTheirGoldenHashesOnEveryArchitecture) {
    const struct { const char* name; uint64_t hash; } golden[] = {
        {"matrixmul_4x4float", 0x245f49edb130b54eull}, {"v_mul_m_44ld_ff", 0xd56977d8645292c5ull},
        {"matrixmul_4x8_c8_i32", 0x0e9c2b01a6bf7372ull}, {"matrixmul_4x8_uc8_i32", 0xffc08ba350b7e34full},
        {"v_mul_m_4x8bl_cc", 0x8951915dc6bf1a13ull}, {"v_mul_m_4x8bl_uc", 0xe99c990780f7eb7eull},
        {"sparse_r32", 0xb31ef04916e55130ull}, {"sparse_r16", 0xbc5d5f4829d8bfbdull},
        {"dotMul", 0xe27372e951230f49ull}, {"dotMulVec", 0xbcc5abdb31624e65ull},
        {"scale", 0x7ee38da11d872b86ull}, {"axpby", 0xbcdc3e3d2f11962eull},
        {"i2F", 0x1be6dd8fc01801ccull}, {"exp_ps4", 0x24c6b21c20075e84ull},
        {"log_ps4", 0xb765c59bf5240569ull}, {"sigmoid", 0xac131d3a08562bedull},
        {"tanh", 0x6a9eedcdff069f4dull}, {"softmax", 0xe978cbae161de632ull},
        {"log", 0xa86147912a040dfdull},
    };
    for (const auto& k : golden) {
        SCOPED_TRACE(k.name);
        // Both sets are hashed so that a failure can be placed: if only the top level differs, the
        // vector path has diverged; if both differ, the model or the generated inputs have
        // changed. The message prints the new hash in hex, the form used in the table.
        const uint64_t top = kernel_hash(k.name, kTopLevel), model = kernel_hash(k.name, kPortable);
        EXPECT_EQ(top, k.hash) << std::hex << "0x" << top;
        EXPECT_EQ(model, k.hash) << std::hex << "0x" << model;
    }
}

// On armhf the top-level kernels run on the vector unit; elsewhere they are the portable ones
// and this compares the model with itself.
TEST(SUITE(NeonKernels), VectorUnitMatchesPortableModelBitForBit) {
    std::mt19937 rng(11);
    const int rows = 9, cols = 23, ld = 24;
    using Act = void (*)(const float*, float*, int, int, int);
    struct Pair { const char* name; Act real, model; float lo, hi; };
    const Pair acts[] = {{"sigmoid", neon_sigmoid, portable::neon_sigmoid, -80, 80},
                         {"tanh", neon_tanh, portable::neon_tanh, -5, 5},
                         {"softmax", neon_softmax, portable::neon_softmax, -30, 30},
                         {"log", neon_log, portable::neon_log, -1, 100}};
    for (const Pair& p : acts) {
        SCOPED_TRACE(p.name);
        auto in = random_floats(rng, rows * ld, p.lo, p.hi);
        in[3] = 1e-39f;  // a subnormal
        in[5] = 0.0f;
        std::vector<float> a(rows * ld), b(rows * ld);
        p.real(in.data(), a.data(), rows, cols, ld);
        p.model(in.data(), b.data(), rows, cols, ld);
        expect_same_bits(a, b);
    }
    {
        auto in = random_floats(rng, 8, -120, 120);
        std::vector<float> a(8), b(8);
        exp_ps4(in.data(), a.data()), exp_ps4(in.data() + 4, a.data() + 4);
        portable::exp_ps4(in.data(), b.data()), portable::exp_ps4(in.data() + 4, b.data() + 4);
        expect_same_bits(a, b);
    }
    const int M = 7, K = 40, N = 16;
    auto A = random_floats(rng, 8 * K, -2, 2), B = random_floats(rng, N * K, -2, 2);
    std::vector<float> c1(8 * N), c2(8 * N), y1(N), y2(N);
    int dims[3] = {M, K, N}, rdims[2] = {K, N};
    neon_matrixmul_4x4float(c1.data(), A.data(), B.data(), dims);
    portable::neon_matrixmul_4x4float(c2.data(), A.data(), B.data(), dims);
    expect_same_bits(c1, c2);
    neon_v_mul_m_44ld_ff(y1.data(), A.data(), B.data(), rdims);
    portable::neon_v_mul_m_44ld_ff(y2.data(), A.data(), B.data(), rdims);
    expect_same_bits(y1, y2);
    auto C0 = random_floats(rng, 8 * K, -1, 1);
    // Both copies start from the same C0 because the kernels also read the old contents of C.
    std::vector<float> d1 = C0, d2 = C0;
    neon_dotMul(d1.data(), A.data(), B.data(), 0.7f, 0.3f, 7, K - 1, K);
    portable::neon_dotMul(d2.data(), A.data(), B.data(), 0.7f, 0.3f, 7, K - 1, K);
    expect_same_bits(d1, d2);
    // Continues from the results of dotMul, so a difference found just above would carry over into
    // this comparison too.
    neon_dotMulVec(d1.data(), A.data(), B.data(), 1.3f, -0.5f, 7, K - 2, K);
    portable::neon_dotMulVec(d2.data(), A.data(), B.data(), 1.3f, -0.5f, 7, K - 2, K);
    expect_same_bits(d1, d2);
    std::vector<int> acc(8 * N);
    for (auto& v : acc) v = static_cast<int>(rng()) >> 8;
    auto rs = random_floats(rng, 8, 0, 1), cs = random_floats(rng, N, 0, 1);
    std::vector<float> o1(8 * N, 1.0f), o2(8 * N, 1.0f);
    neon_i2F(acc.data(), o1.data(), 7, N - 3, N, rs.data(), cs.data(), 255.0f, 0.5f);
    portable::neon_i2F(acc.data(), o2.data(), 7, N - 3, N, rs.data(), cs.data(), 255.0f, 0.5f);
    expect_same_bits(o1, o2);

    std::vector<signed char> sa(8 * K), w(K * N);
    std::vector<unsigned char> ua(8 * K);
    for (auto& v : sa) v = static_cast<signed char>(rng());
    for (auto& v : ua) v = static_cast<unsigned char>(rng());
    for (auto& v : w) v = static_cast<signed char>(rng());
    // Reused for all four integer kernels. The row kernels fill only the first N entries; the rest
    // keeps the matrix results already compared, so comparing whole vectors remains valid.
    std::vector<int> i1(8 * N), i2(8 * N);
    neon_matrixmul_4x8_c8_i32(i1.data(), sa.data(), w.data(), dims);
    portable::neon_matrixmul_4x8_c8_i32(i2.data(), sa.data(), w.data(), dims);
    EXPECT_EQ(i1, i2);
    neon_matrixmul_4x8_uc8_i32(i1.data(), ua.data(), w.data(), dims);
    portable::neon_matrixmul_4x8_uc8_i32(i2.data(), ua.data(), w.data(), dims);
    EXPECT_EQ(i1, i2);
    neon_v_mul_m_4x8bl_cc(i1.data(), sa.data(), w.data(), rdims);
    portable::neon_v_mul_m_4x8bl_cc(i2.data(), sa.data(), w.data(), rdims);
    EXPECT_EQ(i1, i2);
    neon_v_mul_m_4x8bl_uc(i1.data(), ua.data(), w.data(), rdims);
    portable::neon_v_mul_m_4x8bl_uc(i2.data(), ua.data(), w.data(), rdims);
    EXPECT_EQ(i1, i2);
}
// The integer products of the top level (the vector unit of the processor) against the
// portable loops on panel shapes of every size the callers pad to, extreme bytes included.
TEST(SUITE(NeonKernels), IntegerProductsMatchThePortableLoopsOnEveryShape) {
    std::mt19937 rng(21);
    // Every M is a multiple of 4, every K of 4 and every N of 8, so no rounding up is needed. K =
    // 4, 12, 36 and 100 are not multiples of 8, which exercises the remainder of a kernel that
    // takes eight depth steps at once.
    const struct { int M, K, N; } shapes[] = {{4, 4, 8}, {4, 8, 16}, {8, 12, 8}, {12, 36, 24}, {4, 100, 40}, {16, 64, 64}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.M) + "x" + std::to_string(s.K) + "x" + std::to_string(s.N));
        std::vector<signed char> sa(s.M * s.K), w(s.K * s.N);
        std::vector<unsigned char> ua(s.M * s.K);
        for (auto& v : sa) v = static_cast<signed char>(rng());
        for (auto& v : ua) v = static_cast<unsigned char>(rng());
        for (auto& v : w) v = static_cast<signed char>(rng());
        // Places extreme bytes where they meet in the first output row: column 0 gets (-128) x
        // (-128) = 16384 or 255 x (-128) = -32640, column 1 gets (-128) x 127 = -16256 or 255 x
        // 127 = 32385.
        sa[0] = -128, ua[0] = 255, w[0] = -128, w[1] = 127;
        int dims[3] = {s.M, s.K, s.N}, rdims[2] = {s.K, s.N};
        std::vector<int> i1(s.M * s.N), i2(s.M * s.N);
        neon_matrixmul_4x8_c8_i32(i1.data(), sa.data(), w.data(), dims);
        portable::neon_matrixmul_4x8_c8_i32(i2.data(), sa.data(), w.data(), dims);
        EXPECT_EQ(i1, i2);
        neon_matrixmul_4x8_uc8_i32(i1.data(), ua.data(), w.data(), dims);
        portable::neon_matrixmul_4x8_uc8_i32(i2.data(), ua.data(), w.data(), dims);
        EXPECT_EQ(i1, i2);
        std::vector<int> y1(s.N), y2(s.N);
        neon_v_mul_m_4x8bl_cc(y1.data(), sa.data(), w.data(), rdims);
        portable::neon_v_mul_m_4x8bl_cc(y2.data(), sa.data(), w.data(), rdims);
        EXPECT_EQ(y1, y2);
        neon_v_mul_m_4x8bl_uc(y1.data(), ua.data(), w.data(), rdims);
        portable::neon_v_mul_m_4x8bl_uc(y2.data(), ua.data(), w.data(), rdims);
        EXPECT_EQ(y1, y2);

        // Sparse columns over s.K input rows, some columns empty.
        std::vector<int32_t> nnz(s.N + 1, 0);
        std::vector<int16_t> delta;
        std::vector<int8_t> value;
        for (int c = 0; c < s.N; ++c) {
            // row remembers the last row stored in this column, and first makes the initial entry
            // absolute. Weights on rows 2 and 5 are stored as 2 and 3. The step has to be computed
            // before row is moved on to r.
            int row = 0, first = 1;
            for (int r = 0; r < s.K; ++r)
                if (rng() % 3 == 0) {
                    delta.push_back(static_cast<int16_t>(first ? r : r - row));
                    value.push_back(static_cast<int8_t>(rng()));
                    row = r, first = 0, ++nnz[c + 1];
                }
        }
        // One extra entry that no count includes. It keeps both arrays non-empty and leaves a
        // readable element behind the last real one; W is built only afterwards, when the storage
        // no longer moves.
        delta.push_back(0), value.push_back(0);
        _hl_csc_matrix_c8 W{nnz.data(), delta.data(), value.data()};
        std::vector<unsigned char> in(static_cast<size_t>(s.K) * 32);
        for (auto& v : in) v = static_cast<unsigned char>(rng());
        std::vector<int> o1(s.N * 32), o2(s.N * 32);
        neon_sparse_matrixmul_r32_c8_i32(o1.data(), in.data(), &W, s.N);
        portable::neon_sparse_matrixmul_r32_c8_i32(o2.data(), in.data(), &W, s.N);
        EXPECT_EQ(o1, o2);
        // Uses the same buffers as rows of 16, so only the first half of the input is read and the
        // first half of the output rewritten. The second half still holds the equal 32-wide
        // results.
        neon_sparse_matrixmul_r16_c8_i32(o1.data(), in.data(), &W, s.N);
        portable::neon_sparse_matrixmul_r16_c8_i32(o2.data(), in.data(), &W, s.N);
        EXPECT_EQ(o1, o2);
    }
}
// The float products of the top level against the portable model, with operands that the
// vector unit flushes (subnormals, tiny products) and values that end in infinities or NaNs.
TEST(SUITE(NeonKernels), FloatProductsMatchThePortableModelWithAnyOperand) {
    std::mt19937 rng(22);
    const struct { int M, K, N; } shapes[] = {{2, 4, 4}, {4, 8, 8}, {7, 40, 16}, {12, 100, 12}};
    // -3e-20 is a normal number, but its square, 9e-40, is subnormal, so flushing is also tested
    // on products and not just on operands. Likewise 1e30 squared overflows to infinity.
    const float special[] = {1e-39f, -3e-20f, 1e30f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), -0.0f};
    for (const auto& s : shapes)
        for (int kind = -1; kind < static_cast<int>(sizeof special / sizeof special[0]); ++kind) {
            SCOPED_TRACE(std::to_string(s.M) + "x" + std::to_string(s.K) + "x" + std::to_string(s.N) + " kind " +
                         std::to_string(kind));
            // Rounds M up to whole groups of four, 7 to 8 and 2 to 4, for both A and the outputs.
            // The padding rows hold random values here and are compared as well.
            const int rows = (s.M + 3) / 4 * 4;
            auto A = random_floats(rng, static_cast<size_t>(rows) * s.K, -2, 2);
            auto B = random_floats(rng, static_cast<size_t>(s.N) * s.K, -2, 2);
            if (kind >= 0) {
                A[rng() % A.size()] = special[kind];
                B[rng() % B.size()] = special[kind];
                // A fixed place in addition to the random one, so B has a special value at the
                // same position in every run of a shape. The smallest B has 16 elements, and K + 1
                // = 5 lies inside it.
                B[s.K + 1] = special[kind];
            }
            std::vector<float> c1(static_cast<size_t>(rows) * s.N), c2(c1.size()), y1(s.N), y2(s.N);
            int dims[3] = {s.M, s.K, s.N}, rdims[2] = {s.K, s.N};
            neon_matrixmul_4x4float(c1.data(), A.data(), B.data(), dims);
            portable::neon_matrixmul_4x4float(c2.data(), A.data(), B.data(), dims);
            expect_same_bits(c1, c2);
            neon_v_mul_m_44ld_ff(y1.data(), A.data(), B.data(), rdims);
            portable::neon_v_mul_m_44ld_ff(y2.data(), A.data(), B.data(), rdims);
            expect_same_bits(y1, y2);
        }
}
// The activations and element kernels of the top level against the portable model with the
// values the vector unit treats apart: NaNs of either sign and payload, infinities,
// subnormals, signed zeros, the clamps of the exponential and the ends of the range.
TEST(SUITE(NeonKernels), ElementKernelsMatchThePortableModelOnSpecialValues) {
    // Given as bit patterns because NaN sign and payload cannot be written portably as float
    // literals. Some sit just beyond a limit: 0x42b10000 is 88.5, above the exponential's clamp at
    // 88.37626, and 0x42800001 is the next float after 64, where the sigmoid clamps.
    const uint32_t specialBits[] = {0x7fc00000u, 0xffc00001u, 0x7f800001u, 0x7f800000u, 0xff800000u,
                                    0x00000001u, 0x807fffffu, 0x00000000u, 0x80000000u, 0x00800000u,
                                    0x7f7fffffu, 0xff7fffffu, 0x42b10000u, 0xc2b10000u, 0x4f000000u,
                                    0xcf000000u, 0x3f800000u, 0xbf7fffffu, 0x42800001u, 0xc2800001u};
    std::mt19937 rng(23);
    const int rows = 6, cols = 22, ld = 24;
    std::vector<float> in = random_floats(rng, rows * ld, -100, 100);
    // Every third element is special. As 3 and 4 share no factor, the special values pass through
    // all four lanes, and column 21 brings them into the tail as well. The 48 places cycle through
    // the 20 patterns more than twice.
    for (size_t k = 0; k < in.size(); ++k)
        if (k % 3 == 0) in[k] = bits_float(specialBits[(k / 3) % (sizeof specialBits / sizeof specialBits[0])]);
    using Act = void (*)(const float*, float*, int, int, int);
    const struct { const char* name; Act real, model; } acts[] = {
        {"sigmoid", neon_sigmoid, portable::neon_sigmoid}, {"tanh", neon_tanh, portable::neon_tanh},
        {"softmax", neon_softmax, portable::neon_softmax}, {"log", neon_log, portable::neon_log}};
    for (const auto& a : acts) {
        SCOPED_TRACE(a.name);
        std::vector<float> x(rows * ld), y(rows * ld);
        a.real(in.data(), x.data(), rows, cols, ld);
        a.model(in.data(), y.data(), rows, cols, ld);
        expect_same_bits(x, y);
    }
    for (size_t k = 0; k + 4 <= in.size(); k += 4) {
        std::vector<float> x(4), y(4);
        exp_ps4(in.data() + k, x.data());
        portable::exp_ps4(in.data() + k, y.data());
        expect_same_bits(x, y);
        log_ps4(in.data() + k, x.data());
        portable::log_ps4(in.data() + k, y.data());
        expect_same_bits(x, y);
    }
    std::vector<float> other = random_floats(rng, rows * ld, -3, 3);
    std::reverse(other.begin(), other.end());
    // Copies every fifth input into the second operand, so some products meet the same special
    // value on both sides: index 6 is a NaN in both, which checks which NaN is passed on.
    for (size_t k = 1; k < other.size(); k += 5) other[k] = in[k];
    // other serves both as second factor and as the starting C, but each output has its own copy,
    // so the kernels never write to an input they are reading.
    std::vector<float> c1 = other, c2 = other;
    neon_dotMul(c1.data(), in.data(), other.data(), 0.7f, -1.3f, rows, cols, ld);
    portable::neon_dotMul(c2.data(), in.data(), other.data(), 0.7f, -1.3f, rows, cols, ld);
    expect_same_bits(c1, c2);
    // The factor 1e-20 pushes products of the smallest inputs below the normal range, which tests
    // whether both sides flush at the same step of the calculation.
    neon_dotMulVec(c1.data(), in.data(), other.data(), 1e-20f, 2.0f, rows, cols, ld);
    portable::neon_dotMulVec(c2.data(), in.data(), other.data(), 1e-20f, 2.0f, rows, cols, ld);
    expect_same_bits(c1, c2);
    neon_scale(c1.data(), in.data(), 3e-30f, rows * ld);
    portable::neon_scale(c2.data(), in.data(), 3e-30f, rows * ld);
    expect_same_bits(c1, c2);
    // y still holds the scaled values from the call above. Where the input is the largest float,
    // -2.5 x 3.4e38 overflows to -infinity while 1e38 times about 1e9 gives +infinity, so their
    // sum is a NaN that both versions must produce with the same bits.
    neon_axpby(c1.data(), in.data(), -2.5f, 1e38f, rows * ld);
    portable::neon_axpby(c2.data(), in.data(), -2.5f, 1e38f, rows * ld);
    expect_same_bits(c1, c2);
    std::vector<int> acc(rows * ld);
    // The full int range, unlike the shifted values elsewhere: beyond 2^24 the conversion to float
    // has to round, and both versions must round alike.
    for (auto& v : acc) v = static_cast<int>(rng());
    std::vector<float> o1 = other, o2 = other;
    // The first six elements of in act as row scales, so rows 0 and 3 are scaled by NaNs; the
    // column scales come from other.
    neon_i2F(acc.data(), o1.data(), rows, cols, ld, in.data(), other.data(), 1e-30f, 0.5f);
    portable::neon_i2F(acc.data(), o2.data(), rows, cols, ld, in.data(), other.data(), 1e-30f, 0.5f);
    expect_same_bits(o1, o2);
}
#endif
