// Binary-spectrum delay estimator: each block's magnitude spectrum is reduced to one bit per
// bin (above or below that bin's running mean); the near-end bits are compared with a history
// of far-end bits and the delay whose smoothed bit difference is clearly the smallest wins.
#pragma once

#include <cstdint>

namespace ravo_apm {

struct DelayEstimatorFarend;
struct DelayEstimator;

// Far end: a history of history_size binary spectra of spectrum_size bins. Null on bad
// sizes or when memory is short.
DelayEstimatorFarend* CreateDelayEstimatorFarend(int spectrum_size, int history_size);
int InitDelayEstimatorFarend(DelayEstimatorFarend* farend);
void FreeDelayEstimatorFarend(DelayEstimatorFarend* farend);
// Adds one far spectrum whose values are scaled by 2^q_domain. 0, or -1 when refused.
int AddFarSpectrumFix(DelayEstimatorFarend* farend, const uint16_t* spectrum, int size, int q_domain);

// Near end over a far end; lookahead blocks of negative delay (only 0 is supported here).
DelayEstimator* CreateDelayEstimator(DelayEstimatorFarend* farend, int lookahead);
int InitDelayEstimator(DelayEstimator* self);
void FreeDelayEstimator(DelayEstimator* self);
int EnableRobustValidation(DelayEstimator* self, int enable);
// Delay in blocks, -2 while there is no estimate yet, -1 on bad arguments.
int DelayEstimatorProcessFix(DelayEstimator* self, const uint16_t* spectrum, int size, int q_domain,
                             int near_vad);

}  // namespace ravo_apm
