/*
 * Checks the fixed-point operators and the VAD FFT against references worked out in wider
 * arithmetic. words() and longs() supply edge values and seeded random operands, the operators run
 * on them, and sat16() and sat32() clamp the 64-bit result to what the operator should return.
 * Helpers without such a simple reference are pinned by single worked values, and the division
 * helpers also by the error line they print. The FFT tests first compare the twiddle tables with
 * their formulas and then the transform with a plain double-precision DFT.
 */
#include "basic_op.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes 64 bits so that a reference cannot overflow before it is clamped: 2 * -32768 * -32768 is
// 2^31, one more than an int32_t holds.
int64_t sat16(int64_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
int64_t sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v; }

// Edge values plus random words, so each operator meets its saturation corners.
std::vector<int16_t> words() {
    // 16384 and -32768 matter most here: the first has no headroom left, the second has no
    // positive counterpart, so negate() and abs_s() must saturate to 32767.
    std::vector<int16_t> v{0, 1, -1, 2, -2, 255, -256, 16384, -16384, 32767, -32767, -32768};
    // The fixed seed gives the same words on every call and run, so a failing pair can be
    // reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i) v.push_back(static_cast<int16_t>(rng()));
    return v;
}

std::vector<int32_t> longs() {
    // 0x7FFF and 0x8000 sit on either side of the point where round1() steps from 0 to 1.
    std::vector<int32_t> v{0, 1, -1, 0x8000, 0x7FFF, 0x10000, 0x40000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    std::mt19937 rng(12);
    for (int i = 0; i < 60; ++i) v.push_back(static_cast<int32_t>(rng()));
    return v;
}

TEST(BasicOps, AgreeWithWideReferences) {
    for (int16_t a : words()) {
        EXPECT_EQ(negate(a), sat16(-int64_t{a}));
        EXPECT_EQ(abs_s(a), sat16(std::abs(int64_t{a})));
        // The shift is done on an unsigned value because shifting a negative one left is undefined
        // before C++20.
        EXPECT_EQ(L_deposit_h(a), static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16));
        for (int16_t b : words()) {
            EXPECT_EQ(add(a, b), sat16(int64_t{a} + b));
            EXPECT_EQ(sub(a, b), sat16(int64_t{a} - b));
            // The product is doubled, which keeps the result in Q31 for Q15 inputs. Only -32768
            // times itself overflows, and it must give INT32_MAX.
            EXPECT_EQ(L_mult(a, b), sat32(2 * int64_t{a} * b));
            EXPECT_EQ(mult(a, b), sat16((int64_t{a} * b) >> 15));
            // 0x4000 is half of the last kept bit, so this one rounds where mult() truncates.
            EXPECT_EQ(mult_r(a, b), sat16((int64_t{a} * b + 0x4000) >> 15));
            // Unlike its neighbours this one wraps: 16384 * 2 is 32768 and comes out as -32768.
            EXPECT_EQ(i_mult(a, b), static_cast<int16_t>(a * b));
        }
        // Counts run past the word width in both directions. The reference treats 15 and more
        // apart: a left shift saturates by sign, a right shift leaves 0 or -1.
        for (int s = -20; s <= 20; ++s) {
            int16_t sh = static_cast<int16_t>(s);
            int64_t left = s >= 0 ? (s >= 15 ? (a == 0 ? 0 : (a > 0 ? 32767 : -32768)) : sat16(int64_t{a} * (1 << s)))
                                  : (-s >= 15 ? (a < 0 ? -1 : 0) : a >> -s);
            EXPECT_EQ(shl(a, sh), left) << a << " " << s;
            // A negative count shifts the other way, so shr() by -s has to equal shl() by s.
            EXPECT_EQ(shr(a, static_cast<int16_t>(-s)), left) << a << " " << s;
        }
    }
    for (int32_t a : longs()) {
        EXPECT_EQ(L_negate(a), sat32(-int64_t{a}));
        EXPECT_EQ(L_abs(a), sat32(std::llabs(int64_t{a})));
        EXPECT_EQ(extract_h(a), static_cast<int16_t>(a >> 16));
        EXPECT_EQ(extract_l(a), static_cast<int16_t>(a & 0xFFFF));
        EXPECT_EQ(saturate(a), sat16(a));
        // The sum saturates before the high half is taken; otherwise INT32_MAX would wrap round to
        // -32768 instead of giving 32767.
        EXPECT_EQ(round1(a), static_cast<int16_t>(sat32(int64_t{a} + 0x8000) >> 16));
        for (int32_t b : longs()) {
            EXPECT_EQ(L_add(a, b), sat32(int64_t{a} + b));
            EXPECT_EQ(L_sub(a, b), sat32(int64_t{a} - b));
        }
        for (int s = 0; s <= 33; ++s) {
            // C++ leaves a 32-bit shift by 32 or more undefined, so the reference answers counts
            // from 31 up by sign alone.
            int64_t right = s >= 31 ? (a < 0 ? -1 : 0) : a >> s;
            EXPECT_EQ(L_shr(a, static_cast<int16_t>(s)), right);
            int64_t left = a == 0 ? 0 : s >= 31 ? (a > 0 ? INT32_MAX : INT32_MIN) : sat32(int64_t{a} * (int64_t{1} << s));
            EXPECT_EQ(L_shl(a, static_cast<int16_t>(s)), left);
            EXPECT_EQ(L_shr(a, static_cast<int16_t>(-s)), left);
            // Rounding shift: the bit shifted out last rounds up.
            int64_t rounded = s > 31 ? 0 : s == 0 ? a : ((int64_t{a} >> s) + ((a >> (s - 1)) & 1));
            // With s = 1, 5 gives 2 + 1 = 3 and -5 gives -3 + 1 = -2. Past 31 the result is 0 even
            // for negative values, where L_shr() gives -1.
            EXPECT_EQ(L_shr_r(a, static_cast<int16_t>(s)), rounded) << a << " " << s;
        }
        // The product is doubled before it is added, 2 * 3 * -5 = -30, and the sum saturates when
        // a is near INT32_MIN.
        EXPECT_EQ(L_mac(a, 3, -5), sat32(int64_t{a} - 30));
        EXPECT_EQ(L_msu(a, 3, -5), sat32(int64_t{a} + 30));
    }
}

