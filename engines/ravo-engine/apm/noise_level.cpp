#include "noise_level.h"

namespace ravo_apm {

void noiselevel_init_rp(S_NoiseLevel_RP* t, float MaxNoise, float MinNoise, int W) {
  t->MaxNoise = t->MaxNoise1 = MaxNoise;
  t->MinNoise = t->MinNoise1 = MinNoise;
  t->RunMinLen1 = W;
  t->RunMinLen = 2 * W;
  t->MinEnergy = t->MinEnergy1 = MaxNoise;
  t->MinTemp = t->MinTemp1 = MaxNoise;
  t->NoiseLevel = t->NoiseLevel1 = MaxNoise;
  t->MinAge = t->MinAge1 = 0;
  t->smooth_rate = t->SmoothRate1 = 0.2f;
  // Starts equal to the floor, so no jump is seen before the floor first moves.
  t->EnergyDelay = MaxNoise;
  t->SignalOn = 0;
  t->VAD = 0.0f;
  t->JumpTime = t->jumpflag = t->jumpcuont = t->enlowflag = t->jumpupdateflag = 0;
}

namespace {

// One step of a running minimum over a window of w values: the floor drops at once to a lower
// value and is replaced by the window's minimum when the window runs out. Returns true when
// the floor changed, with its old value in *before.
bool track_minimum(float E, int w, float ceiling, float* floor, float* temp, int* age, float* before) {
  bool changed = false;
  if (E < *floor) {
    *temp = ceiling;
    *before = *floor;
    *floor = E;
    *age = 0;
    changed = true;
  } else {
    *age += 1;
  }
  if (*age > (w >> 1) && E < *temp) *temp = E;
  if (*age > ((3 * w) >> 1)) {
    *before = *floor;
    *floor = *temp;
    *temp = ceiling;
    *age = w >> 1;
    changed = true;
  }
  return changed;
}

}  // namespace

int noiselevel_rp(float E, S_NoiseLevel_RP* t) {
  const int w = t->RunMinLen1;
  // Fast tracker; its previous floor feeds the jump test.
  track_minimum(E, w, t->MaxNoise1, &t->MinEnergy1, &t->MinTemp1, &t->MinAge1, &t->EnergyDelay);
  t->NoiseLevel1 += (t->MinEnergy1 - t->NoiseLevel1) * t->SmoothRate1;

  // Jump flags.
  const bool jump = 2.0f * t->EnergyDelay < t->MinEnergy1 || 2.0f * t->MinEnergy1 < t->EnergyDelay;
  if (jump && t->jumpflag == 0) {
    t->JumpTime = 0;
    t->jumpflag = 1;
  }
  if (t->jumpflag == 1 && E < 10.0f * t->MinEnergy1) {
    t->jumpcuont += 1;
    t->jumpupdateflag = 1;
  } else {
    t->jumpupdateflag = 0;
  }
  if (t->jumpcuont > 8) t->jumpupdateflag = 0;
  t->JumpTime += 1;
  if (t->JumpTime > w) t->jumpcuont = t->jumpflag = t->JumpTime = t->jumpupdateflag = 0;

  // Slow tracker, only near the fast floor.
  if (E < 10.0f * t->NoiseLevel1) {
    if (E < t->MinNoise1) E = t->MinNoise;
    float unused;
    track_minimum(E, t->RunMinLen, t->MaxNoise, &t->MinEnergy, &t->MinTemp, &t->MinAge, &unused);
    t->NoiseLevel += (t->MinEnergy - t->NoiseLevel) * t->smooth_rate;
  }
  return (E > 20.0f * t->NoiseLevel1 && E > 20.0f * t->NoiseLevel) ? 1 : 0;
}

}  // namespace ravo_apm
