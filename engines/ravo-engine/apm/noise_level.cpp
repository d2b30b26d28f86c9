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

int noiselevel_rp(float E, S_NoiseLevel_RP* t) {
  const int w = t->RunMinLen1;
  // Fast tracker.
  if (E < t->MinEnergy1) {
    t->MinTemp1 = t->MaxNoise1;
    t->EnergyDelay = t->MinEnergy1;
    t->MinEnergy1 = E;
    t->MinAge1 = 0;
  } else {
    t->MinAge1 += 1;
  }
  if (t->MinAge1 > (w >> 1) && E < t->MinTemp1) t->MinTemp1 = E;
  if (t->MinAge1 > ((3 * w) >> 1)) {
    t->EnergyDelay = t->MinEnergy1;
    t->MinEnergy1 = t->MinTemp1;
    t->MinTemp1 = t->MaxNoise1;
    t->MinAge1 = w >> 1;
  }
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
    const int w2 = t->RunMinLen;
    if (E < t->MinEnergy) {
      t->MinTemp = t->MaxNoise;
      t->MinEnergy = E;
      t->MinAge = 0;
    } else {
      t->MinAge += 1;
    }
    if (t->MinAge > (w2 >> 1) && E < t->MinTemp) t->MinTemp = E;
    if (t->MinAge > ((3 * w2) >> 1)) {
      t->MinEnergy = t->MinTemp;
      t->MinTemp = t->MaxNoise;
      t->MinAge = w2 >> 1;
    }
    t->NoiseLevel += (t->MinEnergy - t->NoiseLevel) * t->smooth_rate;
  }
  return (E > 20.0f * t->NoiseLevel1 && E > 20.0f * t->NoiseLevel) ? 1 : 0;
}

}  // namespace ravo_apm
