// Automatic gain control: raises quiet speech toward -9 dBFS RMS one block at a time, never
// lowering it and never letting a 10 ms frame's peak exceed the limit.
#pragma once

#include <cstdint>

namespace ravo_apm {

constexpr int kAgcMaxFrames = 64;

struct L_Energy {
  int SampleFreq;
  int FrameSize;
  float SampleEnergy;
  float PeakLevel;
  float RmsLevel;
  float RX_MAX_PEAK_LEVEL;
};

struct S_GainLevel {
  int16_t HoldTime;
  int16_t RunMinLen;
  float GainMin;
  float GainMax;
  float GainFinal;
  float GainMinDelay;
  float smoothrate;
  float GainMinTemp;
  int16_t FirstSeg;
  int gain_mod;
};

struct AGC_PARAM {
  int SampLen;
  float AGCGainDelay;
  float AGCGain;
  L_Energy EL;
  S_GainLevel GL;
  int unit_framesize;
  int ready;  // 0 when the geometry was refused: blocks then pass unchanged
};

using AGC_HANDLE = AGC_PARAM*;

AGC_HANDLE agc_creat();
// 1, or 0 when the block is not a whole number (1 .. 64) of frames whose length is a
// multiple of 8.
int agc_init(AGC_HANDLE handle, int data_len, float thld, int gain_init_mod, int unit_framesize,
             int sample_freq);
// Scales SampLen samples in place; vadbuf (one 0/1 flag per frame) is smoothed in place.
void agc_process(AGC_HANDLE handle, int16_t* databuf, int* vadbuf);
void agc_reset(AGC_HANDLE handle);
void agc_free(AGC_HANDLE handle);

// Extends every voiced frame three frames back.
void VadSmooth(int* vadbuf, int frames);

}  // namespace ravo_apm
