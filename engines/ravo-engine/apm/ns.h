// Stationary-noise suppressor after the EVRC (IS-127) design: a gain per channel from its SNR
// and the total noise energy with a floor, overlap-add synthesis and de-emphasis.
#pragma once

#include <cstdint>

#include "channel_analysis.h"

namespace ravo_apm {

struct NS_PARAM {
  ChannelAnalysis an;
  float de_emp_mem;
  float overlap[kMaxFft];
  float ch_gain[kMaxFft / 2 + 1];
  float tne;
  float gain;
  int modify_flag;
  int index_cnt;
  float MIN_GAIN_DB;
  int ns_hpf_flag;
};

using NS_HANDLE = NS_PARAM*;

NS_HANDLE ns_create();
// Returns the handle; after a failed set-up (message printed) frames pass unchanged.
NS_HANDLE ns_init(NS_HANDLE handle, float thld, int hpf_flag, int data_len, int sample_rate);
// Replaces len_data samples by the suppressed frame (which lags the input by N - L samples).
void ns_process(NS_HANDLE handle, int16_t* samples);
// 1 when the last frame was not taken as noise.
int get_vad_est(NS_HANDLE handle);
void ns_reset(NS_HANDLE handle);
void ns_destroy(NS_HANDLE handle);

}  // namespace ravo_apm
