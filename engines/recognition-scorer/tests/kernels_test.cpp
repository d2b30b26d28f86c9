// The c_ loop functions in both builds: the plain results, and in the NEON build the checks
// in front of its kernels.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "kernels.h"
#include "scorer_test_support.h"

using namespace SCORER_NS;

namespace {

// What an integer product gives: 32-bit wrapping sums, then the float blend
// rounded toward zero.
int int_reference(int64_t sum, float alpha, int c, float beta) {
    // The cast to uint32_t keeps the low 32 bits of the 64-bit sum, so a sum of 2^31 comes back as
    // -2^31, just as a 32-bit accumulator would leave it.
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(sum));
    // The wrapped sum becomes a float before alpha is applied, so a sum above 2^24 loses its low
    // bits here as it does in the blend under test. Doing this step in double would make the
    // reference too exact.
    return float_to_int_sat(static_cast<float>(wrapped) * alpha + static_cast<float>(c) * beta);
}

}  // namespace

#if !defined(ZL_SCORER_NEON)
// The NEON build computes sigmoid with its kernel (neon_kernels_test.cpp).
TEST(SUITE(Kernels), SigmoidSaturatesOutsidePlusMinus64) {
    // The inputs sit just outside the limits, exactly on them, and at NaN, so both the saturation
    // and the inclusive edge at 64 are pinned.
    float in[5] = {64.5f, -64.5f, std::numeric_limits<float>::quiet_NaN(), 64.0f, -64.0f};
    float out[5];
    c_sigmoid(in, 5, out, 5, 1, 5);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.6038109e-28f);
    // NaN is expected to give the same value as an input below -64, not NaN.
    EXPECT_EQ(out[2], 1.6038109e-28f);
    EXPECT_EQ(out[3], static_cast<float>(1.0 / (1.0 + std::exp(-64.0))));
    EXPECT_EQ(out[4], static_cast<float>(1.0 / (1.0 + std::exp(64.0))));
}
#endif

