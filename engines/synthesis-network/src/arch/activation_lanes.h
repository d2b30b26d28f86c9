#pragma once
// The float sigmoid and tanh of the layers, one implementation for the plain loop (one float
// a lane) and for the vector sets (four or eight): the same operations in the same order, so
// every build gives the same bits. Only IEEE additions, subtractions, products, conversions,
// comparisons and bit operations are used (no division: ARMv7 NEON has none; no library call),
// and the files that include this are built without contraction into fused multiply-adds.
//
// The NEON lanes flush denormals to zero and give the default NaN where the scalar unit keeps
// both, so no lane whose result is kept ever sees a denormal or a NaN: NaN inputs are replaced
// before the arithmetic and give the quiet NaN 0x7FC00000 afterwards, inputs too small for the
// polynomials are taken by a bit-exact select, and every kept intermediate stays normal (the
// comments give the ranges). Lanes whose result is dropped by a select may flush freely.
//
// Against the double forms rounded to float (1 / (1 + exp(-x)) with x clamped to [-64, 64],
// and tanh), over every float: sigmoid within 3 units in the last place, tanh within 2.
#include <cstdint>

namespace SPEECH {
namespace activation {
// File-local in every file that includes this: the vector sets' files are built for
// instruction sets the rest of the program must not meet, so none of their copies may stand in
// for another file's.
namespace {

// One float a lane: the plain loop.
struct ScalarLanes {
    typedef float V;
    typedef int32_t I;
    typedef bool M;
    static inline V splat(float x) { return x; }
    static inline I isplat(int32_t x) { return x; }
    static inline V add(V a, V b) { return a + b; }
    static inline V sub(V a, V b) { return a - b; }
    static inline V mul(V a, V b) { return a * b; }
    static inline M gt(V a, V b) { return a > b; }
    static inline M lt(V a, V b) { return a < b; }
    static inline M is_nan(V a) { return a != a; }
    static inline V sel(M m, V a, V b) { return m ? a : b; }
    // Toward zero; only called on values within +-2^8.
    static inline I trunc(V a) { return static_cast<I>(a); }
    static inline V to_float(I a) { return static_cast<float>(a); }
    static inline I bits(V a) {
        I i;
        __builtin_memcpy(&i, &a, sizeof i);
        return i;
    }
    static inline V from_bits(I i) {
        V a;
        __builtin_memcpy(&a, &i, sizeof a);
        return a;
    }
    static inline I iadd(I a, I b) { return static_cast<I>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
    static inline I isub(I a, I b) { return static_cast<I>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    static inline I shl23(I a) { return static_cast<I>(static_cast<uint32_t>(a) << 23); }
    static inline I iand(I a, I b) { return a & b; }
    static inline I ior(I a, I b) { return a | b; }
};

template <class L>
struct Math {
    typedef typename L::V V;
    typedef typename L::I I;

    static inline V k(float x) { return L::splat(x); }
    static inline V quiet_nan() { return L::from_bits(L::isplat(0x7FC00000)); }
    static inline V magnitude(V x) { return L::from_bits(L::iand(L::bits(x), L::isplat(0x7FFFFFFF))); }

    // e^x for x in [-64, 64] and |x| = 0 or >= 2^-60: n = floor(x / ln 2 + 1/2), r = x - n ln 2
    // in two parts (n * 0.693359375 is exact), e^r by its degree-7 polynomial on
    // [-ln 2 / 2, ln 2 / 2], times 2^n built in the exponent bits. r is 0 or at least 2^-60 in
    // magnitude, so r * r and every term stay normal, and so does the result (>= 2^-93).
    static inline V exp(V x) {
        const V v = L::add(L::mul(x, k(1.44269504088896341f)), k(0.5f));
        const V t = L::to_float(L::trunc(v));
        const V n = L::sel(L::gt(t, v), L::sub(t, k(1.0f)), t);
        V r = L::sub(x, L::mul(n, k(0.693359375f)));
        r = L::sub(r, L::mul(n, k(-2.12194440e-4f)));
        V p = k(1.9875691500e-4f);
        p = L::add(L::mul(p, r), k(1.3981999507e-3f));
        p = L::add(L::mul(p, r), k(8.3334519073e-3f));
        p = L::add(L::mul(p, r), k(4.1665795894e-2f));
        p = L::add(L::mul(p, r), k(1.6666665459e-1f));
        p = L::add(L::mul(p, r), k(5.0000001201e-1f));
        const V y = L::add(L::add(L::mul(p, L::mul(r, r)), r), k(1.0f));
        const V scale = L::from_bits(L::shl23(L::iadd(L::trunc(n), L::isplat(127))));
        return L::mul(y, scale);
    }

    // 1 / d for d in [1, 2^100]: an estimate from the exponent bits (within 12 %), two Newton
    // steps r (2 - d r), then two corrections r + r (1 - d r), which end on the exact quotient
    // where there is one (sigmoid(0) = 1/2, sigmoid(64) = 1). Every step's values stay normal.
    static inline V reciprocal(V d) {
        V r = L::from_bits(L::isub(L::isplat(0x7EF311C3), L::bits(d)));
        r = L::mul(r, L::sub(k(2.0f), L::mul(d, r)));
        r = L::mul(r, L::sub(k(2.0f), L::mul(d, r)));
        r = L::add(r, L::mul(r, L::sub(k(1.0f), L::mul(d, r))));
        r = L::add(r, L::mul(r, L::sub(k(1.0f), L::mul(d, r))));
        return r;
    }

    // 1 / (1 + e^-x), x clamped to [-64, 64] as the double form was; below 2^-60 in magnitude
    // x counts as 0 (the result is 1/2 either way).
    static inline V sigmoid(V x) {
        const auto nan = L::is_nan(x);
        x = L::sel(nan, k(0.0f), x);
        x = L::sel(L::gt(x, k(64.0f)), k(64.0f), x);
        x = L::sel(L::lt(x, k(-64.0f)), k(-64.0f), x);
        x = L::sel(L::lt(magnitude(x), k(0x1p-60f)), k(0.0f), x);
        const V y = reciprocal(L::add(exp(L::sub(k(0.0f), x)), k(1.0f)));
        return L::sel(nan, quiet_nan(), y);
    }

    // Below 2^-12 in magnitude tanh x rounds to x (kept bit for bit, denormals and -0 too);
    // below 0.625 an odd polynomial in x (x * x >= 2^-24); up to 9, 1 - 2 / (e^2|x| + 1) with
    // the sign of x; beyond, +-1 (also for the infinities).
    static inline V tanh(V x) {
        const auto nan = L::is_nan(x);
        x = L::sel(nan, k(0.0f), x);
        const I sign = L::iand(L::bits(x), L::isplat(static_cast<int32_t>(0x80000000u)));
        const V a = magnitude(x);
        const auto tiny = L::lt(a, k(0x1p-12f));
        const auto flat = L::gt(a, k(9.0f));
        const V ac = L::sel(flat, k(9.0f), L::sel(tiny, k(1.0f), a));
        const V e = exp(L::add(ac, ac));
        V big = L::sub(k(1.0f), L::mul(k(2.0f), reciprocal(L::add(e, k(1.0f)))));
        big = L::sel(flat, k(1.0f), big);
        big = L::from_bits(L::ior(L::bits(big), sign));
        const V xs = L::sel(tiny, k(0.5f), x);
        const V s = L::mul(xs, xs);
        V p = k(-5.70498872745e-3f);
        p = L::add(L::mul(p, s), k(2.06390887954e-2f));
        p = L::add(L::mul(p, s), k(-5.37397155531e-2f));
        p = L::add(L::mul(p, s), k(1.33314422036e-1f));
        p = L::add(L::mul(p, s), k(-3.33332819422e-1f));
        const V small = L::add(L::mul(L::mul(p, s), xs), xs);
        V y = L::sel(L::lt(a, k(0.625f)), small, big);
        y = L::sel(tiny, x, y);
        return L::sel(nan, quiet_nan(), y);
    }
};

inline float sigmoid(float x) { return Math<ScalarLanes>::sigmoid(x); }
inline float tanh(float x) { return Math<ScalarLanes>::tanh(x); }

// Rows of n values through f, W lanes at a time; the tail in the scalar form, which gives the
// lanes' bits.
template <class L, typename VF, typename SF>
inline void rows(const float* x, float* y, unsigned n, VF vf, SF sf) {
    unsigned j = 0;
    for (; j + L::W <= n; j += L::W) L::store(y + j, vf(L::load(x + j)));
    for (; j < n; ++j) y[j] = sf(x[j]);
}

}  // namespace
}  // namespace activation
}  // namespace SPEECH
