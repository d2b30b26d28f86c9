// Kernels of the NEON build. The float kernels are written once over a four-lane operation
// set (neon_ops.h) so that the vector unit and its portable model run the same steps; the
// integer kernels are exact, so their portable form is a plain loop.
#include "neon_kernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "neon_ops.h"
#if defined(__x86_64__) && !defined(__ARM_NEON) && !defined(__ARM_NEON__)
#include "x86_int_kernels.h"
#endif

namespace RAVO_SPEECH {
namespace {

// Cephes single-precision exponential and logarithm constants.
constexpr float kExpHi = 88.3762626647949f;
// Inputs are clamped to this range before the reduction in exp_ps. At the top the power of two
// comes out as 127, biased 254, the largest finite exponent; at the bottom it is -127, biased 0,
// so the factor is zero and the result is 0 instead of a wrapped exponent.
constexpr float kExpLo = -88.3762626647949f;
constexpr float kLog2e = 1.44269504088896341f;
// ln 2 is split in two so the reduction in exp_ps keeps its precision. This part is 355/512, short
// enough that its product with any exponent in range is exact; kLn2Lo then brings in the small
// remainder.
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
// Highest order first, because the loop in exp_ps starts from entry 0 and multiplies up; the log
// table is read the same way and the tanh tables in the opposite direction.
constexpr float cephes_exp_p[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                   4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
constexpr float kSqrtHalf = 0.707106781186547524f;
constexpr float cephes_log_p[9] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                                   -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                                   2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
// Result for zero and negative inputs, in the vector lanes and in the scalar tail alike, so log
// never returns minus infinity for them.
constexpr float kLogInvalid = -125.0f;
// Rational tanh approximation: numerator and denominator coefficients, lowest order first.
constexpr float kTanhN[4] = {-6.7436813e-06f, 0.2468149f, 0.058369108f, 0.03357335f};
constexpr float kTanhD[4] = {0.2464846f, 0.06093472f, 0.10862026f, 0.02874708f};
// From this magnitude on tanh4 drops the rational form and returns exactly 1 with the input's
// sign.
constexpr float kTanhSaturate = 3.87f;

template <class O>
struct FloatKernels {
    using F = typename O::F;
    using F2 = typename O::F2;
    using U = typename O::U;
    using I = typename O::I;

    // Writes x as n ln 2 + r with r at most about 0.35 in size, evaluates e^r by polynomial and
    // multiplies by 2^n. For x = 1: fx = 0.5 + 1.4427 = 1.9427, n = 1, r = 0.3069, e^r = 1.3591,
    // and doubled that is 2.718.
    static F exp_ps(F x) {
        const F one = O::dup(1.0f);
        x = O::min(x, O::dup(kExpHi));
        x = O::max(x, O::dup(kExpLo));
        F fx = O::mla(O::dup(0.5f), x, O::dup(kLog2e));
        F tmp = O::cvt_f32(O::cvt_s32(fx));
        // The conversion truncates toward zero, but n must be the floor. Where truncation went up,
        // the mask holds the bits of 1.0 and one is subtracted: x = -1 gives fx = -0.9427, which
        // truncates to 0 and is corrected to -1.
        U mask = O::andU(O::gt(tmp, fx), O::asU(one));
        fx = O::sub(tmp, O::asF(mask));
        tmp = O::mul(fx, O::dup(kLn2Hi));
        F z = O::mul(fx, O::dup(kLn2Lo));
        x = O::sub(x, tmp);
        x = O::sub(x, z);
        z = O::mul(x, x);
        F y = O::dup(cephes_exp_p[0]);
        for (int p = 1; p < 6; ++p) y = O::add(O::mul(y, x), O::dup(cephes_exp_p[p]));
        y = O::mul(y, z);
        y = O::add(y, x);
        y = O::add(y, one);
        // Builds 2^n directly as a float: n plus the bias 127 shifted into the exponent field. The
        // clamp at the top of the function keeps the biased value within 0 to 254.
        U pow2n = O::shl23(O::addI(O::cvt_s32(fx), 0x7f));
        return O::mul(y, O::asF(pow2n));
    }

    // Splits x into a power of two and a mantissa m, takes the polynomial of m - 1 and adds the
    // exponent times ln 2. For x = 10 the mantissa is 0.625 and e is 4; the adjustment below makes
    // them 1.25 and 3, giving 3 * 0.6931 + 0.2231 = 2.3026.
    static F log_ps(F x) {
        const F one = O::dup(1.0f);
        x = O::max(x, O::dup(0.0f));
        // Recorded before the bits are taken apart, because the steps below still produce a number
        // for zero; the select at the end replaces it with kLogInvalid.
        U invalid = O::le(x, O::dup(0.0f));
        U ux = O::asU(x);
        I expo = O::addI(O::asI(O::shr23(ux)), -0x7f);
        // Clears the exponent field and sets that of 0.5, so x lands in [0.5, 1). The exponent is
        // therefore one too small for this mantissa, which the added one in e makes up for.
        ux = O::andU(ux, O::dupU(~0x7f800000u));
        ux = O::orU(ux, O::asU(O::dup(0.5f)));
        x = O::asF(ux);
        F e = O::add(O::cvt_f32(expo), one);
        // Mantissas below sqrt(1/2) are doubled and e is lowered by one, which keeps the
        // polynomial's argument near zero, between about -0.29 and 0.41. Adding tmp after
        // subtracting one computes 2m - 1 in those lanes and m - 1 in the others.
        U mask = O::lt(x, O::dup(kSqrtHalf));
        F tmp = O::asF(O::andU(O::asU(x), mask));
        x = O::sub(x, one);
        e = O::sub(e, O::asF(O::andU(O::asU(one), mask)));
        x = O::add(x, tmp);
        F z = O::mul(x, x);
        F y = O::dup(cephes_log_p[0]);
        for (int p = 1; p < 9; ++p) y = O::add(O::mul(y, x), O::dup(cephes_log_p[p]));
        y = O::mul(y, x);
        y = O::mul(y, z);
        // The small part of e ln 2 joins the small terms first and the large part is added last,
        // so that the low bits are not lost against a large sum.
        y = O::add(y, O::mul(e, O::dup(kLn2Lo)));
        y = O::sub(y, O::mul(z, O::dup(0.5f)));
        x = O::add(x, y);
        x = O::add(x, O::mul(e, O::dup(kLn2Hi)));
        return O::bsl(invalid, O::dup(kLogInvalid), x);
    }

    // Uses the reciprocal estimate as it comes, with no refinement step. The scalar tail in
    // sigmoid divides in double precision, so the same input can give a slightly different value
    // depending on its column.
    static F sigmoid4(F x) {
        x = O::min(x, O::dup(64.0f));
        x = O::max(x, O::dup(-64.0f));
        return O::recpe(O::add(O::dup(1.0f), exp_ps(O::neg(x))));
    }

    // Works on the magnitude and puts the sign back at the end, so the two polynomials need to fit
    // only non-negative inputs. For a = 1 they give 0.33875 / 0.44479 = 0.7616, before the error
    // of the reciprocal estimate.
    static F tanh4(F x) {
        U sign = O::andU(O::asU(x), O::dupU(0x80000000u));
        F a = O::asF(O::andU(O::asU(x), O::dupU(0x7fffffffu)));
        F n = O::dup(kTanhN[3]);
        F d = O::dup(kTanhD[3]);
        for (int p = 2; p >= 0; --p) {
            n = O::mla(O::dup(kTanhN[p]), a, n);
            d = O::mla(O::dup(kTanhD[p]), a, d);
        }
        F val = O::asF(O::orU(O::asU(O::mul(n, O::recpe(d))), sign));
        F sat = O::asF(O::orU(O::asU(O::dup(1.0f)), sign));
        // A NaN compares false here and so takes the saturated value.
        return O::bsl(O::lt(a, O::dup(kTanhSaturate)), val, sat);
    }

    // Applies block to groups of four columns and tail to the rest: 10 columns make two groups and
    // two single elements. Both buffers share the row stride ld, counted in elements, and padding
    // past cols is neither read nor written. Each element is read before its place is written, so
    // in and out may be the same buffer.
    template <class Block, class Tail>
    static void elementwise(const float* in, float* out, int rows, int cols, int ld, Block block,
                            Tail tail) {
        const int body = cols / 4 * 4;
        for (int i = 0; i < rows; ++i) {
            const float* src = in + static_cast<long>(i) * ld;
            float* dst = out + static_cast<long>(i) * ld;
            for (int j = 0; j < body; j += 4) O::st(dst + j, block(O::ld(src + j)));
            for (int j = body; j < cols; ++j) dst[j] = tail(src[j]);
        }
    }

    static void sigmoid(const float* in, float* out, int rows, int cols, int ld) {
        elementwise(in, out, rows, cols, ld, sigmoid4, [](float x) {
            // Same limits as sigmoid4, so the tail and the lanes saturate at the same inputs.
            if (x > 64.0f) x = 64.0f;
            if (x < -64.0f) x = -64.0f;
            return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
        });
    }
    static void tanh(const float* in, float* out, int rows, int cols, int ld) {
        elementwise(in, out, rows, cols, ld, tanh4, [](float x) { return std::tanh(x); });
    }
    static void log(const float* in, float* out, int rows, int cols, int ld) {
        elementwise(in, out, rows, cols, ld, log_ps,
                    [](float x) { return x > 0.0f ? std::log(x) : kLogInvalid; });
    }

    // Normalises each row to sum to one. The row maximum is subtracted first, so the largest
    // exponential is 1, nothing overflows and for finite input the sum is at least 1. For 1, 2, 3
    // the exponentials are 0.1353, 0.3679 and 1, their sum 1.5032, and the results 0.090, 0.245
    // and 0.665.
    static void softmax(const float* in, float* out, int rows, int cols, int ld) {
        const int body = cols / 4 * 4;
        // The row's position picks the path: with 6 rows, rows 0 to 3 use exp_ps and rows 4 and 5
        // the scalar exponential. Equal rows can therefore differ in their last bits.
        const int grouped = rows / 4 * 4;
        for (int i = 0; i < rows; ++i) {
            const float* src = in + static_cast<long>(i) * ld;
            float* dst = out + static_cast<long>(i) * ld;
            // An empty row has no first element to start the maximum from.
            if (cols <= 0) continue;
            float m = src[0];
            for (int j = 1; j < cols; ++j)
                if (src[j] > m) m = src[j];
            float s = 0.0f;
            if (i < grouped) {
                for (int j = 0; j < body; j += 4) O::st(dst + j, exp_ps(O::sub(O::ld(src + j), O::dup(m))));
                for (int j = body; j < cols; ++j) dst[j] = std::exp(src[j] - m);
                // Summed one element at a time from the left, in both paths, so the rounding of
                // the sum does not depend on the operation set.
                for (int j = 0; j < cols; ++j) s += dst[j];
                const float r = 1.0f / s;
                for (int j = 0; j < body; j += 4) O::st(dst + j, O::mul(O::ld(dst + j), O::dup(r)));
                for (int j = body; j < cols; ++j) dst[j] *= r;
            } else {
                for (int j = 0; j < cols; ++j) {
                    float t = src[j] - m;
                    // The floor of -64 holds only in this path; e^-64 is about 1.6e-28, still a
                    // normal float, so far smaller entries stay above zero before the scaling.
                    dst[j] = std::exp(t < -64.0f ? -64.0f : t);
                }
                for (int j = 0; j < cols; ++j) s += dst[j];
                const float r = 1.0f / s;
                for (int j = 0; j < cols; ++j) dst[j] *= r;
            }
        }
    }

    // Computes out = in * rowScale * colScale * alpha + beta * out. A null rowScale counts as all
    // ones, but colScale is read unconditionally and must hold cols entries. The old contents of
    // out are read even when beta is 0, so they must be finite: zero times infinity or NaN is NaN.
    static void i2F(const int* in, float* out, int rows, int cols, int ld, const float* rowScale,
                    const float* colScale, float alpha, float beta) {
        const int body = cols / 4 * 4;
        const int grouped = rows / 4 * 4;
        for (int i = 0; i < rows; ++i) {
            const int* src = in + static_cast<long>(i) * ld;
            float* dst = out + static_cast<long>(i) * ld;
            const float r = rowScale ? rowScale[i] : 1.0f;
            for (int j = 0; j < body; j += 4) {
                F t = O::mul(O::cvt_f32(O::ld_i(src + j)), O::dup(r));
                t = O::mul(t, O::ld(colScale + j));
                t = O::mul(t, O::dup(alpha));
                O::st(dst + j, O::mla(t, O::ld(dst + j), O::dup(beta)));
            }
            const float ra = r * alpha;
            for (int j = body; j < cols; ++j) {
                const float v = static_cast<float>(src[j]);
                // The grouping of the factors changes the last bit of the product. Rows within
                // complete groups of four scale the column factor first and leftover rows scale
                // the value first; with 5 rows, only row 4 takes the second form.
                const float t = i < grouped ? v * (colScale[j] * ra) : (v * colScale[j]) * ra;
                dst[j] = t + beta * dst[j];
            }
        }
    }

    // An element by element product, not a sum: C = alpha * A * B + beta * C, all three with row
    // stride ld. The lanes multiply by alpha before B and the tail after it, so the rounding can
    // differ by column. C is read even when beta is 0.
    static void dotMul(float* C, const float* A, const float* B, float alpha, float beta, int M,
                       int N, int ld) {
        for (int i = 0; i < M; ++i) {
            const long o = static_cast<long>(i) * ld;
            int j = 0;
            for (; j + 4 <= N; j += 4) {
                F t = O::mul(O::mul(O::ld(A + o + j), O::dup(alpha)), O::ld(B + o + j));
                O::st(C + o + j, O::mla(t, O::ld(C + o + j), O::dup(beta)));
            }
            for (; j < N; ++j) C[o + j] = (A[o + j] * B[o + j]) * alpha + beta * C[o + j];
        }
    }

    // As dotMul, but the same N values of v multiply every row, which amounts to scaling column j
    // by v[j].
    static void dotMulVec(float* C, const float* A, const float* v, float alpha, float beta,
                          int M, int N, int ld) {
        for (int i = 0; i < M; ++i) {
            const long o = static_cast<long>(i) * ld;
            int j = 0;
            for (; j + 4 <= N; j += 4) {
                F t = O::mul(O::mul(O::ld(A + o + j), O::dup(alpha)), O::ld(v + j));
                O::st(C + o + j, O::mla(t, O::ld(C + o + j), O::dup(beta)));
            }
            for (; j < N; ++j) C[o + j] = (A[o + j] * v[j]) * alpha + beta * C[o + j];
        }
    }

    // Takes 16 elements a round and the rest singly: n = 35 makes two rounds and three single
    // steps. x and y may be the same buffer.
    static void scale(float* y, const float* x, float s, int n) {
        int i = 0;
        for (; i + 16 <= n; i += 16)
            for (int q = 0; q < 16; q += 4) O::st(y + i + q, O::mul(O::ld(x + i + q), O::dup(s)));
        for (; i < n; ++i) y[i] = x[i] * s;
    }

    // y = a * x + b * y over n elements. y is an input as well, even when b is 0, so it must be
    // initialised.
    static void axpby(float* y, const float* x, float a, float b, int n) {
        int i = 0;
        for (; i + 16 <= n; i += 16)
            for (int q = 0; q < 16; q += 4)
                O::st(y + i + q, O::mla(O::mul(O::ld(x + i + q), O::dup(a)), O::ld(y + i + q), O::dup(b)));
        for (; i < n; ++i) y[i] = a * x[i] + b * y[i];
    }

    // C = A times the transpose of B: each row of B holds one column of the right-hand operand, so
    // both inputs are walked along rows of K. dims is M, K, N, and all three must be multiples of
    // 4, as no loop has a tail and M = 6 would touch rows 6 and 7. Rows are packed without a gap,
    // K apart in A and B and N apart in C, and C is overwritten, not added to.
    static void mm4x4(float* C, const float* A, const float* B, const int* dims) {
        const int M = dims[0], K = dims[1], N = dims[2];
        for (int i = 0; i < M; i += 4) {
            for (int j = 0; j < N; j += 4) {
                // One two-lane partial sum for each pair of A row and B row in the 4 by 4 block.
                F2 acc[4][4];
                for (auto& row : acc)
                    for (auto& a : row) a = O::dup2(0.0f);
                for (int k = 0; k < K; k += 4) {
                    F a[4], b[4];
                    for (int r = 0; r < 4; ++r) a[r] = O::ld(A + static_cast<long>(i + r) * K + k);
                    for (int c = 0; c < 4; ++c) b[c] = O::ld(B + static_cast<long>(j + c) * K + k);
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c) {
                            // Low and high halves go one after the other into the same two lanes.
                            // For K = 4 they end as a0*b0 + a2*b2 and a1*b1 + a3*b3; this order
                            // fixes the rounding.
                            acc[r][c] = O::mla2(acc[r][c], O::lo(a[r]), O::lo(b[c]));
                            acc[r][c] = O::mla2(acc[r][c], O::hi(a[r]), O::hi(b[c]));
                        }
                }
                // Each pairwise add folds two accumulators into two finished sums, so one store
                // writes four neighbouring columns of C.
                for (int r = 0; r < 4; ++r)
                    O::st(C + static_cast<long>(i + r) * N + j,
                          O::combine(O::padd(acc[r][0], acc[r][1]), O::padd(acc[r][2], acc[r][3])));
            }
        }
    }

    // The one-row product, with dims K, N, both multiples of 4, and B laid out as for mm4x4. It
    // keeps four lanes per column apart until the end, where mm4x4 keeps two, so the sums are
    // rounded in another order and the same row can differ in its last bits between the two.
    static void vm44(float* y, const float* x, const float* B, const int* dims) {
        const int K = dims[0], N = dims[1];
        for (int j = 0; j < N; j += 4) {
            F acc[4];
            for (auto& a : acc) a = O::dup(0.0f);
            for (int k = 0; k < K; k += 4) {
                const F xv = O::ld(x + k);
                for (int c = 0; c < 4; ++c) acc[c] = O::mla(acc[c], xv, O::ld(B + static_cast<long>(j + c) * K + k));
            }
            F2 p[4];
            // Two levels of pairwise adds: the first reduces each column's four lanes to two, the
            // second to one.
            for (int c = 0; c < 4; ++c) p[c] = O::padd(O::lo(acc[c]), O::hi(acc[c]));
            O::st(y + j, O::combine(O::padd(p[0], p[1]), O::padd(p[2], p[3])));
        }
    }
};

using PK = FloatKernels<PortableOps>;

// Exact integer kernels: 32-bit sums wrap, so they are computed in unsigned arithmetic.
template <class AT>
void int_block_portable(int* C, const AT* A, const signed char* W, const int* dims) {
    // W is stored as panels of 8 columns, each with K rows of 8 values, so the weight for row k
    // and column j sits at 8 * K * (j / 8) + 8 * k + j % 8. With K = 4, row 2 of column 10 is at
    // 32 + 16 + 2 = 50. M must be a multiple of 4 and N of 8.
    const int M = dims[0], K = dims[1], N = dims[2];
    for (int i = 0; i < M; i += 4)
        for (int j = 0; j < N; j += 8) {
            const signed char* panel = W + static_cast<long>(8) * K * (j / 8);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 8; ++c) {
                    uint32_t s = 0;
                    // A single product is at most 255 * 128 in size and fits easily in 32 bits;
                    // only the running sum can wrap.
                    for (int k = 0; k < K; ++k)
                        s += static_cast<uint32_t>(static_cast<int32_t>(A[static_cast<long>(i + r) * K + k]) *
                                                   panel[8 * k + c]);
                    C[static_cast<long>(i + r) * N + j + c] = static_cast<int32_t>(s);
                }
        }
}

// One row against the same 8-column panels; dims here is K, N with no row count, so the indices
// are shifted against the block form.
template <class AT>
void int_row_portable(int* y, const AT* x, const signed char* W, const int* dims) {
    const int K = dims[0], N = dims[1];
    for (int j = 0; j < N; j += 8) {
        const signed char* panel = W + static_cast<long>(8) * K * (j / 8);
        for (int c = 0; c < 8; ++c) {
            uint32_t s = 0;
            for (int k = 0; k < K; ++k) s += static_cast<uint32_t>(static_cast<int32_t>(x[k]) * panel[8 * k + c]);
            y[j + c] = static_cast<int32_t>(s);
        }
    }
}

// Multiplies by a matrix that stores only its listed weights, column by column. The input
// interleaves F vectors, with row r of vector f at r * F + f, and each column of W yields F sums
// in a row in out.
template <int F>
void sparse_portable(int* out, const unsigned char* in, const _hl_csc_matrix_c8* W, int cols) {
    // Runs on across all columns and is never reset, since the weights and row steps of one column
    // follow those of the column before.
    long pos = 0;
    for (int c = 0; c < cols; ++c) {
        uint32_t acc[F] = {};
        const unsigned char* q = in;
        // The entry at c + 1 is used as the count for column c, not as an offset. A column with a
        // count of 0 still writes F zeros.
        for (int n = 0; n < W->col_nnz[c + 1]; ++n, ++pos) {
            // Rows are stored as steps from the previous entry, the first counted from row 0, and
            // the step is taken before the read. With F = 16, steps 2 and 3 reach rows 2 and 5, at
            // bytes 32 and 80.
            q += static_cast<long>(W->row_delta[pos]) * F;
            const int32_t w = W->nz_value[pos];
            for (int f = 0; f < F; ++f) acc[f] += static_cast<uint32_t>(w * static_cast<int32_t>(q[f]));
        }
        for (int f = 0; f < F; ++f) out[f] = static_cast<int32_t>(acc[f]);
        out += F;
    }
}

#if defined(ZL_SCORER_HAVE_NEON)
using NK = FloatKernels<NativeOps>;

// Four bytes of a row widened to 16-bit lanes.
inline int16x4_t widen4(const signed char* p) {
    // Copying exactly four bytes needs no alignment and never reads past the end of a row, which a
    // full 8-byte load could do.
    uint32_t t;
    std::memcpy(&t, p, 4);
    return vget_low_s16(vmovl_s8(vreinterpret_s8_u32(vdup_n_u32(t))));
}
inline int16x4_t widen4(const unsigned char* p) {
    // Zero-extended, so 200 stays 200 and does not become -56; the values are at most 255, so
    // reading the lanes as signed 16-bit afterwards loses nothing.
    uint32_t t;
    std::memcpy(&t, p, 4);
    return vreinterpret_s16_u16(vget_low_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(t)))));
}