// The count is the left shift that brings a value to full scale without changing its sign: 255 <<
// 7 is 32640, and one more would overflow. Zero has no such shift and is defined as 0.
TEST(BasicOps, NormalisationCountsLeadingSignBits) {
    struct S {
        int16_t v;
        int16_t n;
    };
    for (S c : {S{0, 0}, S{-1, 15}, S{1, 14}, S{16384, 0}, S{-16384, 1}, S{-32768, 0}, S{255, 7}})
        EXPECT_EQ(norm_s(c.v), c.n) << c.v;
    struct L {
        int32_t v;
        int16_t n;
    };
    for (L c : {L{0, 0}, L{-1, 31}, L{1, 30}, L{0x40000000, 0}, L{INT32_MIN, 0}, L{0xFFFF, 15}})
        EXPECT_EQ(norm_l(c.v), c.n) << c.v;
    // A negative count shifts right and rounds halves upwards, so 2.5 becomes 3 and -2.5 becomes
    // -2. A positive count shifts left.
    EXPECT_EQ(shift_r(5, -1), 3);
    EXPECT_EQ(shift_r(4, -1), 2);
    EXPECT_EQ(shift_r(-5, -1), -2);
    EXPECT_EQ(shift_r(100, -16), 0);
    EXPECT_EQ(L_shift_r(5, -1), 3);
    EXPECT_EQ(L_shift_r(7, 2), 28);
    // 2 * 16384 * 16384 is 0x20000000, whose rounded high half is 8192. The next line reaches the
    // same value by subtracting it from 0x40000000.
    EXPECT_EQ(mac_r(0, 16384, 16384), 8192);
    EXPECT_EQ(msu_r(0x40000000, 16384, 16384), 8192);
}

