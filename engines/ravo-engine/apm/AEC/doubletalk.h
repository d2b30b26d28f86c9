// Double-talk detector: compares the residual after echo cancellation with the echo that the
// far-end level and the echo-return ratios predict, in 38 bands of 200 Hz.
#pragma once

#include "noise_level.h"

namespace ravo_apm {

enum DT_STATUS { DOUBLE_TALK = 0, SINGLE_TALK = 1, NEAREND_TALK = 2 };

struct DT_Param {
  int Fs;
  int Band;
};

constexpr int kDtBands = 38;

struct DT_ServerS {
  DT_Param* param;
  const float* spk_psd;                  // far-end power per channel (input)
  const float* mic_psd;                  // residual power per channel (input)
  const S_NoiseLevel_RP* mic_noise_bin;  // microphone noise trackers per channel (input)
  const float* ErlRatio;                 // four band echo-return ratios (input)
  int FarEndTalkAge;                     // far-end activity counter (input)
  float* spk_sum;
  float* mic_sum;
  float* mic_NoiseSum;
  float* spk_peak;
  float* mic_SpkEst;
  float MicSpkRatio;
  float alpha_peak_dt;
  float eps;
  float dt_thrld;
  int dt_num_hangover;
  int dt_cnt;
  int dt_freq_lo, dt_freq_hi, dt_freq_delta;
  int dt_num_bands;
  int (*DT_BandTable)[2];
  int dt_frame_cnt;
  DT_STATUS* dt_status;
};

// Sets the band constants and allocates the arrays; false when memory is short.
bool DTdetect_Creat(DT_ServerS* dt);
void DTdetect_Init(DT_ServerS* dt);
void DoubleTalkDetect(DT_ServerS* dt);
// Releases the arrays and the record (allocated with calloc).
void DTdetect_Destroy(DT_ServerS* dt);
// Echo-return band (0 .. 3) of a frequency in Hz.
int DTFreqToBand(float freq);

}  // namespace ravo_apm
