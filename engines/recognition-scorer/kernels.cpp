/*
 * Provides the matrix arithmetic for a scorer: element-wise functions, scaling, sums and matrix
 * products on float and 8-bit data. ZL_SCORER_NEON selects at build time between vector kernels
 * and portable loops, and the NEON build falls back to the loops for layouts its kernels do not
 * take. Matrices are stored row by row, with a pitch counted in elements that may exceed the
 * number of columns. The products return 0, or -1 with the output untouched when a layout or
 * transpose pair is refused, so callers have to check the result.
 */
#include "kernels.h"

#include <sys/types.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scorer_log.h"
#if defined(ZL_SCORER_NEON)
#include "neon_kernels.h"
#else
#include "plain_product.h"
#endif

namespace SCORER_NS {
namespace {

using idx = size_t;

// Applies fn to rows x cols elements and leaves any padding up to the pitch alone. Input and
// output may be the same buffer if the pitches agree, since an element is read before it is
// overwritten. The size_t indices keep i * ld from wrapping at 32 bits.
template <class Fn>
void each(float* in, unsigned ld_in, float* out, unsigned ld_out, unsigned rows, unsigned cols, Fn fn) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k) out[i * ld_out + k] = fn(in[i * ld_in + k]);
}

#if !defined(ZL_SCORER_NEON)
// Single-precision value nearest to e^-64: what the plain sigmoid gives below -64 and for NaN.
constexpr float kSigmoidFloor = 1.6038109e-28f;

float plain_sigmoid(float x) {
    if (x > 64.0f) return 1.0f;
    // Written as a negated comparison so that NaN lands here too; x < -64.0f would let it through.
    // At -64 the formula below gives nearly the same value, so the curve has no step.
    if (!(x >= -64.0f)) return kSigmoidFloor;
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
}

// Subtracting the row maximum first makes the largest exponent 0, so exp cannot overflow for
// finite input and the sum is at least 1. A row of 1000, 1000 becomes 1, 1 with sum 2 and ends as
// 0.5, 0.5.
void plain_softmax(float* in, unsigned ld_in, float* out, unsigned ld_out, unsigned rows, unsigned cols) {
    // The maximum search reads src[0], which an empty row does not have.
    if (cols == 0) return;
    for (idx i = 0; i < rows; ++i) {
        float* src = in + i * ld_in;
        float* dst = out + i * ld_out;
        float m = src[0];
        for (idx k = 1; k < cols; ++k)
            if (src[k] > m) m = src[k];
        float s = 0.0f;
        for (idx k = 0; k < cols; ++k) {
            dst[k] = std::exp(src[k] - m);
            s += dst[k];
        }
        const float r = 1.0f / s;
        for (idx k = 0; k < cols; ++k) dst[k] = dst[k] * r;
    }
}

#endif

// C is read even when beta is 0, and 0 times NaN or infinity is NaN, so C must hold finite values
// on entry.
void plain_mul_elem(unsigned rows, unsigned cols, float alpha, float* A, unsigned lda, float* B, unsigned ldb,
                    float beta, float* C, unsigned ldc) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k)
            C[i * ldc + k] = beta * C[i * ldc + k] + (A[i * lda + k] * B[i * ldb + k]) * alpha;
}

// d holds one factor per column, used for each row: the product of A with a diagonal matrix.
void plain_mul_diag(unsigned rows, unsigned cols, float alpha, float* A, unsigned lda, float* d, float beta, float* C,
                    unsigned ldc) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k) C[i * ldc + k] = beta * C[i * ldc + k] + (A[i * lda + k] * d[k]) * alpha;
}

// Must run before the loops, whose last branch takes whatever is left as 'T','N'. 'T','T' and
// lower-case letters are refused.
bool supported_pair(char ta, char tb) {
    return (ta == 'N' && tb == 'N') || (ta == 'N' && tb == 'T') || (ta == 'T' && tb == 'N');
}

