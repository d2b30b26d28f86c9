// The NEON build's integer products on AVX2 (built with -mavx2; run when the processor has it).
#include "x86_int_kernels.h"

namespace RAVO_SPEECH {
namespace x86_avx2 {
namespace {
typedef short H16 __attribute__((vector_size(32)));
typedef uint32_t V8 __attribute__((vector_size(32)));
inline V8 Madd(H16 a, H16 b) { return (V8)__builtin_ia32_pmaddwd256(a, b); }
}  // namespace
}  // namespace x86_avx2
}  // namespace RAVO_SPEECH

#define ZL_X86_NS x86_avx2
#define ZL_X86_NAME "avx2"
#include "x86_int_kernels.inc"