#if !defined(ZL_SCORER_NEON)
// The batch product ('N','T') runs in vector lanes: against the scalar loop, to the bit, over
// shapes with one row, row and column tails and odd depths, and over operands the vector unit
// of some boards would round differently (denormals, tiny values, infinities, overflowing sums).
// With beta 0 the old C is not read, as the NEON kernels store the product: a C left holding
// minus infinity or NaN (a layer's output after its logarithm) gives the product, not NaN.
TEST(SUITE(Kernels), LaneProductGivesTheLoopsBits) {
    struct Shape { unsigned M, N, K; float alpha, beta; };
    const Shape shapes[] = {{1, 1, 1, 1.0f, 0.0f},   {1, 9, 7, 1.0f, 0.0f},    {3, 5, 1321, 1.0f, 0.0f},
                            {4, 8, 4, -1.5f, 0.25f}, {5, 17, 33, 0.5f, 2.0f},  {7, 3, 2, 1.0f, 1.0f},
                            {12, 256, 1321, 1.0f, 0.0f}, {13, 23, 65, 2.0f, -1.0f}, {2, 16, 3, 1.0f, 0.0f}};
    enum Kind { kPlain, kZeros, kNearFloor, kDenormalInB, kTinyInA, kInfinityInB, kHugeSums, kNaNInA, kNonFiniteC };
    const char* names[] = {"plain", "zeros", "near 2^-50", "denormal in B", "tiny in A", "infinity in B",
                           "huge sums", "NaN in A", "infinities and NaN in C"};
    std::mt19937 rng(11);
    for (const Shape& t : shapes)
        for (int kind = kPlain; kind <= kNonFiniteC; ++kind) {
            SCOPED_TRACE(std::to_string(t.M) + "x" + std::to_string(t.N) + "x" + std::to_string(t.K) + " " + names[kind]);
            // All three pitches differ, so a mixed-up pitch shows in the result. For K = 1321, lda
            // is (1321 + 31) / 32 * 32 = 1344 and ldb is 1348; ldc leaves three spare columns
            // after each row of C.
            const unsigned lda = (t.K + 31) / 32 * 32, ldb = lda + 4, ldc = t.N + 3;
            std::vector<float> a = random_floats(rng, static_cast<size_t>(t.M) * lda, -1.0f, 1.0f);
            std::vector<float> b = random_floats(rng, static_cast<size_t>(t.N) * ldb, -1.0f, 1.0f);
            std::vector<float> c0 = random_floats(rng, static_cast<size_t>(t.M) * ldc, -4.0f, 4.0f);
            // Picks a random element inside the first K columns. The padding beyond K takes no
            // part in the product, so a special value planted there would test nothing.
            auto at = [&](std::vector<float>& v, unsigned rows, unsigned ld) -> float& {
                return v[(rng() % rows) * static_cast<size_t>(ld) + rng() % t.K];
            };
            switch (kind) {
            case kZeros:
                for (size_t n = 0; n < a.size(); n += 3) a[n] = 0.0f;
                // Negative zeros beside the zeros of A make the sign of a zero sum matter, since
                // results are compared by their bits.
                for (size_t n = 0; n < b.size(); n += 2) b[n] = -0.0f;
                break;
            case kNearFloor:  // products near 2^-100 whose sums cancel
                // A becomes exactly plus or minus 2^-50 and B lies between 2^-50 and 2^-49 in
                // size, so the products are tiny but still normal floats.
                for (auto& v : a) v = std::ldexp(v < 0 ? -1.0f : 1.0f, -50);
                for (auto& v : b) v = std::ldexp(1.0f + std::fabs(v), -50) * (v < 0 ? -1.0f : 1.0f);
                break;
            // 2^-140 is below 2^-126, the smallest normal float, so a vector unit that flushes
            // denormals would lose it.
            case kDenormalInB: at(b, t.N, ldb) = std::ldexp(1.0f, -140); break;
            case kTinyInA: at(a, t.M, lda) = std::ldexp(1.0f, -60); break;
            case kInfinityInB: at(b, t.N, ldb) = -std::numeric_limits<float>::infinity(); break;
            case kHugeSums:
                for (auto& v : a) v *= 1e19f;
                // With A scaled to 1e19 one product can reach 3e38, close under the float maximum
                // of about 3.4e38. An alpha of 2 can then carry the sum to infinity, and the lanes
                // must overflow where the loop does.
                at(b, t.N, ldb) = 3e19f;
                break;
            case kNaNInA: at(a, t.M, lda) = std::numeric_limits<float>::quiet_NaN(); break;
            case kNonFiniteC:
                // Indices 0, 4, 8 and so on get minus infinity, 2, 6, 10 and so on get NaN, and
                // odd ones keep their numbers. The spare columns are filled too and must come
                // through unchanged.
                for (size_t n = 0; n < c0.size(); n += 2) c0[n] = n % 4 == 0 ? -std::numeric_limits<float>::infinity()
                                                                            : std::numeric_limits<float>::quiet_NaN();
                break;
            default: break;
            }
            // Both copies start from the same C, so want also holds the expected content of the
            // spare columns that the product must not write.
            std::vector<float> got = c0, want = c0;
            ASSERT_EQ(c_sgemm_f_f('N', 'T', t.M, t.N, t.K, t.alpha, a.data(), lda, b.data(), ldb, t.beta, got.data(), ldc), 0);
            for (size_t i = 0; i < t.M; ++i)
                for (size_t j = 0; j < t.N; ++j) {
                    float sum = 0.0f;
                    // The terms are added in float and in order of k. Another order or a wider
                    // type could round differently and break the bit comparison.
                    for (size_t k = 0; k < t.K; ++k) sum += a[i * lda + k] * b[j * ldb + k];
                    sum = sum * t.alpha;
                    // The beta 0 case has its own branch because 0 times infinity or NaN is NaN,
                    // which would spoil the result if the old C were blended in.
                    want[i * ldc + j] = t.beta == 0.0f ? sum : sum + t.beta * want[i * ldc + j];
                }
            // Runs over the whole buffer, including the three spare columns per row, so a lane
            // that stores past column N is caught.
            for (size_t n = 0; n < got.size(); ++n) {
                if (std::isnan(want[n])) {
                    // A NaN only has to be a NaN; its sign and payload bits may differ between the
                    // lanes and the loop.
                    ASSERT_TRUE(std::isnan(got[n])) << n;
                } else {
                    ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << n << ": " << got[n] << " vs " << want[n];
                }
            }
        }
}
#endif

