/*
 * Provides 16-bit and 32-bit fixed-point arithmetic that clamps at the type limits where plain
 * integers would wrap, and builds divisions, a logarithm, mixed-width products and an integer FFT
 * on it. Larger routines call the small ones, so a change to a shift or a saturation reaches all
 * of them. The FFT path runs in place: a complex transform, a split into the real spectrum, then a
 * normalisation whose shift goes into the returned exponent. Data at file scope is constant, so no
 * result depends on earlier calls. Divisions with unusable operands are logged and return 0.
 */
#include "basic_op.h"
#include "ravo_log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr Longword LW_MAX = 0x7FFFFFFF;
constexpr Longword LW_MIN = static_cast<Longword>(0x80000000u);
constexpr Shortword SW_MAX = 0x7FFF;
constexpr Shortword SW_MIN = static_cast<Shortword>(-32768);

// Callers widen to 64 bits before adding or multiplying, so the exact result arrives here and
// clamping is the only loss.
Longword sat32(int64_t v) {
    if (v > LW_MAX) return LW_MAX;
    if (v < LW_MIN) return LW_MIN;
    return static_cast<Longword>(v);
}

Shortword sat16(int64_t v) {
    if (v > SW_MAX) return SW_MAX;
    if (v < SW_MIN) return SW_MIN;
    return static_cast<Shortword>(v);
}

// ITU-T G.729 table of log2(1 + i/32) in Q15.
const Shortword kLog2Table[33] = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855,
                                  13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852,
                                  24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767};

}  // namespace

