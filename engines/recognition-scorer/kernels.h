#pragma once
// The scorer's loop functions. The plain build's scalar loops define the results; the NEON
// build hands activations, the conversion, element-wise products with equal pitches and one
// case of each matrix product to its kernels. Matrices are row-major with a pitch in elements.
// The products return 0, or -1 for arguments they do not take (C is then left untouched).
#include "scorer_build.h"

namespace SCORER_NS {

void* c_malloc(unsigned int size);
void c_free(void* p);
void c_zero(void* p, unsigned int bytes);
void c_copy(void* dst, const void* src, unsigned int bytes);

void c_sigmoid(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_softmax(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_tanh(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_log(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_squre(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_invSqrt(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols);
void c_collect(float* in, unsigned int ld_in, float* out, unsigned int ld_out, unsigned int rows, unsigned int cols,
               float alpha, float beta);
void c_mv_add(float* A, unsigned int lda, float* v, float* C, unsigned int ldc, unsigned int rows, unsigned int cols,
              float alpha, float beta);
void c_mm_add(float* A, unsigned int lda, float* B, unsigned int ldb, float* C, unsigned int ldc, unsigned int rows,
              unsigned int cols, float alpha, float beta);
void c_mul_elem(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* B,
                unsigned int ldb, float beta, float* C, unsigned int ldc);
void c_mul_diagMat(unsigned int rows, unsigned int cols, float alpha, float* A, unsigned int lda, float* d, float beta,
                   float* C, unsigned int ldc);
void c_add_bias(int* A, int* bias, unsigned int rows, unsigned int cols);

int c_sgemm_f_f(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha, float* A,
                unsigned int lda, float* B, unsigned int ldb, float beta, float* C, unsigned int ldc);
int c_chgemm_u_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 unsigned char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc);
int c_chgemm_c_c(char transA, char transB, unsigned int M, unsigned int N, unsigned int K, float alpha,
                 signed char* A, unsigned int lda, signed char* B, unsigned int ldb, float beta, int* C,
                 unsigned int ldc);

#if defined(ZL_SCORER_NEON)
void c_int_to_float(int* in, float* rowScale, unsigned int ld_in, float* out, unsigned int ld_out, float* colScale,
                    unsigned int rows, unsigned int cols, float alpha, float beta);
#else
void c_int_to_float(int* in, unsigned int ld_in, float* rowScale, float* out, unsigned int ld_out, float* colScale,
                    unsigned int rows, unsigned int cols, float alpha, float beta);
#endif

// (int)v as the conversion instruction does it: toward zero, saturating, NaN giving 0.
int float_to_int_sat(float v);

}  // namespace SCORER_NS