TEST(BasicOps, Log2FollowsItsTable) {
    for (int32_t x : {0, -5}) {
        // Starting from 9 shows that both outputs are written even for input that has no
        // logarithm.
        int16_t e = 9, f = 9;
        Log2(x, &e, &f);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(f, 0);
    }
    int16_t e, f;
    Log2(1 << 20, &e, &f);
    EXPECT_EQ(e, 20);
    EXPECT_EQ(f, 0);
    Log2(INT32_MAX, &e, &f);
    EXPECT_EQ(e, 30);
    EXPECT_GT(f, 32700);
    // Everywhere else the fraction tracks log2 within the table's interpolation error.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // The first shift keeps the value non-negative, the second spreads it over many magnitudes
        // so that small exponents are tested too. It can leave 0, which is skipped.
        int32_t x = static_cast<int32_t>(rng() >> 1) >> (rng() % 30);
        if (x <= 0) continue;
        Log2(x, &e, &f);
        EXPECT_NEAR(e + f / 32768.0, std::log2(static_cast<double>(x)), 2e-4) << x;
    }
}

TEST(BasicOps, DoublePrecisionAndG723Helpers) {
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        int32_t a = static_cast<int32_t>(rng()), b = static_cast<int32_t>(rng());
        int16_t s = static_cast<int16_t>(rng());
        // Q31 products within a few units of the exact value.
        double exact = static_cast<double>(a) * b / 2147483648.0;
        // Leaves out products at the very edge of the range, such as INT32_MIN squared, where the
        // exact value 2^31 cannot be represented.
        if (std::fabs(exact) < 2147483647.0) {
            EXPECT_NEAR(speech_ravo::L_mpy_ll(a, b), exact, 4.0);
        }
        EXPECT_NEAR(speech_ravo::L_mpy_ls(a, s), static_cast<double>(a) * s / 32768.0, 4.0);
        EXPECT_NEAR(L_mls(a, s), static_cast<double>(a) * s / 32768.0, 4.0);
    }
    EXPECT_EQ(speech_ravo::isLwLimit(INT32_MAX), 1);
    EXPECT_EQ(speech_ravo::isLwLimit(INT32_MIN), 1);
    EXPECT_EQ(speech_ravo::isLwLimit(5), 0);
    EXPECT_EQ(speech_ravo::isSwLimit(-32768), 1);
    EXPECT_EQ(speech_ravo::isSwLimit(100), 0);
    EXPECT_EQ(speech_ravo::sature(70000), 32767);
    EXPECT_EQ(speech_ravo::abs_l(INT32_MIN), INT32_MAX);
    // The numerator is Q31, the denominator and the quotient are Q15. A quotient of 1.0, as on the
    // next line, does not fit and becomes 32767.
    EXPECT_EQ(div_l(0x20000000, 0x4000), 16384);  // 0.25 / 0.5
    EXPECT_EQ(div_l(0x40000000, 0x4000), 32767);
    EXPECT_EQ(divide_sx(-0x20000000, 0x4000), -16384);
    short dst[3] = {};
    const short src[3] = {1, 2, 3};
    // The length counts bytes: 4 copies two shorts and leaves dst[2] at 0.
    speech_ravo::fs_memcpy(dst, src, 4);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 0);
    // A negative length has to return; turned into an unsigned size it would be a huge copy.
    speech_ravo::fs_memcpy(dst, src, -1);
}

