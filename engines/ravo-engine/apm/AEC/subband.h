// Two-times oversampled DFT filter bank (weighted overlap-add) of the echo canceller:
// 768-tap prototype, transform length 256, hop 128, 129 complex channels.
#pragma once

#include "bi_math.h"

namespace ravo_apm {

constexpr int kSbHop = 128;
constexpr int kSbBand = 256;
constexpr int kSbChannels = 129;
constexpr int kSbTaps = 768;
constexpr int kSbBlocks = kSbTaps / kSbHop;  // 6

// The 768-tap low-pass prototype (symmetric, summing to 1), built once on first use.
const float* BI_sbf_coef();

enum AnaOrComp { Analysis = 0, Composition = 1 };

struct SB_ParamS {
  int Ppf_tap;   // prototype length / transform length
  int Ppf_decm;  // prototype length / hop
  int p_in[kSbBlocks];
  int p_h0[kSbBlocks];
  int Decm;
  int Qd;
  int Band;
  int Lpf_tap;
  const float* sbf_coef;
  AnaOrComp process;
  const float* snd_spk;  // reference block to analyse (Decm floats)
  const float* rcv_mic;  // microphone block to analyse (Decm floats)
};

struct SB_AnalyzeS {
  const SB_ParamS* param;
  const float* history;
  const int* p_in;
  float* out;
};

struct SB_ComposeS {
  const SB_ParamS* param;
  const float* in;
  float* out;
};

struct SubBand_ServerS {
  SB_ParamS sb_param;
  float* ana_xin;    // reference history
  float* ana_yin;    // microphone history
  dcmplx* ana_cxout; // reference channels
  dcmplx* ana_cyout; // microphone channels
  float* ana_xout;
  float* ana_yout;
  float* comp_in;    // packed spectrum to synthesise
  float* comp_out;   // synthesis accumulator
  SB_ComposeS compose;
  SB_AnalyzeS analyse;
  FFT_ClassS FFT_body;
};

// Fills the geometry of the echo canceller's bank into param.
void SubBand_DefaultParam(SB_ParamS* param);
// Allocates the buffers for the sizes in srv->sb_param; false when memory is short.
bool SubBand_Creat(SubBand_ServerS* srv);
void SubBand_Init(SubBand_ServerS* srv);
// One analysis or synthesis pass, as srv->sb_param.process says.
void SubBand_Feed(SubBand_ServerS* srv);
void SB_AnaPoly(SB_AnalyzeS* job);
void SB_CmpPoly(SB_ComposeS* job);
// Releases the buffers and the record (allocated with calloc).
void SubBand_Destroy(SubBand_ServerS* srv);

}  // namespace ravo_apm