// Gives the sums of int_block_portable, four rows against one 8-column panel at a time. K must be
// a multiple of 4 here, because each step consumes four input values and four panel rows, 32 bytes
// of weights.
template <class AT>
void int_block_neon(int* C, const AT* A, const signed char* W, const int* dims) {
    const int M = dims[0], K = dims[1], N = dims[2];
    for (int i = 0; i < M; i += 4) {
        const signed char* panel = W;
        for (int j = 0; j < N; j += 8, panel += static_cast<long>(8) * K) {
            // Eight 32-bit sums for each of the four rows, columns 0 to 3 in the first register
            // and 4 to 7 in the second.
            int32x4_t acc[4][2];
            for (auto& r : acc) r[0] = r[1] = vdupq_n_s32(0);
            const signed char* w = panel;
            for (int k = 0; k < K; k += 4, w += 32) {
                // Two steps ahead; a prefetch is only a hint and does not fault when it points
                // past the last panel.
                __builtin_prefetch(w + 64);
                const int16x8_t w0 = vmovl_s8(vld1_s8(w));
                const int16x8_t w1 = vmovl_s8(vld1_s8(w + 8));
                const int16x8_t w2 = vmovl_s8(vld1_s8(w + 16));
                const int16x8_t w3 = vmovl_s8(vld1_s8(w + 24));
                for (int r = 0; r < 4; ++r) {
                    const int16x4_t a = widen4(A + static_cast<long>(i + r) * K + k);
                    // Lane l of a multiplies panel row k + l. The widening multiply-accumulate
                    // wraps at 32 bits just as the unsigned sums of the portable form do, so both
                    // give the same integers.
                    acc[r][0] = vmlal_lane_s16(acc[r][0], vget_low_s16(w0), a, 0);
                    acc[r][1] = vmlal_lane_s16(acc[r][1], vget_high_s16(w0), a, 0);
                    acc[r][0] = vmlal_lane_s16(acc[r][0], vget_low_s16(w1), a, 1);
                    acc[r][1] = vmlal_lane_s16(acc[r][1], vget_high_s16(w1), a, 1);
                    acc[r][0] = vmlal_lane_s16(acc[r][0], vget_low_s16(w2), a, 2);
                    acc[r][1] = vmlal_lane_s16(acc[r][1], vget_high_s16(w2), a, 2);
                    acc[r][0] = vmlal_lane_s16(acc[r][0], vget_low_s16(w3), a, 3);
                    acc[r][1] = vmlal_lane_s16(acc[r][1], vget_high_s16(w3), a, 3);
                }
            }
            for (int r = 0; r < 4; ++r) {
                vst1q_s32(C + static_cast<long>(i + r) * N + j, acc[r][0]);
                vst1q_s32(C + static_cast<long>(i + r) * N + j + 4, acc[r][1]);
            }
        }
    }
}

