/*
 * Suppresses the echo left over after the adaptive filter. For each channel NLP_proc measures how
 * closely the microphone matches the residual and the loudspeaker, decides whether the near end
 * dominates, and scales the residual in place by a gain derived from those coherences. The
 * smoothed spectra and the near-end state carry over between blocks, so NLP_init must run after
 * NLP_creat and before the first block.
 */
#include "AEC/nlp.h"

#include <cstdlib>
#include <cstring>

namespace ravo_apm {

namespace {
constexpr int kFirst = 2;
constexpr int kLast = 124;
constexpr int kAvgFirst = 4;
constexpr int kAvgLast = 31;
constexpr float kAvgCount = kAvgLast - kAvgFirst + 1;
}  // namespace

bool NLP_creat(NLP_ServerS* nlp) {
  nlp->ccsize = 129;
  nlp->psd_mic_smooth = static_cast<float*>(std::calloc(nlp->ccsize, sizeof(float)));
  nlp->psd_res_smooth = static_cast<float*>(std::calloc(nlp->ccsize, sizeof(float)));
  nlp->psd_spk_smooth = static_cast<float*>(std::calloc(nlp->ccsize, sizeof(float)));
  nlp->cpsd_mic_res_smooth = static_cast<dcmplx*>(std::calloc(nlp->ccsize, sizeof(dcmplx)));
  nlp->cpsd_mic_spk_smooth = static_cast<dcmplx*>(std::calloc(nlp->ccsize, sizeof(dcmplx)));
  return nlp->psd_mic_smooth && nlp->psd_res_smooth && nlp->psd_spk_smooth &&
         nlp->cpsd_mic_res_smooth && nlp->cpsd_mic_spk_smooth;
}

void NLP_init(NLP_ServerS* nlp) {
  // A value of exactly 1 means that no distinct echo has been noticed recently; the gain choice in
  // NLP_proc tests for it.
  nlp->hNlXdAvgMin = 1.0f;
  nlp->kSmoothFactor = 0.7165f;
  nlp->FarEndTalkAge = 0;
  nlp->nearState = 0;
  nlp->nearStateHold = 0;
  std::memset(nlp->psd_mic_smooth, 0, sizeof(float) * nlp->ccsize);
  std::memset(nlp->psd_res_smooth, 0, sizeof(float) * nlp->ccsize);
  std::memset(nlp->psd_spk_smooth, 0, sizeof(float) * nlp->ccsize);
  std::memset(nlp->cpsd_mic_res_smooth, 0, sizeof(dcmplx) * nlp->ccsize);
  std::memset(nlp->cpsd_mic_spk_smooth, 0, sizeof(dcmplx) * nlp->ccsize);
}

void NLP_proc(NLP_ServerS* nlp) {
  const float s = nlp->kSmoothFactor;
  const float r = 1.0f - s;
  float cohNearRes[129];
  float cohNearFar[129];
  for (int k = kFirst; k <= kLast; ++k) {
    const dcmplx D = nlp->Xf_mic[k];
    const dcmplx E = nlp->Xf_res_echo[k];
    const dcmplx X = nlp->Xf_spk[k];
    // Power and cross spectra share the same smoothing weights; this is what keeps the coherences
    // below between 0 and 1, apart from rounding.
    nlp->psd_mic_smooth[k] = r * Cabs2(D) + s * nlp->psd_mic_smooth[k];
    nlp->psd_res_smooth[k] = r * Cabs2(E) + s * nlp->psd_res_smooth[k];
    const dcmplx de = BI_dcmul(BI_dconjg(D), E);
    nlp->cpsd_mic_res_smooth[k] = BI_dcadd(BI_drcmul(r, de), BI_drcmul(s, nlp->cpsd_mic_res_smooth[k]));
    float px = Cabs2(X);
    // The floor applies to the power only, so a nearly silent reference gives low coherence and is
    // not mistaken for echo.
    if (px < 16.0f) px = 16.0f;
    nlp->psd_spk_smooth[k] = r * px + s * nlp->psd_spk_smooth[k];
    const dcmplx xd = BI_dcmul(BI_dconjg(D), X);
    nlp->cpsd_mic_spk_smooth[k] = BI_dcadd(BI_drcmul(r, xd), BI_drcmul(s, nlp->cpsd_mic_spk_smooth[k]));
    cohNearRes[k] = Cabs2(nlp->cpsd_mic_res_smooth[k]) /
                    (nlp->psd_mic_smooth[k] * nlp->psd_res_smooth[k] + 1e-10f);
    cohNearFar[k] = Cabs2(nlp->cpsd_mic_spk_smooth[k]) /
                    (nlp->psd_mic_smooth[k] * nlp->psd_spk_smooth[k] + 1e-10f);
  }
  float sumFar = 0.0f, sumRes = 0.0f;
  for (int k = kAvgFirst; k <= kAvgLast; ++k) {
    sumFar += cohNearFar[k];
    sumRes += cohNearRes[k];
  }
  const float one_minus_cohNearFarAvg = 1.0f - sumFar / kAvgCount;
  const float cohNearResAvg = sumRes / kAvgCount;
  if (one_minus_cohNearFarAvg < 0.75f && one_minus_cohNearFarAvg < nlp->hNlXdAvgMin) {
    nlp->hNlXdAvgMin = one_minus_cohNearFarAvg;
  }
  // Near-end state with hysteresis. Entering takes one block; leaving takes four blocks that meet
  // the second test, not necessarily in a row. Blocks that meet neither test change nothing.
  if (cohNearResAvg > 0.8f && one_minus_cohNearFarAvg > 0.7f) {
    nlp->nearState = 1;
    nlp->nearStateHold = 0;
  } else if (cohNearResAvg < 0.75f || one_minus_cohNearFarAvg < 0.5f) {
    if (nlp->nearStateHold == 3) {
      nlp->nearState = 0;
    } else {
      nlp->nearStateHold += 1;
    }
  }
  // Without far-end activity there is no echo to remove, so this overrides the decision above.
  if (nlp->FarEndTalkAge == 0) {
    nlp->nearStateHold = 0;
    nlp->nearState = 1;
  }
  for (int k = kFirst; k <= kLast; ++k) {
    float hNl;
    if (nlp->FarEndTalkAge == 0 || nlp->nearState == 1) {
      // A residual that still resembles the microphone signal was hardly changed by the filter, so
      // it passes almost unscaled.
      hNl = cohNearRes[k];
    } else if (nlp->hNlXdAvgMin == 1.0f) {
      hNl = 1.0f - cohNearFar[k];
    } else {
      // With echo about, the stricter gain wins: a residual coherence of 0.9 and a loudspeaker
      // coherence of 0.7 give min(0.9, 0.3) = 0.3.
      const float a = cohNearRes[k];
      const float b = 1.0f - cohNearFar[k];
      hNl = a < b ? a : b;
    }
    nlp->Xf_res_echo[k] = BI_drcmul(hNl, nlp->Xf_res_echo[k]);
  }
  // The echo memory fades slowly: from 0.4 it takes about 2000 blocks to return to 1. The clamp
  // restores exactly 1.0, which the equality test above relies on.
  nlp->hNlXdAvgMin += 0.0003f;
  if (nlp->hNlXdAvgMin > 1.0f) nlp->hNlXdAvgMin = 1.0f;
}

void NLP_Destroy(NLP_ServerS* nlp) {
  if (nlp == nullptr) return;
  std::free(nlp->psd_mic_smooth);
  std::free(nlp->psd_res_smooth);
  std::free(nlp->psd_spk_smooth);
  std::free(nlp->cpsd_mic_res_smooth);
  std::free(nlp->cpsd_mic_spk_smooth);
  std::free(nlp);
}

}  // namespace ravo_apm
