#pragma once
// The plain build's 'N','T' float product (C = alpha * A * B' + beta * C) in vector lanes:
// each lane holds one output and sums its products in k order from zero, exactly as the
// scalar loop does, so every result is the loop's to the bit. Where the lanes would round
// differently (ARMv7 NEON flushes denormals), the operands are checked and the loop runs.
#include "scorer_build.h"

namespace SCORER_NS {

// The scalar loop of the 'N','T' case, the reference of the lanes.
void sgemm_nt_loop(unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda, const float* B,
                   unsigned ldb, float beta, float* C, unsigned ldc);
void sgemm_nt_lanes(unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda, const float* B,
                    unsigned ldb, float beta, float* C, unsigned ldc);

}  // namespace SCORER_NS
