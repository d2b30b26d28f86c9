/*
 * Supplies one set of four-lane primitives twice, so that a kernel can run on the vector unit or
 * on plain C++ and produce equal bits. PortableOps builds its float arithmetic from add1, sub1 and
 * mul1, which pass operands and result through vflush, while moves and bitwise operations leave
 * the bits alone. NativeOps maps the same names to intrinsics. No state is kept: values go in and
 * come out by value, and a change to an operation in one struct has to be matched in the other.
 */
#pragma once
// Four-lane operations in two forms: the ARM Advanced SIMD unit (NativeOps, armhf only) and a
// portable model of it (PortableOps) that gives the same bits: the vector unit flushes
// subnormal inputs and results to zero, returns the default NaN, multiplies and adds with
// separate roundings, and estimates reciprocals with 8 fraction bits.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
// Follows the compiler's own NEON macros. NativeOps is declared just where this is set, so code
// that names it needs the same guard.
#define ZL_SCORER_HAVE_NEON 1
#endif

namespace RAVO_SPEECH {

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer;
// compilers reduce it to a register move.
inline uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// What the vector unit does with one value going in or coming out.
inline float vflush(float x) {
    uint32_t u = float_bits(x);
    // An exponent field of zero means zero or subnormal. The sign bit is kept, so a tiny negative
    // value becomes -0.0 and not +0.0.
    if ((u & 0x7f800000u) == 0) return bits_float(u & 0x80000000u);
    // Whatever its sign or payload, a NaN leaves as 0x7fc00000. Infinities have a zero fraction
    // and fall through unchanged.
    if ((u & 0x7f800000u) == 0x7f800000u && (u & 0x007fffffu) != 0) return bits_float(0x7fc00000u);
    return x;
}

// The ARMv7 single-precision reciprocal estimate (VRECPE.F32) under the vector unit's
// fixed mode (flush to zero, default NaN).
inline float recip_estimate(float d) {
    uint32_t u = float_bits(vflush(d));
    uint32_t sign = u & 0x80000000u;
    uint32_t exp = (u >> 23) & 0xff;
    uint32_t frac = u & 0x7fffffu;
    // An infinite input gives a zero of the same sign; the next line does the reverse, turning
    // zero, or a subnormal already flushed to zero, into a signed infinity.
    if (exp == 0xff) return frac ? bits_float(0x7fc00000u) : bits_float(sign);
    if (exp == 0) return bits_float(sign | 0x7f800000u);
    if (exp >= 253) return bits_float(sign);  // the result would be subnormal: flushed
    // The top eight fraction bits plus the implied leading one give q from 256 to 511, and r then
    // lies between 256 and 511. For d = 1.0, q is 256, b is 1022 and r is 511; masking off the
    // leading one leaves 255, and with exponent 253 - 127 = 126 the estimate is 0.998046875, not
    // 1.
    uint32_t q = 256 + (frac >> 15);
    uint32_t b = (1u << 19) / (2 * q + 1);
    uint32_t r = (b + 1) / 2;
    return bits_float(sign | ((253 - exp) << 23) | ((r & 0xffu) << 15));
}

// Lanes are plain arrays, with lane 0 at the lowest address as in ld and st. The scalar helpers
// ending in 1 hold the rounding and flushing rules, and the vector forms apply them lane by lane.
struct PortableOps {
    struct F { float v[4]; };
    struct F2 { float v[2]; };
    struct U { uint32_t v[4]; };
    struct I { int32_t v[4]; };

    static F ld(const float* p) { F r; for (int l = 0; l < 4; ++l) r.v[l] = p[l]; return r; }
    static void st(float* p, F a) { for (int l = 0; l < 4; ++l) p[l] = a.v[l]; }
    static F dup(float x) { F r; for (int l = 0; l < 4; ++l) r.v[l] = x; return r; }
    static F2 dup2(float x) { return F2{{x, x}}; }
    // NativeOps has no counterpart, so code meant for both structs has to read lanes through st
    // instead.
    static float lane(F a, int l) { return a.v[l]; }

    static float add1(float a, float b) { return vflush(vflush(a) + vflush(b)); }
    static float sub1(float a, float b) { return vflush(vflush(a) - vflush(b)); }
    static float mul1(float a, float b) { return vflush(vflush(a) * vflush(b)); }
    // VMLA: the product is rounded (and flushed) before the sum.
    static float mla1(float acc, float a, float b) { return add1(acc, mul1(a, b)); }

