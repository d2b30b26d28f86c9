/*
 * Raises quiet speech towards a target level, one gain per block. agc_process derives a gain limit
 * for each frame, sorts them, and hands the second smallest to GainLevel, which follows the lowest
 * recent value and smooths it. The result is capped by the smallest limit and kept from falling
 * below 1. AGCGainDelay carries the last speech gain over to blocks with little speech. agc_init
 * must have accepted the geometry first, or agc_process leaves the samples alone.
 */
#include "agc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bi_math.h"

namespace ravo_apm {

namespace {

constexpr float kTargetRms = 11584.884f;  // 32767 / (2 sqrt 2): -9 dB of full scale

// Per-frame gain that neither clips the frame nor lifts its RMS above the target.
float frame_gain(AGC_PARAM* agc, const int16_t* x) {
  const int n = agc->EL.FrameSize;
  int peak = 0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const int a = x[i] < 0 ? -x[i] : x[i];
    if (a > peak) peak = a;
    sum += static_cast<double>(x[i]) * x[i];
  }
  const float rms = static_cast<float>(std::sqrt(sum / n));
  agc->EL.RmsLevel = rms;
  // Adding 1 avoids dividing by zero on silence. With a peak limit of 30000, a frame of peak 8000
  // and RMS 2000 gets min(3.75, 5.79) = 3.75.
  return std::min(agc->EL.RX_MAX_PEAK_LEVEL / (peak + 1.0f), kTargetRms / (rms + 1.0f));
}

float GainLevel(float candidate, S_GainLevel* gl, float gain_delay, int vadsum, int frames) {
  if (vadsum < 2 * frames / 3) return gain_delay;
  if (candidate < gl->GainMin) {
    gl->GainMinTemp = gl->GainMax;
    gl->HoldTime = 0;
    gl->GainMin = candidate;
  } else {
    gl->HoldTime += 1;
  }
  if (gl->HoldTime > gl->RunMinLen / 2 && candidate < gl->GainMinTemp) gl->GainMinTemp = candidate;
  // Lets the minimum rise again. With RunMinLen 12, GainMinTemp collects candidates once HoldTime
  // passes 6; at 19 it replaces GainMin and the count resumes from 6. A lower candidate takes over
  // at once.
  if (gl->HoldTime > (3 * gl->RunMinLen) / 2) {
    gl->HoldTime = static_cast<int16_t>(gl->RunMinLen / 2);
    gl->GainMin = gl->GainMinTemp;
    gl->GainMinTemp = gl->GainMax;
  }
  if (gl->FirstSeg == 1) {
    gl->FirstSeg = 0;
    if (gl->gain_mod == 0) {
      // Mode 0 jumps straight to the minimum, while mode 1 eases in from 1: GainMin 4 at rate 0.9
      // gives 1.3.
      gl->GainFinal = gl->GainMin;
    } else if (gl->gain_mod == 1) {
      gl->GainFinal = (1.0f - gl->smoothrate) * gl->GainMin + gl->smoothrate * gl->GainFinal;
    }
  } else {
    gl->GainFinal = (1.0f - gl->smoothrate) * gl->GainMin + gl->smoothrate * gl->GainFinal;
  }
  // A candidate this far above the minimum comes from a block much quieter than the tracked
  // speech, so the previous gain is held.
  return candidate > 5.0f * gl->GainMin ? gain_delay : gl->GainFinal;
}

}  // namespace

AGC_HANDLE agc_creat() { return static_cast<AGC_PARAM*>(std::calloc(1, sizeof(AGC_PARAM))); }