void sgemm_loops(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda,
                 const float* B, unsigned ldb, float beta, float* C, unsigned ldc) {
    for (idx i = 0; i < M; ++i)
        for (idx j = 0; j < N; ++j) {
            // Terms are added in index order. Float sums depend on that order, so rearranging the
            // loop can change the last bits of a score.
            float s = 0.0f;
            if (ta == 'N' && tb == 'N') {
                for (idx k = 0; k < K; ++k) {
                    // For positive sums the check first holds at 2^24 = 16777216, where adding 1
                    // rounds back to the same float. It only prints; the sum carries on.
                    s += A[i * lda + k] * B[k * ldb + j];
                    // A sum this large no longer moves by 1: the features are far out of range.
                    if (s == s + 1.0f)
                        console_line("i=%zd, j=%zd, k=%zd\n", static_cast<ssize_t>(i), static_cast<ssize_t>(j),
                                    static_cast<ssize_t>(k));
                }
            } else if (ta == 'N') {
                for (idx k = 0; k < K; ++k) s += A[i * lda + k] * B[j * ldb + k];
            } else {
                for (idx k = 0; k < K; ++k) s += A[k * lda + i] * B[k * ldb + j];
            }
            // With K of 0 the sum is empty and stays 0, even if alpha is infinite or NaN.
            if (K != 0) s = s * alpha;
            // A beta of 0 means C is not read, so it may be uninitialised here, unlike in the
            // element-wise products.
            C[i * ldc + j] = beta == 0.0f ? s : s + beta * C[i * ldc + j];
        }
}

// A is read as unsigned bytes in the 'N','T' case whatever its declared type: the int8 product
// shifts its input by +128 before multiplying with transposed weights.
template <class AT>
void chgemm_loops(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const AT* A, unsigned lda,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    for (idx i = 0; i < M; ++i)
        for (idx j = 0; j < N; ++j) {
            // The sum is unsigned so that an overflow wraps modulo 2^32 instead of being
            // undefined; the cast to int32_t below brings the sign back. A product is at most 255
            // * 128 = 32640 in size, so more than 65,000 terms fit before that matters.
            uint32_t s = 0;
            if (ta == 'N' && tb == 'N') {
                for (idx k = 0; k < K; ++k) s += static_cast<uint32_t>(int32_t{A[i * lda + k]} * B[k * ldb + j]);
            } else if (ta == 'N') {
                // A signed char of -1 counts as 255 here, while the other two branches keep its
                // sign.
                for (idx k = 0; k < K; ++k)
                    s += static_cast<uint32_t>(int32_t{static_cast<unsigned char>(A[i * lda + k])} * B[j * ldb + k]);
            } else {
                for (idx k = 0; k < K; ++k) s += static_cast<uint32_t>(int32_t{A[k * lda + i]} * B[k * ldb + j]);
            }
            // The sum passes through float even when alpha is 1, so beyond 2^24 its low bits are
            // rounded: 16777217 becomes 16777216.
            const float v = static_cast<float>(static_cast<int32_t>(s)) * alpha +
                            static_cast<float>(C[i * ldc + j]) * beta;
            C[i * ldc + j] = float_to_int_sat(v);
        }
}