extern "C" {

// Cosine-like factors for fast_int_fft, indexed by k together with wi_array. The length of 65 must
// match the clamp of k to 64 there.
const Shortword wr_array[65] = {
    32767, 32727, 32609, 32412, 32137, 31785, 31356, 30851, 30272, 29621,
    28897, 28105, 27244, 26318, 25329, 24278, 23169, 22004, 20787, 19519,
    18204, 16845, 15446, 14009, 12539, 11038, 9511, 7961, 6392, 4807,
    3211, 1607, 0, -1607, -3211, -4807, -6392, -7961, -9511, -11038,
    -12539, -14009, -15446, -16845, -18204, -19519, -20787, -22004, -23169, -24278,
    -25329, -26318, -27244, -28105, -28897, -29621, -30272, -30851, -31356, -31785,
    -32137, -32412, -32609, -32727, -32766,
};
const Shortword wi_array[65] = {
    0, 1607, 3211, 4807, 6392, 7961, 9511, 11038, 12539, 14009,
    15446, 16845, 18204, 19519, 20787, 22004, 23169, 24278, 25329, 26318,
    27244, 28105, 28897, 29621, 30272, 30851, 31356, 31785, 32137, 32412,
    32609, 32727, 32766, 32727, 32609, 32412, 32137, 31785, 31356, 30851,
    30272, 29621, 28897, 28105, 27244, 26318, 25329, 24278, 23169, 22004,
    20787, 19519, 18204, 16845, 15446, 14009, 12539, 11038, 9511, 7961,
    6392, 4807, 3211, 1607, 0,
};
// fast_Real_fft2 starts at j = 2 and stops at 64, so the first two entries here and in yi are
// placeholders that keep the index equal to j.
const Shortword yr[65] = {
    0, 0, 32757, 32727, 32678, 32609, 32520, 32412, 32284, 32137,
    31970, 31785, 31580, 31356, 31113, 30851, 30571, 30272, 29955, 29621,
    29268, 28897, 28510, 28105, 27683, 27244, 26789, 26318, 25831, 25329,
    24811, 24278, 23731, 23169, 22594, 22004, 21402, 20787, 20159, 19519,
    18867, 18204, 17530, 16845, 16150, 15446, 14732, 14009, 13278, 12539,
    11792, 11038, 10278, 9511, 8739, 7961, 7179, 6392, 5601, 4807,
    4011, 3211, 2410, 1607, 804,
};
const Shortword yi[65] = {
    0, 0, 804, 1607, 2410, 3211, 4011, 4807, 5601, 6392,
    7179, 7961, 8739, 9511, 10278, 11038, 11792, 12539, 13278, 14009,
    14732, 15446, 16150, 16845, 17530, 18204, 18867, 19519, 20159, 20787,
    21402, 22004, 22594, 23169, 23731, 24278, 24811, 25329, 25831, 26318,
    26789, 27244, 27683, 28105, 28510, 28897, 29268, 29621, 29955, 30272,
    30571, 30851, 31113, 31356, 31580, 31785, 31970, 32137, 32284, 32412,
    32520, 32609, 32678, 32727, 32757,
};


Longword L_deposit_l(Shortword var1) { return var1; }
// Going through unsigned types keeps the bit pattern of a negative value and avoids left-shifting
// a negative number.
Longword L_deposit_h(Shortword var1) { return static_cast<Longword>(static_cast<uint32_t>(static_cast<uint16_t>(var1)) << 16); }
Shortword extract_l(Longword L_var1) { return static_cast<Shortword>(L_var1 & 0xFFFF); }
Shortword extract_h(Longword L_var1) { return static_cast<Shortword>(L_var1 >> 16); }
Shortword saturate(Longword L_var1) { return sat16(L_var1); }
Shortword add(Shortword var1, Shortword var2) { return sat16(static_cast<int32_t>(var1) + var2); }
Shortword sub(Shortword var1, Shortword var2) { return sat16(static_cast<int32_t>(var1) - var2); }
Longword L_add(Longword a, Longword b) { return sat32(static_cast<int64_t>(a) + b); }
Longword L_sub(Longword a, Longword b) { return sat32(static_cast<int64_t>(a) - b); }

// A negative count shifts the other way. The most negative count has no 16-bit opposite, so it is
// replaced by the largest positive one, which is far past the point where the result stops
// changing.
Shortword shl(Shortword var1, Shortword var2) {
    if (var2 < 0) return shr(var1, var2 == SW_MIN ? SW_MAX : static_cast<Shortword>(-var2));
    if (var1 == 0) return 0;
    // Any nonzero value shifted by 15 or more reaches or passes a limit, so the result is that
    // limit. Smaller shifts multiply and clamp: 3 shifted by 14 is 49152 and becomes 32767.
    if (var2 >= 15) return var1 > 0 ? SW_MAX : SW_MIN;
    return sat16(static_cast<int64_t>(var1) * (int64_t{1} << var2));
}

Shortword shr(Shortword var1, Shortword var2) {
    if (var2 < 0) return shl(var1, var2 == SW_MIN ? SW_MAX : static_cast<Shortword>(-var2));
    // Right shifts round toward minus infinity, so a negative value ends at -1 and not at 0.
    if (var2 >= 15) return var1 < 0 ? -1 : 0;
    return static_cast<Shortword>(var1 >> var2);
}

Longword L_shl(Longword L_var1, Shortword var2) {
    // A count of 0 also goes to L_shr, which returns the value unchanged. L_shr calls back only
    // for counts below 0, so the two cannot call each other endlessly.
    if (var2 <= 0) return L_shr(L_var1, var2 == SW_MIN ? SW_MAX : static_cast<Shortword>(-var2));
    if (L_var1 == 0) return 0;
    if (var2 >= 31) return L_var1 > 0 ? LW_MAX : LW_MIN;
    return sat32(static_cast<int64_t>(L_var1) * (int64_t{1} << var2));
}

Longword L_shr(Longword L_var1, Shortword var2) {
    if (var2 < 0) return L_shl(L_var1, var2 == SW_MIN ? SW_MAX : static_cast<Shortword>(-var2));
    if (var2 >= 31) return L_var1 < 0 ? -1 : 0;
    return L_var1 >> var2;
}

Longword L_mult(Shortword var1, Shortword var2) {
    int32_t p = static_cast<int32_t>(var1) * var2;
    // The product is doubled so that two Q15 factors give Q31. Only -32768 times -32768 would
    // overflow, and it is clamped.
    return p == 0x40000000 ? LW_MAX : p * 2;
}

Shortword mult(Shortword var1, Shortword var2) { return sat16((static_cast<int32_t>(var1) * var2) >> 15); }
Shortword mult_r(Shortword var1, Shortword var2) {
    // Adding half a step rounds to nearest: 1 times 16384 gives 1 here but 0 with mult.
    return sat16((static_cast<int32_t>(var1) * var2 + 0x4000) >> 15);
}
Longword L_mac(Longword L_var3, Shortword var1, Shortword var2) { return L_add(L_var3, L_mult(var1, var2)); }
Longword L_msu(Longword L_var3, Shortword var1, Shortword var2) { return L_sub(L_var3, L_mult(var1, var2)); }
// The addition saturates, so a value near the top rounds to 32767 and does not wrap to a negative
// number.
Shortword round1(Longword L_var1) { return extract_h(L_add(L_var1, 0x8000)); }
Shortword mac_r(Longword L_var3, Shortword var1, Shortword var2) { return round1(L_mac(L_var3, var1, var2)); }
Shortword msu_r(Longword L_var3, Shortword var1, Shortword var2) { return round1(L_msu(L_var3, var1, var2)); }
Shortword negate(Shortword var1) { return var1 == SW_MIN ? SW_MAX : static_cast<Shortword>(-var1); }
Longword L_negate(Longword L_var1) { return L_var1 == LW_MIN ? LW_MAX : -L_var1; }
Shortword abs_s(Shortword var1) { return var1 == SW_MIN ? SW_MAX : static_cast<Shortword>(var1 < 0 ? -var1 : var1); }
Longword L_abs(Longword L_var1) { return L_var1 == LW_MIN ? LW_MAX : (L_var1 < 0 ? -L_var1 : L_var1); }

// Counts the left shifts that bring the value to at least half of full scale without changing its
// sign; 1 gives 14. Zero, and -1 whose complement is zero, are answered first because the loop
// would never end on them.
Shortword norm_s(Shortword var1) {
    if (var1 == 0) return 0;
    if (var1 == -1) return 15;
    int32_t v = var1 < 0 ? ~var1 : var1;
    Shortword n = 0;
    while (v < 0x4000) {
        v <<= 1;
        ++n;
    }
    return n;
}

Shortword norm_l(Longword L_var1) {
    if (L_var1 == 0) return 0;
    if (L_var1 == -1) return 31;
    // The complement maps the most negative input to the largest positive one, which needs no
    // shift, where negation would overflow in 32 bits.
    int64_t v = L_var1 < 0 ? ~static_cast<int64_t>(L_var1) : L_var1;
    Shortword n = 0;
    while (v < 0x40000000) {
        v <<= 1;
        ++n;
    }
    return n;
}

Shortword shift_r(Shortword var1, Shortword var2) {
    if (var2 >= 0) return shl(var1, var2);
    if (var2 < -15) return 0;
    // Shifting by one place less leaves the last dropped bit at the bottom, and that bit is the
    // rounding. For 7 and -2 it is 1, so 7 >> 2 = 1 becomes 2.
    Shortword rnd = static_cast<Shortword>(shl(var1, static_cast<Shortword>(var2 + 1)) & 0x1);
    return add(shl(var1, var2), rnd);
}

Longword L_shift_r(Longword L_var1, Shortword var2) {
    if (var2 >= 0) return L_shl(L_var1, var2);
    if (var2 < -31) return 0;
    Longword rnd = L_shl(L_var1, static_cast<Shortword>(var2 + 1)) & 0x1;
    return L_add(L_shl(L_var1, var2), rnd);
}

Longword L_shr_r(Longword L_var1, Shortword var2) {
    if (var2 > 31) return 0;
    Longword out = L_shr(L_var1, var2);
    // Here a positive count means right, the opposite of L_shift_r. The increment cannot overflow,
    // because the value has been halved at least once.
    if (var2 > 0 && (L_var1 & (static_cast<Longword>(1) << (var2 - 1))) != 0) ++out;
    return out;
}

// Splits log2 into a whole exponent and a Q15 fraction. For 3 the normalising shift is 29, so the
// exponent is 30 - 29 = 1; the table index is 48 - 32 = 16 and the fraction 19167, about 0.585.
// Inputs of 0 or less give 0 and 0, the same answer as for 1.
void Log2(Longword L_x, Shortword* exponent, Shortword* fraction) {
    if (exponent == nullptr || fraction == nullptr) return;
    if (L_x <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    Shortword e = norm_l(L_x);
    L_x = L_shl(L_x, e);
    *exponent = sub(30, e);
    L_x = L_shr(L_x, 9);
    Shortword i = extract_h(L_x);  // bits 25..31
    L_x = L_shr(L_x, 1);
    Shortword a = static_cast<Shortword>(extract_l(L_x) & 0x7FFF);  // bits 10..24
    // Normalising has set bit 30, so the index lies between 32 and 63. Taking off 32 leaves 0 to
    // 31, and reading entry i + 1 stays inside the 33 entries.
    i = sub(i, 32);
    Longword y = L_deposit_h(kLog2Table[i]);
    Shortword tmp = sub(kLog2Table[i], kLog2Table[i + 1]);
    // The table rises, so tmp is negative and subtracting its product with a moves y up toward the
    // next entry.
    y = L_msu(y, tmp, a);
    *fraction = extract_h(y);
}

// Multiplies a 32-bit value by a Q15 factor in two halves. For 98304 and 16384 the low half gives
// 16384 and the high half 32768, together 49152, which is half the input.
Longword L_mls(Longword Lv, Shortword v) {
    Longword t = Lv & 0x0000FFFF;
    t = static_cast<Longword>(static_cast<int64_t>(t) * v);
    t = L_shr(t, 15);
    return L_mac(t, v, extract_h(Lv));
}

Shortword div_l(Longword L_num, Shortword den) {
    if (den == 0) {
        ::LOGF("Division by 0 in div_l, Fatal error \n");
        return 0;
    }
    if (L_num < 0 || den < 0) {
        ::LOGF("Division Error in div_l, Fatal error \n");
        return 0;
    }
    Longword L_den = L_deposit_h(den);
    // The quotient is a Q15 fraction of den placed in the high word, so anything of 1 or more is
    // clamped.
    if (L_num >= L_den) return SW_MAX;
    // Halving both sides leaves room to double the remainder in the loop without reaching the
    // 32-bit limit.
    L_num = L_shr(L_num, 1);
    L_den = L_shr(L_den, 1);
    Shortword out = 0;
    // Restoring division, one quotient bit per pass. For 65536 and 2 the first pass yields a 1 and
    // the other fourteen shift it up to 16384, which is 0.5.
    for (int it = 0; it < 15; ++it) {
        out = shl(out, 1);
        L_num = L_shl(L_num, 1);
        if (L_num >= L_den) {
            L_num = L_sub(L_num, L_den);
            out = add(out, 1);
        }
    }
    return out;
}

// Keeps the low 16 bits and does not saturate: 300 times 300 is 90000 and returns 24464.
Shortword i_mult(Shortword a, Shortword b) { return static_cast<Shortword>(static_cast<int32_t>(a) * b); }

Shortword divide_s(Shortword num, Shortword den) {
    if (num < 0 || den < 0) {
        ::LOGF("Division Error in divide_s() : num or denom is below zero!\n");
        return 0;
    }
    if (den == 0) {
        ::LOGF("Division by 0 in divide_s(), Fatal error \n");
        return 0;
    }
    if (num == den) return SW_MAX;
    // A numerator above the denominator clamps to 32767 here. Equal operands were answered
    // earlier, and zero over zero returned 0 before that.
    return sat16((static_cast<int32_t>(num) * 32768) / den);
}

// Returns a quotient that may exceed 1, with the whole part in the high word and a 15-bit fraction
// in the low word. For 6 and 4, c is 1 and q is 24576; shifting by 2 gives 0x18000, and halving
// the low word gives 0x14000, which is 1 and 0x4000 or 1.5.
Longword div_s_i(Shortword num, Shortword den) {
    if (num < 0 || den < 0) {
        // The denominator is halved as an unsigned number, so a value from 32768 to 65535 becomes
        // usable, and the numerator is halved to keep the ratio. A negative numerator stays
        // negative and is rejected next.
        num = static_cast<Shortword>(num >> 1);
        den = static_cast<Shortword>(static_cast<uint16_t>(den) >> 1);
    }
    if (num < 0 || den < 0) {
        ::LOGF("Division Error in div_s_i() : num or denom is below zero!\n");
        return 0;
    }
    if (den == 0) {
        ::LOGF("Division by 0 in div_s_i(), Fatal error \n");
        return 0;
    }
    if (den >= num) return divide_s(num, den);
    Longword doubled = den;
    Shortword c = 0;
    while (doubled < num) {
        doubled = L_shl(doubled, 1);
        ++c;
    }
    // When the scaled denominator does not fit 16 bits, shl clamps it and the comparison fails;
    // the ratio is then formed one bit lower. For 30000 and 20000 that is 15000 over 20000, where
    // 40000 would not fit.
    Shortword q = shl(den, c) == doubled ? divide_s(num, shl(den, c))
                                         : divide_s(shr(num, 1), shl(den, static_cast<Shortword>(c - 1)));
    Longword L = L_shl(q, static_cast<Shortword>(c + 1));
    return (L & 0x7FFF0000) | L_shr(L & 0xFFFF, 1);
}

Shortword divide_sx(Longword num, Shortword den) {
    if (num < 0) return negate(div_l(L_negate(num), den));
    return div_l(num, den);
}

Shortword mult_Q(Shortword a, Shortword b, Shortword qa, Shortword qb, Shortword qout) {
    int32_t p = (a == SW_MIN && b == SW_MIN) ? LW_MAX : static_cast<int32_t>(a) * b;
    // Places the product so that its high word is in Q qout. With all three at 15 the shift is 1,
    // and 16384 times 16384 gives 8192, or 0.25. Shifts outside 0 to 31 return 0.
    int shift = qout - qa - qb + 16;
    if (shift < 0 || shift > 31) return 0;
    // A saturating shift, so that products near full scale do not wrap to the other sign.
    return extract_h(L_shl(p, static_cast<Shortword>(shift)));
}

Longword L_mls_scale(Longword Lv, Shortword v, Shortword s) {
    // Holds the fraction bits that L_mls drops, so that scaling up by s can bring them back. For
    // Lv = 1, v = 16384 and s = 1, L_mls alone gives 0, but t is 32768 and contributes the correct
    // 1.
    int64_t t = ((static_cast<int64_t>(Lv) & 0xFFFF) * v * 2) & 0xFFFF;
    int64_t r;
    if (s <= 15) r = 16 - s >= 63 ? 0 : t >> (16 - s);
    else r = s - 16 >= 32 ? 0 : t << (s - 16);
    return L_add(L_shl(L_mls(Lv, v), s), static_cast<Longword>(r));
}

namespace {
Longword x_result(Longword a, int64_t r, Shortword* exponent) {
    if (r > LW_MAX || r < LW_MIN) r = a >= 0 ? LW_MAX : LW_MIN;  // saturate to the sign of a
    Shortword e = 0;
    // Halves until the value fits 16 bits and counts the halvings, so result times 2^exponent
    // approximates the sum: 40000 + 30000 becomes 17500 with exponent 2.
    while (r > SW_MAX || r < SW_MIN) {
        r >>= 1;
        ++e;
    }
    if (exponent) *exponent = e;
    return static_cast<Longword>(r);
}
}  // namespace

Longword X_add(Longword a, Longword b, Shortword* exponent) {
    return x_result(a, static_cast<int64_t>(a) + b, exponent);
}
Longword X_sub(Longword a, Longword b, Shortword* exponent) {
    return x_result(a, static_cast<int64_t>(a) - b, exponent);
}

// Returns the number of bits in n - 1, which is the power of two that reaches n: 128 gives 7 and
// 129 gives 8. An n of 1 gives 1, and 0 gives 0.
Shortword nextpow2(Shortword n) {
    uint16_t u = static_cast<uint16_t>(n - 1);
    if (u & 0x8000) return 0;
    Shortword bits = 0;
    for (; u != 0; u >>= 1) ++bits;
    return bits == 0 ? 1 : bits;
}

// In-place radix-2 transform of nn interleaved complex points; nn must be a power of two. The
// unnamed third argument has no effect, as the direction follows from the sign of wi.
void fast_int_fft(Shortword* data, int nn, int, const Shortword* wr, const Shortword* wi) {
    if (data == nullptr || wr == nullptr || wi == nullptr || nn < 2) return;
    Shortword* x = data - 1;  // 1-based over the 2*nn shorts
    const int n = 2 * nn;
    int j = 1;
    for (int i = 1; i < n; i += 2) {
        // Puts the points in bit-reversed order. Swapping only when j is ahead of i exchanges a
        // pair once; a second swap would undo it.
        if (j > i) {
            Shortword t = x[j];
            x[j] = x[i];
            x[i] = t;
            t = x[j + 1];
            x[j + 1] = x[i + 1];
            x[i + 1] = t;
        }
        int m = nn;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    for (int mmax = 2; mmax < n; mmax *= 2) {
        const int istep = 2 * mmax;
        // Strides through the factor table. With nn = 128 the first stage steps by 64 and the last
        // by 1, so k stays within 64 without the clamp.
        const int step = nn / mmax;
        int k = 0;
        int32_t c = 32767, s = 0;
        for (int m = 1; m < mmax; m += 2) {
            for (int i = m; i <= n; i += istep) {
                int jj = i + mmax;
                if (jj + 1 > n) break;
                int64_t tr = static_cast<int64_t>(c) * x[jj] - static_cast<int64_t>(s) * x[jj + 1];
                int64_t ti = static_cast<int64_t>(c) * x[jj + 1] + static_cast<int64_t>(s) * x[jj];
                // Scaling by 32768 matches the Q15 products. The shift by 16 below then removes
                // that scale and one extra bit, so each stage halves the data and the output is
                // 1/nn of the plain transform.
                int64_t xi = static_cast<int64_t>(x[i]) * 32768;
                int64_t xi1 = static_cast<int64_t>(x[i + 1]) * 32768;
                x[jj] = static_cast<Shortword>((xi - tr) >> 16);
                x[i] = static_cast<Shortword>((xi + tr) >> 16);
                x[jj + 1] = static_cast<Shortword>((xi1 - ti) >> 16);
                x[i + 1] = static_cast<Shortword>((xi1 + ti) >> 16);
            }
            k += step;
            if (k > 64) k = 64;  // the tables hold 65 entries
            c = wr[k];
            s = wi[k];
        }
    }
}

Shortword fast_Real_fft2(Shortword* data, int n, const Shortword* yr_t, const Shortword* yi_t) {
    if (data == nullptr || yr_t == nullptr || yi_t == nullptr || n < 4) return 0;
    // Scaling up first leaves more bits to survive the reduction below. The shift is returned so
    // that the caller can account for it.
    Shortword s1 = speech_ravo::FastNormalizeData(data, n);
    Shortword* x = data - 1;
    for (int j = 2; j <= n / 4 && j <= 64; ++j) {
        // Pairs a bin with its mirror image: for n = 256 and j = 2 these are slots 3, 4 and 255,
        // 256. Both are read before either is written, since the results overwrite them.
        int i1 = 2 * j - 1, i2 = 2 * j, i3 = n + 3 - 2 * j, i4 = i3 + 1;
        Shortword c = yr_t[j], s = yi_t[j];
        Shortword h1r = add(shr(x[i1], 1), shr(x[i3], 1));
        Shortword h1i = sub(shr(x[i2], 1), shr(x[i4], 1));
        Shortword h2r = add(shr(x[i2], 1), shr(x[i4], 1));
        Shortword h2i = sub(shr(x[i3], 1), shr(x[i1], 1));
        Longword A = L_shr(L_mult(c, h2r), 1);
        Longword B = L_shr(L_mult(s, h2i), 1);
        Longword C = L_shr(L_mult(c, h2i), 1);
        Longword D = L_shr(L_mult(s, h2r), 1);
        Longword R = L_shr(L_deposit_h(h1r), 2);
        Longword I = L_shr(L_deposit_h(h1i), 2);
        x[i1] = extract_h(L_add(R, L_shr(L_sub(A, B), 1)));
        x[i2] = extract_h(L_add(I, L_shr(L_add(C, D), 1)));
        x[i3] = extract_h(L_add(R, L_shr(L_sub(B, A), 1)));
        x[i4] = extract_h(L_sub(L_shr(L_add(C, D), 1), I));
    }
    // The first bin is the sum of the two packed values at a quarter of its size. The loop and the
    // middle bin carry the same factor, so one exponent covers the whole spectrum.
    x[1] = shr(add(shr(x[1], 1), shr(x[2], 1)), 1);
    x[2] = 0;
    int half = n / 2;
    x[half + 1] = shr(x[half + 1], 2);
    x[half + 2] = shr(x[half + 2], 2);
    return s1;
}

Shortword VADIntRealFFT(Shortword* data, Shortword* exponent) {
    if (data == nullptr) return 0;
    fast_int_fft(data, 128, 1, wr_array, wi_array);
    Shortword s1 = fast_Real_fft2(data, 256, yr, yi);
    Shortword s2 = speech_ravo::FastNormalizeData(data, 256);
    // Seven halving stages for 128 points and the quarter scale remove 9 bits, while the two
    // normalisations add s1 and s2. Dividing the data by 2^e therefore restores the unscaled
    // spectrum.
    Shortword e = static_cast<Shortword>(s1 + s2 - 9);
    if (exponent) *exponent = e;
    return e;
}

}  // extern "C"

namespace speech_ravo {

Longword L_mpy_ll(Longword L_var1, Longword L_var2) {
    // The low half is shifted down by one and masked so that it fits a signed 16-bit factor as a
    // positive number. The lowest bit is lost.
    Shortword low1 = static_cast<Shortword>(SW_MAX & shr(extract_l(L_var1), 1));
    Shortword low2 = static_cast<Shortword>(SW_MAX & shr(extract_l(L_var2), 1));
    Shortword high1 = extract_h(L_var1);
    Shortword high2 = extract_h(L_var2);
    Longword low = L_shr(L_mult(low1, low2), 16);
    Longword mid1 = L_shr(L_mult(high1, low2), 1);
    Longword mid = L_add(mid1, low);
    Longword mid2 = L_shr(L_mult(high2, low1), 1);
    mid = L_add(mid, mid2);
    // Brings the cross terms to the scale of the high product added next. For 0x40000000 squared
    // they are 0, and the high words alone give 0x20000000.
    mid = L_shr(mid, 14);
    return L_mac(mid, high1, high2);
}

Longword L_mpy_ls(Longword L_var2, Shortword var1) {
    Shortword low = static_cast<Shortword>(SW_MAX & shr(extract_l(L_var2), 1));
    Longword out = L_shr(L_mult(var1, low), 15);
    return L_mac(out, var1, extract_h(L_var2));
}

// Both ends count as the limit, because L_abs turns the most negative value into the largest
// positive one.
short isLwLimit(Longword L_In) { return L_abs(L_In) == LW_MAX ? 1 : 0; }
short isSwLimit(Shortword swIn) { return abs_s(swIn) == SW_MAX ? 1 : 0; }
Shortword sature(Longword L_var1) { return saturate(L_var1); }
Longword abs_l(Longword L_var1) { return L_abs(L_var1); }

void fs_memcpy(void* dst, const void* src, int bytes) {
    if (bytes <= 0 || dst == nullptr || src == nullptr) return;
    std::memcpy(dst, src, static_cast<size_t>(bytes));
}

Shortword FastNormalizeData(Shortword* data, int count) {
    if (data == nullptr || count <= 0) return 0;
    Shortword peak = 0;
    for (int i = 0; i < count; ++i) {
        Shortword a = abs_s(data[i]);
        if (a > peak) peak = a;
    }
    // A common shift for the whole block keeps the ratios between samples, and no sample can clip
    // since none exceeds the peak. A peak of 1000 gives 5, raising it to 32000; a block of zeros
    // gives 0.
    Shortword s = norm_s(peak);
    for (int i = 0; i < count; ++i) data[i] = shl(data[i], s);
    return s;
}

}  // namespace speech_ravo