// The one-row form of int_block_neon, with dims K, N and the same demands: K a multiple of 4, N of
// 8.
template <class AT>
void int_row_neon(int* y, const AT* x, const signed char* W, const int* dims) {
    const int K = dims[0], N = dims[1];
    const signed char* panel = W;
    for (int j = 0; j < N; j += 8, panel += static_cast<long>(8) * K) {
        int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
        const signed char* w = panel;
        for (int k = 0; k < K; k += 4, w += 32) {
            const int16x4_t a = widen4(x + k);
            const int16x8_t w0 = vmovl_s8(vld1_s8(w));
            const int16x8_t w1 = vmovl_s8(vld1_s8(w + 8));
            const int16x8_t w2 = vmovl_s8(vld1_s8(w + 16));
            const int16x8_t w3 = vmovl_s8(vld1_s8(w + 24));
            lo = vmlal_lane_s16(lo, vget_low_s16(w0), a, 0);
            hi = vmlal_lane_s16(hi, vget_high_s16(w0), a, 0);
            lo = vmlal_lane_s16(lo, vget_low_s16(w1), a, 1);
            hi = vmlal_lane_s16(hi, vget_high_s16(w1), a, 1);
            lo = vmlal_lane_s16(lo, vget_low_s16(w2), a, 2);
            hi = vmlal_lane_s16(hi, vget_high_s16(w2), a, 2);
            lo = vmlal_lane_s16(lo, vget_low_s16(w3), a, 3);
            hi = vmlal_lane_s16(hi, vget_high_s16(w3), a, 3);
        }
        vst1q_s32(y + j, lo);
        vst1q_s32(y + j + 4, hi);
    }
}

