#pragma once
// Matrix, activation and conversion kernels of the NEON build. They check nothing: shapes,
// multiples and room for the padded rows are the caller's (the c_ layer and MatrixT).
// The same kernels exist in `portable`, computing the same bits without the vector unit; on
// armhf the top-level ones run on NEON, elsewhere they are the portable ones.
#include <cstdint>

namespace RAVO_SPEECH {

// Sparse int8 weights by compressed columns.
struct _hl_csc_matrix_c8 {
    int32_t* col_nnz;     // entry c + 1: non-zeros of column c
    int16_t* row_delta;   // first input row of a column, then signed row distances
    int8_t* nz_value;     // one weight per non-zero
};

#define ZL_SCORER_KERNEL_LIST                                                                  \
    void neon_matrixmul_4x4float(float* C, float* A, float* B, int* dims);                     \
    void neon_v_mul_m_44ld_ff(float* y, float* x, float* B, int* dims);                        \
    void neon_matrixmul_4x8_c8_i32(int* C, signed char* A, signed char* W, int* dims);         \
    void neon_matrixmul_4x8_uc8_i32(int* C, unsigned char* A, signed char* W, int* dims);      \
    void neon_v_mul_m_4x8bl_cc(int* y, signed char* x, signed char* W, int* dims);             \
    void neon_v_mul_m_4x8bl_uc(int* y, unsigned char* x, signed char* W, int* dims);           \
    void neon_sparse_matrixmul_r32_c8_i32(int* out, unsigned char* in, _hl_csc_matrix_c8* W,   \
                                          int cols);                                           \
    void neon_sparse_matrixmul_r16_c8_i32(int* out, unsigned char* in, _hl_csc_matrix_c8* W,   \
                                          int cols);                                           \
    void neon_dotMul(float* C, const float* A, const float* B, float alpha, float beta, int M, \
                     int N, int ld);                                                           \
    void neon_dotMulVec(float* C, const float* A, const float* v, float alpha, float beta,     \
                        int M, int N, int ld);                                                 \
    void neon_scale(float* y, const float* x, float s, int n);                                 \
    void neon_axpby(float* y, const float* x, float a, float b, int n);                        \
    void neon_sigmoid(const float* in, float* out, int rows, int cols, int ld);                \
    void neon_tanh(const float* in, float* out, int rows, int cols, int ld);                   \
    void neon_softmax(const float* in, float* out, int rows, int cols, int ld);                \
    void neon_log(const float* in, float* out, int rows, int cols, int ld);                    \
    void neon_i2F(const int* in, float* out, int rows, int cols, int ld, const float* rowScale, \
                  const float* colScale, float alpha, float beta);                             \
    /* four-lane exponential and logarithm, exposed for tests */                               \
    void exp_ps4(const float* in, float* out);                                                 \
    void log_ps4(const float* in, float* out);

ZL_SCORER_KERNEL_LIST

namespace portable {
ZL_SCORER_KERNEL_LIST
}  // namespace portable

}  // namespace RAVO_SPEECH
