// The NEON build's integer products on SSE4.1 (built with -msse4.1; run when the processor has it).
#include "x86_int_kernels.h"

namespace RAVO_SPEECH {
namespace x86_sse41 {
namespace {
typedef short H16 __attribute__((vector_size(32)));
typedef short H8 __attribute__((vector_size(16)));
typedef int32_t S4 __attribute__((vector_size(16)));
typedef uint32_t V8 __attribute__((vector_size(32)));
inline V8 Madd(H16 a, H16 b) {
    const H8 alo = __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7);
    const H8 ahi = __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15);
    const H8 blo = __builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7);
    const H8 bhi = __builtin_shufflevector(b, b, 8, 9, 10, 11, 12, 13, 14, 15);
    const S4 lo = __builtin_ia32_pmaddwd128(alo, blo), hi = __builtin_ia32_pmaddwd128(ahi, bhi);
    return (V8)__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}
}  // namespace
}  // namespace x86_sse41
}  // namespace RAVO_SPEECH

#define ZL_X86_NS x86_sse41
#define ZL_X86_NAME "sse4.1"
#include "x86_int_kernels.inc"
