// The vector products on NEON. The float lanes of ARMv7 NEON flush denormals to zero and
// give the default NaN, where the scalar unit keeps both: a product runs here only when
// every operand is finite and normal or zero, and the smallest magnitudes of its two operands
// multiply to at least 2^-103 (pair_fits). Then every partial sum is a multiple of 2^-126, so
// no denormal ever arises and the lanes round exactly as the scalar unit does. Other products
// stay with the plain loop. (The sparse rows keep the per-value bound of 2^-50 on both sides.)
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "activation_lanes.h"
#include "product_kernels.h"

namespace SPEECH {
namespace simd_neon {

struct Ops {
    static constexpr unsigned W = 4;
    static constexpr unsigned WI = 8;
    static constexpr bool kCheckOperands = true;
    using V = float32x4_t;
    typedef uint32_t VI __attribute__((vector_size(32)));
    typedef int32_t VS __attribute__((vector_size(32)));
    typedef signed char B8 __attribute__((vector_size(8)));
    typedef unsigned char U8 __attribute__((vector_size(8)));

    static inline V load(const float* p) { return vld1q_f32(p); }
    static inline void store(float* p, V v) { vst1q_f32(p, v); }
    static inline V splat(float x) { return vdupq_n_f32(x); }
    static inline V add(V a, V b) { return vaddq_f32(a, b); }
    static inline V mul(V a, V b) { return vmulq_f32(a, b); }
    // VMLA rounds the product before the sum, as a separate multiply and add would.
    static inline V mla(V s, V a, V b) { return vmlaq_f32(s, a, b); }
    static inline V vmax(V a, V b) { return vmaxq_f32(a, b); }
    static inline V vmin(V a, V b) { return vminq_f32(a, b); }
    // A one-row product keeps the two-vector panels (wider ones cost more instructions here).
    static constexpr unsigned kWideRow = 0;
    // s[r][c] += av[r][L] * b[c * 4 ..]: VMLA by a scalar lane rounds as VMLA does.
    static constexpr bool kLaneMla = true;
    template <unsigned R, unsigned C, int L>
    static inline void lane_step(V (&s)[R][C], const V (&av)[R], const float* b) {
        V bv[C];
        for (unsigned c = 0; c < C; ++c) bv[c] = vld1q_f32(b + 4 * c);
        for (unsigned r = 0; r < R; ++r) {
            const float32x2_t half = L < 2 ? vget_low_f32(av[r]) : vget_high_f32(av[r]);
            for (unsigned c = 0; c < C; ++c) s[r][c] = vmlaq_lane_f32(s[r][c], bv[c], half, L & 1);
        }
    }
    static inline bool has_nan(V v) {
        uint32x4_t m = vceqq_f32(v, v);
        uint32x2_t r = vand_u32(vget_low_u32(m), vget_high_u32(m));
        return (vget_lane_u32(r, 0) & vget_lane_u32(r, 1)) != 0xFFFFFFFFu;
    }
    static inline bool reaches(V hi, V lo, float limit) {
        uint32x4_t m = vorrq_u32(vcgeq_f32(hi, vdupq_n_f32(limit)), vcleq_f32(lo, vdupq_n_f32(-limit)));
        uint32x2_t r = vorr_u32(vget_low_u32(m), vget_high_u32(m));
        return (vget_lane_u32(r, 0) | vget_lane_u32(r, 1)) != 0;
    }
    static inline bool fits(float x) {
        uint32_t u;
        __builtin_memcpy(&u, &x, sizeof u);
        const uint32_t e = (u >> 23) & 0xFFu;
        return (u & 0x7FFFFFFFu) == 0 || (e >= 127u - 50u && e != 0xFFu);
    }

