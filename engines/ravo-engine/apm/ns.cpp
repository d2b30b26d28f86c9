/*
 * Suppresses steady noise by weighting the spectrum that channels_analyse leaves in the shared
 * record, then returns to samples by inverse FFT, overlap-add and de-emphasis. ns_create and
 * ns_init come before ns_process, which works in place on one frame and clears the first flag once
 * it is done.
 */
#include "ns.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apm_print.h"

namespace ravo_apm {

namespace {
// Gains of bins 0 to 3 at 62.5 Hz spacing, a soft high-pass used when ns_hpf_flag is 1.
constexpr float kHpfCoef[4] = {0.0f, 0.0796f, 0.5f, 0.9204f};
constexpr float kMetricThreshold = 2.3f;
constexpr float kDeEmphasis = 0.8f;
}  // namespace

NS_HANDLE ns_create() {
  auto* s = static_cast<NS_PARAM*>(std::calloc(1, sizeof(NS_PARAM)));
  if (s == nullptr) apm_print("Memory allocation error.\n");
  return s;
}

NS_HANDLE ns_init(NS_HANDLE s, float thld, int hpf_flag, int data_len, int sample_rate) {
  if (s == nullptr) return nullptr;
  // Releases the FFT tables of an earlier set-up, because channels_init overwrites the pointers.
  channels_close(&s->an);
  channels_init(&s->an, kMetricThreshold, data_len, sample_rate);
  s->MIN_GAIN_DB = thld;
  s->ns_hpf_flag = hpf_flag;
  s->de_emp_mem = 0.0f;
  std::memset(s->overlap, 0, sizeof(s->overlap));
  return s;
}

void ns_process(NS_HANDLE s, int16_t* samples) {
  if (s == nullptr || samples == nullptr || !s->an.ready) return;
  ChannelAnalysis* a = &s->an;
  const int n = a->fft_len;
  const int d = a->delay;
  const int l = a->len_data;
  const bool first = a->first != 0;
  channels_energy_test(a, samples);  // only its jump flags are used
  channels_analyse(a, samples, s->ns_hpf_flag == 1 ? kHpfCoef : nullptr);

  // Pull the SNRs down on frames with few strong channels.
  s->index_cnt = 0;
  // Counts channels from 5 upward above index 4, about 1.5 dB. Four or fewer mark the frame as
  // mostly noise. The changed SNRs affect only the gains, as update_flag is already decided.
  for (int c = 5; c <= a->hi_chan; ++c) s->index_cnt += a->ch_snr[c] > 4 ? 1 : 0;
  if (s->index_cnt <= 4) {
    s->modify_flag = 1;
    for (int c = 0; c < a->num_chan; ++c) {
      if (a->vmMean <= 3.0f || a->ch_snr[c] <= 12) a->ch_snr[c] = 1;
    }
  } else {
    s->modify_flag = 0;
  }
  for (int c = 0; c < a->num_chan; ++c) {
    if (a->ch_snr[c] < 6) a->ch_snr[c] = 6;
  }

  s->tne = 0.0f;
  for (int c = 0; c < a->num_chan; ++c) s->tne += a->ch_noise[c];
  // More total noise means a lower base gain, down to MIN_GAIN_DB: tne = 1000 gives -30 dB, raised
  // to -13 for a floor of -13. A channel with SNR index 26 then gets -13 + 0.45 * 20 = -4 dB.
  s->gain = -10.0f * std::log10(s->tne);
  if (s->gain < s->MIN_GAIN_DB) s->gain = s->MIN_GAIN_DB;
  for (int k = 0; k <= n / 2; ++k) s->ch_gain[k] = 0.0f;
  for (int c = 0; c < a->num_chan; ++c) {
    float g = s->gain + 0.45f * static_cast<float>(a->ch_snr[c] - 6);
    if (g > 0.0f) g = 0.0f;
    const float lin = std::pow(10.0f, g / 20.0f);
    for (int k = a->ch_tbl[c][0]; k <= a->ch_tbl[c][1]; ++k) s->ch_gain[k] = lin;
  }
  s->ch_gain[0] = s->ch_gain[1] = s->ch_gain[n / 2] = 0.0f;

  const bool jump = a->noise_est.jumpflag == 1 && a->noise_est.jumpupdateflag == 1;
  if ((s->ns_hpf_flag == 1 && a->update_flag == 1) || (s->ns_hpf_flag == 0 && (a->update_flag == 1 || jump))) {
    // Done after the gains are computed, so the new estimate counts from the next frame on.
    channels_update_noise(a);
  }

  dcmplx* X = a->spectrum;
  X[0] = dcmplx{0.0f, 0.0f};
  X[n / 2] = dcmplx{0.0f, 0.0f};
  // Rebuilds the upper half as the conjugate mirror, which makes the inverse transform real.
  for (int k = 1; k < n / 2; ++k) {
    X[k] = BI_drcmul(s->ch_gain[k], X[k]);
    X[n - k] = BI_dconjg(X[k]);
  }
  ifft(&a->fft, X, a->scratch);

  if (first) s->de_emp_mem = 0.0f;
  float z = s->de_emp_mem;
  for (int i = 0; i < l; ++i) {
    float o = a->scratch[i].re;
    if (i < d) o += s->overlap[i];
    // The recursion keeps the unsaturated value, so clipping one sample does not distort the
    // following ones.
    z = o + kDeEmphasis * z;
    samples[i] = BI_saturate(z);
  }
  s->de_emp_mem = z;
  for (int i = 0; i < d; ++i) s->overlap[i] = a->scratch[l + i].re;
  a->first = 0;
}

// Reads the decision of the last analysed frame; a null handle gives 0.
int get_vad_est(NS_HANDLE s) { return s == nullptr ? 0 : 1 - s->an.update_flag; }

void ns_reset(NS_HANDLE s) {
  if (s == nullptr) return;
  channels_reset(&s->an);
}

void ns_destroy(NS_HANDLE s) {
  if (s == nullptr) return;
  channels_close(&s->an);
  std::free(s);
}

}  // namespace ravo_apm
