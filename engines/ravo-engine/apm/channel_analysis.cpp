/*
 * Turns each frame of L samples into channel energies, quantised SNRs and a decision on whether
 * the frame may feed the noise estimate. channels_init has to succeed first; after that
 * channels_analyse runs once per frame and leaves its results in the shared ChannelAnalysis
 * record. The caller acts on update_flag through channels_update_noise and clears first itself,
 * because channels_analyse reads that flag but leaves it set. channels_reset raises it again so
 * that the history restarts.
 */
#include "channel_analysis.h"

#include <cmath>
#include <cstring>

#include "apm_print.h"

namespace ravo_apm {

// The published voice-metric table of TIA/EIA IS-127 (EVRC noise suppression).
const int vm_tbl[90] = {
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,
    6,  7,  7,  7,  8,  8,  9,  9,  10, 10, 11, 12, 12, 13, 13, 14, 15, 15, 16, 17, 17, 18, 19,
    20, 20, 21, 22, 23, 24, 24, 25, 26, 27, 28, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 37, 38,
    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};

namespace {

// IS-127 channel table (8 kHz) and its 16 kHz extension, transform bins inclusive.
const int kChTbl8k[16][2] = {{2, 3},   {4, 5},   {6, 7},   {8, 9},   {10, 11}, {12, 13},
                             {14, 16}, {17, 19}, {20, 22}, {23, 26}, {27, 30}, {31, 35},
                             {36, 41}, {42, 48}, {49, 55}, {56, 63}};
// Bins are 62.5 Hz wide at both rates (8000 / 128 and 16000 / 256), so the first eleven channels
// of the two tables agree. The last bin stays one below N/2: 63 of 128 points, 127 of 256.
const int kChTbl16k[20][2] = {{2, 3},   {4, 5},   {6, 7},   {8, 9},    {10, 11},  {12, 13}, {14, 16},
                              {17, 19}, {20, 22}, {23, 26}, {27, 30},  {31, 34},  {35, 39}, {40, 45},
                              {46, 52}, {53, 61}, {62, 72}, {73, 87},  {88, 104}, {105, 127}};

constexpr float kPreEmphasis = -0.8f;

}  // namespace

// Zeroes the whole record, FFT pointers included, so a record already in use must pass through
// channels_close first or its tables leak. ready is set only at the end, hence a failing return
// leaves it 0.
bool channels_init(ChannelAnalysis* a, float threshold, int data_len, int sample_rate) {
  std::memset(a, 0, sizeof(*a));
  if (sample_rate == 8000) {
    a->fft_len = 128;
    a->num_chan = 16;
    a->ch_tbl = kChTbl8k;
  } else if (sample_rate == 16000) {
    a->fft_len = 256;
    a->num_chan = 20;
    a->ch_tbl = kChTbl16k;
  } else {
    apm_print("Sample rate does not supported, specify by 8000 or 16000\n");
    return false;
  }
  a->hi_chan = a->num_chan - 1;
  const int n = a->fft_len;
  // The flanks of consecutive windows must meet: N/2 <= L <= N.
  if (data_len > n || 2 * data_len < n) return false;
  a->len_data = data_len;
  a->delay = n - data_len;
  if (initfft(&a->fft, n == 256 ? 8 : 7) != 0) {
    apm_print("FFT initialization error.\n");
    return false;
  }
  // The rising flank covers the D samples kept from the previous frame, the falling one the last D
  // of this frame. At equal positions they are sin^2 and cos^2 of one angle and add up to 1, which
  // overlap-add relies on. L = 160 at 16 kHz gives D = 96 and a flat part from 96 to 159. With L =
  // N, D is 0 and neither division by D is reached.
  const int d = a->delay;
  const int l = a->len_data;
  for (int k = 0; k < n; ++k) {
    if (k < d) {
      const double s = std::sin(M_PI * (k + 0.5) / (2.0 * d));
      a->window[k] = static_cast<float>(s * s);
    } else if (k < l) {
      a->window[k] = 1.0f;
    } else {
      const double s = std::sin(M_PI * (k - l + d + 0.5) / (2.0 * d));
      a->window[k] = static_cast<float>(s * s);
    }
  }
  noiselevel_init_rp(&a->noise_est, 1.0f, 9.3e-9f, 50);
  a->UPDATE_THLD = threshold;
  a->first = 1;
  a->ready = 1;
  return true;
}

void channels_close(ChannelAnalysis* a) {
  // A zeroed record holds null pointers here, so closing one that never reached initfft skips
  // closefft.
  if (a->fft.w != nullptr || a->fft.workbuff != nullptr) closefft(&a->fft);
  a->ready = 0;
}

int channels_energy_test(ChannelAnalysis* a, const int16_t* samples) {
  float e = 0.0f;
  for (int i = 0; i < a->len_data; ++i) {
    const float x = samples[i] / 32767.0f;
    e += x * x;
  }
  return noiselevel_rp(e / a->len_data, &a->noise_est);
}

void channels_analyse(ChannelAnalysis* a, const int16_t* samples, const float* low_bin_gain) {
  const int n = a->fft_len;
  const int d = a->delay;
  const int l = a->len_data;
  if (a->first) {
    std::memset(a->ch_enrg, 0, sizeof(a->ch_enrg));
    a->update_cnt = a->hyster_cnt = a->last_update_cnt = 0;
    a->pre_emp_mem = 0.0f;
    a->frame_cnt = 1;
  } else {
    a->frame_cnt += 1;
  }
  // Pre-emphasis after the tail kept from the previous frame.
  std::memcpy(a->data_buffer, a->window_overlap, sizeof(float) * d);
  float prev = a->pre_emp_mem;
  for (int i = 0; i < l; ++i) {
    const float x = samples[i];
    a->data_buffer[d + i] = x + kPreEmphasis * prev;
    prev = x;
  }
  a->pre_emp_mem = prev;
  // Stored after pre-emphasis but before windowing, since the next frame weights these samples
  // with its own rising flank.
  std::memcpy(a->window_overlap, a->data_buffer + n - d, sizeof(float) * d);

  for (int k = 0; k < n; ++k) a->scratch[k] = dcmplx{a->data_buffer[k] * a->window[k], 0.0f};
  fft(&a->fft, a->scratch, a->spectrum);
  if (low_bin_gain != nullptr) {
    for (int k = 0; k < 4; ++k) a->spectrum[k] = BI_drcmul(low_bin_gain[k], a->spectrum[k]);
  }

  a->full_enrg = 0.0f;
  a->speech_enrg = 0.0f;
  for (int c = 0; c < a->num_chan; ++c) {
    float sum = 0.0f;
    for (int k = a->ch_tbl[c][0]; k <= a->ch_tbl[c][1]; ++k) sum += Cabs2(a->spectrum[k]);
    if (c >= 1) a->full_enrg += sum;
    if (c >= 3 && c <= 16) a->speech_enrg += sum;
    const float e = sum / static_cast<float>(a->ch_tbl[c][1] - a->ch_tbl[c][0] + 1);
    a->ch_enrg[c] = a->first ? e : 0.55f * e + 0.45f * a->ch_enrg[c];
    // The floor keeps the logarithms below finite and holds tce at 1 or more (16 * 0.0625 = 1).
    if (a->ch_enrg[c] < 0.0625f) a->ch_enrg[c] = 0.0625f;
  }
  if (a->frame_cnt <= 5) {
    // The first five frames are taken as noise. A channel at or above 16 then has an SNR of 0 dB,
    // index 0 and metric 2.
    for (int c = 0; c < a->num_chan; ++c) a->ch_noise[c] = a->ch_enrg[c] > 16.0f ? a->ch_enrg[c] : 16.0f;
  }
  a->vm_sum = 0;
  a->tce = 0.0f;
  for (int c = 0; c < a->num_chan; ++c) {
    const float db = 10.0f * std::log10(a->ch_enrg[c] / a->ch_noise[c]);
    if (db < 0.0f) {
      a->ch_snr[c] = 0;
    } else {
      // Rounds to the nearest 0.375 dB step: 6 dB gives 6.1875 / 0.375 = 16.5, so index 16. The
      // cap of 89 is the last entry of vm_tbl.
      const int q = static_cast<int>((db + 0.1875f) / 0.375f);
      a->ch_snr[c] = q > 89 ? 89 : q;
    }
    a->vm_sum += vm_tbl[a->ch_snr[c]];
    a->tce += a->ch_enrg[c];
  }
  a->vmMean = static_cast<float>(a->vm_sum) / static_cast<float>(a->num_chan);

  a->ch_enrg_dev = 0.0f;
  for (int c = 0; c < a->num_chan; ++c) {
    a->ch_enrg_db[c] = 10.0f * std::log10(a->ch_enrg[c]);
    if (a->first) a->ch_enrg_long_db[c] = a->ch_enrg_db[c];
    a->ch_enrg_dev += std::fabs(a->ch_enrg_db[c] - a->ch_enrg_long_db[c]);
  }
  // Loud frames move the long-term spectrum slowly: at 50 dB and above alpha is 0.99, at 30 dB
  // (0.99 - 20 * 0.0245) and below it is 0.5.
  a->alpha = 0.99f - (50.0f - 10.0f * std::log10(a->tce)) * 0.0245f;
  if (a->alpha < 0.5f) a->alpha = 0.5f;
  if (a->alpha > 0.99f) a->alpha = 0.99f;
  for (int c = 0; c < a->num_chan; ++c) {
    a->ch_enrg_long_db[c] = (1.0f - a->alpha) * a->ch_enrg_db[c] + a->alpha * a->ch_enrg_long_db[c];
  }

  a->update_flag = 0;
  if (a->vmMean <= a->UPDATE_THLD) {
    a->update_flag = 1;
    a->update_cnt = 0;
  } else if (a->tce > 1.0f && a->ch_enrg_dev < 14.0f) {
    // Second way to an update: a steady spectrum that the voice metric still rates as speech. It
    // takes 50 counted frames, so a lasting rise in the background is learned in the end.
    a->update_cnt += 1;
    if (a->update_cnt >= 50) a->update_flag = 1;
  }
  const int before = a->update_cnt;
  if (a->update_cnt == a->last_update_cnt) {
    a->hyster_cnt += 1;
    // The count survives six frames without progress and is dropped on the seventh.
    // last_update_cnt takes the value from before this clearing.
    if (a->hyster_cnt > 6) a->update_cnt = 0;
  } else {
    a->hyster_cnt = 0;
  }
  a->last_update_cnt = before;
}

void channels_update_noise(ChannelAnalysis* a) {
  for (int c = 0; c < a->num_chan; ++c) {
    const float v = 0.9f * a->ch_noise[c] + 0.1f * a->ch_enrg[c];
    // ch_noise is the divisor of the SNR, so it must stay above zero.
    a->ch_noise[c] = v > 0.0625f ? v : 0.0625f;
  }
}

void channels_reset(ChannelAnalysis* a) {
  std::memset(a->data_buffer, 0, sizeof(a->data_buffer));
  // The next analysis restarts frame_cnt at 1 and therefore seeds the noise estimate again for
  // five frames.
  a->first = 1;
}

}  // namespace ravo_apm