    // For n values in a row: the smallest non-zero magnitude less one (zeros wrap to the top
    // and drop out) and the largest magnitude, as bits (NaNs above the infinities).
    static inline void scan_run(const float* p, unsigned n, uint32_t& minNz1, uint32_t& maxAbs) {
        const uint32x4_t absMask = vdupq_n_u32(0x7FFFFFFFu), one = vdupq_n_u32(1);
        uint32x4_t lo0 = vdupq_n_u32(minNz1), hi0 = vdupq_n_u32(maxAbs), lo1 = lo0, hi1 = hi0;
        unsigned k = 0;
        for (; k + 8 <= n; k += 8) {
            const uint32x4_t t0 = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(p + k)), absMask);
            const uint32x4_t t1 = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(p + k + 4)), absMask);
            lo0 = vminq_u32(lo0, vsubq_u32(t0, one));
            lo1 = vminq_u32(lo1, vsubq_u32(t1, one));
            hi0 = vmaxq_u32(hi0, t0);
            hi1 = vmaxq_u32(hi1, t1);
        }
        const uint32x4_t lo = vminq_u32(lo0, lo1), hi = vmaxq_u32(hi0, hi1);
        uint32x2_t l2 = vpmin_u32(vget_low_u32(lo), vget_high_u32(lo));
        uint32x2_t h2 = vpmax_u32(vget_low_u32(hi), vget_high_u32(hi));
        l2 = vpmin_u32(l2, l2);
        h2 = vpmax_u32(h2, h2);
        minNz1 = vget_lane_u32(l2, 0);
        maxAbs = vget_lane_u32(h2, 0);
        for (; k < n; ++k) {
            uint32_t u;
            __builtin_memcpy(&u, p + k, sizeof u);
            u &= 0x7FFFFFFFu;
            if (u - 1u < minNz1) minNz1 = u - 1u;
            if (u > maxAbs) maxAbs = u;
        }
    }
    static inline bool scan_fits(uint32_t minNz1, uint32_t maxAbs) {
        return minNz1 >= ((127u - 50u) << 23) - 1u && maxAbs < 0x7F800000u;
    }
    // Two operands whose smallest non-zero magnitudes (less one, as bits) are 2^ea and 2^eb or
    // more, both normal and finite: every product is at least 2^(ea + eb), rounded to a multiple
    // of 2^(ea + eb - 23), and so is every partial sum. With ea + eb >= -103 that is a multiple
    // of 2^-126: no denormal arises and the lanes round as the scalar unit does.
    static inline bool pair_fits(uint32_t aMin1, uint32_t aMax, uint32_t bMin1, uint32_t bMax) {
        if (aMax >= 0x7F800000u || bMax >= 0x7F800000u) return false;
        const uint32_t ea = aMin1 == 0xFFFFFFFFu ? 0xFFu : (aMin1 + 1u) >> 23;
        const uint32_t eb = bMin1 == 0xFFFFFFFFu ? 0xFFu : (bMin1 + 1u) >> 23;
        return ea >= 1u && eb >= 1u && ea + eb >= 2u * 127u - 103u;
    }
    static inline bool fits_run(const float* p, unsigned n) {
        uint32_t minNz1 = 0xFFFFFFFFu, maxAbs = 0;
        scan_run(p, n, minNz1, maxAbs);
        return scan_fits(minNz1, maxAbs);
    }

    // Four rows of a (ars apart) by eight columns of b (bs apart), blocks of eight steps of l,
    // the sums stored to acc (accs apart). Rows of a widen into q0-q3, the only registers
    // VMLAL by a 16-bit lane reads; the sums live in q4-q11, row r in q(4 + 2r), q(5 + 2r).
#define ZL_I8_STEP(blo, bhi, x0, x1, x2, x3) \
    "vmlal.s16 q4, " blo ", " x0 "\n\t"      \
    "vmlal.s16 q5, " bhi ", " x0 "\n\t"      \
    "vmlal.s16 q6, " blo ", " x1 "\n\t"      \
    "vmlal.s16 q7, " bhi ", " x1 "\n\t"      \
    "vmlal.s16 q8, " blo ", " x2 "\n\t"      \
    "vmlal.s16 q9, " bhi ", " x2 "\n\t"      \
    "vmlal.s16 q10, " blo ", " x3 "\n\t"     \
    "vmlal.s16 q11, " bhi ", " x3 "\n\t"
