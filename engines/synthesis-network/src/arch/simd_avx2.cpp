// The vector products on AVX2 (built with -mavx2 only; run when the processor has it).
#define ZL_SIMD_NS simd_avx2
#define ZL_SIMD_NAME "avx2"
#define ZL_SIMD_WIDTH 8
#include "simd_x86.h"
#include "product_kernels.inc"
