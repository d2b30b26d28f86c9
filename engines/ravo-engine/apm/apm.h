// Audio processing module: one handle chains high-pass filtering, echo cancellation with
// two-stage delay estimation, voice-activity detection, noise suppression and either gain
// control or dynamic range control over each block of microphone PCM.
#pragma once

#include <cstdint>

#include "AEC/aec.h"
#include "TDE/aecm_core.h"
#include "agc.h"
#include "drc.h"
#include "iir.h"
#include "ns.h"
#include "vad.h"

// Enable mask bits.
constexpr int APM_HPF = 0x01;
constexpr int APM_AEC = 0x02;
constexpr int APM_VAD = 0x04;
constexpr int APM_NS = 0x08;
constexpr int APM_AGC = 0x10;
constexpr int APM_DRC = 0x20;

constexpr int kApmRing = 51200;
constexpr int kApmMaxFrames = 50;     // 4000 samples of 80
constexpr int kApmMaxAecBlocks = 31;  // 4000 / 128

struct APM_Server {
  ravo_apm::IIR_HANDLE iirhpf100hz_mic_h1, iirhpf100hz_mic_h2;
  ravo_apm::IIR_HANDLE iirhpf100hz_ref_h1, iirhpf100hz_ref_h2;
  ravo_apm::IIR_HANDLE iirhpf_handle1, iirhpf_handle2;
  ravo_apm::IIR_HANDLE notch_handle;
  ravo_apm::VAD_HANDLE vadmic_handle, vadref_handle;
  ravo_apm::VAD_HANDLE vad_handle;
  ravo_apm::IIR_HANDLE vad_iir_sec1, vad_iir_sec2;
  ravo_apm::IIR_HANDLE vad_iir_handle;
  ravo_apm::AecmCore_t* tde_short;
  ravo_apm::AecmCore_t* tde_long;
  int flag_delayfind;
  ravo_apm::BI_Config* config;
  ravo_apm::AEC_Server* aec;
  ravo_apm::NS_HANDLE ns_handle;
  ravo_apm::AGC_HANDLE agc_handle;
  ravo_apm::DRC_HANDLE drc_handle;
  uint16_t HPFEnable, VADEnable, vad_hpfEnable, NSEnable, AGCEnable, DRCEnable, AECEnable, CalibrateEnable;
  int CalibrateCounter;
  int vadbuf[kApmMaxFrames];
  int dtbuf[kApmMaxAecBlocks];  // double-talk flag of each echo block of the call
  int LoopNum_aec;
  int LoopNum;
  int Samlen;
  int frmcnt;
  int sample_rate;
  int hpf100, hpf200, notchfilter;
  float vad_thld;
  float ns_thld;
  int aec_thld;
  float agc_thld;
  int drc_on_type;
  int aec_data_len;
  int vad_data_len, drc_data_len, ns_data_len, unit_framesize;
  int vadflag_mic, vadflag_ref;
  int16_t* tdeBuf_ref;
  int16_t* tdeBuf_mic;
  int16_t* aecBuf_mic;
  int16_t* aecBuf_ref;
  int16_t* aecBuf_out;
  int16_t* audioBuf_mic;
  int16_t* audioBuf_ref;
  int pt_buf_push;
  int pt_output;
  float delay_fixed_sec, delay_varied_sec;
  int tde_long_shift_smpl, tde_short_shift_smpl, act_delay_smpl;
  int frame_cnt_nSecond;
  int16_t* outBuf;
  float* dbuf1;
  float* dbuf2;
  int16_t* zeroRef;  // the reference used when the caller gives none
};

// apm_init_setsam at 16000 Hz.
APM_Server* apm_init(int enable, int datalen, int set_flag);
// Null (with a printed reason) for a block length other than 1280, 2560 or 4000 or a rate
// other than 8000 or 16000. set_param 1 only sets switches (each stage is then configured by
// its set_param_* call), 0 builds every enabled stage with defaults.
APM_Server* apm_init_setsam(int enable, int datalen, int set_param, int sample_rate);
int set_param_hpf(APM_Server* h, int FT, int notch_on);
int set_param_vad(APM_Server* h, int vad_level, int vad_type);
int set_param_aec(APM_Server* h, int aec_level, int echo_type);
int set_param_ns(APM_Server* h, int ns_level, int hpf_flag);
int set_param_agc(APM_Server* h, float thld, int gain_init_mod);
int set_param_drc(APM_Server* h, float slope1, float range1, float thld_high, float thld_low, int drc_type);
// One block of Samlen samples in place. ref (same length, filtered in place by the high-pass
// stage) may be null for silence. 0, or -1 for no data or AGC and DRC both on.
int apm_process(APM_Server* h, int16_t* databuf, int16_t* ref);
void apm_reset(APM_Server* h);
void apm_free(APM_Server* h);
// 1 when the echo canceller's double-talk state is not single talk.
int get_dt_status(APM_Server* h);
