// The lanes hold four rows of A: A's rows are first copied interleaved (four values of one k
// side by side), and each value of B is multiplied into all four rows' sums at once. Every
// lane starts at zero and adds its products in k order, one rounded multiply and one rounded
// add each, which is the loop's arithmetic.
//
// ARMv7 NEON flushes denormals to zero and gives the default NaN where the scalar unit keeps
// both: there the lanes take a group of four rows of B only when every operand is finite and
// either zero or at least 2^-50 in magnitude, and the sums are bounded well below overflow.
// Then every product is at least 2^-100 and every partial sum a multiple of 2^-123, so no
// denormal ever arises. Other groups run in the loop. Elsewhere the lanes round as scalars do.
#include "plain_product.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>
#define ZL_LANES_NEON 1
#elif defined(__GNUC__)
#define ZL_LANES_GENERIC 1
#endif

namespace SCORER_NS {

void sgemm_nt_loop(unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda, const float* B,
                   unsigned ldb, float beta, float* C, unsigned ldc) {
    for (size_t i = 0; i < M; ++i)
        for (size_t j = 0; j < N; ++j) {
            float s = 0.0f;
            for (size_t k = 0; k < K; ++k) s += A[i * lda + k] * B[j * ldb + k];
            if (K != 0) s = s * alpha;
            C[i * ldc + j] = beta == 0.0f ? s : s + beta * C[i * ldc + j];
        }
}

#if defined(ZL_LANES_NEON) || defined(ZL_LANES_GENERIC)
namespace {

constexpr unsigned kLanes = 4;  // rows of A per block
constexpr unsigned kGroup = 4;  // rows of B per block

// Rows i .. i + 3 of A interleaved: Q[k * 4 + r] = A[(i + r) * lda + k]; zero past the last row.
void interleave_rows(const float* A, unsigned lda, unsigned rows, unsigned K, float* Q) {
    for (unsigned r = 0; r < kLanes; ++r)
        for (unsigned k = 0; k < K; ++k) Q[static_cast<size_t>(k) * kLanes + r] = r < rows ? A[r * static_cast<size_t>(lda) + k] : 0.0f;
}

inline void finish(float s, float alpha, float beta, float* c) {
    s = s * alpha;
    *c = beta == 0.0f ? s : s + beta * *c;
}

#if defined(ZL_LANES_NEON)
using V = float32x4_t;

// The smallest non-zero magnitude and the largest, as doubled bits (the sign shifted out; a
// zero wraps to the top of the smallest and drops out).
struct Scan {
    uint32x4_t lo = vdupq_n_u32(0xFFFFFFFFu), hi = vdupq_n_u32(0);
    inline void add(V v) {
        const uint32x4_t twice = vshlq_n_u32(vreinterpretq_u32_f32(v), 1);
        lo = vminq_u32(lo, vsubq_u32(twice, vdupq_n_u32(1)));
        hi = vmaxq_u32(hi, twice);
    }
    inline void add(float x) { add(vdupq_n_f32(x)); }
    // Every value finite and zero or at least 2^-50; the largest magnitude into `largest`.
    bool fits(float& largest) const {
        uint32x2_t l = vpmin_u32(vget_low_u32(lo), vget_high_u32(lo));
        uint32x2_t h = vpmax_u32(vget_low_u32(hi), vget_high_u32(hi));
        l = vpmin_u32(l, l);
        h = vpmax_u32(h, h);
        const uint32_t minNz1 = vget_lane_u32(l, 0), maxTwice = vget_lane_u32(h, 0);
        if (maxTwice >= (0xFFu << 24)) return false;
        if (minNz1 != 0xFFFFFFFFu && minNz1 < ((127u - 50u) << 24) - 1u) return false;
        const uint32_t bits = maxTwice >> 1;
        std::memcpy(&largest, &bits, sizeof largest);
        return true;
    }
};

// The four lanes' sums for rows j .. j + J - 1 of B, into out[j * 4 + lane]; B's values pass
// through `scan` when asked.
template <unsigned J, bool kScan>
inline void block(const float* Q, const float* B, unsigned ldb, unsigned K, float* out, Scan& scan) {
    V s[J];
    const float* w[J];
    for (unsigned j = 0; j < J; ++j) {
        s[j] = vdupq_n_f32(0.0f);
        w[j] = B + static_cast<size_t>(j) * ldb;
    }
    unsigned k = 0;
    for (; k + 4 <= K; k += 4, Q += 16) {
        const V a0 = vld1q_f32(Q), a1 = vld1q_f32(Q + 4), a2 = vld1q_f32(Q + 8), a3 = vld1q_f32(Q + 12);
        for (unsigned j = 0; j < J; ++j) {
            const V b = vld1q_f32(w[j]);
            w[j] += 4;
            if (kScan) scan.add(b);
            // VMLA rounds the product before the sum, as the loop's multiply and add do.
            s[j] = vmlaq_lane_f32(s[j], a0, vget_low_f32(b), 0);
            s[j] = vmlaq_lane_f32(s[j], a1, vget_low_f32(b), 1);
            s[j] = vmlaq_lane_f32(s[j], a2, vget_high_f32(b), 0);
            s[j] = vmlaq_lane_f32(s[j], a3, vget_high_f32(b), 1);
        }
    }
    for (; k < K; ++k, Q += 4) {
        const V a = vld1q_f32(Q);
        for (unsigned j = 0; j < J; ++j) {
            const float b = *w[j]++;
            if (kScan) scan.add(b);
            s[j] = vmlaq_n_f32(s[j], a, b);
        }
    }
    for (unsigned j = 0; j < J; ++j) vst1q_f32(out + 4 * j, s[j]);
}
#else
typedef float V __attribute__((vector_size(16)));

struct Scan {};

inline V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <unsigned J, bool kScan>
inline void block(const float* Q, const float* B, unsigned ldb, unsigned K, float* out, Scan&) {
    V s[J];
    const float* w[J];
    for (unsigned j = 0; j < J; ++j) {
        s[j] = V{0.0f, 0.0f, 0.0f, 0.0f};
        w[j] = B + static_cast<size_t>(j) * ldb;
    }
    unsigned k = 0;
    for (; k + 4 <= K; k += 4, Q += 16) {
        const V a0 = load(Q), a1 = load(Q + 4), a2 = load(Q + 8), a3 = load(Q + 12);
        for (unsigned j = 0; j < J; ++j) {
            const float* b = w[j];
            w[j] += 4;
            s[j] = s[j] + a0 * b[0];
            s[j] = s[j] + a1 * b[1];
            s[j] = s[j] + a2 * b[2];
            s[j] = s[j] + a3 * b[3];
        }
    }
    for (; k < K; ++k, Q += 4) {
        const V a = load(Q);
        for (unsigned j = 0; j < J; ++j) s[j] = s[j] + a * *w[j]++;
    }
    for (unsigned j = 0; j < J; ++j) std::memcpy(out + 4 * j, &s[j], sizeof s[j]);
}
#endif

// Rows j0 .. j0 + J - 1 of B against every block of A's rows. False (nothing written) when
// the lanes would not round as the loop does.
template <unsigned J>
bool group(unsigned M, unsigned K, float alpha, const float* Q, float largestA, const float* B, unsigned ldb,
           float beta, float* C, unsigned ldc, unsigned j0) {
    (void)largestA;
    float out[J * kLanes];
    for (unsigned i = 0; i < M; i += kLanes) {
        const float* q = Q + static_cast<size_t>(i) * K;
        Scan scan;
        if (i == 0) {
            block<J, true>(q, B, ldb, K, out, scan);
#if defined(ZL_LANES_NEON)
            float largestB = 0.0f;
            if (!scan.fits(largestB)) return false;
            // No partial sum comes near overflow (the largest product times K, with room).
            if (static_cast<double>(largestA) * largestB * K >= 0x1p100) return false;
#endif
        } else {
            block<J, false>(q, B, ldb, K, out, scan);
        }
        const unsigned rows = M - i < kLanes ? M - i : kLanes;
        for (unsigned j = 0; j < J; ++j)
            for (unsigned r = 0; r < rows; ++r)
                finish(out[j * kLanes + r], alpha, beta, C + (i + r) * static_cast<size_t>(ldc) + j0 + j);
    }
    return true;
}

}  // namespace
#endif

void sgemm_nt_lanes(unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda, const float* B,
                    unsigned ldb, float beta, float* C, unsigned ldc) {
#if defined(ZL_LANES_NEON) || defined(ZL_LANES_GENERIC)
    if (M == 0 || N == 0 || K == 0) {
        sgemm_nt_loop(M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
        return;
    }
    const unsigned blocks = (M + kLanes - 1) / kLanes;
    std::vector<float> Q(static_cast<size_t>(blocks) * kLanes * K);
    for (unsigned b = 0; b < blocks; ++b) {
        const unsigned i = b * kLanes;
        interleave_rows(A + static_cast<size_t>(i) * lda, lda, M - i < kLanes ? M - i : kLanes, K,
                        Q.data() + static_cast<size_t>(i) * K);
    }
    float largestA = 0.0f;
#if defined(ZL_LANES_NEON)
    {
        Scan scan;
        size_t n = 0;
        for (; n + 4 <= Q.size(); n += 4) scan.add(vld1q_f32(Q.data() + n));
        for (; n < Q.size(); ++n) scan.add(Q[n]);
        if (!scan.fits(largestA)) {
            sgemm_nt_loop(M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
            return;
        }
    }
#endif
    unsigned j = 0;
    for (; j + kGroup <= N; j += kGroup)
        if (!group<kGroup>(M, K, alpha, Q.data(), largestA, B + static_cast<size_t>(j) * ldb, ldb, beta, C, ldc, j))
            sgemm_nt_loop(M, kGroup, K, alpha, A, lda, B + static_cast<size_t>(j) * ldb, ldb, beta, C + j, ldc);
    for (; j < N; ++j)
        if (!group<1>(M, K, alpha, Q.data(), largestA, B + static_cast<size_t>(j) * ldb, ldb, beta, C, ldc, j))
            sgemm_nt_loop(M, 1, K, alpha, A, lda, B + static_cast<size_t>(j) * ldb, ldb, beta, C + j, ldc);
#else
    sgemm_nt_loop(M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
#endif
}

}  // namespace SCORER_NS
