// Residual echo suppressor: scales each residual channel by a gain taken from the coherence
// of microphone and residual (near-end speech) and of microphone and reference (echo).
#pragma once

#include "bi_math.h"

namespace ravo_apm {

struct NLP_ServerS {
  int ccsize;
  const dcmplx* Xf_spk;  // reference channels (input)
  const dcmplx* Xf_mic;  // microphone channels (input)
  dcmplx* Xf_res_echo;   // residual channels, scaled in place
  float* psd_mic_smooth;
  float* psd_res_smooth;
  float* psd_spk_smooth;
  dcmplx* cpsd_mic_res_smooth;
  dcmplx* cpsd_mic_spk_smooth;
  float hNlXdAvgMin;
  int FarEndTalkAge;
  int nearState;
  int nearStateHold;
  float kSmoothFactor;
};

// Allocates the smoothed spectra; false when memory is short.
bool NLP_creat(NLP_ServerS* nlp);
void NLP_init(NLP_ServerS* nlp);
void NLP_proc(NLP_ServerS* nlp);
// Releases the spectra and the record (allocated with calloc).
void NLP_Destroy(NLP_ServerS* nlp);

}  // namespace ravo_apm
