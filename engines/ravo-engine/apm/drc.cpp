/*
 * Measures the power of each frame, maps it through a two-segment level curve to a smoothed gain,
 * and scales the samples under a peak limit. drc_init_rename has to fill the record before either
 * process function runs. Both share in_power, gain and FLAG_DRC_ON, and differ in what triggers
 * anchor, which rebuilds the curve from the current power. A silent frame resets this state and
 * leaves its samples untouched.
 */
#include "drc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ravo_apm {

namespace {

// Compared with the mean square in drc_process_nl, but with the plain sum of squares in
// drc_process_vad.
constexpr float kSilence = 2.3283e-9f;
constexpr float kPeakLimit = 0.9f;
constexpr int kMaxFrame = 4096;
// No curve lifts by more than the whole 16-bit range, so the gain stays finite whatever
// slope, range or thresholds it was built from.
constexpr float kMaxLiftDb = 90.0f;
// Enough 3 % steps to bring the largest gain the curve can give down to the peak limit.
constexpr int kMaxClipSteps = 400;

// Rebuilds the knees from the smoothed power. With thr3 = -60, thr1 = -6, range 3 and slope2 = 2,
// thr2 is -60 + 54 / 3 = -42, y_thr2 is -60 + 18 * 2 = -24 and slope1 is 18 / 36 = 0.5. A level of
// -51 then maps to -42, a lift of 9 dB.
void anchor(DRC_PARAM* d) {
  d->thr3 = 10.0f * std::log10(d->THR_FACTOR * d->in_power);
  d->thr2 = d->thr3 + (d->thr1 - d->thr3) / d->range;
  d->y_thr2 = d->thr3 + (d->thr2 - d->thr3) * d->slope2;
  // The upper segment returns to the identity at thr1.
  d->slope1 = d->thr1 != d->thr2 ? (d->thr1 - d->y_thr2) / (d->thr1 - d->thr2) : 1.0f;
}

// Levels outside the two segments keep their value and aim for a gain of 1. include_upper_ends
// decides whether a level exactly on thr2 or thr1 still belongs to the segment below it.
void apply_curve(DRC_PARAM* d, bool include_upper_ends) {
  const float level = 10.0f * std::log10(d->in_power);
  float out = level;
  const bool lower = include_upper_ends ? (level > d->thr3 && level <= d->thr2) : (level > d->thr3 && level < d->thr2);
  const bool upper = include_upper_ends ? (level > d->thr2 && level <= d->thr1) : (level > d->thr2 && level < d->thr1);
  if (lower) {
    out = d->thr3 + (level - d->thr3) * d->slope2;
  } else if (upper) {
    out = d->y_thr2 + (level - d->thr2) * d->slope1;
  }
  float lift = out - level;
  if (!std::isfinite(lift)) lift = 0.0f;  // a curve of infinite or undefined values lifts nothing
  lift = std::min(std::max(lift, -kMaxLiftDb), kMaxLiftDb);
  // Moves one fifth of the way to the target per frame: a 9 dB lift (factor 2.82) takes a gain of
  // 1 to about 1.36.
  d->gain = (1.0f - d->alpha_gain) * std::pow(10.0f, lift / 20.0f) + d->alpha_gain * d->gain;
}

// Lowers the frame's own gain in 3 % steps until its peak fits, then scales the samples.
void clipping_detect(const float* x, int16_t* samples, int n, float gain) {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  // g is a local copy, so limiting one loud frame does not disturb the smoothed gain carried to
  // the next.
  float g = std::isfinite(gain) && gain >= 0.0f ? gain : 1.0f;
  for (int step = 0; step < kMaxClipSteps && peak * g > kPeakLimit; ++step) g *= 0.97f;
  if (peak * g > kPeakLimit) g = kPeakLimit / peak;
  // With the peak held to 0.9, the product stays near 29491 at most and the cast cannot overflow.
  for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(x[i] * g * 32768.0f);
}

// Samples scaled to +-1 into x; the sum of their squares.
float to_unit(const int16_t* samples, int n, float* x) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) {
    x[i] = samples[i] / 32768.0f;
    s += x[i] * x[i];
  }
  return s;
}

}  // namespace