TEST(SUITE(Kernels), SoftmaxOfEqualAndDominatedRows) {
    // The first row is uniform, so each output is 1/4. In the second, 1000 leads by at least 998,
    // and e^1000 does not fit a float, so the result is finite only if the row's maximum is
    // subtracted before the exponential.
    float in[2 * 4] = {3, 3, 3, 3, 1000, 0, 1, 2};
    float out[8];
    c_softmax(in, 4, out, 4, 2, 4);
    // The plain build must hit 0.25 exactly, as its tolerance is 0; the NEON build may be off by
    // 1e-6.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 0.25f, kNeonBuild ? 1e-6 : 0);
    EXPECT_NEAR(out[4], 1.0f, 1e-6);
    // Rows taken singly by the NEON kernel floor x - m at -64.
    for (int k = 5; k < 8; ++k) EXPECT_EQ(out[k], kNeonBuild ? std::exp(-64.0f) : 0.0f);
    // In place, as the layers call it.
    c_softmax(in, 4, in, 4, 2, 4);
    EXPECT_NEAR(in[0], 0.25f, 1e-6);
}

TEST(SUITE(Kernels), ElementwiseFunctions) {
    float in[4] = {4.0f, 0.25f, 1.0f, 9.0f};
    float out[4];
    c_squre(in, 4, out, 4, 1, 4);
    EXPECT_EQ(out[1], 0.0625f);
    c_invSqrt(in, 4, out, 4, 1, 4);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[3], static_cast<float>(1.0 / 3.0));
    float sums[4] = {1, 1, 1, 1};
    float rows[2 * 4] = {1, 2, 3, 4, 10, 20, 30, 40};
    // Each column is summed over the rows, scaled by 0.5, and added to twice the old value: for
    // column 0, 2 * 1 + 0.5 * 1 + 0.5 * 10 = 7.5.
    c_collect(rows, 4, sums, 0, 2, 4, 0.5f, 2.0f);
    EXPECT_EQ(sums[0], 2.0f + 0.5f + 5.0f);
    int acc[2 * 3] = {1, 2, 3, INT32_MAX, 0, 0};
    int bias[3] = {10, 20, 30};
    c_add_bias(acc, bias, 2, 3);
    EXPECT_EQ(acc[0], 11);
    // INT32_MAX + 10 passes the top by ten, which lands on INT32_MIN + 9. The addition must wrap
    // and not saturate.
    EXPECT_EQ(acc[3], INT32_MIN + 9);  // wraps
}

