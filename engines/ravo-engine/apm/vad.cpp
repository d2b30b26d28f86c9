/*
 * Turns 16-bit frames into voice decisions by combining an energy test with the channel analysis
 * and, for type 2, counters that persist between calls. A handle is created, initialised, fed
 * frames in order and freed; a reset restarts both the analysis and the counters.
 */
#include "vad.h"

#include <cstdlib>

#include "apm_print.h"

namespace ravo_apm {

namespace {

void clear_decision(VAD_PARAM* v) {
  v->speech_sig_count = v->speech_detect = v->signal_detect_flag = 0;
  v->speech_detect_count = v->no_sig_count = 0;
  v->speech_detect_flag = v->speech_detect_flag_count = 0;
}

}  // namespace

VAD_HANDLE vad_create() {
  auto* v = static_cast<VAD_PARAM*>(std::calloc(1, sizeof(VAD_PARAM)));
  if (v == nullptr) apm_print("Memory allocation error.\n");
  return v;
}

VAD_HANDLE vad_init(VAD_HANDLE v, float vmthld, int vadtype, int data_len, int sample_rate) {
  if (v == nullptr) return nullptr;
  // Closing first releases an earlier set-up, so a handle can be initialised again; calloc has
  // zeroed the fields for the first call.
  channels_close(&v->an);
  channels_init(&v->an, vmthld, data_len, sample_rate);
  v->v_t = vadtype;
  clear_decision(v);
  return v;
}

int vad_process(VAD_HANDLE v, const int16_t* samples) {
  if (v == nullptr || samples == nullptr || !v->an.ready) return 0;
  ChannelAnalysis* a = &v->an;
  const int nlvad = channels_energy_test(a, samples);
  if (v->v_t == 1) return nlvad;

  channels_analyse(a, samples, nullptr);
  if (a->update_flag == 1 || (a->noise_est.jumpflag == 1 && a->noise_est.jumpupdateflag != 0)) {
    channels_update_noise(a);
  }
  a->first = 0;
  if (v->v_t != 2) return 1 - a->update_flag;

  v->speech_detect = a->speech_enrg >= 0.5f * a->full_enrg ? 1 : 0;
  v->signal_detect_flag = (nlvad && !a->update_flag) ? 1 : 0;
  if (v->signal_detect_flag && v->speech_detect) {
    // At 10 the count steps back to 9, so continued speech hovers there, well above the limit of
    // 5.
    v->speech_sig_count += v->speech_sig_count < 10 ? 1 : -1;
  } else if (v->speech_sig_count > 0) {
    v->speech_sig_count -= 1;
  }
  int hang = 0;
  if (v->speech_detect && v->speech_sig_count > 5) {
    v->speech_detect_count = 50;
    hang = 1;
  } else if (v->speech_detect_count > 0) {
    v->speech_detect_count -= 1;
    // The frame that brings the countdown to 0 no longer counts, so 50 gives 49 frames of
    // hangover.
    hang = v->speech_detect_count > 0 ? 1 : 0;
  }
  v->speech_detect_flag = (hang && v->signal_detect_flag) ? 1 : 0;
  if (v->signal_detect_flag) {
    v->no_sig_count = 0;
  } else {
    v->no_sig_count += 1;
    if (v->no_sig_count > 25) {
      v->speech_detect_flag = v->speech_sig_count = v->speech_detect_count = 0;
    }
  }
  // The count stops at 25 and is never lowered here, so the latch lasts until a reset or
  // initialisation.
  if (v->speech_detect_flag_count <= 24) v->speech_detect_flag_count += v->speech_detect_flag;
  if (v->speech_detect_flag_count == 0) return v->signal_detect_flag;
  // Counts of 1 to 5 answer 0 even when the current frame holds signal.
  return v->speech_detect_flag_count > 5 ? 1 : 0;
}

void vad_reset(VAD_HANDLE v) {
  if (v == nullptr) return;
  channels_reset(&v->an);
  clear_decision(v);
}

void vad_free(VAD_HANDLE v) {
  if (v == nullptr) return;
  channels_close(&v->an);
  std::free(v);
}

}  // namespace ravo_apm