// Walks W exactly as sparse_portable does. F must be a multiple of 8, since eight interleaved
// vectors are handled per load and two registers take their sums.
template <int F>
void sparse_neon(int* out, const unsigned char* in, const _hl_csc_matrix_c8* W, int cols) {
    long pos = 0;
    for (int c = 0; c < cols; ++c) {
        int32x4_t acc[F / 4];
        for (auto& a : acc) a = vdupq_n_s32(0);
        const unsigned char* q = in;
        for (int n = 0; n < W->col_nnz[c + 1]; ++n, ++pos) {
            q += static_cast<long>(W->row_delta[pos]) * F;
            const int16x4_t w = vdup_n_s16(W->nz_value[pos]);
            for (int f = 0; f < F; f += 8) {
                const int16x8_t v = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(q + f)));
                acc[f / 4] = vmlal_s16(acc[f / 4], vget_low_s16(v), w);
                acc[f / 4 + 1] = vmlal_s16(acc[f / 4 + 1], vget_high_s16(v), w);
            }
        }
        for (int f = 0; f < F; f += 4) vst1q_s32(out + f, acc[f / 4]);
        out += F;
    }
}
#endif

}  // namespace

// The kernel entry points over one float kernel set (FK, with operation set OPS) and one set
// of integer kernels.
#define ZL_DEFINE_KERNELS(FK, OPS, BLOCK, ROW, SPARSE)                                                          \
    void neon_matrixmul_4x4float(float* C, float* A, float* B, int* dims) { FK::mm4x4(C, A, B, dims); }         \
    void neon_v_mul_m_44ld_ff(float* y, float* x, float* B, int* dims) { FK::vm44(y, x, B, dims); }             \
    void neon_matrixmul_4x8_c8_i32(int* C, signed char* A, signed char* W, int* dims) { BLOCK(C, A, W, dims); } \
    void neon_matrixmul_4x8_uc8_i32(int* C, unsigned char* A, signed char* W, int* dims) { BLOCK(C, A, W, dims); } \
    void neon_v_mul_m_4x8bl_cc(int* y, signed char* x, signed char* W, int* dims) { ROW(y, x, W, dims); }        \
    void neon_v_mul_m_4x8bl_uc(int* y, unsigned char* x, signed char* W, int* dims) { ROW(y, x, W, dims); }      \
    void neon_sparse_matrixmul_r32_c8_i32(int* out, unsigned char* in, _hl_csc_matrix_c8* W, int cols) {         \
        SPARSE<32>(out, in, W, cols);                                                                            \
    }                                                                                                            \
    void neon_sparse_matrixmul_r16_c8_i32(int* out, unsigned char* in, _hl_csc_matrix_c8* W, int cols) {         \
        SPARSE<16>(out, in, W, cols);                                                                            \
    }                                                                                                            \
    void neon_dotMul(float* C, const float* A, const float* B, float alpha, float beta, int M, int N, int ld) {  \
        FK::dotMul(C, A, B, alpha, beta, M, N, ld);                                                              \
    }                                                                                                            \
    void neon_dotMulVec(float* C, const float* A, const float* v, float alpha, float beta, int M, int N, int ld) { \
        FK::dotMulVec(C, A, v, alpha, beta, M, N, ld);                                                           \
    }                                                                                                            \
    void neon_scale(float* y, const float* x, float s, int n) { FK::scale(y, x, s, n); }                         \
    void neon_axpby(float* y, const float* x, float a, float b, int n) { FK::axpby(y, x, a, b, n); }             \
    void neon_sigmoid(const float* in, float* out, int rows, int cols, int ld) { FK::sigmoid(in, out, rows, cols, ld); } \
    void neon_tanh(const float* in, float* out, int rows, int cols, int ld) { FK::tanh(in, out, rows, cols, ld); } \
    void neon_softmax(const float* in, float* out, int rows, int cols, int ld) { FK::softmax(in, out, rows, cols, ld); } \
    void neon_log(const float* in, float* out, int rows, int cols, int ld) { FK::log(in, out, rows, cols, ld); }  \
    void neon_i2F(const int* in, float* out, int rows, int cols, int ld, const float* rowScale,                  \
                  const float* colScale, float alpha, float beta) {                                             \
        FK::i2F(in, out, rows, cols, ld, rowScale, colScale, alpha, beta);                                       \
    }                                                                                                            \
    void exp_ps4(const float* in, float* out) { OPS::st(out, FK::exp_ps(OPS::ld(in))); }                         \
    void log_ps4(const float* in, float* out) { OPS::st(out, FK::log_ps(OPS::ld(in))); }