TEST(SUITE(Kernels), Int8ProductsReadTheirOperandsAsThePartsSay) {
    // 'N','T' reads A's byte -1 as 255; 'N','N' and 'T','N' read it as -1.
    signed char a[8] = {-1, 0, 0, 0, 0, 0, 0, 0};
    signed char b[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    int c = 0;
    // Byte -1 has the bit pattern 0xFF, so read as unsigned it gives 255 * 1. Callers of this pair
    // have to allow for that reading.
    ASSERT_EQ(c_chgemm_c_c('N', 'T', 1, 1, 1, 1.0f, a, 8, b, 8, 0.0f, &c, 8), 0);
    EXPECT_EQ(c, 255);
    ASSERT_EQ(c_chgemm_c_c('T', 'N', 1, 1, 1, 1.0f, a, 8, b, 8, 0.0f, &c, 8), 0);
    EXPECT_EQ(c, -1);
    // The NEON build expects 'N','N' weights in panel order, so this row-major case is left to the
    // plain build.
    if (!kNeonBuild) {
        ASSERT_EQ(c_chgemm_c_c('N', 'N', 1, 1, 1, 1.0f, a, 8, b, 8, 0.0f, &c, 8), 0);
        EXPECT_EQ(c, -1);
    }
    // alpha 0.5 rounds toward zero: 3 -> 1, -3 -> -1.
    unsigned char ua[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    signed char pos[8] = {1}, neg[8] = {-1};
    ASSERT_EQ(c_chgemm_u_c('N', 'T', 1, 1, 1, 0.5f, ua, 8, pos, 8, 0.0f, &c, 8), 0);
    EXPECT_EQ(c, 1);
    // -3 * 0.5 is -1.5, the case that tells rounding toward zero (-1) from rounding down (-2).
    ASSERT_EQ(c_chgemm_u_c('N', 'T', 1, 1, 1, 0.5f, ua, 8, neg, 8, 0.0f, &c, 8), 0);
    EXPECT_EQ(c, -1);
}

TEST(SUITE(Kernels), LoopProductsMatchReferences) {
    // The benchmark shape (K = 1321) puts sums beyond 2^24, where the float blend drops low bits.
    std::mt19937 rng(7);
    struct Case { char ta, tb; unsigned M, N, K; float alpha, beta; };
    std::vector<Case> cases = {{'N', 'T', 3, 5, 1321, 1.0f, 0.0f}, {'T', 'N', 4, 3, 17, 0.5f, 2.0f},
                               {'N', 'T', 2, 3, 9, -1.5f, 0.25f}};
    if (!kNeonBuild) cases.push_back({'N', 'N', 3, 4, 33, 2.0f, -1.0f});
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(1, t.ta) + t.tb + " K=" + std::to_string(t.K));
        // The matrices are stored without padding. A is M x K for 'N' and K x M for 'T'; B is K x
        // N for 'N' and N x K for 'T'. Each pitch is therefore the stored column count.
        const unsigned lda = t.ta == 'N' ? t.K : t.M, ldb = t.tb == 'N' ? t.N : t.K;
        const size_t asz = static_cast<size_t>(t.ta == 'N' ? t.M : t.K) * lda;
        const size_t bsz = static_cast<size_t>(t.tb == 'N' ? t.K : t.N) * ldb;
        std::vector<unsigned char> ua(asz);
        std::vector<signed char> sa(asz), b(bsz);
        for (auto& v : ua) v = static_cast<unsigned char>(rng());
        for (auto& v : sa) v = static_cast<signed char>(rng());
        for (auto& v : b) v = static_cast<signed char>(rng());
        std::vector<int> c0(static_cast<size_t>(t.M) * t.N);
        // Old values lie within plus or minus 1000000, which a float holds exactly, so the blend
        // starts from the true old C.
        for (auto& v : c0) v = static_cast<int>(rng() % 2000001) - 1000000;
        // The unsigned and signed products each get their own copy, because beta is not 0 in some
        // cases and the old C enters the result.
        std::vector<int> cu = c0, cc = c0;
        ASSERT_EQ(c_chgemm_u_c(t.ta, t.tb, t.M, t.N, t.K, t.alpha, ua.data(), lda, b.data(), ldb, t.beta, cu.data(), t.N), 0);
        ASSERT_EQ(c_chgemm_c_c(t.ta, t.tb, t.M, t.N, t.K, t.alpha, sa.data(), lda, b.data(), ldb, t.beta, cc.data(), t.N), 0);
        for (unsigned i = 0; i < t.M; ++i)
            for (unsigned j = 0; j < t.N; ++j) {
                int64_t su = 0, sc = 0;
                for (unsigned k = 0; k < t.K; ++k) {
                    // The transposed form swaps which index walks along the pitch, so the same
                    // logical element (i, k) is found in either storage.
                    const size_t ai = t.ta == 'N' ? i * lda + k : k * lda + i;
                    const size_t bi = t.tb == 'N' ? k * ldb + j : j * ldb + k;
                    su += ua[ai] * b[bi];
                    // Only the 'N','T' pair reads the signed matrix as unsigned bytes, and the
                    // reference has to follow that per case.
                    const int av = (t.ta == 'N' && t.tb == 'T') ? static_cast<unsigned char>(sa[ai]) : sa[ai];
                    sc += av * b[bi];
                }
                EXPECT_EQ(cu[i * t.N + j], int_reference(su, t.alpha, c0[i * t.N + j], t.beta));
                EXPECT_EQ(cc[i * t.N + j], int_reference(sc, t.alpha, c0[i * t.N + j], t.beta));
            }
        // Float: against a double reference within single-precision rounding of the terms.
        // (The NEON build's 'N','T' float case is its kernel, tested on its own.)
        if (kNeonBuild && t.ta == 'N' && t.tb == 'T') continue;
        // C starts at 1 everywhere, which is why the expected value further down adds plain beta.
        std::vector<float> fa(asz), fb(bsz), fc(static_cast<size_t>(t.M) * t.N, 1.0f);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& v : fa) v = u(rng);
        for (auto& v : fb) v = u(rng);
        ASSERT_EQ(c_sgemm_f_f(t.ta, t.tb, t.M, t.N, t.K, t.alpha, fa.data(), lda, fb.data(), ldb, t.beta, fc.data(), t.N), 0);
        for (unsigned i = 0; i < t.M; ++i)
            for (unsigned j = 0; j < t.N; ++j) {
                double s = 0, mag = 0;
                for (unsigned k = 0; k < t.K; ++k) {
                    const size_t ai = t.ta == 'N' ? i * lda + k : k * lda + i;
                    const size_t bi = t.tb == 'N' ? k * ldb + j : j * ldb + k;
                    s += static_cast<double>(fa[ai]) * fb[bi];
                    mag += std::fabs(static_cast<double>(fa[ai]) * fb[bi]);
                }
                const double want = s * t.alpha + t.beta;
                // The bound grows with the sum of the absolute terms, not with the result, since
                // large terms may cancel. 1.2e-7 is about one float epsilon, allowed once for each
                // of the K steps.
                EXPECT_NEAR(fc[i * t.N + j], want, (mag * std::fabs(t.alpha) + 1) * t.K * 1.2e-7);
            }
    }
}

