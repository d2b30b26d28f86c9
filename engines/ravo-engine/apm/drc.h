// Upward dynamic range control for 10 ms frames: lifts levels between a lower knee taken from
// the background level and a fixed upper knee, and keeps every peak at or below 0.9 of full
// scale. The curve is re-anchored after noise frames (level tracker) or non-voice frames.
#pragma once

#include <cstdint>

#include "noise_level.h"

namespace ravo_apm {

struct DRC_PARAM {
  int NOISE_FRM_CNT;
  float THR_FACTOR;
  float alpha_power;
  float alpha_gain;
  float slope2;
  float slope1;
  float thr1;
  float thr2;
  float y_thr2;
  float thr3;
  float gain;
  float range;
  float in_power;
  float enrg_smooth;
  int noise_level_cnt;
  int FLAG_DRC_ON;
  S_NoiseLevel_RP noise_est;
};

using DRC_HANDLE = DRC_PARAM*;

DRC_HANDLE drc_create();
void drc_init_rename(DRC_HANDLE handle, float slope1, float range1, float thld_high, float thld_low);
// One frame in place, curve anchored by the level tracker.
void drc_process_nl(DRC_HANDLE handle, int16_t* samples, int data_len);
// One frame in place, curve anchored on non-voice frames; voice frames are lifted.
void drc_process_vad(DRC_HANDLE handle, int16_t* samples, int vadflag, int data_len);
void drc_reset(DRC_HANDLE handle);
void drc_free(DRC_HANDLE handle);

}  // namespace ravo_apm