int agc_init(AGC_HANDLE agc, int data_len, float thld, int gain_init_mod, int unit_framesize,
             int sample_freq) {
  if (agc == nullptr) return 0;
  agc->ready = 0;
  agc->SampLen = data_len;
  agc->unit_framesize = unit_framesize;
  agc->EL.SampleFreq = sample_freq;
  agc->EL.FrameSize = unit_framesize;
  agc->EL.RX_MAX_PEAK_LEVEL = thld;
  agc->GL.gain_mod = gain_init_mod;
  agc->GL.FirstSeg = 1;
  // About one second of blocks for the minimum tracker.
  switch (data_len) {
    case 2560: agc->GL.RunMinLen = 6; agc->GL.smoothrate = 0.85f; break;
    case 4000: agc->GL.RunMinLen = 4; agc->GL.smoothrate = 0.8f; break;
    case 1280: agc->GL.RunMinLen = 12; agc->GL.smoothrate = 0.9f; break;
    default: {
      const int blocks = data_len > 0 ? sample_freq / data_len : 0;
      agc->GL.RunMinLen = static_cast<int16_t>(std::max(2, std::min(blocks, 100)));
      agc->GL.smoothrate = 0.85f;
    }
  }
  agc_reset(agc);
  // The frame size is tested first because it divides next. The frame count is bounded because
  // agc_process keeps its gains in an array of kAgcMaxFrames.
  if (unit_framesize <= 0 || unit_framesize % 8 != 0 || data_len % unit_framesize != 0) return 0;
  const int frames = data_len / unit_framesize;
  if (frames < 1 || frames > kAgcMaxFrames) return 0;
  agc->ready = 1;
  return 1;
}

void VadSmooth(int* vadbuf, int frames) {
  for (int j = 0; j < frames; ++j) {
    if (vadbuf[j] != 1) continue;
    // Marks up to three frames before each speech frame, in the caller's buffer: 0 0 0 0 1 0
    // becomes 0 1 1 1 1 0.
    for (int i = std::max(0, j - 3); i <= j; ++i) vadbuf[i] = 1;
  }
}

void agc_process(AGC_HANDLE agc, int16_t* databuf, int* vadbuf) {
  if (agc == nullptr || databuf == nullptr || vadbuf == nullptr || !agc->ready) return;
  const int frames = agc->SampLen / agc->unit_framesize;
  VadSmooth(vadbuf, frames);
  float gains[kAgcMaxFrames] = {};
  for (int f = 0; f < frames; ++f) gains[f] = frame_gain(agc, databuf + f * agc->unit_framesize);
  std::sort(gains, gains + frames);
  const float no_clip = gains[0];
  // Taking the second smallest keeps a single loud frame from dragging the tracked minimum down;
  // no_clip still limits this block.
  const float candidate = frames > 1 ? gains[1] : gains[0];
  int vadsum = 0;
  for (int f = 0; f < frames; ++f) vadsum += vadbuf[f] == 1 ? 1 : 0;
  const float g = GainLevel(candidate, &agc->GL, agc->AGCGainDelay, vadsum, frames);
  const float gain = std::max(1.0f, std::min(no_clip, g));
  if (gain != 1.0f) {
    for (int i = 0; i < agc->SampLen; ++i) databuf[i] = float2short(gain * databuf[i]);
  }
  // With 10 frames, 4 speech frames are enough to store the gain, but GainLevel needs 6 to update
  // its tracker.
  if (vadsum > frames / 3) agc->AGCGainDelay = gain;
}

void agc_reset(AGC_HANDLE agc) {
  if (agc == nullptr) return;
  agc->AGCGainDelay = agc->AGCGain = 1.0f;
  agc->EL.SampleEnergy = agc->EL.PeakLevel = agc->EL.RmsLevel = 0.0f;
  agc->GL.GainFinal = 1.0f;
  // Starts high so that the first speech candidate below 100 becomes the minimum at once.
  agc->GL.GainMin = agc->GL.GainMinDelay = 100.0f;
  agc->GL.GainMax = agc->GL.GainMinTemp = 1000.0f;
  agc->GL.HoldTime = 0;
}

void agc_free(AGC_HANDLE agc) { std::free(agc); }

}  // namespace ravo_apm
