// Channel analysis of the EVRC (TIA/EIA IS-127) noise-suppression front end, shared by the
// voice-activity detector and the noise suppressor: pre-emphasis, windowed FFT, 16 or 20
// channel energies, quantised channel SNRs, voice metric and the noise-update decision.
#pragma once

#include <cstdint>

#include "bi_math.h"
#include "noise_level.h"

namespace ravo_apm {

constexpr int kMaxChannels = 20;
constexpr int kMaxFft = 256;

// IS-127 voice metric by quantised channel SNR 0 .. 89.
extern const int vm_tbl[90];

struct ChannelAnalysis {
  int ready;  // 0 when set-up failed: processing then leaves the frame alone
  int first;
  float pre_emp_mem;
  float window_overlap[kMaxFft];
  float ch_enrg_long_db[kMaxChannels];
  int update_cnt, hyster_cnt, last_update_cnt;
  int frame_cnt;
  float ch_enrg[kMaxChannels];
  float ch_enrg_db[kMaxChannels];
  float speech_enrg, full_enrg;
  float ch_enrg_dev;
  float ch_noise[kMaxChannels];
  int ch_snr[kMaxChannels];
  int vm_sum;
  float vmMean;
  float tce;
  float alpha;
  int update_flag;
  float window[kMaxFft];
  float data_buffer[kMaxFft];
  dcmplx spectrum[kMaxFft];
  dcmplx scratch[kMaxFft];
  FFT_PARAM fft;
  S_NoiseLevel_RP noise_est;
  float UPDATE_THLD;
  int delay;     // D = N - L
  int len_data;  // L
  int num_chan;
  int hi_chan;
  int fft_len;
  const int (*ch_tbl)[2];
};

// Layout, window, FFT and tracker for a frame length and rate (8000 or 16000). Prints the
// failure and returns false when the set-up cannot be done.
bool channels_init(ChannelAnalysis* a, float threshold, int data_len, int sample_rate);
void channels_close(ChannelAnalysis* a);
// Mean squared sample scaled to +-1, fed to the level tracker; the tracker's answer.
int channels_energy_test(ChannelAnalysis* a, const int16_t* samples);
// Steps up to the noise-update decision. low_bin_gain (4 values, or null) scales the lowest
// spectrum bins before the channel energies are taken.
void channels_analyse(ChannelAnalysis* a, const int16_t* samples, const float* low_bin_gain);
// Moves the channel noise estimates toward the current channel energies.
void channels_update_noise(ChannelAnalysis* a);
// Clears the analysis frame and marks the next frame as the first.
void channels_reset(ChannelAnalysis* a);

}  // namespace ravo_apm