// The same loop serves both builds.
TEST(SUITE(Kernels), FloatProductReportsSumsBeyond2To24) {
    // The first term alone is 2^24, so the report already starts at k=0. Adding 1 cannot move a
    // float of that size, so k=1 is reported as well. The NaN lies past K = 2 and belongs to the
    // pitch only.
    float a[3] = {16777216.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
    float b[3] = {1.0f, 1.0f, 1.0f};
    float c = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(c_sgemm_f_f('N', 'N', 1, 1, 2, 1.0f, a, 3, b, 1, 0.0f, &c, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i=0, j=0, k=0\ni=0, j=0, k=1\n");
    float n[2] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
    testing::internal::CaptureStdout();
    c_sgemm_f_f('N', 'N', 1, 1, 2, 1.0f, n, 2, b, 1, 0.0f, &c, 1);
    // A NaN sum compares false with any limit, so it must pass without a report.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SUITE(Kernels), UnsupportedTransposePairsLeaveCUntouched) {
    float a[16] = {1}, b[16] = {1}, c[16] = {5};
    signed char ia[64] = {1}, ib[64] = {1};
    int ic[16] = {7};
    testing::internal::CaptureStdout();
    // An unsupported pair returns -1 and leaves C alone. Callers have to look at the return value,
    // since C still holds its earlier 5.
    EXPECT_EQ(c_sgemm_f_f('T', 'T', 1, 1, 1, 1.0f, a, 4, b, 4, 0.0f, c, 4), -1);
    EXPECT_EQ(c_chgemm_c_c('T', 'T', 1, 1, 1, 1.0f, ia, 8, ib, 8, 0.0f, ic, 8), -1);
    EXPECT_EQ(c_chgemm_u_c('X', 'N', 1, 1, 1, 1.0f, reinterpret_cast<unsigned char*>(ia), 8, ib, 8, 0.0f, ic, 8), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c[0], 5.0f);
    EXPECT_EQ(ic[0], 7);
    if (kNeonBuild) {
        EXPECT_NE(out.find("[c_sgemm_f_f:"), std::string::npos);
        EXPECT_NE(out.find(" ERROR] parameter trans error!\n\n"), std::string::npos);
    } else {
        // The plain build refuses the same pairs without printing, so the return code is the only
        // sign there.
        EXPECT_EQ(out, "");
    }
}

#if defined(ZL_SCORER_NEON)
TEST(SUITE(Kernels), NeonProductChecksFailWithTheirMessages) {
    // Each case names the one rule it breaks and the text it must draw. The same pitches give a
    // different text for M 1 than for M 2, so both are listed.
    struct Case { const char* what; char ta, tb; unsigned M, lda, ldb, ldc; float alpha, beta; bool integer; const char* msg; };
    const Case cases[] = {
        {"float lda 6", 'N', 'T', 2, 6, 6, 8, 1, 0, false, "M lda ldb must align 4Byte!\n"},
        {"float row lda 6", 'N', 'T', 1, 6, 6, 8, 1, 0, false, "lda ldb must align 4Byte!\n"},
        {"float ldb differs", 'N', 'T', 2, 8, 12, 8, 1, 0, false, "lda ldb should be eque\n"},
        {"float beta 1", 'N', 'T', 2, 8, 8, 8, 1, 1, false, "Only support C_d = A_d * B_d!\n"},
        {"int lda 12", 'N', 'N', 2, 12, 8, 8, 1, 0, true, "M lda ldb  must align 488!\n"},
        {"int row lda 12", 'N', 'N', 1, 12, 8, 8, 1, 0, true, "lda ldb  must align 88!\n"},
        {"int ldc differs", 'N', 'N', 2, 8, 8, 16, 1, 0, true, "ldb ldc should be eque\n"},
        {"int alpha 2", 'N', 'N', 2, 8, 8, 8, 2, 0, true, "Only support C_d = A_d * B_d!\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // Both operands share one buffer of 256 elements, enough for eight rows at the widest
        // operand pitch, 12. C is filled with 3 so that any write shows.
        std::vector<float> fa(256, 1.0f), fc(256, 3.0f);
        std::vector<signed char> ia(256, 1);
        std::vector<int> ic(256, 3);
        testing::internal::CaptureStdout();
        const int rc = t.integer ? c_chgemm_c_c(t.ta, t.tb, t.M, 8, 8, t.alpha, ia.data(), t.lda, ia.data(), t.ldb, t.beta, ic.data(), t.ldc)
                                 : c_sgemm_f_f(t.ta, t.tb, t.M, 8, 8, t.alpha, fa.data(), t.lda, fa.data(), t.ldb, t.beta, fc.data(), t.ldc);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        // The added newline checks that the message ends with a blank line.
        EXPECT_NE(out.find(std::string(" ERROR] ") + t.msg + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.front(), '[');
        for (int v : ic) ASSERT_EQ(v, 3);
        for (float v : fc) ASSERT_EQ(v, 3.0f);
    }
}

TEST(SUITE(Kernels), NeonActivationsWithUnequalPitchesKeepEachPitch) {
    float in[2 * 8] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    float out[2 * 4] = {9, 9, 9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    // Input rows are 8 apart and output rows 4 apart. Stepping the input by 4 would read zeros for
    // the second row, so out[4] would show the log of 0 and not the log of 1.
    c_log(in, 8, out, 4, 2, 4);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("c_log:"), std::string::npos);
    EXPECT_NE(text.find("ld_in should be equle with ld_out\n"), std::string::npos);
    // The NEON logarithm gives the finite value -125 for an input of 0, where the mathematical
    // result is minus infinity.
    EXPECT_EQ(out[0], -125.0f);
    EXPECT_EQ(out[4], 0.0f);
}
#endif