namespace portable {
// The portable set is defined in every build under its own namespace, so it can be called beside
// whichever set takes the plain names below.
ZL_DEFINE_KERNELS(PK, PortableOps, int_block_portable, int_row_portable, sparse_portable)
}  // namespace portable

#if defined(ZL_SCORER_HAVE_NEON)
ZL_DEFINE_KERNELS(NK, NativeOps, int_block_neon, int_row_neon, sparse_neon)
#elif defined(__x86_64__)
namespace {

// The integer products on the processor's vector unit where it has one (exact on any).
template <class AT>
void int_block_x86(int* C, const AT* A, const signed char* W, const int* dims) {
    // The table is null where the processor has neither instruction set, and then the portable
    // loop gives the same integers. The element type picks the table entry: signed char the c8
    // one, anything else the uc8 one.
    const X86IntKernels* k = x86_int_kernels();
    if (k == nullptr) return int_block_portable(C, A, W, dims);
    if constexpr (std::is_same<AT, signed char>::value)
        k->block_c8(C, A, W, dims);
    else
        k->block_uc8(C, A, W, dims);
}

template <class AT>
void int_row_x86(int* y, const AT* x, const signed char* W, const int* dims) {
    // Same choice and same fallback as int_block_x86, for a single row.
    const X86IntKernels* k = x86_int_kernels();
    if (k == nullptr) return int_row_portable(y, x, W, dims);
    if constexpr (std::is_same<AT, signed char>::value)
        k->row_c8(y, x, W, dims);
    else
        k->row_uc8(y, x, W, dims);
}

template <int F>
void sparse_x86(int* out, const unsigned char* in, const _hl_csc_matrix_c8* W, int cols) {
    const X86IntKernels* k = x86_int_kernels();
    // The select below knows just two widths: 32 takes the r32 entry and every other F the r16
    // one, so a new width needs its own entry first.
    if (k == nullptr) return sparse_portable<F>(out, in, W, cols);
    (F == 32 ? k->sparse_r32 : k->sparse_r16)(out, in, W, cols);
}

}  // namespace