// The loops for the pairs they take; -1 (nothing computed) for any other pair.
template <class AT>
int checked_chgemm_loops(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const AT* A, unsigned lda,
                         const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    if (!supported_pair(ta, tb)) return -1;
    chgemm_loops(ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    return 0;
}

#if defined(ZL_SCORER_NEON)
// Activations with unequal pitches run row by row so that each buffer keeps its own pitch.
template <class Kernel>
void neon_activation(const char* func, int line, Kernel kernel, float* in, unsigned ld_in, float* out,
                     unsigned ld_out, unsigned rows, unsigned cols) {
    // The kernel takes a single pitch for both buffers, so only equal pitches allow one call for
    // the whole block. Otherwise the mismatch is reported, but the work is still done.
    if (ld_in == ld_out) {
        kernel(in, out, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(ld_in));
        return;
    }
    check_error(func, line, "ld_in should be equle with ld_out\n");
    for (idx i = 0; i < rows; ++i)
        kernel(in + i * ld_in, out + i * ld_out, 1, static_cast<int>(cols), static_cast<int>(cols));
}

template <class AT, class RowKernel, class BlockKernel>
int chgemm_neon(const char* func, char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, AT* A,
                unsigned lda, signed char* B, unsigned ldb, float beta, int* C, unsigned ldc, RowKernel row,
                BlockKernel block) {
    // The kernels for this pair receive only pitches as dimensions, not N or K. They cannot tell
    // padding from data, so lda acts as the inner size and ldc as the number of output columns.
    if (ta == 'N' && tb == 'N') {
        if (lda % 8 != 0 || ldb % 8 != 0) {
            check_error(func, __LINE__, M == 1 ? "lda ldb  must align 88!\n" : "M lda ldb  must align 488!\n");
            return -1;
        }
        if (ldb != ldc) {
            check_error(func, __LINE__, "ldb ldc should be eque\n");
            return -1;
        }
        // Neither factor is passed to the kernels, so any other scaling has to be refused here
        // rather than silently ignored.
        if (alpha != 1.0f || beta != 0.0f) {
            check_error(func, __LINE__, "Only support C_d = A_d * B_d!\n");
            return -1;
        }
        if (M == 1) {
            int dims[2] = {static_cast<int>(lda), static_cast<int>(ldc)};
            row(C, A, B, dims);
        } else {
            int dims[3] = {static_cast<int>(M), static_cast<int>(lda), static_cast<int>(ldc)};
            block(C, A, B, dims);
        }
        return 0;
    }
    // Other pairs go to the loops, which accept any pitch, alpha and beta.
    return checked_chgemm_loops(ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}
#endif

}  // namespace

// Converting a float outside the int range is undefined in C++, so the limits are tested first.
// INT_MAX has no exact float, hence the comparison with 2^31: 3e9 gives INT_MAX. Values in range
// are cut towards zero, so -2.7 gives -2, and NaN gives 0.
int float_to_int_sat(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT_MAX;
    if (v <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(v);
}

// Returns null when memory runs out, and the block belongs to the caller until c_free.
void* c_malloc(unsigned int size) { return std::malloc(size); }
void c_free(void* p) { std::free(p); }
void c_zero(void* p, unsigned int bytes) {
    // memset must not get a null pointer even for zero bytes; the test lets callers pass null with
    // a size of 0.
    if (bytes) std::memset(p, 0, bytes);
}
void c_copy(void* dst, const void* src, unsigned int bytes) {
    // memmove, unlike memcpy, allows the two ranges to overlap.
    if (bytes) std::memmove(dst, src, bytes);
}

void c_squre(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    each(in, ld_in, out, ld_out, rows, cols, [](float x) { return x * x; });
}

// Computed in double and rounded once at the end. Zero gives infinity and a negative input gives
// NaN.
void c_invSqrt(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    each(in, ld_in, out, ld_out, rows, cols,
         [](float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); });
}

void c_collect(float* in, unsigned int ld_in, float* out, unsigned int, unsigned int rows, unsigned int cols,
               float alpha, float beta) {
    // out is a single row of column sums, so beta is applied once, before the rows are added. With
    // out 10, beta 0.5, alpha 2 and a column of 1, 2, 3, the result is 5 + 12 = 17.
    for (idx k = 0; k < cols; ++k) out[k] = out[k] * beta;
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k) out[k] = out[k] + in[i * ld_in + k] * alpha;
}

// Adds the same vector v, of cols entries, to each row. C is overwritten rather than accumulated:
// beta scales v, not the old C.
void c_mv_add(float* A, unsigned int lda, float* v, float* C, unsigned int ldc, unsigned int rows, unsigned int cols,
              float alpha, float beta) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k) C[i * ldc + k] = A[i * lda + k] * alpha + v[k] * beta;
}

