// Minimum-statistics level tracker: a fast floor over W values, a slow one over 2W values,
// jump flags of the floor, and whether the current value stands well above both floors.
#pragma once

namespace ravo_apm {

struct S_NoiseLevel_RP {
  float MaxNoise;
  float MinNoise;
  int RunMinLen;
  float MinEnergy;
  float MinTemp;
  int MinAge;
  float smooth_rate;
  float NoiseLevel;
  float MaxNoise1;
  float MinNoise1;
  int RunMinLen1;
  float MinEnergy1;
  float MinTemp1;
  int MinAge1;
  float SmoothRate1;
  float NoiseLevel1;
  int SignalOn;
  float VAD;
  float EnergyDelay;
  int JumpTime;
  int jumpflag;
  int jumpcuont;
  int enlowflag;
  int jumpupdateflag;
};

void noiselevel_init_rp(S_NoiseLevel_RP* tracker, float MaxNoise, float MinNoise, int W);
// 1 when E stands more than 20 times above both smoothed floors (after this update).
int noiselevel_rp(float E, S_NoiseLevel_RP* tracker);

}  // namespace ravo_apm