    static F add(F a, F b) { F r; for (int l = 0; l < 4; ++l) r.v[l] = add1(a.v[l], b.v[l]); return r; }
    static F sub(F a, F b) { F r; for (int l = 0; l < 4; ++l) r.v[l] = sub1(a.v[l], b.v[l]); return r; }
    static F mul(F a, F b) { F r; for (int l = 0; l < 4; ++l) r.v[l] = mul1(a.v[l], b.v[l]); return r; }
    static F mla(F acc, F a, F b) { F r; for (int l = 0; l < 4; ++l) r.v[l] = mla1(acc.v[l], a.v[l], b.v[l]); return r; }
    // Flips the sign without flushing, so a subnormal lane stays subnormal until an arithmetic
    // operation takes it in.
    static F neg(F a) { F r; for (int l = 0; l < 4; ++l) r.v[l] = -a.v[l]; return r; }
    static F max(F a, F b) {
        F r;
        for (int l = 0; l < 4; ++l) {
            float x = vflush(a.v[l]), y = vflush(b.v[l]);
            // A NaN in either operand has to win. The plain comparison below would be false for it
            // and would return y, hiding a NaN held in x.
            if (std::isnan(x) || std::isnan(y)) r.v[l] = bits_float(0x7fc00000u);
            else if (x == 0 && y == 0) r.v[l] = (std::signbit(x) && std::signbit(y)) ? -0.0f : 0.0f;
            else r.v[l] = x > y ? x : y;
        }
        return r;
    }
    static F min(F a, F b) {
        F r;
        for (int l = 0; l < 4; ++l) {
            float x = vflush(a.v[l]), y = vflush(b.v[l]);
            if (std::isnan(x) || std::isnan(y)) r.v[l] = bits_float(0x7fc00000u);
            else if (x == 0 && y == 0) r.v[l] = (std::signbit(x) || std::signbit(y)) ? -0.0f : 0.0f;
            else r.v[l] = x < y ? x : y;
        }
        return r;
    }
    static F recpe(F a) { F r; for (int l = 0; l < 4; ++l) r.v[l] = recip_estimate(a.v[l]); return r; }