TEST(BasicOps, DivisionHelpers) {
    EngineLogOn log_on;  // the engine's lines are read below
    struct D {
        int16_t num, den, q;
    };
    // Quotients are Q15 and truncated: 32768 / 3 = 10922.67 gives 10922. A numerator equal to or
    // above the denominator yields 32767 without an error.
    for (D d : {D{5, 5, 32767}, D{1, 2, 16384}, D{1, 3, 10922}, D{0, 7, 0}, D{3, 2, 32767}})
        EXPECT_EQ(divide_s(d.num, d.den), d.q) << d.num << "/" << d.den;
    // Quotient with 15 fraction bits and the integer part above them.
    EXPECT_EQ(div_s_i(1, 2), 16384);
    // The integer part starts at bit 16, not 15: 3 * 65536 + 16384 = 212992.
    EXPECT_EQ(div_s_i(7, 2), (3 << 16) | 0x4000);  // 3.5
    struct Bad {
        // Selects the function below: 0 is divide_s(), 1 is div_s_i(), 2 is div_l().
        int kind;
        int16_t num, den;
        const char* text;
    };
    const Bad bad[] = {
        {0, -1, 2, "Division Error in divide_s() : num or denom is below zero!\n"},
        {0, 1, 0, "Division by 0 in divide_s(), Fatal error \n"},
        {1, -32768, 2, "Division Error in div_s_i() : num or denom is below zero!\n"},
        {1, 1, 0, "Division by 0 in div_s_i(), Fatal error \n"},
        {2, 1, 0, "Division by 0 in div_l, Fatal error \n"},
        {2, -1, 5, "Division Error in div_l, Fatal error \n"},
    };
    for (const Bad& b : bad) {
        // Capturing per case lets the whole output be compared, so a second or missing line fails
        // as well.
        testing::internal::CaptureStdout();
        int32_t r = b.kind == 0 ? divide_s(b.num, b.den) : b.kind == 1 ? div_s_i(b.num, b.den) : div_l(b.num, b.den);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line(b.text));
        EXPECT_EQ(r, 0);  // reported, and the process goes on
    }
}

TEST(BasicOps, EngineHelpers) {
    int16_t e = -1;
    // 60000 does not fit 16 bits, so it is halved and the exponent tells how far it was shifted
    // down; 60 below fits and reports 0.
    EXPECT_EQ(X_add(30000, 30000, &e), 30000);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(X_add(100, -40, &e), 60);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(X_sub(INT32_MAX, -5, &e), 32767);  // saturated, then brought into 16 bits
    EXPECT_EQ(e, 16);
    EXPECT_EQ(X_sub(INT32_MIN, 5, &e), -32768);
    struct P {
        int16_t n, p;
    };
    // Gives the smallest p with 2^p >= n, except that 1 yields 1 and not 0. Zero and -5 give 0,
    // while -32768 gives 15.
    for (P c : {P{256, 8}, P{257, 9}, P{1, 1}, P{2, 1}, P{3, 2}, P{static_cast<int16_t>(-32768), 15}, P{0, 0}, P{-5, 0}})
        EXPECT_EQ(nextpow2(c.n), c.p) << c.n;
    // The last three arguments are the fraction bits of both inputs and of the result: 0.5 * 0.5 =
    // 0.25, which is 8192 in Q15.
    EXPECT_EQ(mult_Q(16384, 16384, 15, 15, 15), 8192);
    EXPECT_EQ(mult_Q(-32768, -32768, 15, 15, 15), 32767);
    EXPECT_EQ(mult_Q(100, 100, 0, 0, 40), 0);  // shift outside 0..31
    EXPECT_EQ(L_mls_scale(0x10000, 16384, 0), L_mls(0x10000, 16384));
    short a[4] = {1, -1, 0, 1};
    // The block is shifted in place by the headroom of its largest magnitude, here 14 for the
    // value 1. The zero must not count, although norm_s(0) is 0.
    EXPECT_EQ(speech_ravo::FastNormalizeData(a, 4), 14);
    EXPECT_EQ(a[1], -16384);
    short b[2] = {16384, -3};
    EXPECT_EQ(speech_ravo::FastNormalizeData(b, 2), 0);
    EXPECT_EQ(speech_ravo::FastNormalizeData(b, 0), 0);
}

