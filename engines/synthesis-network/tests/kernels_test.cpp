/*
 * Pins the numeric results of the c_ kernels: dense and row-start sparse products, element
 * functions, softmax and small block operations. Expected values come from hand-sized inputs or
 * from reference loops written out here, so a kernel's error is not shared by what it is compared
 * with. Tests that look at log files use the LogDirTest fixture, and printed text is caught with
 * CaptureStdout. Many comparisons are exact, so a change in rounding or summation order can fail a
 * test even when the result stays close. The last test sweeps sigmoid and tanh over bit patterns
 * from activation_inputs and measures the error with ulp_of.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "naive_arch.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using KernelTest = LogDirTest;

// The product in the plain loop order, as an independent reference.
float reference_dot(char ta, char tb, const std::vector<float>& A, unsigned lda, const std::vector<float>& B,
                    unsigned ldb, unsigned i, unsigned j, unsigned K) {
    // Volatile makes the product and the running sum go through a stored float at each step, so
    // the compiler cannot fuse the multiply with the add, reorder the additions or carry extra
    // precision along. Without it the reference could round differently from one build to the
    // next.
    volatile float s = 0.0f;
    for (unsigned l = 0; l < K; ++l) {
        // 'N' walks row i of A and any other letter walks column i; for B it is the other way
        // round, column j for 'N' and row j otherwise.
        float a = ta == 'N' ? A[i * lda + l] : A[l * lda + i];
        float b = tb == 'N' ? B[l * ldb + j] : B[j * ldb + l];
        volatile float p = a * b;
        s = s + p;
    }
    return s;
}

// Compares with ASSERT_EQ, not with a tolerance: float addition is not associative, so a kernel
// that sums in another order would differ in the last bits and fail here.
TEST(Kernels, FloatProductKeepsThePlainSummationOrder) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    const char pairs[][2] = {{'N', 'N'}, {'N', 'T'}, {'T', 'N'}};
    for (auto& p : pairs) {
        // The three pitches differ from each other and exceed the used widths, so a mixed-up pitch
        // reads wrong elements. N = 37 and K = 19 are odd, which leaves a remainder for any loop
        // that works in even blocks. A and B have enough rows for both readings: 'N','T' needs 37
        // rows of B, 'T','N' needs 19 rows of A.
        const unsigned M = 5, N = 37, K = 19, lda = 40, ldb = 41, ldc = 39;
        std::vector<float> A(lda * 40), B(ldb * 41), C(ldc * M), C0;
        for (auto& x : A) x = d(gen);
        for (auto& x : B) x = d(gen);
        for (auto& x : C) x = d(gen);
        // The kernel updates C in place, so the old values are kept for the beta term and the
        // padding check.
        C0 = C;
        c_sgemm_f_f(p[0], p[1], M, N, K, 0.5f, A.data(), lda, B.data(), ldb, 2.0f, C.data(), ldc);
        for (unsigned i = 0; i < M; ++i)
            for (unsigned j = 0; j < N; ++j) {
                // The scales 2 and 0.5 are powers of two and add no rounding of their own here;
                // what remains is the order of the sum and the one final addition.
                volatile float x = 2.0f * C0[i * ldc + j];
                volatile float y = 0.5f * reference_dot(p[0], p[1], A, lda, B, ldb, i, j, K);
                ASSERT_EQ(C[i * ldc + j], x + y) << p[0] << p[1] << " " << i << "," << j;
            }
        for (unsigned j = N; j < ldc; ++j) EXPECT_EQ(C[j], C0[j]);  // padding untouched
    }
}

// Beta is 0 in these calls, so a kernel that scaled the result before looking at the letters would
// leave zeros. The nines show that nothing at all is written, and the absent log files show that
// the refusal is silent, unlike that of the sparse forms.
TEST_F(KernelTest, UnservedLetterPairsLeaveTheResult) {
    float A[4] = {1, 2, 3, 4}, B[4] = {1, 1, 1, 1}, C[4] = {9, 9, 9, 9};
    int Ci[4] = {9, 9, 9, 9};
    signed char a8[4] = {1, 2, 3, 4}, b8[4] = {1, 1, 1, 1};
    c_sgemm_f_f('T', 'T', 2, 2, 2, 1, A, 2, B, 2, 0, C, 2);
    c_sgemm_f_f('X', 'N', 2, 2, 2, 1, A, 2, B, 2, 0, C, 2);
    c_chgemm_c_c('T', 'T', 2, 2, 2, 1, a8, 2, b8, 2, 0, Ci, 2);
    c_chgemm_u_c('N', 'x', 2, 2, 2, 1, reinterpret_cast<unsigned char*>(a8), 2, b8, 2, 0, Ci, 2);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(C[k], 9.0f);
        EXPECT_EQ(Ci[k], 9);
    }
    EXPECT_FALSE(zltest::file_exists(dir() + "/ERROR_LOG"));
    EXPECT_FALSE(zltest::file_exists(dir() + "/INFO_LOG"));
}

// A float has 24 significant bits, so at 2^25 neighbouring values are 4 apart and small terms can
// vanish. The products are 2^25 and 0, which leaves the running sum at 2^25 after both steps, and
// a line is expected for k=0 and for k=1 even though this particular result is exact.
TEST(Kernels, FloatProductReportsSumsThatLostPrecision) {
    float A[2] = {33554432.0f, 0.0f};  // 2^25
    float B[2] = {1.0f, 1.0f};
    float C[1] = {0.0f};
    CaptureStdout();
    c_sgemm_f_f('N', 'N', 1, 1, 2, 1.0f, A, 2, B, 1, 0.0f, C, 1);
    EXPECT_EQ(GetCapturedStdout(), "i=0, j=0, k=0\ni=0, j=0, k=1\n");
    EXPECT_EQ(C[0], 33554432.0f);

    CaptureStdout();
    c_sgemm_f_f('N', 'T', 1, 1, 2, 1.0f, A, 2, B, 2, 0.0f, C, 1);  // only 'N','N' reports
    EXPECT_EQ(GetCapturedStdout(), "");
}

// The byte 0xFF is 255 or -1 depending on how A is read. c_chgemm_c_c reads A as unsigned for
// 'N','T' and as signed for 'N','N' and 'T','N'; c_chgemm_u_c reads it as unsigned. B is signed
// throughout.
TEST(Kernels, EightBitProductsSumExactlyAndReadBytesByLetters) {
    signed char ff = static_cast<signed char>(0xFF);
    signed char one = 1;
    int C = 0;
    c_chgemm_c_c('N', 'T', 1, 1, 1, 1.0f, &ff, 1, &one, 1, 0.0f, &C, 1);
    EXPECT_EQ(C, 255);
    c_chgemm_c_c('N', 'N', 1, 1, 1, 1.0f, &ff, 1, &one, 1, 0.0f, &C, 1);
    EXPECT_EQ(C, -1);
    c_chgemm_c_c('T', 'N', 1, 1, 1, 1.0f, &ff, 1, &one, 1, 0.0f, &C, 1);
    EXPECT_EQ(C, -1);
    unsigned char uff = 0xFF;
    c_chgemm_u_c('N', 'N', 1, 1, 1, 1.0f, &uff, 1, &one, 1, 0.0f, &C, 1);
    EXPECT_EQ(C, 255);

    // Truncation toward zero, limits and NaN.
    signed char ten = 10;
    // The product is 10 * 1, scaled by alpha: 0.29 gives 2.9 and is cut to 2, -0.29 gives -2, and
    // 1e30 is held at the int limits instead of overflowing. The lowest int is written as a
    // subtraction because 2147483648 does not fit an int literal.
    const struct {
        float alpha;
        int expected;
    } cases[] = {{0.29f, 2}, {-0.29f, -2}, {1e30f, 2147483647}, {-1e30f, -2147483647 - 1},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto& c : cases) {
        // Starts from a value that none of the cases expects, so a kernel that writes nothing is
        // noticed.
        int r = 5;
        c_chgemm_c_c('N', 'N', 1, 1, 1, c.alpha, &ten, 1, &one, 1, 0.0f, &r, 1);
        EXPECT_EQ(r, c.expected) << c.alpha;
    }

    // Against an exact reference on random bytes, every letter pair, both kernels.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> byte(-128, 127);
    // K = 67 is 64 + 3 and N = 21 is 16 + 5, so wide loops must also handle leftovers.
    const unsigned M = 3, N = 21, K = 67, ld = 70;
    std::vector<signed char> A(ld * ld), B(ld * ld);
    for (auto& x : A) x = static_cast<signed char>(byte(gen));
    for (auto& x : B) x = static_cast<signed char>(byte(gen));
    const char pairs[][2] = {{'N', 'N'}, {'N', 'T'}, {'T', 'N'}};
    for (int unsignedA = 0; unsignedA < 2; ++unsignedA)
        for (auto& p : pairs) {
            // Beta is 1 below, so the starting 3 must reappear in each result as s + 3.
            std::vector<int> out(M * N, 3);
            if (unsignedA)
                c_chgemm_u_c(p[0], p[1], M, N, K, 1.0f, reinterpret_cast<unsigned char*>(A.data()), ld, B.data(), ld,
                             1.0f, out.data(), N);
            else
                c_chgemm_c_c(p[0], p[1], M, N, K, 1.0f, A.data(), ld, B.data(), ld, 1.0f, out.data(), N);
            for (unsigned i = 0; i < M; ++i)
                for (unsigned j = 0; j < N; ++j) {
                    int64_t s = 0;
                    for (unsigned l = 0; l < K; ++l) {
                        signed char ab = p[0] == 'N' ? A[i * ld + l] : A[l * ld + i];
                        // The same stored byte is widened as unsigned for the u_c kernel and for
                        // 'N','T', matching the single-byte cases above; -1 becomes 255.
                        int a = (unsignedA || (p[0] == 'N' && p[1] == 'T')) ? static_cast<unsigned char>(ab) : ab;
                        int b = p[1] == 'N' ? B[l * ld + j] : B[j * ld + l];
                        s += a * b;
                    }
                    ASSERT_EQ(out[i * N + j], s + 3) << unsignedA << p[0] << p[1];
                }
        }
}

// A start entry gives the index in vals where its row begins. There is no closing entry, so the
// last row ends at the value count, 3. Row 0 is 1 * (1, 10) + 2 * (3, 30) = (7, 70), and row 2 is
// 3 * (2, 20) = (6, 60).
TEST_F(KernelTest, SparseProductsComputeOneRowPerStartEntry) {
    // Rows: (1 at col 0, 2 at col 2), (), (3 at col 1); B is 3 x 2.
    float vals[] = {1, 2, 3};
    unsigned idx[] = {0, 2, 1};
    unsigned start[] = {0, 2, 2};
    float B[] = {1, 10, 2, 20, 3, 30};
    // Five rows are asked for but there are three start entries. The empty row 1 becomes 0, while
    // rows 3 and 4 keep -1 even with beta 0.
    std::vector<float> C(5 * 2, -1.0f);
    c_sgemm_f_f(0, 'N', 5, 2, 1.0f, vals, idx, 3, start, 3, B, 2, 0.0f, C.data(), 2);
    const float expected[] = {7, 70, 0, 0, 6, 60, -1, -1, -1, -1};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(C[k], expected[k]) << k;

    // 'T': B is read as 2 x 3 (row j holds column j's weights).
    float Bt[] = {1, 2, 3, 10, 20, 30};
    c_sgemm_f_f(0, 'T', 5, 2, 1.0f, vals, idx, 3, start, 3, Bt, 3, 0.0f, C.data(), 2);
    EXPECT_EQ(C[0], 7.0f);
    EXPECT_EQ(C[5], 60.0f);

    signed char v8[] = {1, 2, -3};
    // 253 has the same bits as -3, so row 2, column 0 is -3 * 2 = -6 for the signed kernel and 253
    // * 2 = 506 for the unsigned one.
    unsigned char u8[] = {1, 2, 253};
    signed char B8[] = {1, 10, 2, 20, 3, 30};
    int Ci[6] = {0};
    c_chgemm_c_c(0, 'N', 3, 2, 1.0f, v8, idx, 3, start, 3, B8, 2, 0.0f, Ci, 2);
    EXPECT_EQ(Ci[0], 7);
    EXPECT_EQ(Ci[4], -6);
    c_chgemm_u_c(0, 'N', 3, 2, 1.0f, u8, idx, 3, start, 3, B8, 2, 0.0f, Ci, 2);
    EXPECT_EQ(Ci[4], 506);

    CaptureStdout();
    std::vector<float> before = C;
    // A first argument of 1 and the letter 'X' are both refused: one log record per call, and C
    // stays as it was.
    c_sgemm_f_f(1, 'N', 3, 2, 1.0f, vals, idx, 3, start, 3, B, 2, 0.0f, C.data(), 2);
    c_chgemm_c_c(0, 'X', 3, 2, 1.0f, v8, idx, 3, start, 3, B8, 2, 0.0f, Ci, 2);
    GetCapturedStdout();
    EXPECT_EQ(C, before);
    std::string info = infoLog();
    EXPECT_EQ(countRecords(info, "This type gemm is not support now"), 2);
    // The records are matched down to path, line number and function name, so those fields are
    // part of the expected output.
    EXPECT_NE(info.find("FILE:././src/arch/naive_arch.cpp LINE:81 FUNC:c_sgemm_f_f"), std::string::npos);
    EXPECT_NE(info.find("LINE:144 FUNC:c_chgemm_c_c"), std::string::npos);
}

// The arguments after each array are its pitch, and the last two are rows and columns.
TEST(Kernels, ElementFunctions) {
    // The smallest normal float. Its true logarithm is about -87.3, yet -125 is expected, so c_log
    // gives the floor value up to and including this input, and for NaN.
    const float tiny = 1.1754944e-38f;
    float x[] = {0.0f, -1.0f, tiny, 1.0f, std::nanf(""), 2.0f};
    float y[6];
    c_log(x, 6, y, 6, 1, 6);
    EXPECT_EQ(y[0], -125.0f);
    EXPECT_EQ(y[1], -125.0f);
    EXPECT_EQ(y[2], -125.0f);
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_EQ(y[4], -125.0f);
    EXPECT_EQ(y[5], static_cast<float>(std::log(2.0)));

    // Inputs beyond 64 in size give the same result as 64 itself, while NaN passes through.
    float s[] = {100.0f, 64.0f, -100.0f, -64.0f, std::nanf(""), 0.0f};
    c_sigmoid(s, 6, s, 6, 1, 6);  // in place
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[0], s[1]);
    EXPECT_EQ(s[2], s[3]);
    EXPECT_TRUE(std::isnan(s[4]));
    EXPECT_EQ(s[5], 0.5f);

    float t[] = {0.5f, 0.0f, 4.0f, -1.0f};
    float r[4];
    c_tanh(t, 4, r, 4, 1, 1);
    EXPECT_EQ(r[0], static_cast<float>(std::tanh(0.5)));
    // Starting at t + 1 the inputs are 0, 4 and -1, giving infinity, 0.5 and NaN.
    c_invSqrt(t + 1, 4, r, 4, 1, 3);
    EXPECT_TRUE(std::isinf(r[0]));
    EXPECT_EQ(r[1], 0.5f);
    EXPECT_TRUE(std::isnan(r[2]));
    c_squre(t, 4, r, 4, 1, 4);
    EXPECT_EQ(r[2], 16.0f);
}

TEST(Kernels, SoftmaxRows) {
    // Two rows with a pitch of 4; the first element is the largest, the others equal.
    float x[] = {3.0f, 1.0f, 1.0f, 99.0f, 0.0f, 0.0f, 0.0f, 99.0f};
    float y[8] = {0};
    c_softmax(x, 4, y, 4, 2, 3);
    EXPECT_EQ(y[1], y[2]);
    EXPECT_GT(y[0], y[1]);
    EXPECT_NEAR(y[0] + y[1] + y[2], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(y[4], 1.0f / 3.0f);
    EXPECT_EQ(y[3], 0.0f);  // past the columns
}

TEST(Kernels, BlockArithmetic) {
    float A[] = {1, 2, 3, 4};
    float B[] = {10, 20, 30, 40};
    float C[] = {1, 1, 1, 1};
    // Computes beta * C + alpha * A * B element by element; for the last element 3 * 1 + 2 * 4 *
    // 40 = 323.
    c_mul_elem(2, 2, 2.0f, A, 2, B, 2, 3.0f, C, 2);
    EXPECT_EQ(C[3], 3.0f + 2.0f * 4.0f * 40.0f);
    float d[] = {2, 5};
    // Column j of A is scaled by d[j], so the second row (3, 4) becomes (6, 20).
    c_mul_diagMat(2, 2, 1.0f, A, 2, d, 0.0f, C, 2);
    EXPECT_EQ(C[2], 6.0f);
    EXPECT_EQ(C[3], 20.0f);
    // The vector is scaled by 2 and added to each row of A: 4 + 2 * 5 = 14.
    c_mv_add(A, 2, d, C, 2, 2, 2, 1.0f, 2.0f);
    EXPECT_EQ(C[3], 4.0f + 10.0f);
    c_mm_add(A, 2, B, 2, C, 2, 2, 2, 0.5f, 1.0f);
    EXPECT_EQ(C[1], 21.0f);
    float c[] = {4, 8};
    c_collect(A, 2, c, 0, 0, 2, 1.0f, 0.5f);  // no rows: only the beta pass
    EXPECT_EQ(c[0], 2.0f);
    // Adds the scaled column sums to c, which the pass before left at (2, 4): 4 + 0.5 * (2 + 4) =
    // 7.
    c_collect(A, 2, c, 0, 2, 2, 0.5f, 1.0f);
    EXPECT_EQ(c[1], 4.0f + 3.0f);

    int Ci[] = {1, 2, 3, 4, 5, 6};
    int bias[] = {10, 20, 30};
    c_add_bias(Ci, bias, 2, 3);
    EXPECT_EQ(Ci[5], 36);

    int Ai[] = {8, 4};
    float out[] = {1.0f, 1.0f};
    float row[] = {0.5f};
    float col[] = {0.25f, 1.0f};
    // Each integer is multiplied by its row factor and its column factor: 8 * 0.5 * 0.25 = 1 and 4
    // * 0.5 * 1 = 2.
    c_int_to_float(Ai, 2, row, out, 2, col, 1, 2, 1.0f, 0.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    // A null row array counts as a factor of 1, and beta 1 keeps the old output: 8 * 0.25 + 1 = 3.
    c_int_to_float(Ai, 2, nullptr, out, 2, col, 1, 2, 1.0f, 1.0f);
    EXPECT_EQ(out[0], 3.0f);
}

}  // namespace

namespace {

// Inputs over the whole float line, every stride-th bit pattern of either sign, and every float
// within 64 steps of the points where the activations change their form or their range.
std::vector<float> activation_inputs(uint32_t stride) {
    std::vector<float> x;
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching 2^32 and the
    // loop would not end.
    for (uint64_t b = 0; b < 0x100000000ull; b += stride) {
        const uint32_t u = static_cast<uint32_t>(b);
        float v;
        std::memcpy(&v, &u, sizeof v);
        x.push_back(v);
    }
    const float edges[] = {0.0f, 0x1p-149f, 0x1p-126f, 0x1p-60f, 0x1p-12f, 0.625f, 9.0f, 64.0f,
                           std::numeric_limits<float>::infinity()};
    for (float e : edges)
        for (float s : {1.0f, -1.0f}) {
            float v = s * e;
            // Goes 64 steps back from the edge, so the 129 values pushed next are 64 before it,
            // the edge itself and 64 after. Around zero this crosses the sign; at infinity
            // nextafter stays put, so infinity is repeated.
            for (int k = 0; k < 64; ++k) v = std::nextafter(v, -s * std::numeric_limits<float>::infinity());
            for (int k = 0; k < 129; ++k, v = std::nextafter(v, s * std::numeric_limits<float>::infinity())) x.push_back(v);
        }
    return x;
}

// Units in the last place of r, a float (a denormal's unit is the smallest step).
double ulp_of(float r) {
    const float a = std::fabs(r);
    if (a < 0x1p-126f) return 0x1p-149;
    int e = 0;
    // frexp returns a fraction in [0.5, 1), so the unit of a 24-bit float is 2^(e - 24). For 1.0,
    // e is 1 and the unit is 2^-23.
    std::frexp(a, &e);
    return std::ldexp(1.0, e - 24);
}

}  // namespace

// The float activations stay within 3 (sigmoid) and 2 (tanh) units in the last place of the
// double forms rounded to float, over the float line; NaN gives the quiet NaN, the infinities
// the limits, and tanh keeps the smallest inputs (denormals, -0) bit for bit.
TEST(Kernels, ActivationsStayWithinTheirBoundOfTheDoubleForms) {
    const std::vector<float> x = activation_inputs(8191);
    const unsigned n = static_cast<unsigned>(x.size());
    std::vector<float> s(n), t(n);
    c_sigmoid(x.data(), n, s.data(), n, 1, n);
    c_tanh(x.data(), n, t.data(), n, 1, n);
    double worstS = 0, worstT = 0;
    for (unsigned k = 0; k < n; ++k) {
        const float v = x[k];
        // NaN differs from itself. Its results are compared as bits, since an ordinary comparison
        // with NaN fails whatever the payload.
        if (v != v) {
            uint32_t bs, bt;
            std::memcpy(&bs, &s[k], 4);
            std::memcpy(&bt, &t[k], 4);
            ASSERT_EQ(0x7FC00000u, bs) << k;
            ASSERT_EQ(0x7FC00000u, bt) << k;
            continue;
        }
        // The sigmoid reference is clamped at 64 like the kernel, so minus infinity is expected to
        // give the tiny sigmoid(-64), not 0.
        const double c = v > 64.0f ? 64.0 : (v < -64.0f ? -64.0 : static_cast<double>(v));
        const float rs = static_cast<float>(1.0 / (1.0 + std::exp(-c)));
        const float rt = static_cast<float>(std::tanh(static_cast<double>(v)));
        const double es = std::fabs(static_cast<double>(s[k]) - rs) / ulp_of(rs);
        const double et = std::fabs(static_cast<double>(t[k]) - rt) / ulp_of(rt);
        ASSERT_LE(es, 3.0) << "sigmoid(" << std::hexfloat << v << ") = " << s[k] << ", double form " << rs;
        ASSERT_LE(et, 2.0) << "tanh(" << std::hexfloat << v << ") = " << t[k] << ", double form " << rt;
        // Below 2^-12 the cubic term of tanh, v^3 / 3, is under half a unit of v, so the nearest
        // float is v itself. memcmp also tells -0 from 0, which == does not.
        if (std::fabs(v) < 0x1p-12f) {
            ASSERT_EQ(0, std::memcmp(&v, &t[k], 4)) << std::hexfloat << v;
        }
        worstS = std::max(worstS, es);
        worstT = std::max(worstT, et);
    }
    const float inf = std::numeric_limits<float>::infinity();
    float lim[] = {inf, -inf, 0.0f, -64.0f};
    float ls[4], lt[4];
    c_sigmoid(lim, 4, ls, 4, 1, 4);
    c_tanh(lim, 4, lt, 4, 1, 4);
    EXPECT_EQ(1.0f, ls[0]);
    EXPECT_EQ(ls[3], ls[1]);  // clamped as the double form was
    EXPECT_EQ(0.5f, ls[2]);
    EXPECT_EQ(1.0f, lt[0]);
    EXPECT_EQ(-1.0f, lt[1]);
    // Stores the largest errors seen in the test report, so drift inside the bounds can be
    // noticed.
    RecordProperty("sigmoid_worst_ulp", std::to_string(worstS));
    RecordProperty("tanh_worst_ulp", std::to_string(worstT));
}
