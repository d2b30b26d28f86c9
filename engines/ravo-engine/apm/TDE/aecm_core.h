// Echo delay estimator: measures the bulk delay between reference and microphone in steps of
// 64 samples and reports a new delay only when one value wins a long vote clearly.
// These names live in our namespace (and are hidden) so that another library exporting the
// same C names can share the process.
#pragma once

#include <cstdint>

#include "bi_math.h"
#include "TDE/delay_estimator.h"

namespace ravo_apm {

constexpr int kTdeBlock = 64;
constexpr int kTdeSpectrum = 65;

struct AecmCore_t {
  int16_t xBuf[2 * kTdeBlock];
  int16_t dBufNoisy[2 * kTdeBlock];
  DelayEstimatorFarend* delay_estimator_farend;
  DelayEstimator* delay_estimator;
  FFT_ClassS real_fft;  // 128 points
  int max_delay_size;
  int win_slide;
  int* delayN;         // last win_slide raw estimates (a ring, newest at delay_head)
  int delay_head;
  int* delayHistVect;  // vote histogram over 0 .. max_delay_size - 1
  int delay_nframe;
  int delay_nsample;
};

// Prepares the shared signal-processing tables (the square-root Hann window).
void WebRtcSpl_Init();

// 0 with *core set, or -1 (nothing left allocated, *core null).
int WebRtcAecm_CreateCore(AecmCore_t** core, int max_delay_size, int win_slide);
int WebRtcAecm_InitCore(AecmCore_t* core);
// 1 when the reported delay changed, 0 when not, -1 on an estimator error, -1000 when the
// far spectrum is refused. Takes 64 samples of each signal.
int WebRtcAecm_ProcessBlock(AecmCore_t* core, const int16_t* farend, const int16_t* nearendNoisy,
                            int near_vad);
int get_tde_final(const AecmCore_t* core);
int WebRtcAecm_FreeCore(AecmCore_t* core);

// Writes the module's delay configuration file (four scrambled lines); 0, or -1 when the file
// cannot be written. The scrambling only hides the text from casual reading.
int SaveAPMConfigFile(const char* path, float delay_fixed_sec, float delay_varied_sec);
// Scramble and unscramble one line into out (at most out_size bytes with the terminator).
// Both return 0, or -1 when an argument is null or out is too small.
int apm_config_encrypt(const char* in, char* out, int out_size);
int apm_config_decrypt(const char* in, char* out, int out_size);

}  // namespace ravo_apm
