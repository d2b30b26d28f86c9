#pragma once
// Vector kernels for the products of naive_arch.h. They only accumulate: the plain kernels
// keep the scaling, the rounding to int and the reports, and take back any row a vector
// kernel cannot give exactly. Each output keeps the summation order of the plain loop, so
// the results are the same bits whichever set runs.
#include <cstddef>
#include <cstdint>

namespace SPEECH {

// What a product needs to know of a B that does not change from call to call (a layer's
// weights), worked out once when the weights load so that a call looks only at its A.
// Facts of a larger block than a call uses are still true of the part it uses.
struct OperandFacts {
    // The smallest non-zero magnitude less one (zeros wrap to the top and drop out) and the
    // largest magnitude, as bits (NaNs above the infinities).
    uint32_t minNz1 = 0xFFFFFFFFu;
    uint32_t maxAbs = 0;
    // For a B read transposed ('T'): b(l, j) = byRows[l * ldByRows + j], each row padded with
    // zeros up to ldByRows, a multiple of 16. Null for a B read as it is ('N').
    const float* byRows = nullptr;
    unsigned ldByRows = 0;
};

// Facts of the rows x cols block X (rows ldx apart); byRows/ldByRows are left to the caller.
OperandFacts describe_operand(const float* X, unsigned ldx, unsigned rows, unsigned cols);

struct ProductKernels {
    const char* name;
    // acc[i * ldacc + j] = sum over l in order of a(i, l) * b(l, j), a and b read as the
    // letters give them; ldacc is N rounded up to 16. suspect[i] is set for a row whose result may differ from the plain loop's
    // (for 'N','N' also every row whose partial sums may have lost precision); its acc is
    // then not defined. suspect holds 2 * M bytes (the second half is the kernel's),
    // pack at least K * 32 floats. bFacts, when given, are B's (see OperandFacts).
    void (*sgemm_acc)(char ta, char tb, unsigned M, unsigned N, unsigned K, const float* A, unsigned lda,
                      const float* B, unsigned ldb, float* acc, unsigned ldacc, unsigned char* suspect, float* pack,
                      const OperandFacts* bFacts);
    // acc[i * ldacc + j] = sum of a(i, l) * b(l, j) modulo 2^32; A's bytes are read signed or
    // unsigned as aSigned says.
    void (*i8gemm_acc)(char ta, char tb, unsigned M, unsigned N, unsigned K, const unsigned char* A, bool aSigned,
                       unsigned lda, const signed char* B, unsigned ldb, uint32_t* acc, unsigned ldacc);
    // One row of a CSR product with B read by rows ('N'): acc[j] = sum over p in [start, end)
    // in order of v[p] * B[index[p] * ldb + j]. False if the row cannot be given exactly.
    bool (*ssparse_row)(unsigned N, const float* v, const unsigned* index, unsigned start, unsigned end,
                        const float* B, unsigned ldb, float* acc);
    void (*i8sparse_row)(unsigned N, const unsigned char* v, bool vSigned, const unsigned* index, unsigned start,
                         unsigned end, const signed char* B, unsigned ldb, uint32_t* acc);
    // y[j] = sigmoid or tanh of x[j] for j < n, the plain loop's bits (x and y may be the same).
    void (*sigmoid_row)(const float* x, float* y, unsigned n);
    void (*tanh_row)(const float* x, float* y, unsigned n);
};

// Every set this processor can run, best first; count gives their number.
const ProductKernels* const* available_product_kernels(unsigned* count);
// The set the products use (nullptr: the plain loops). Chosen once from the processor's
// features; tests switch it to compare.
const ProductKernels* product_kernels();
void use_product_kernels(const ProductKernels* k);

namespace simd_sse2 {
extern const ProductKernels kKernels;
}
namespace simd_avx2 {
extern const ProductKernels kKernels;
}
namespace simd_neon {
extern const ProductKernels kKernels;
}

}  // namespace SPEECH
