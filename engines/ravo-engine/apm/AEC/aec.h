// Sub-band echo canceller: removes the loudspeaker reference from the microphone signal in
// 128-sample blocks (two-filter NLMS per channel, residual suppression, double-talk control).
#pragma once

#include <cstdint>

#include "AEC/doubletalk.h"
#include "AEC/nlp.h"
#include "AEC/subband.h"
#include "noise_level.h"

namespace ravo_apm {

constexpr int kAecBlock = 128;
constexpr int kAecMaxTaps = 21;  // NumMaxSB + 1
constexpr int kAecBands = 4;

struct Filter_ParamS {
  float Fs;
  int NumMaxSB;
  int Qd;
  int Decm;
  int Band;
  int mlo;
  int mhi;
  float myu;
  float beta;
  const dcmplx* sig_spk_ref;  // reference channels of this block
  const dcmplx* sig_mic_rec;  // microphone channels of this block
  float* err_out;             // packed spectrum handed to the synthesis
};

struct BI_ConfigS {
  float SampFreq;  // first member: the driver reads the rate from it
  float snd_spk[kAecBlock];
  float rcv_mic[kAecBlock];
  float snd_o[kAecBlock];
  float pre_emp_mem_ref;
  float pre_emp_mem_in;
  float de_emp_mem;
  int Lpf_tap, Decm, Band, Qd;
  int mlo, mhi;
  int NumMaxSB;
  float myu;
  float beta;
  int Ppf_tap, Ppf_decm;
  const float* sbf_coef;
  SB_ParamS sb_param;
  Filter_ParamS filter_param;
};
using BI_Config = BI_ConfigS;

enum FILT_SELECT { MAIN_FIR = 0, ADAPT_FIR = 1 };

struct Filter_ServerS {
  Filter_ParamS param;
  int Num_MainSB_adf[kSbChannels];
  float lambda[kSbChannels];
  float weight[kSbChannels][2];
  dcmplx fir_coef[kSbChannels][kAecMaxTaps];
  dcmplx adf_coef[kSbChannels][kAecMaxTaps];
  dcmplx stack_sigIn_adf[kSbChannels][kAecMaxTaps];
  dcmplx err_fir[kSbChannels];
  dcmplx err_adf[kSbChannels];
  dcmplx estRef_fir[kSbChannels];
  dcmplx estRef_adf[kSbChannels];
  dcmplx temp_out[kSbChannels];
  FILT_SELECT filt_select[kSbChannels];
  float mse_main[kSbChannels];
  float mse_adpt[kSbChannels];
  float mse_micIn[kSbChannels];
  float power_in_ntaps_smooth[kSbChannels];
  float power_spk_smooth[kSbChannels];
  float power_mic_rec_smooth[kSbChannels];
  float power_mic_send_smooth[kSbChannels];
  float power_echo_rtn_smooth[kSbChannels];
  int BandNum;
  int BandTable[kAecBands][2];
  float BandScalar[kAecBands];
  float SpkPartBandEn[kAecBands];
  float EchoRtnBandEn[kAecBands];
  float MicRecPartBandEn[kAecBands];
  float MicSendPartBandEn[kAecBands];
  float SpkPeak[kAecBands];
  float MicPeak[kAecBands];
  float ErlRatio[kAecBands];
  float alpha_erl;
  int filt_adapt_freeze;
  int freeze_cnt;
  float nRefEnergy;  // mean absolute reference sample of this block
  S_NoiseLevel_RP noise_est_spk_t;
  S_NoiseLevel_RP noise_est_spk_part[kAecBands];
  S_NoiseLevel_RP noise_est_mic_chan[kSbChannels];
  int FarEndTalkAge;
  DT_STATUS* dt_status;  // shared with the double-talk detector
};

struct AEC_ServerS {
  Filter_ServerS* filter;
  DT_ServerS* doubletalk;
  BI_ConfigS* config;
  SubBand_ServerS* subband;
  NLP_ServerS* nlp;
};
using AEC_Server = AEC_ServerS;

// Fills config (allocated by the caller with calloc; AECExit releases it) and creates and
// initialises every part. Null when memory is short (config is then left to the caller).
AEC_ServerS* AECInit(BI_ConfigS* config);
int AECReset(BI_ConfigS* config, AEC_ServerS* server);
// One block: data_io (128 microphone samples) is replaced by the echo-cancelled block.
int AECProcess(AEC_ServerS* server, BI_ConfigS* config, const int16_t* data_ref, int16_t* data_io);
// Releases every part, the server and the configuration.
int AECExit(AEC_ServerS* server, BI_ConfigS* config);

int ChannelToBand(const int (*table)[2], int k);
void AEC_Filter(Filter_ServerS* f);
void ErlEstimate(Filter_ServerS* f);
void BIAEC_Proc(AEC_ServerS* server, BI_ConfigS* config);

}  // namespace ravo_apm