#define ZL_I8_ROWS4(widenA)                                                       \
    "vmov.i32 q4, #0\n\t"                                                        \
    "vmov.i32 q5, #0\n\t"                                                        \
    "vmov.i32 q6, #0\n\t"                                                        \
    "vmov.i32 q7, #0\n\t"                                                        \
    "vmov.i32 q8, #0\n\t"                                                        \
    "vmov.i32 q9, #0\n\t"                                                        \
    "vmov.i32 q10, #0\n\t"                                                       \
    "vmov.i32 q11, #0\n\t"                                                       \
    "1:\n\t"                                                                     \
    "vld1.8 {d24}, [%[a0]]!\n\t"                                                 \
    "vld1.8 {d25}, [%[a1]]!\n\t"                                                 \
    "vld1.8 {d26}, [%[a2]]!\n\t"                                                 \
    "vld1.8 {d27}, [%[a3]]!\n\t"                                                 \
    "vld1.8 {d28}, [%[b]], %[bs]\n\t"                                            \
    widenA " q0, d24\n\t"                                                        \
    widenA " q1, d25\n\t"                                                        \
    widenA " q2, d26\n\t"                                                        \
    widenA " q3, d27\n\t"                                                        \
    "vld1.8 {d29}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q12, d28\n\t"                                                      \
    ZL_I8_STEP("d24", "d25", "d0[0]", "d2[0]", "d4[0]", "d6[0]")                 \
    "vld1.8 {d28}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q13, d29\n\t"                                                      \
    ZL_I8_STEP("d26", "d27", "d0[1]", "d2[1]", "d4[1]", "d6[1]")                 \
    "vld1.8 {d29}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q12, d28\n\t"                                                      \
    ZL_I8_STEP("d24", "d25", "d0[2]", "d2[2]", "d4[2]", "d6[2]")                 \
    "vld1.8 {d28}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q13, d29\n\t"                                                      \
    ZL_I8_STEP("d26", "d27", "d0[3]", "d2[3]", "d4[3]", "d6[3]")                 \
    "vld1.8 {d29}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q12, d28\n\t"                                                      \
    ZL_I8_STEP("d24", "d25", "d1[0]", "d3[0]", "d5[0]", "d7[0]")                 \
    "vld1.8 {d28}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q13, d29\n\t"                                                      \
    ZL_I8_STEP("d26", "d27", "d1[1]", "d3[1]", "d5[1]", "d7[1]")                 \
    "vld1.8 {d29}, [%[b]], %[bs]\n\t"                                            \
    "vmovl.s8 q12, d28\n\t"                                                      \
    ZL_I8_STEP("d24", "d25", "d1[2]", "d3[2]", "d5[2]", "d7[2]")                 \
    "vmovl.s8 q13, d29\n\t"                                                      \
    ZL_I8_STEP("d26", "d27", "d1[3]", "d3[3]", "d5[3]", "d7[3]")                 \
    "subs %[n], %[n], #1\n\t"                                                    \
    "bne 1b\n\t"                                                                 \
    "ldr %[a0], %[c]\n\t"                                                        \
    "ldr %[a1], %[cs]\n\t"                                                       \
    "vst1.32 {d8, d9, d10, d11}, [%[a0]], %[a1]\n\t"                             \
    "vst1.32 {d12, d13, d14, d15}, [%[a0]], %[a1]\n\t"                           \
    "vst1.32 {d16, d17, d18, d19}, [%[a0]], %[a1]\n\t"                           \
    "vst1.32 {d20, d21, d22, d23}, [%[a0]]\n\t"
    template <bool S>
    static inline void int_rows4_by8(unsigned blocks, const unsigned char* a, size_t ars, const signed char* b,
                                     size_t bs, uint32_t* acc, size_t accs) {
        const unsigned char* a0 = a;
        const unsigned char* a1 = a + ars;
        const unsigned char* a2 = a + 2 * ars;
        const unsigned char* a3 = a + 3 * ars;
        // Where the sums go is read once the rows' pointers are free, which leaves registers
        // enough for any optimisation level.
        uint32_t* const c = acc;
        const size_t cs = accs * sizeof(uint32_t);
        if (S)
            __asm__ volatile(ZL_I8_ROWS4("vmovl.s8")
                             : [a0] "+r"(a0), [a1] "+r"(a1), [a2] "+r"(a2), [a3] "+r"(a3), [b] "+r"(b),
                               [n] "+r"(blocks)
                             : [bs] "r"(bs), [c] "m"(c), [cs] "m"(cs)
                             : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10",
                               "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
                               "d23", "d24", "d25", "d26", "d27", "d28", "d29");
        else
            __asm__ volatile(ZL_I8_ROWS4("vmovl.u8")
                             : [a0] "+r"(a0), [a1] "+r"(a1), [a2] "+r"(a2), [a3] "+r"(a3), [b] "+r"(b),
                               [n] "+r"(blocks)
                             : [bs] "r"(bs), [c] "m"(c), [cs] "m"(cs)
                             : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10",
                               "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
                               "d23", "d24", "d25", "d26", "d27", "d28", "d29");
    }