// Chosen once, on the first call, and kept; initialisation of a local static is thread-safe. The
// widest set is tested first, as a processor with AVX2 also has SSE4.1. A null result is a normal
// outcome that callers must check for.
const X86IntKernels* x86_int_kernels() {
    static const X86IntKernels* const chosen = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return &x86_avx2::kKernels;
        if (__builtin_cpu_supports("sse4.1")) return &x86_sse41::kKernels;
        // The cast gives this return the same type as the two above, which the deduced return type
        // of the lambda requires.
        return static_cast<const X86IntKernels*>(nullptr);
    }();
    return chosen;
}

// The portable model of the vector unit in SSE2 lanes: every operation gives the bits of its
// scalar model (flushes, default NaN, the max/min rules, the saturating conversion), so the
// float kernels over it give the model's bits, four lanes at a time.
struct X86ModelOps {
    // Casts between these vector types reinterpret the bits and convert nothing, and a comparison
    // yields all ones or all zeros in each lane. The masks in the functions below rely on both.
    typedef float F __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    // Needed only because FloatKernels names O::F2. The two-lane operations are not defined here,
    // so mm4x4 and vm44 cannot be instantiated over this set.
    struct F2 {
        float v[2];
    };

    // Turns subnormal lanes into zero of the same sign and every NaN into the one pattern
    // 0x7fc00000. The arithmetic below applies it to the operands and again to the result.
    static F flush(F x) {
        U u = (U)x;
        // Most lanes are normal numbers, zeros or infinities, which pass unchanged.
        const I t = (I)(u & 0x7fffffffu);
        // With the sign bit cleared the bits compare as non-negative integers: above 0x7f800000 is
        // a NaN, below 0x00800000 and not zero is a subnormal.
        const I odd = (t > 0x7f800000) | ((t < 0x00800000) & (t != 0));
        if (__builtin_ia32_movmskps((F)odd) == 0) return x;
        const U e = u & 0x7f800000u;
        const U sub = (U)(e == 0u);
        u = (u & ~sub) | (u & 0x80000000u & sub);
        const U nan = (U)((e == 0x7f800000u) & ((u & 0x007fffffu) != 0u));
        return (F)((u & ~nan) | (0x7fc00000u & nan));
    }
    static F ld(const float* p) {
        F r;
        std::memcpy(&r, p, sizeof r);
        return r;
    }
    static void st(float* p, F a) { std::memcpy(p, &a, sizeof a); }
    static F dup(float x) { return F{x, x, x, x}; }
    static float lane(F a, int l) { return a[l]; }
    static F add(F a, F b) { return flush(flush(a) + flush(b)); }
    static F sub(F a, F b) { return flush(flush(a) - flush(b)); }
    static F mul(F a, F b) { return flush(flush(a) * flush(b)); }
    // Two roundings, one after the product and one after the sum. A fused multiply-add would give
    // different bits.
    static F mla(F acc, F a, F b) { return add(acc, mul(a, b)); }
    static F neg(F a) { return (F)((U)a ^ 0x80000000u); }
    static F max(F a, F b) {
        const F x = flush(a), y = flush(b);
        F r = x > y ? x : y;
        // A comparison cannot tell the two zeros apart, so the sign is settled on the bits: the
        // AND gives -0 only when both are -0, and the OR in min gives -0 when either is.
        r = ((x == 0.0f) & (y == 0.0f)) ? (F)((U)x & (U)y) : r;
        // A NaN on either side wins, whereas the plain comparison above would return the second
        // operand.
        return ((x != x) | (y != y)) ? (F)dupU(0x7fc00000u) : r;
    }
    static F min(F a, F b) {
        const F x = flush(a), y = flush(b);
        F r = x < y ? x : y;
        r = ((x == 0.0f) & (y == 0.0f)) ? (F)((U)x | (U)y) : r;
        return ((x != x) | (y != y)) ? (F)dupU(0x7fc00000u) : r;
    }
    static F recpe(F a) { return F{recip_estimate(a[0]), recip_estimate(a[1]), recip_estimate(a[2]), recip_estimate(a[3])}; }
    // Operands are flushed first in the comparisons too, so a subnormal counts as equal to zero.
    static U gt(F a, F b) { return (U)(flush(a) > flush(b)); }
    static U lt(F a, F b) { return (U)(flush(a) < flush(b)); }
    static U le(F a, F b) { return (U)(flush(a) <= flush(b)); }
    static F bsl(U m, F a, F b) { return (F)(((U)a & m) | ((U)b & ~m)); }
    static U asU(F a) { return (U)a; }
    static F asF(U a) { return (F)a; }
    static U dupU(uint32_t x) { return U{x, x, x, x}; }
    static U andU(U a, U b) { return a & b; }
    static U orU(U a, U b) { return a | b; }
    static U shr23(U a) { return a >> 23; }
    static I cvt_s32(F a) {
        const F x = flush(a);
        // The instruction truncates and gives 0x80000000 for anything it cannot represent. That is
        // already the right limit for large negative values; large positive ones are raised to
        // INT32_MAX and NaN becomes 0 in the two lines below.
        I r = (I)__builtin_ia32_cvttps2dq(x);  // 0x80000000 out of range or NaN
        r = x >= 2147483648.0f ? I{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX} : r;
        return x != x ? I{} : r;
    }
    static F cvt_f32(I a) { return flush(__builtin_convertvector(a, F)); }
    static I ld_i(const int* p) {
        I r;
        std::memcpy(&r, p, sizeof r);
        return r;
    }
    static I asI(U a) { return (I)a; }
    static U asU(I a) { return (U)a; }
    // Added as unsigned so that overflow wraps instead of being undefined; the left shift below
    // goes through unsigned for a like reason.
    static I addI(I a, int32_t b) { return (I)((U)a + static_cast<uint32_t>(b)); }
    static U shl23(I a) { return (U)a << 23; }
};

