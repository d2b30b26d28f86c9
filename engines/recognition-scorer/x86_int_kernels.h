#pragma once
// Products of the NEON build on x86-64 vector units. Integer sums wrap modulo 2^32 whatever
// their order, so the integer ones give the ARM vector unit's bits exactly. The float ones
// keep its lanes and summation order and take only operands with which it cannot flush
// anything (finite, zero or at least 2^-50 in magnitude: no product or partial sum is then
// subnormal); they return false, leaving the portable model to it, on any other operand or
// on a NaN result (whose bits differ between the units).
#include <cstdint>

#include "neon_kernels.h"

namespace RAVO_SPEECH {

struct X86IntKernels {
    const char* name;
    bool (*mm4x4)(float* C, const float* A, const float* B, const int* dims);
    bool (*vm44)(float* y, const float* x, const float* B, const int* dims);
        void (*block_c8)(int* C, const signed char* A, const signed char* W, const int* dims);
    void (*block_uc8)(int* C, const unsigned char* A, const signed char* W, const int* dims);
    void (*row_c8)(int* y, const signed char* x, const signed char* W, const int* dims);
    void (*row_uc8)(int* y, const unsigned char* x, const signed char* W, const int* dims);
    void (*sparse_r32)(int* out, const unsigned char* in, const _hl_csc_matrix_c8* W, int cols);
    void (*sparse_r16)(int* out, const unsigned char* in, const _hl_csc_matrix_c8* W, int cols);
};

// The best set this processor runs, or nullptr (then the portable loops run).
const X86IntKernels* x86_int_kernels();

namespace x86_avx2 {
extern const X86IntKernels kKernels;
}
namespace x86_sse41 {
extern const X86IntKernels kKernels;
}

}  // namespace RAVO_SPEECH