#undef ZL_I8_ROWS4
#undef ZL_I8_STEP

    // Rows of a by eight columns of b ('N','N'): 16-bit lanes multiplied into 32-bit sums by
    // VMLAL, exact (a byte product fits 16 bits signed) and wrapping as the plain sums do.
    static constexpr bool kIntLane = true;
    template <unsigned R, bool S>
    static inline int16x4_t four_a(const unsigned char* p) {
        uint32_t t;
        __builtin_memcpy(&t, p, 4);
        const uint8x8_t v = vreinterpret_u8_u32(vdup_n_u32(t));
        return S ? vget_low_s16(vmovl_s8(vreinterpret_s8_u8(v))) : vreinterpret_s16_u16(vget_low_u16(vmovl_u8(v)));
    }
    template <bool S>
    static inline int16x8_t eight_a(const unsigned char* p) {
        const uint8x8_t v = vld1_u8(p);
        return S ? vmovl_s8(vreinterpret_s8_u8(v)) : vreinterpretq_s16_u16(vmovl_u8(v));
    }
    // Row Q of b's eight rows times lane Q of each row's eight values of a.
    template <unsigned R, unsigned Q>
    static inline void step8(int32x4_t (&lo)[R], int32x4_t (&hi)[R], const int16x8_t (&av)[R],
                             const signed char* b, size_t bs) {
        const int16x8_t w = vmovl_s8(vld1_s8(b + Q * bs));
        for (unsigned r = 0; r < R; ++r) {
            const int16x4_t h = Q < 4 ? vget_low_s16(av[r]) : vget_high_s16(av[r]);
            lo[r] = vmlal_lane_s16(lo[r], vget_low_s16(w), h, Q & 3);
            hi[r] = vmlal_lane_s16(hi[r], vget_high_s16(w), h, Q & 3);
        }
    }
    template <unsigned R, bool S>
    static void int_rows8(unsigned K, const unsigned char* a, size_t ars, const signed char* b, size_t bs,
                          uint32_t* acc, size_t accs) {
        int32x4_t lo[R], hi[R];
        unsigned l = 0;
        if (R == 4 && K >= 8) {
            // Four rows by eight columns hold every sum in registers only when the registers
            // are chosen by hand (the compiler moves and spills them): the eight steps of l
            // written out, the sums stored and taken up again for the last steps.
            l = K & ~7u;
            int_rows4_by8<S>(l / 8, a, ars, b, bs, acc, accs);
            if (l == K) return;
            for (unsigned r = 0; r < R; ++r) {
                lo[r] = vreinterpretq_s32_u32(vld1q_u32(acc + r * accs));
                hi[r] = vreinterpretq_s32_u32(vld1q_u32(acc + r * accs + 4));
            }
        } else {
            for (unsigned r = 0; r < R; ++r) lo[r] = hi[r] = vdupq_n_s32(0);
        }
        // Eight steps of l at a time: each row's eight values widened once, into the low
        // registers that VMLAL by a lane reads.
        for (; l + 8 <= K; l += 8) {
            int16x8_t av[R];
            for (unsigned r = 0; r < R; ++r) av[r] = eight_a<S>(a + r * ars + l);
            step8<R, 0>(lo, hi, av, b + l * bs, bs);
            step8<R, 1>(lo, hi, av, b + l * bs, bs);
            step8<R, 2>(lo, hi, av, b + l * bs, bs);
            step8<R, 3>(lo, hi, av, b + l * bs, bs);
            step8<R, 4>(lo, hi, av, b + l * bs, bs);
            step8<R, 5>(lo, hi, av, b + l * bs, bs);
            step8<R, 6>(lo, hi, av, b + l * bs, bs);
            step8<R, 7>(lo, hi, av, b + l * bs, bs);
        }
        for (; l + 4 <= K; l += 4) {
            int16x8_t w[4];
            for (unsigned q = 0; q < 4; ++q) w[q] = vmovl_s8(vld1_s8(b + (l + q) * bs));
            for (unsigned r = 0; r < R; ++r) {
                const int16x4_t av = four_a<R, S>(a + r * ars + l);
                lo[r] = vmlal_lane_s16(lo[r], vget_low_s16(w[0]), av, 0);
                hi[r] = vmlal_lane_s16(hi[r], vget_high_s16(w[0]), av, 0);
                lo[r] = vmlal_lane_s16(lo[r], vget_low_s16(w[1]), av, 1);
                hi[r] = vmlal_lane_s16(hi[r], vget_high_s16(w[1]), av, 1);
                lo[r] = vmlal_lane_s16(lo[r], vget_low_s16(w[2]), av, 2);
                hi[r] = vmlal_lane_s16(hi[r], vget_high_s16(w[2]), av, 2);
                lo[r] = vmlal_lane_s16(lo[r], vget_low_s16(w[3]), av, 3);
                hi[r] = vmlal_lane_s16(hi[r], vget_high_s16(w[3]), av, 3);
            }
        }
        for (; l < K; ++l) {
            const int16x8_t w = vmovl_s8(vld1_s8(b + l * bs));
            for (unsigned r = 0; r < R; ++r) {
                const unsigned char v = a[r * ars + l];
                const int16_t x = S ? static_cast<int16_t>(static_cast<signed char>(v)) : static_cast<int16_t>(v);
                lo[r] = vmlal_n_s16(lo[r], vget_low_s16(w), x);
                hi[r] = vmlal_n_s16(hi[r], vget_high_s16(w), x);
            }
        }
        for (unsigned r = 0; r < R; ++r) {
            vst1q_u32(acc + r * accs, vreinterpretq_u32_s32(lo[r]));
            vst1q_u32(acc + r * accs + 4, vreinterpretq_u32_s32(hi[r]));
        }
    }

    static inline VI isplat(uint32_t x) { return VI{} + x; }
    static inline VI widen_s(const signed char* p) {
        B8 b;
        __builtin_memcpy(&b, p, sizeof b);
        return (VI)__builtin_convertvector(b, VS);
    }
    static inline VI widen_u(const unsigned char* p) {
        U8 b;
        __builtin_memcpy(&b, p, sizeof b);
        return __builtin_convertvector(b, VI);
    }
    // Dot products a step of WI bytes, widened to 32 bits.
    static constexpr unsigned DI = WI;
    using H = VI;
    static inline H half_s(const signed char* p) { return widen_s(p); }
    static inline H half_u(const unsigned char* p) { return widen_u(p); }
    static inline VI madd(H a, H b) { return a * b; }
    static inline void istore(uint32_t* p, VI v) { __builtin_memcpy(p, &v, sizeof v); }
    static inline uint32_t isum(VI v) {
        uint32_t s = 0;
        for (unsigned k = 0; k < WI; ++k) s += v[k];
        return s;
    }
};