using XK = FloatKernels<X86ModelOps>;

// The float products on the vector unit where the operands allow it (see x86_int_kernels.h);
// everything else in the model's SSE2 lanes.
struct X86FloatKernels : XK {
    // The table's kernel returns false when it does not take the operands. PK then computes the
    // whole product and overwrites all of C, so nothing from the declined call is relied on. These
    // two functions hide the inherited ones, which X86ModelOps could not support.
    static void mm4x4(float* C, const float* A, const float* B, const int* dims) {
        const X86IntKernels* k = x86_int_kernels();
        if (k == nullptr || !k->mm4x4(C, A, B, dims)) PK::mm4x4(C, A, B, dims);
    }
    static void vm44(float* y, const float* x, const float* B, const int* dims) {
        const X86IntKernels* k = x86_int_kernels();
        if (k == nullptr || !k->vm44(y, x, B, dims)) PK::vm44(y, x, B, dims);
    }
};

// The entry points find mm4x4 and vm44 in X86FloatKernels and all other float kernels in its base
// XK.
ZL_DEFINE_KERNELS(X86FloatKernels, X86ModelOps, int_block_x86, int_row_x86, sparse_x86)
#else
ZL_DEFINE_KERNELS(PK, PortableOps, int_block_portable, int_row_portable, sparse_portable)
#endif

#undef ZL_DEFINE_KERNELS

}  // namespace RAVO_SPEECH