    // A true lane is all ones and a false lane all zeros, the form bsl and andU expect.
    // Comparisons with NaN are false, and subnormals compare as zero.
    static U gt(F a, F b) { U r; for (int l = 0; l < 4; ++l) r.v[l] = vflush(a.v[l]) > vflush(b.v[l]) ? ~0u : 0u; return r; }
    static U lt(F a, F b) { U r; for (int l = 0; l < 4; ++l) r.v[l] = vflush(a.v[l]) < vflush(b.v[l]) ? ~0u : 0u; return r; }
    static U le(F a, F b) { U r; for (int l = 0; l < 4; ++l) r.v[l] = vflush(a.v[l]) <= vflush(b.v[l]) ? ~0u : 0u; return r; }
    // Selects bit by bit: a where the mask is set, b elsewhere. A NaN lane in a comparison
    // therefore ends up taking b.
    static F bsl(U m, F a, F b) {
        F r;
        for (int l = 0; l < 4; ++l) r.v[l] = bits_float((float_bits(a.v[l]) & m.v[l]) | (float_bits(b.v[l]) & ~m.v[l]));
        return r;
    }
    static U asU(F a) { U r; for (int l = 0; l < 4; ++l) r.v[l] = float_bits(a.v[l]); return r; }
    static F asF(U a) { F r; for (int l = 0; l < 4; ++l) r.v[l] = bits_float(a.v[l]); return r; }
    static U dupU(uint32_t x) { U r; for (int l = 0; l < 4; ++l) r.v[l] = x; return r; }
    static U andU(U a, U b) { U r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] & b.v[l]; return r; }
    static U orU(U a, U b) { U r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] | b.v[l]; return r; }
    // The shift is logical and the sign lands in bit 8: 1.0f gives 127 but -1.0f gives 383, so the
    // sign has to be masked off first if the bare exponent is wanted.
    static U shr23(U a) { U r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] >> 23; return r; }
    // VCVT.S32.F32: toward zero, saturating, NaN to 0 (the input flushed first).
    static I cvt_s32(F a) {
        I r;
        for (int l = 0; l < 4; ++l) {
            float x = vflush(a.v[l]);
            if (std::isnan(x)) r.v[l] = 0;
            else if (x >= 2147483648.0f) r.v[l] = INT32_MAX;
            else if (x <= -2147483648.0f) r.v[l] = INT32_MIN;
            else r.v[l] = static_cast<int32_t>(x);
        }
        return r;
    }
    // Integers beyond 24 significant bits are rounded: 16777217 becomes 16777216.0f.
    static F cvt_f32(I a) { F r; for (int l = 0; l < 4; ++l) r.v[l] = vflush(static_cast<float>(a.v[l])); return r; }
    static I ld_i(const int* p) { I r; for (int l = 0; l < 4; ++l) r.v[l] = p[l]; return r; }
    static I asI(U a) { I r; for (int l = 0; l < 4; ++l) r.v[l] = static_cast<int32_t>(a.v[l]); return r; }
    static U asU(I a) { U r; for (int l = 0; l < 4; ++l) r.v[l] = static_cast<uint32_t>(a.v[l]); return r; }
    static I addI(I a, int32_t b) {
        I r;
        // Adding as unsigned makes overflow wrap as the vector unit does; signed overflow would be
        // undefined in C++.
        for (int l = 0; l < 4; ++l) r.v[l] = static_cast<int32_t>(static_cast<uint32_t>(a.v[l]) + static_cast<uint32_t>(b));
        return r;
    }
    // Moves a biased exponent into place. For 2^3, addI(3, 127) gives 130, and 130 << 23 is
    // 0x41000000, the bits of 8.0f. This holds for powers from -126 to 127; 128 already yields
    // infinity.
    static U shl23(I a) { U r; for (int l = 0; l < 4; ++l) r.v[l] = static_cast<uint32_t>(a.v[l]) << 23; return r; }

    // The halves feed padd: padd(lo(a), hi(a)) gives (a0 + a1, a2 + a3), and a second padd
    // completes the sum. That grouping can round differently from adding left to right, so the
    // order is part of the result.
    static F2 lo(F a) { return F2{{a.v[0], a.v[1]}}; }
    static F2 hi(F a) { return F2{{a.v[2], a.v[3]}}; }
    static F2 mla2(F2 acc, F2 a, F2 b) { return F2{{mla1(acc.v[0], a.v[0], b.v[0]), mla1(acc.v[1], a.v[1], b.v[1])}}; }
    // VPADD.F32: (a0 + a1, b0 + b1).
    static F2 padd(F2 a, F2 b) { return F2{{add1(a.v[0], a.v[1]), add1(b.v[0], b.v[1])}}; }
    static F combine(F2 a, F2 b) { return F{{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
};

#if defined(ZL_SCORER_HAVE_NEON)
// Names and signatures mirror PortableOps, so the same kernel source can be compiled against
// either struct.
struct NativeOps {
    using F = float32x4_t;
    using F2 = float32x2_t;
    using U = uint32x4_t;
    using I = int32x4_t;

    static F ld(const float* p) { return vld1q_f32(p); }
    static void st(float* p, F a) { vst1q_f32(p, a); }
    static F dup(float x) { return vdupq_n_f32(x); }
    static F2 dup2(float x) { return vdup_n_f32(x); }
    static F add(F a, F b) { return vaddq_f32(a, b); }
    static F sub(F a, F b) { return vsubq_f32(a, b); }
    static F mul(F a, F b) { return vmulq_f32(a, b); }
    // Has to stay the multiply-accumulate that rounds twice. A fused vfmaq_f32 would round once
    // and differ from mla1 in the last bit.
    static F mla(F acc, F a, F b) { return vmlaq_f32(acc, a, b); }
    static F neg(F a) { return vnegq_f32(a); }
    static F max(F a, F b) { return vmaxq_f32(a, b); }
    static F min(F a, F b) { return vminq_f32(a, b); }
    // Just the coarse estimate, with no refinement step; adding one here would break the match
    // with recip_estimate.
    static F recpe(F a) { return vrecpeq_f32(a); }
    static U gt(F a, F b) { return vcgtq_f32(a, b); }
    static U lt(F a, F b) { return vcltq_f32(a, b); }
    static U le(F a, F b) { return vcleq_f32(a, b); }
    static F bsl(U m, F a, F b) { return vbslq_f32(m, a, b); }
    static U asU(F a) { return vreinterpretq_u32_f32(a); }
    static F asF(U a) { return vreinterpretq_f32_u32(a); }
    static U dupU(uint32_t x) { return vdupq_n_u32(x); }
    static U andU(U a, U b) { return vandq_u32(a, b); }
    static U orU(U a, U b) { return vorrq_u32(a, b); }
    static U shr23(U a) { return vshrq_n_u32(a, 23); }
    static I cvt_s32(F a) { return vcvtq_s32_f32(a); }
    static F cvt_f32(I a) { return vcvtq_f32_s32(a); }
    static I ld_i(const int* p) { return vld1q_s32(p); }
    static I asI(U a) { return vreinterpretq_s32_u32(a); }
    static U asU(I a) { return vreinterpretq_u32_s32(a); }
    static I addI(I a, int32_t b) { return vaddq_s32(a, vdupq_n_s32(b)); }
    static U shl23(I a) { return vreinterpretq_u32_s32(vshlq_n_s32(a, 23)); }
    static F2 lo(F a) { return vget_low_f32(a); }
    static F2 hi(F a) { return vget_high_f32(a); }
    static F2 mla2(F2 acc, F2 a, F2 b) { return vmla_f32(acc, a, b); }
    static F2 padd(F2 a, F2 b) { return vpadd_f32(a, b); }
    static F combine(F2 a, F2 b) { return vcombine_f32(a, b); }
};
#endif

}  // namespace RAVO_SPEECH