DRC_HANDLE drc_create() { return static_cast<DRC_PARAM*>(std::calloc(1, sizeof(DRC_PARAM))); }

void drc_init_rename(DRC_HANDLE d, float slope1, float range1, float thld_high, float thld_low) {
  if (d == nullptr) return;
  // The slope1 argument sets the lower segment, stored as slope2; the slope1 field is derived in
  // anchor.
  d->slope2 = slope1;
  d->range = range1;
  d->thr1 = thld_high;
  d->thr3 = thld_low;
  d->NOISE_FRM_CNT = 3;
  d->THR_FACTOR = 1.2f;
  d->alpha_power = 0.5f;
  d->alpha_gain = 0.8f;
  d->gain = 1.0f;
  d->in_power = d->enrg_smooth = 0.0f;
  d->noise_level_cnt = 0;
  d->FLAG_DRC_ON = 0;
  noiselevel_init_rp(&d->noise_est, 0.8545f, 2.3842e-7f, 50);
}

void drc_process_nl(DRC_HANDLE d, int16_t* samples, int data_len) {
  if (d == nullptr || samples == nullptr || data_len <= 0 || data_len > kMaxFrame) return;
  float x[kMaxFrame];
  const float e = to_unit(samples, data_len, x) / static_cast<float>(data_len);
  // Runs ahead of the silence test, so the tracker also sees silent frames.
  noiselevel_rp(e, &d->noise_est);
  d->enrg_smooth = 0.2f * e + 0.8f * d->enrg_smooth;
  d->noise_level_cnt = d->enrg_smooth < 5.0f * d->noise_est.NoiseLevel ? d->noise_level_cnt + 1 : 0;
  d->in_power = (1.0f - d->alpha_power) * e + d->alpha_power * d->in_power;
  if (e <= kSilence) {
    drc_reset(d);
    return;
  }
  // Four quiet frames in a row re-anchor the curve. thr3 then lies 1.2 times (0.8 dB) above the
  // current power, so with a positive range and thr1 above thr3 this frame gets no lift.
  if (d->noise_level_cnt > d->NOISE_FRM_CNT) {
    anchor(d);
    d->gain = 1.0f;
    d->noise_level_cnt = 0;
    d->FLAG_DRC_ON = 1;
    apply_curve(d, false);
  } else if (d->FLAG_DRC_ON == 1) {
    apply_curve(d, false);
  }
  clipping_detect(x, samples, data_len, d->gain);
}

void drc_process_vad(DRC_HANDLE d, int16_t* samples, int vadflag, int data_len) {
  if (d == nullptr || samples == nullptr || data_len <= 0 || data_len > kMaxFrame) return;
  float x[kMaxFrame];
  const float s = to_unit(samples, data_len, x);
  d->noise_level_cnt = vadflag == 0 ? d->noise_level_cnt + 1 : 0;
  d->in_power = (1.0f - d->alpha_power) * s / static_cast<float>(data_len) + d->alpha_power * d->in_power;
  if (s <= kSilence) {
    drc_reset(d);
    return;
  }
  // Without a curve, as at the start or after silence, even a voice frame anchors one, since
  // apply_curve needs the knees.
  if (d->noise_level_cnt > d->NOISE_FRM_CNT || d->FLAG_DRC_ON == 0) {
    anchor(d);
    d->FLAG_DRC_ON = 1;
    d->noise_level_cnt = 0;
  }
  if (vadflag == 1) {
    apply_curve(d, true);
  } else {
    d->gain = 1.0f;
  }
  clipping_detect(x, samples, data_len, d->gain);
}

// Leaves the thresholds, enrg_smooth and the level tracker as they are.
void drc_reset(DRC_HANDLE d) {
  if (d == nullptr) return;
  d->in_power = 0.0f;
  d->gain = 1.0f;
  d->noise_level_cnt = 0;
  d->FLAG_DRC_ON = 0;
}

void drc_free(DRC_HANDLE d) { std::free(d); }

}  // namespace ravo_apm
