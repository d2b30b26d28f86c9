// Frame voice-activity detector: an energy test on the level tracker (type 1), the IS-127
// channel analysis's noise decision (type 0), or both with a speech-band test and hangover
// that latches once speech is confirmed (type 2).
#pragma once

#include <cstdint>

#include "channel_analysis.h"

namespace ravo_apm {

struct VAD_PARAM {
  ChannelAnalysis an;
  int speech_sig_count;
  int speech_detect;
  int signal_detect_flag;
  int speech_detect_count;
  int no_sig_count;
  int speech_detect_flag;
  int speech_detect_flag_count;
  int v_t;  // decision type 0, 1 or 2
};

using VAD_HANDLE = VAD_PARAM*;

VAD_HANDLE vad_create();
// Returns the handle; after a failed set-up (message printed) the detector answers 0.
VAD_HANDLE vad_init(VAD_HANDLE handle, float vmthld, int vadtype, int data_len, int sample_rate);
// 1 for voice, 0 for no voice; reads len_data samples.
int vad_process(VAD_HANDLE handle, const int16_t* samples);
void vad_reset(VAD_HANDLE handle);
void vad_free(VAD_HANDLE handle);

}  // namespace ravo_apm
