// The vector products on SSE2, which every x86-64 processor has.
#define ZL_SIMD_NS simd_sse2
#define ZL_SIMD_NAME "sse2"
#define ZL_SIMD_WIDTH 4
#include "simd_x86.h"
#include "product_kernels.inc"
