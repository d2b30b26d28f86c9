// Lane operations of the x86-64 vector products, in the compiler's vector types. The file
// that includes this, built for one instruction set, names its namespace (ZL_SIMD_NS) and
// its width in floats (ZL_SIMD_WIDTH: 4 for SSE2, 8 for AVX2).
#include <cstddef>
#include <cstdint>

#include "activation_lanes.h"
#include "product_kernels.h"

namespace SPEECH {
namespace ZL_SIMD_NS {

struct Ops {
    static constexpr unsigned Width = ZL_SIMD_WIDTH;
    static constexpr unsigned W = Width;
    static constexpr unsigned WI = Width;
    // Lanes round as the scalar unit does (denormals kept): no operand needs checking.
    static constexpr bool kCheckOperands = false;
    typedef float V __attribute__((vector_size(4 * ZL_SIMD_WIDTH)));
    typedef int32_t VS __attribute__((vector_size(4 * ZL_SIMD_WIDTH)));
    typedef uint32_t VI __attribute__((vector_size(4 * ZL_SIMD_WIDTH)));
    typedef signed char B8 __attribute__((vector_size(ZL_SIMD_WIDTH)));
    typedef unsigned char U8 __attribute__((vector_size(ZL_SIMD_WIDTH)));

    static inline V load(const float* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static inline void store(float* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
    static inline V splat(float x) { return V{} + x; }
    static inline V add(V a, V b) { return a + b; }
    static inline V mul(V a, V b) { return a * b; }
    // The product rounded, then the sum (the file is built without contraction).
    static inline V mla(V s, V a, V b) { return s + a * b; }
    // a > b ? a : b per lane, as the scalar comparison gives it.
    static inline V vmax(V a, V b) { return a > b ? a : b; }
    static inline V vmin(V a, V b) { return a < b ? a : b; }
    static inline bool has_nan(V v) {
        VS m = v != v;
        for (unsigned k = 0; k < W; ++k)
            if (m[k] != 0) return true;
        return false;
    }
    static inline bool reaches(V hi, V lo, float limit) {
        VS m = (hi >= limit) | (lo <= -limit);
        for (unsigned k = 0; k < W; ++k)
            if (m[k] != 0) return true;
        return false;
    }
    // Vectors of columns a one-row product sums at once (the add's latency is the limit).
    static constexpr unsigned kWideRow = 8;
    // No multiply by lane here: the plain broadcast path serves.
    static constexpr bool kLaneMla = false;
    template <unsigned R, unsigned C, int L>
    static inline void lane_step(V (&)[R][C], const V (&)[R], const float*) {}
    static inline bool fits(float) { return true; }
    static inline bool fits_run(const float*, unsigned) { return true; }
    static inline void scan_run(const float*, unsigned, uint32_t&, uint32_t&) {}
    static inline bool scan_fits(uint32_t, uint32_t) { return true; }
    static inline bool pair_fits(uint32_t, uint32_t, uint32_t, uint32_t) { return true; }

    // No 16-bit lane path here: the 32-bit lanes serve.
    static constexpr bool kIntLane = false;
    template <unsigned R, bool S>
    static inline void int_rows8(unsigned, const unsigned char*, size_t, const signed char*, size_t, uint32_t*,
                                 size_t) {}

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
    // Dot products take DI bytes a step: both sides widened to 16 bits, products summed in
    // pairs into 32 bits (exact: a pair of byte products stays below 2^17).
    static constexpr unsigned DI = 2 * ZL_SIMD_WIDTH;
    typedef short H __attribute__((vector_size(4 * ZL_SIMD_WIDTH)));
    typedef signed char B16 __attribute__((vector_size(2 * ZL_SIMD_WIDTH)));
    typedef unsigned char U16 __attribute__((vector_size(2 * ZL_SIMD_WIDTH)));
    static inline H half_s(const signed char* p) {
        B16 b;
        __builtin_memcpy(&b, p, sizeof b);
        return __builtin_convertvector(b, H);
    }
    static inline H half_u(const unsigned char* p) {
        U16 b;
        __builtin_memcpy(&b, p, sizeof b);
        return __builtin_convertvector(b, H);
    }
    static inline VI madd(H a, H b) {
#if ZL_SIMD_WIDTH == 8
        return (VI)__builtin_ia32_pmaddwd256(a, b);
#else
        return (VI)__builtin_ia32_pmaddwd128(a, b);
#endif
    }
    static inline void istore(uint32_t* p, VI v) { __builtin_memcpy(p, &v, sizeof v); }
    static inline uint32_t isum(VI v) {
        uint32_t s = 0;
        for (unsigned k = 0; k < WI; ++k) s += v[k];
        return s;
    }
};

// The lanes of the activations (activation_lanes.h).
struct ActLanes {
    static constexpr unsigned W = Ops::W;
    typedef Ops::V V;
    typedef Ops::VS I;
    typedef Ops::VS M;
    static inline V load(const float* p) { return Ops::load(p); }
    static inline void store(float* p, V v) { Ops::store(p, v); }
    static inline V splat(float x) { return V{} + x; }
    static inline I isplat(int32_t x) { return I{} + x; }
    static inline V add(V a, V b) { return a + b; }
    static inline V sub(V a, V b) { return a - b; }
    static inline V mul(V a, V b) { return a * b; }
    static inline M gt(V a, V b) { return a > b; }
    static inline M lt(V a, V b) { return a < b; }
    static inline M is_nan(V a) { return a != a; }
    static inline V sel(M m, V a, V b) { return m ? a : b; }
    static inline I trunc(V a) { return __builtin_convertvector(a, I); }
    static inline V to_float(I a) { return __builtin_convertvector(a, V); }
    static inline I bits(V a) { return (I)a; }
    static inline V from_bits(I i) { return (V)i; }
    static inline I iadd(I a, I b) { return (I)((Ops::VI)a + (Ops::VI)b); }
    static inline I isub(I a, I b) { return (I)((Ops::VI)a - (Ops::VI)b); }
    static inline I shl23(I a) { return (I)((Ops::VI)a << 23); }
    static inline I iand(I a, I b) { return a & b; }
    static inline I ior(I a, I b) { return a | b; }
};

}  // namespace ZL_SIMD_NS
}  // namespace SPEECH
