#pragma once
// Further signal routines that go with the filter bank: complex FFT with cached tables,
// delta regression, cepstral liftering and the set-up of perceptual linear prediction.
// The detector itself does not call them.
#include "wav2feat.h"

namespace zq_dnnvad {

// In-place radix-2 complex FFT of n points (n a power of two) in x (real) and y (imaginary);
// a negative n is the inverse of -n points, scaled by 1/-n; n = 0 frees the tables.
// Returns 0, or -1 when |n| is not a power of two or the tables cannot be made.
int fft(int n, float* x, float* y);

// First-order regression of vSize values at `offset` within frames of `step` floats, written
// `vSize` values later in the same frame, over +-delwin frames; edge frames reuse the nearest.
void Regress(float* data, int vSize, int n, int step, int offset, int delwin);
// Deltas of the 13 static values in the first half of n 26-value frames (stride `stride`).
void AddRegress(float* data, int n, int stride);

// c[j] *= 1 + L/2 sin(pi j / L) for j = 1 .. n (1-based).
void WeightCepstrum(float* c, int n, int L);

struct PLPInfo {
    int order = 0;
    int numChans = 0;
    float compressFact = 1.0f / 3.0f;
    float* eql = nullptr;     // equal-loudness weight per channel, 1 .. numChans
    double* cm = nullptr;     // (order + 1) rows of numChans + 2 cosines, row-major
};
PLPInfo* InitPLP(const FBankInfo* fbinfo, int order);
void ClearPLPInfo(PLPInfo* info);

}  // namespace zq_dnnvad