void c_mm_add(float* A, unsigned int lda, float* B, unsigned int ldb, float* C, unsigned int ldc, unsigned int rows,
              unsigned int cols, float alpha, float beta) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k) C[i * ldc + k] = A[i * lda + k] * alpha + B[i * ldb + k] * beta;
}

// Takes no pitch: the rows of A must lie directly behind one another. Adding as unsigned makes an
// overflow wrap instead of being undefined.
void c_add_bias(int* A, int* bias, unsigned int rows, unsigned int cols) {
    for (idx i = 0; i < rows; ++i)
        for (idx k = 0; k < cols; ++k)
            A[i * cols + k] = static_cast<int>(static_cast<uint32_t>(A[i * cols + k]) + static_cast<uint32_t>(bias[k]));
}

#if defined(ZL_SCORER_NEON)

void c_sigmoid(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    neon_activation("c_sigmoid", __LINE__, neon_sigmoid, in, ld_in, out, ld_out, rows, cols);
}
void c_softmax(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    neon_activation("c_softmax", __LINE__, neon_softmax, in, ld_in, out, ld_out, rows, cols);
}
void c_tanh(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    neon_activation("c_tanh", __LINE__, neon_tanh, in, ld_in, out, ld_out, rows, cols);
}
void c_log(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    neon_activation("c_log", __LINE__, neon_log, in, ld_in, out, ld_out, rows, cols);
}

void c_int_to_float(int* in, float* rowScale, unsigned int ld_in, float* out, unsigned int ld_out, float* colScale,
                    unsigned int rows, unsigned int cols, float alpha, float beta) {
    if (ld_in == ld_out) {
        neon_i2F(in, out, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(ld_in), rowScale, colScale,
                 alpha, beta);
        return;
    }
    check_error("c_int_to_float", __LINE__, "ld_in should be equle with ld_out\n");
    // Each call sees one row, so the row scale pointer moves along with it; a null pointer must
    // stay null rather than become an offset from null.
    for (idx i = 0; i < rows; ++i)
        neon_i2F(in + i * ld_in, out + i * ld_out, 1, static_cast<int>(cols), static_cast<int>(cols),
                 rowScale ? rowScale + i : nullptr, colScale, alpha, beta);
}

void c_mul_elem(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* B,
                unsigned int ldb, float beta, float* C, unsigned int ldc) {
    // The kernel takes one pitch for three matrices, so any difference between them sends the work
    // to the plain loop.
    if (lda == ldb && ldb == ldc)
        neon_dotMul(C, A, B, alpha, beta, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(lda));
    else
        plain_mul_elem(rows, cols, alpha, A, lda, B, ldb, beta, C, ldc);
}

void c_mul_diagMat(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* d, float beta,
                   float* C, unsigned int ldc) {
    if (lda == ldc)
        neon_dotMulVec(C, A, d, alpha, beta, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(lda));
    else
        plain_mul_diag(rows, cols, alpha, A, lda, d, beta, C, ldc);
}