TEST(FixedFft, TablesFollowTheirFormulas) {
    for (int k = 0; k <= 64; ++k) {
        // Entries are truncated towards zero, not rounded. The last cosine and the peak of the
        // sine are one unit smaller in magnitude than the formula gives.
        EXPECT_EQ(wr_array[k], k == 64 ? -32766 : static_cast<int>(32767 * std::cos(2 * M_PI * k / 128))) << k;
        EXPECT_EQ(wi_array[k], k == 32 ? 32766 : static_cast<int>(32767 * std::sin(2 * M_PI * k / 128))) << k;
        if (k >= 2) {
            // These tables are offset by one: entry k holds the angle of step k - 1.
            EXPECT_EQ(yr[k], static_cast<int>(32767 * std::cos(2 * M_PI * (k - 1) / 256))) << k;
            EXPECT_EQ(yi[k], static_cast<int>(32767 * std::sin(2 * M_PI * (k - 1) / 256))) << k;
        }
    }
}

TEST(FixedFft, ZerosGiveZerosAndExponentMinusNine) {
    int16_t x[256] = {};
    int16_t e = 0;
    // The exponent comes back twice, as the return value and through the pointer, and both must
    // agree.
    EXPECT_EQ(VADIntRealFFT(x, &e), -9);
    EXPECT_EQ(e, -9);
    for (int16_t v : x) EXPECT_EQ(v, 0);
}

// The fixed transform uses the twiddle e^(+i 2 pi n k / 256) (the conjugate of numpy's rfft):
// bin k equals that DFT times 2^exponent. Every stage truncates, and the complex stages work
// on the raw samples at 1/128 of the DFT, so the test allows 0.5 % of the largest bin plus
// eight units of those stages (8 x 128 in DFT units), which matters for quiet frames.
TEST(FixedFft, MatchesADoublePrecisionDft) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 6; ++trial) {
        int16_t x[256];
        // Trial 0 is near full scale; the others climb from 200 through 1600, 5400 and 12800 to
        // 25000.
        double amp = trial == 0 ? 30000 : 200.0 * (trial * trial * trial);
        for (int i = 0; i < 256; ++i) {
            // The sine lies between two bins and leaks into its neighbours, while the cosine falls
            // exactly on bin 41.
            double v = amp * std::sin(2 * M_PI * (3.7 + 9 * trial) * i / 256) +
                       0.3 * amp * std::cos(2 * M_PI * 41 * i / 256) + (static_cast<int>(rng() % 101) - 50);
            // Trial 0 can reach about 39000, and converting a double outside the range of int16_t
            // is undefined, hence the clamp.
            x[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
        }
        double re[128], im[128], peak = 0;
        for (int k = 0; k < 128; ++k) {
            re[k] = im[k] = 0;
            for (int n = 0; n < 256; ++n) {
                re[k] += x[n] * std::cos(2 * M_PI * n * k / 256);
                im[k] += x[n] * std::sin(2 * M_PI * n * k / 256);
            }
            peak = std::max(peak, std::hypot(re[k], im[k]));
        }
        int16_t e = 0;
        VADIntRealFFT(x, &e);
        // Bins are stored as real and imaginary pairs, so this is the imaginary part of bin 0.
        EXPECT_EQ(x[1], 0);
        // Undoes the block exponent: with e = -9 the outputs are multiplied by 512.
        double scale = std::ldexp(1.0, -e);
        for (int k = 1; k < 128; ++k) {
            const double tol = 0.005 * peak + 8 * 128;
            EXPECT_NEAR(x[2 * k] * scale, re[k], tol) << "trial " << trial << " bin " << k;
            EXPECT_NEAR(x[2 * k + 1] * scale, im[k], tol) << "trial " << trial << " bin " << k;
        }
    }
}

}  // namespace