// The lanes of the activations (activation_lanes.h): NEON's additions, products and
// conversions of normal values round as the scalar unit's.
struct ActLanes {
    static constexpr unsigned W = 4;
    typedef float32x4_t V;
    typedef int32x4_t I;
    typedef uint32x4_t M;
    static inline V load(const float* p) { return vld1q_f32(p); }
    static inline void store(float* p, V v) { vst1q_f32(p, v); }
    static inline V splat(float x) { return vdupq_n_f32(x); }
    static inline I isplat(int32_t x) { return vdupq_n_s32(x); }
    static inline V add(V a, V b) { return vaddq_f32(a, b); }
    static inline V sub(V a, V b) { return vsubq_f32(a, b); }
    static inline V mul(V a, V b) { return vmulq_f32(a, b); }
    // VCGT itself: GCC splits vcgtq_f32 into scalar comparisons, as the lanes' flushing could
    // tell a denormal from zero otherwise than the scalar unit. Every comparison here is with a
    // normal bound, where both agree.
    static inline M gt(V a, V b) {
        M r;
        __asm__("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
        return r;
    }
    static inline M lt(V a, V b) { return gt(b, a); }
    static inline M is_nan(V a) { return vmvnq_u32(vceqq_f32(a, a)); }
    static inline V sel(M m, V a, V b) { return vbslq_f32(m, a, b); }
    static inline I trunc(V a) { return vcvtq_s32_f32(a); }
    static inline V to_float(I a) { return vcvtq_f32_s32(a); }
    static inline I bits(V a) { return vreinterpretq_s32_f32(a); }
    static inline V from_bits(I i) { return vreinterpretq_f32_s32(i); }
    static inline I iadd(I a, I b) { return vaddq_s32(a, b); }
    static inline I isub(I a, I b) { return vsubq_s32(a, b); }
    static inline I shl23(I a) { return vshlq_n_s32(a, 23); }
    static inline I iand(I a, I b) { return vandq_s32(a, b); }
    static inline I ior(I a, I b) { return vorrq_s32(a, b); }
};

}  // namespace simd_neon
}  // namespace SPEECH

#define ZL_SIMD_NS simd_neon
#define ZL_SIMD_NAME "neon"
#include "product_kernels.inc"
