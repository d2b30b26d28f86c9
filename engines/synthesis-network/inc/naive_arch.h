#pragma once
// Plain compute kernels over raw row-major blocks. Every product is rounded before it is
// added (no fused multiply-add); exp, tanh, log and sqrt run in double and round to float.
#include <cstddef>

namespace SPEECH {

struct OperandFacts;

// bFacts, when given, describe B as it loaded (product_kernels.h): the call then checks A only.
void c_sgemm_f_f(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda,
                 const float* B, unsigned ldb, float beta, float* C, unsigned ldc,
                 const OperandFacts* bFacts = nullptr);
void c_sgemm_f_f(int type, char tb, unsigned M, unsigned N, float alpha, const float* A, const unsigned* aIndex,
                 unsigned aNum, const unsigned* aStart, unsigned aStartNum, const float* B, unsigned ldb, float beta,
                 float* C, unsigned ldc);
void c_chgemm_u_c(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const unsigned char* A,
                  unsigned lda, const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc);
void c_chgemm_u_c(int type, char tb, unsigned M, unsigned N, float alpha, const unsigned char* A,
                  const unsigned* aIndex, unsigned aNum, const unsigned* aStart, unsigned aStartNum,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc);
void c_chgemm_c_c(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const signed char* A,
                  unsigned lda, const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc);
void c_chgemm_c_c(int type, char tb, unsigned M, unsigned N, float alpha, const signed char* A,
                  const unsigned* aIndex, unsigned aNum, const unsigned* aStart, unsigned aStartNum,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc);

// Bytes of product scratch the calling thread keeps between calls: bounded, whatever the
// largest product it ran.
size_t kernel_scratch_bytes();

void c_int_to_float(const int* A, unsigned lda, const float* rowScale, float* C, unsigned ldc, const float* colScale,
                    unsigned rows, unsigned cols, float alpha, float beta);

void c_sigmoid(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);
void c_tanh(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);
void c_log(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);
void c_squre(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);
void c_invSqrt(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);
void c_softmax(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols);

void c_mul_elem(unsigned rows, unsigned cols, float alpha, const float* A, unsigned lda, const float* B, unsigned ldb,
                float beta, float* C, unsigned ldc);
void c_mul_diagMat(unsigned rows, unsigned cols, float alpha, const float* A, unsigned lda, const float* d, float beta,
                   float* C, unsigned ldc);
void c_add_bias(int* C, const int* bias, unsigned rows, unsigned cols);
void c_mv_add(const float* A, unsigned lda, const float* v, float* C, unsigned ldc, unsigned rows, unsigned cols,
              float alpha, float beta);
void c_mm_add(const float* A, unsigned lda, const float* B, unsigned ldb, float* C, unsigned ldc, unsigned rows,
              unsigned cols, float alpha, float beta);
void c_collect(const float* A, unsigned lda, float* c, unsigned unused, unsigned rows, unsigned cols, float alpha,
               float beta);

void* c_malloc(size_t bytes);
void c_free(void* p);
void c_zero(void* p, size_t bytes);
void c_copy(void* dst, const void* src, size_t bytes);

// The sigmoid and log of one value, as the block kernels compute them.
float sigmoid_value(float x);
float log_value(float x);

}  // namespace SPEECH

namespace SPEECH {

// Signed 8-bit form of x for the largest magnitude m and the factor q = 127 / m: the top of the
// range gives 127, the bottom -128, the rest rounds half away from zero; NaN gives 0.
inline signed char quantise_s8(float x, float m, float q) {
    const float eps = 1.1920929e-07f;
    if (x >= m - eps) return 127;
    if (x < eps - m) return -128;
    float p = q * x;
    if (p != p) return 0;
    double d = static_cast<double>(p) + (x >= 0 ? 0.5 : -0.5);
    if (d >= 127.0) return 127;
    if (d <= -128.0) return -128;
    return static_cast<signed char>(static_cast<int>(d));
}

}  // namespace SPEECH