int c_sgemm_f_f(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha, float* A,
                unsigned int lda, float* B, unsigned int ldb, float beta, float* C, unsigned int ldc) {
    // As with the 8-bit kernels, only the pitches are passed on, so lda stands for the inner size
    // and ldc for the output columns. Float data needs multiples of 4 where the 8-bit paths need
    // 8.
    if (transA == 'N' && transB == 'T') {
        if (lda % 4 != 0 || ldc % 4 != 0) {
            check_error("c_sgemm_f_f", __LINE__, M == 1 ? "lda ldb must align 4Byte!\n" : "M lda ldb must align 4Byte!\n");
            return -1;
        }
        if (lda != ldb) {
            check_error("c_sgemm_f_f", __LINE__, "lda ldb should be eque\n");
            return -1;
        }
        if (alpha != 1.0f || beta != 0.0f) {
            check_error("c_sgemm_f_f", __LINE__, "Only support C_d = A_d * B_d!\n");
            return -1;
        }
        if (M == 1) {
            int dims[2] = {static_cast<int>(lda), static_cast<int>(ldc)};
            neon_v_mul_m_44ld_ff(C, A, B, dims);
        } else {
            int dims[3] = {static_cast<int>(M), static_cast<int>(lda), static_cast<int>(ldc)};
            neon_matrixmul_4x4float(C, A, B, dims);
        }
        return 0;
    }
    // By now 'N','T' is handled, so the loops below serve just 'N','N' and 'T','N'.
    if (!supported_pair(transA, transB)) {
        check_error("c_sgemm_f_f", __LINE__, "parameter trans error!\n");
        return -1;
    }
    sgemm_loops(transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    return 0;
}

int c_chgemm_u_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 unsigned char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc) {
    return chgemm_neon("c_chgemm_u_c", transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc,
                       neon_v_mul_m_4x8bl_uc, neon_matrixmul_4x8_uc8_i32);
}

int c_chgemm_c_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 signed char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc) {
    return chgemm_neon("c_chgemm_c_c", transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc,
                       neon_v_mul_m_4x8bl_cc, neon_matrixmul_4x8_c8_i32);
}

#else  // plain build

void c_sigmoid(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    each(in, ld_in, out, ld_out, rows, cols, plain_sigmoid);
}
void c_softmax(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    plain_softmax(in, ld_in, out, ld_out, rows, cols);
}
void c_tanh(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    each(in, ld_in, out, ld_out, rows, cols, [](float x) { return std::tanh(x); });
}
// Zero gives minus infinity and negative input gives NaN; nothing is clamped here.
void c_log(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols) {
    each(in, ld_in, out, ld_out, rows, cols, [](float x) { return std::log(x); });
}

void c_int_to_float(int* in, unsigned int ld_in, float* rowScale, float* out, unsigned int ld_out, float* colScale,
                    unsigned int rows, unsigned int cols, float alpha, float beta) {
    for (idx i = 0; i < rows; ++i) {
        // A missing row scale counts as 1, but colScale is read without a test and must not be
        // null. An input of 200 with row scale 0.5, column scale 0.1, alpha 1 and beta 0 gives 10.
        const float g = (rowScale ? rowScale[i] : 1.0f) * alpha;
        for (idx k = 0; k < cols; ++k)
            out[i * ld_out + k] =
                beta * out[i * ld_out + k] + (colScale[k] * g) * static_cast<float>(in[i * ld_in + k]);
    }
}

void c_mul_elem(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* B,
                unsigned int ldb, float beta, float* C, unsigned int ldc) {
    plain_mul_elem(rows, cols, alpha, A, lda, B, ldb, beta, C, ldc);
}

void c_mul_diagMat(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* d, float beta,
                   float* C, unsigned int ldc) {
    plain_mul_diag(rows, cols, alpha, A, lda, d, beta, C, ldc);
}

int c_sgemm_f_f(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha, float* A,
                unsigned int lda, float* B, unsigned int ldb, float beta, float* C, unsigned int ldc) {
    // Refused before anything is written, so C keeps its old contents.
    if (!supported_pair(transA, transB)) return -1;
    // The batch product with stored weights runs in vector lanes that give the loop's results.
    if (transA == 'N' && transB == 'T')
        sgemm_nt_lanes(M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    else
        sgemm_loops(transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    return 0;
}

int c_chgemm_u_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 unsigned char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc) {
    // This build sets no rules for pitch, alpha or beta. A call with 'N','N' and a pitch of 12
    // works here but returns -1 in the NEON build, so passing here does not prove a layout fits
    // both.
    return checked_chgemm_loops(transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

int c_chgemm_c_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 signed char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc) {
    // Although A is declared signed, the 'N','T' pair reads its bytes as 0..255, so callers have
    // to store shifted input for that pair.
    return checked_chgemm_loops(transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

#endif

}  // namespace SCORER_NS
