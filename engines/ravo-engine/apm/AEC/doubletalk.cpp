/*
 * Decides for each block whether near-end speech overlaps the far end. DTdetect_Creat allocates,
 * DTdetect_Init builds the band table and clears the history, and DoubleTalkDetect sums channel
 * powers per band, predicts the echo and writes the verdict to dt_status. The caller must set the
 * input pointers before each detection, and param before DTdetect_Init.
 */
#include "AEC/doubletalk.h"

#include <cstdlib>
#include <cstring>

namespace ravo_apm {

bool DTdetect_Creat(DT_ServerS* dt) {
  dt->dt_freq_lo = 300;
  dt->dt_freq_hi = 7900;
  dt->dt_freq_delta = 200;
  dt->dt_num_bands = kDtBands;
  dt->param = static_cast<DT_Param*>(std::calloc(1, sizeof(DT_Param)));
  dt->DT_BandTable = static_cast<int(*)[2]>(std::calloc(kDtBands, sizeof(int[2])));
  dt->spk_sum = static_cast<float*>(std::calloc(kDtBands, sizeof(float)));
  dt->mic_sum = static_cast<float*>(std::calloc(kDtBands, sizeof(float)));
  dt->mic_NoiseSum = static_cast<float*>(std::calloc(kDtBands, sizeof(float)));
  dt->spk_peak = static_cast<float*>(std::calloc(kDtBands, sizeof(float)));
  dt->mic_SpkEst = static_cast<float*>(std::calloc(kDtBands, sizeof(float)));
  dt->dt_status = static_cast<DT_STATUS*>(std::calloc(1, sizeof(DT_STATUS)));
  // Needed because zeroed memory would read as DOUBLE_TALK.
  if (dt->dt_status) *dt->dt_status = SINGLE_TALK;
  // On failure the arrays already obtained stay in the record; the caller releases them with
  // DTdetect_Destroy.
  return dt->param && dt->DT_BandTable && dt->spk_sum && dt->mic_sum && dt->mic_NoiseSum &&
         dt->spk_peak && dt->mic_SpkEst && dt->dt_status;
}

void DTdetect_Init(DT_ServerS* dt) {
  const float scale = static_cast<float>(dt->param->Band) / static_cast<float>(dt->param->Fs);
  for (int b = 0; b < dt->dt_num_bands; ++b) {
    // With 256 / 16000 the factor is 0.016: band 0 starts at 300 Hz, 4.8 cut to 4, and band 1 at
    // 500 Hz, channel 8, so band 0 covers 4..7.
    dt->DT_BandTable[b][0] = static_cast<int>(static_cast<float>(dt->dt_freq_lo + dt->dt_freq_delta * b) * scale);
  }
  for (int b = 0; b + 1 < dt->dt_num_bands; ++b) dt->DT_BandTable[b][1] = dt->DT_BandTable[b + 1][0] - 1;
  dt->DT_BandTable[dt->dt_num_bands - 1][1] = static_cast<int>(static_cast<float>(dt->dt_freq_hi) * scale);
  dt->alpha_peak_dt = 0.7f;
  dt->eps = 1e-4f;
  dt->dt_thrld = 6.0f;
  dt->dt_num_hangover = 6;
  // Starts with no hangover pending, so the first decision after warm-up is single talk
  // unless the statistic triggers.
  dt->dt_cnt = 0;
  dt->MicSpkRatio = 0.0f;
  const size_t bytes = sizeof(float) * dt->dt_num_bands;
  std::memset(dt->spk_sum, 0, bytes);
  std::memset(dt->mic_sum, 0, bytes);
  std::memset(dt->mic_NoiseSum, 0, bytes);
  std::memset(dt->spk_peak, 0, bytes);
  std::memset(dt->mic_SpkEst, 0, bytes);
  dt->dt_frame_cnt = 0;
  *dt->dt_status = SINGLE_TALK;
}

// The edges must match the canceller's band table, since the result indexes its ErlRatio.
int DTFreqToBand(float freq) {
  if (freq >= 0.0f && freq < 600.0f) return 0;
  if (freq >= 600.0f && freq < 1200.0f) return 1;
  if (freq >= 1200.0f && freq < 3000.0f) return 2;
  return 3;
}

void DoubleTalkDetect(DT_ServerS* dt) {
  dt->MicSpkRatio = 0.0f;
  for (int b = 0; b < dt->dt_num_bands; ++b) {
    float spk = 0.0f, mic = 0.0f, noise = 0.0f;
    for (int k = dt->DT_BandTable[b][0]; k <= dt->DT_BandTable[b][1]; ++k) {
      spk += dt->spk_psd[k];
      mic += dt->mic_psd[k];
      noise += dt->mic_noise_bin[k].NoiseLevel;
    }
    dt->spk_sum[b] = spk;
    dt->mic_NoiseSum[b] = noise;
    // Only power above ten times the noise floor counts as possible speech.
    mic -= 10.0f * noise;
    dt->mic_sum[b] = mic > 0.0f ? mic : 0.0f;
    if (spk > dt->spk_peak[b]) {
      dt->spk_peak[b] = spk;
    } else {
      dt->spk_peak[b] = (1.0f - dt->alpha_peak_dt) * spk + dt->alpha_peak_dt * dt->spk_peak[b];
    }
    const float centre = static_cast<float>(dt->dt_freq_lo) + (b + 0.5f) * dt->dt_freq_delta;
    dt->mic_SpkEst[b] = dt->ErlRatio[DTFreqToBand(centre)] * dt->spk_peak[b];
    // Residual relative to predicted echo, summed over the bands. A speaker peak of 100 and a
    // ratio of 4 predict 400, so a residual of 600 adds 1.5. eps avoids dividing by zero.
    dt->MicSpkRatio += dt->mic_sum[b] / (dt->mic_SpkEst[b] + dt->eps);
  }
  // For the first 100 blocks the peaks learn but the status keeps its initial value.
  if (dt->dt_frame_cnt < 100) {
    dt->dt_frame_cnt += 1;
    return;
  }
  if (dt->MicSpkRatio > dt->dt_thrld) {
    // A trigger holds double talk for this block and the next five, bridging short dips in the
    // speech.
    dt->dt_cnt = dt->dt_num_hangover;
  } else {
    dt->dt_cnt -= 1;
  }
  if (dt->dt_cnt > 0) {
    *dt->dt_status = DOUBLE_TALK;
  } else {
    dt->dt_cnt = 0;  // no run-away count during long single talk
    *dt->dt_status = dt->FarEndTalkAge == 0 ? NEAREND_TALK : SINGLE_TALK;
  }
}

void DTdetect_Destroy(DT_ServerS* dt) {
  if (dt == nullptr) return;
  std::free(dt->param);
  std::free(dt->DT_BandTable);
  std::free(dt->spk_sum);
  std::free(dt->mic_sum);
  std::free(dt->mic_NoiseSum);
  std::free(dt->spk_peak);
  std::free(dt->mic_SpkEst);
  std::free(dt->dt_status);
  std::free(dt);
}

}  // namespace ravo_apm
