/*
 * Cancels loudspeaker echo in 128-sample blocks of 16 kHz audio. AECProcess loads a block into the
 * configuration, and BIAEC_Proc takes it through sub-band analysis, the two filters of AEC_Filter,
 * the residual suppressor and the synthesis. The parts share buffers by pointer: the suppressor
 * scales the filter's output in place, and the double-talk verdict reached late in one block sets
 * the adaptation threshold of the next. AECInit must come first; AECReset restores the starting
 * state without allocating.
 */
#include "AEC/aec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ravo_apm {

namespace {

// Filtering covers channels 2 to 124 only; the channels outside leave as zeros and their
// per-channel state keeps its initial values.
constexpr int kChanFirst = 2;
constexpr int kChanLast = 124;
constexpr float kHpfAecCoef[4] = {0.0f, 0.0396f, 0.7f, 0.9204f};
constexpr float kFreqDivTable[kAecBands + 1] = {0.0f, 600.0f, 1200.0f, 3000.0f, 8000.0f};

void BIConfig_Fill(BI_ConfigS* c) {
  c->SampFreq = 16000.0f;
  std::memset(c->snd_spk, 0, sizeof(c->snd_spk));
  std::memset(c->rcv_mic, 0, sizeof(c->rcv_mic));
  std::memset(c->snd_o, 0, sizeof(c->snd_o));
  c->pre_emp_mem_ref = c->pre_emp_mem_in = c->de_emp_mem = 0.0f;
  c->Lpf_tap = kSbTaps;
  c->Decm = kSbHop;
  c->Band = kSbBand;
  c->Qd = kSbChannels;
  c->mlo = 10;
  c->mhi = 8;
  c->NumMaxSB = kAecMaxTaps - 1;
  c->myu = 0.5f;
  c->beta = 1e-8f;
  c->Ppf_tap = 3;
  c->Ppf_decm = 6;
  c->sbf_coef = BI_sbf_coef();
  SubBand_DefaultParam(&c->sb_param);
  Filter_ParamS& fp = c->filter_param;
  fp.Fs = c->SampFreq;
  fp.NumMaxSB = c->NumMaxSB;
  fp.Qd = c->Qd;
  fp.Decm = c->Decm;
  fp.Band = c->Band;
  fp.mlo = c->mlo;
  fp.mhi = c->mhi;
  fp.myu = c->myu;
  fp.beta = c->beta;
  fp.sig_spk_ref = fp.sig_mic_rec = nullptr;
  fp.err_out = nullptr;
}

void AECFilter_Init(Filter_ServerS* f) {
  const Filter_ParamS& p = f->param;
  for (int k = 0; k < kSbChannels; ++k) {
    // The lower 32 channels get more taps and a longer error average: 0.9735 remembers about 1 /
    // (1 - 0.9735) = 38 blocks, 0.9608 about 26. AEC_Filter pushes one entry more than the tap
    // count, so a count may not exceed kAecMaxTaps - 1.
    f->Num_MainSB_adf[k] = k <= 31 ? p.mlo : p.mhi;
    f->lambda[k] = k <= 31 ? 0.9735f : 0.9608f;
    f->weight[k][0] = p.myu;
    f->weight[k][1] = p.beta;
    f->filt_select[k] = MAIN_FIR;
    noiselevel_init_rp(&f->noise_est_mic_chan[k], 500.0f, 16.0f, 62);
  }
  std::memset(f->fir_coef, 0, sizeof(f->fir_coef));
  std::memset(f->adf_coef, 0, sizeof(f->adf_coef));
  std::memset(f->stack_sigIn_adf, 0, sizeof(f->stack_sigIn_adf));
  std::memset(f->err_fir, 0, sizeof(f->err_fir));
  std::memset(f->err_adf, 0, sizeof(f->err_adf));
  std::memset(f->estRef_fir, 0, sizeof(f->estRef_fir));
  std::memset(f->estRef_adf, 0, sizeof(f->estRef_adf));
  std::memset(f->temp_out, 0, sizeof(f->temp_out));
  std::memset(f->mse_main, 0, sizeof(f->mse_main));
  std::memset(f->mse_adpt, 0, sizeof(f->mse_adpt));
  std::memset(f->mse_micIn, 0, sizeof(f->mse_micIn));
  std::memset(f->power_in_ntaps_smooth, 0, sizeof(f->power_in_ntaps_smooth));
  std::memset(f->power_spk_smooth, 0, sizeof(f->power_spk_smooth));
  std::memset(f->power_mic_rec_smooth, 0, sizeof(f->power_mic_rec_smooth));
  std::memset(f->power_mic_send_smooth, 0, sizeof(f->power_mic_send_smooth));
  std::memset(f->power_echo_rtn_smooth, 0, sizeof(f->power_echo_rtn_smooth));
  f->BandNum = kAecBands;
  for (int b = 0; b < kAecBands; ++b) {
    // Converts a lower edge in Hz to a channel. With a Band of 256, 600 Hz gives 9.6, cut to 9,
    // and the four bands become 2..8, 9..18, 19..47 and 48..124, without gaps or overlap.
    f->BandTable[b][0] = b == 0 ? kChanFirst : static_cast<int>(kFreqDivTable[b] / p.Fs * p.Band);
  }
  for (int b = 0; b + 1 < kAecBands; ++b) f->BandTable[b][1] = f->BandTable[b + 1][0] - 1;
  f->BandTable[kAecBands - 1][1] = kChanLast;
  for (int b = 0; b < kAecBands; ++b) {
    f->BandScalar[b] = 1.0f;
    f->SpkPartBandEn[b] = f->EchoRtnBandEn[b] = 0.0f;
    f->MicRecPartBandEn[b] = f->MicSendPartBandEn[b] = 0.0f;
    f->SpkPeak[b] = f->MicPeak[b] = 0.0f;
    f->ErlRatio[b] = 4.0f;
    noiselevel_init_rp(&f->noise_est_spk_part[b], 500.0f, 16.0f, 62);
  }
  f->alpha_erl = 0.8f;
  f->filt_adapt_freeze = 0;
  f->freeze_cnt = 0;
  f->nRefEnergy = 0.0f;
  noiselevel_init_rp(&f->noise_est_spk_t, 100.0f, 16.0f, 62);
  f->FarEndTalkAge = 1;
}

// Serves both creation and reset, so it touches neither param nor the dt_status pointer. The parts
// must be allocated and their parameters set before, as DTdetect_Init divides by param->Fs.
void BIAEC_Init(AEC_ServerS* s) {
  AECFilter_Init(s->filter);
  SubBand_Init(s->subband);
  DTdetect_Init(s->doubletalk);
  NLP_init(s->nlp);
}

// Also clears up after a failed AECInit: the server comes from calloc, so a part that could not be
// allocated is a null pointer here. The configuration is left alone.
void free_parts(AEC_ServerS* s) {
  if (s == nullptr) return;
  std::free(s->filter);
  DTdetect_Destroy(s->doubletalk);
  SubBand_Destroy(s->subband);
  NLP_Destroy(s->nlp);
  std::free(s);
}

// Restarts the three error averages of a channel after its coefficients were cleared or copied;
// otherwise the old averages would trigger the same decision again on the next block.
void reset_channel(Filter_ServerS* f, int k) { f->mse_micIn[k] = f->mse_main[k] = f->mse_adpt[k] = 0.0f; }

}  // namespace

// A channel that lies in none of the first three bands falls into the last one, including channels
// below the first band.
int ChannelToBand(const int (*table)[2], int k) {
  for (int b = 0; b < kAecBands - 1; ++b) {
    if (k >= table[b][0] && k <= table[b][1]) return b;
  }
  return kAecBands - 1;
}

AEC_ServerS* AECInit(BI_ConfigS* config) {
  if (config == nullptr) return nullptr;
  BIConfig_Fill(config);
  auto* s = static_cast<AEC_ServerS*>(std::calloc(1, sizeof(AEC_ServerS)));
  if (s == nullptr) return nullptr;
  s->config = config;
  s->filter = static_cast<Filter_ServerS*>(std::calloc(1, sizeof(Filter_ServerS)));
  s->doubletalk = static_cast<DT_ServerS*>(std::calloc(1, sizeof(DT_ServerS)));
  s->subband = static_cast<SubBand_ServerS*>(std::calloc(1, sizeof(SubBand_ServerS)));
  s->nlp = static_cast<NLP_ServerS*>(std::calloc(1, sizeof(NLP_ServerS)));
  bool ok = s->filter && s->doubletalk && s->subband && s->nlp;
  if (ok) {
    s->subband->sb_param = config->sb_param;
    ok = SubBand_Creat(s->subband) && DTdetect_Creat(s->doubletalk) && NLP_creat(s->nlp);
  }
  if (!ok) {
    free_parts(s);
    return nullptr;
  }
  s->doubletalk->param->Fs = 16000;
  s->doubletalk->param->Band = 256;
  s->filter->param = config->filter_param;
  // The filter borrows the detector's status word, which exists only after DTdetect_Creat.
  // DTdetect_Destroy frees it, so the filter must not run after that.
  s->filter->dt_status = s->doubletalk->dt_status;
  BIAEC_Init(s);
  return s;
}

int AECReset(BI_ConfigS* config, AEC_ServerS* server) {
  if (config == nullptr || server == nullptr) return -1;
  config->pre_emp_mem_ref = config->pre_emp_mem_in = config->de_emp_mem = 0.0f;
  BIAEC_Init(server);
  return 0;
}

int AECExit(AEC_ServerS* server, BI_ConfigS* config) {
  free_parts(server);
  std::free(config);
  return 0;
}

void AEC_Filter(Filter_ServerS* f) {
  const dcmplx* X = f->param.sig_spk_ref;
  const dcmplx* D = f->param.sig_mic_rec;
  // Far-end activity.
  if (f->nRefEnergy > 2.0f * f->noise_est_spk_t.NoiseLevel && f->nRefEnergy > 100.0f) {
    // Far-end speech counts as present until 20 quiet blocks in a row have brought the counter
    // down to 0. This bridges short pauses and the echo tail.
    f->FarEndTalkAge = 20;
  } else if (f->FarEndTalkAge > 0) {
    f->FarEndTalkAge -= 1;
  }
  // Adaptation is four times stricter while the near end talks over the far end.
  const float update_thr = *f->dt_status == DOUBLE_TALK ? 200.0f : 50.0f;

  // Both coefficient sets filter the same delay line, so their errors can be compared directly.
  // The power summed over the m taps later normalises the adaptation step.
  for (int k = kChanFirst; k <= kChanLast; ++k) {
    const int m = f->Num_MainSB_adf[k];
    dcmplx* x = f->stack_sigIn_adf[k];
    BI_CmplxDataPush(m + 1, X[k], x);
    f->estRef_adf[k] = BI_CmplxConv(m, f->adf_coef[k], x);
    f->estRef_fir[k] = BI_CmplxConv(m, f->fir_coef[k], x);
    float p = 0.0f;
    for (int i = 0; i < m; ++i) p += Cabs2(x[i]);
    f->power_in_ntaps_smooth[k] = p;
  }
  for (int k = kChanFirst; k <= kChanLast; ++k) {
    f->err_adf[k] = BI_dcsub(D[k], f->estRef_adf[k]);
    f->err_fir[k] = BI_dcsub(D[k], f->estRef_fir[k]);
    const float l = f->lambda[k];
    f->mse_micIn[k] = (1.0f - l) * Cabs2(D[k]) + l * f->mse_micIn[k];
    f->mse_main[k] = (1.0f - l) * Cabs2(f->err_fir[k]) + l * f->mse_main[k];
    f->mse_adpt[k] = (1.0f - l) * Cabs2(f->err_adf[k]) + l * f->mse_adpt[k];
  }
  for (int k = kChanFirst; k <= kChanLast; ++k) {
    const int m = f->Num_MainSB_adf[k];
    const float I = f->mse_micIn[k];
    const float M = f->mse_main[k];
    const float A = f->mse_adpt[k];
    // Compares smoothed powers of the microphone (I), the main error (M) and the adaptive error
    // (A); at most one branch runs per channel. An error more than 8 times the microphone power
    // means that the filter adds sound instead of removing it, so its coefficients are cleared. A
    // filter that cuts the power more than 8 times and has less than half the other's error is
    // copied over the other. With I = 100, A = 10 and M = 30, the adaptive set replaces the main
    // one. The main set changes only through these branches, which shields it from bad adaptation.
    if (A > 8.0f * I) {
      std::memset(f->adf_coef[k], 0, sizeof(f->adf_coef[k]));
      reset_channel(f, k);
    } else if (I > 8.0f * A && A < 0.5f * M) {
      std::memcpy(f->fir_coef[k], f->adf_coef[k], sizeof(f->fir_coef[k]));
      reset_channel(f, k);
    } else if (M > 8.0f * I) {
      std::memset(f->fir_coef[k], 0, sizeof(f->fir_coef[k]));
      reset_channel(f, k);
    } else if (I > 8.0f * M && M < 0.5f * A) {
      std::memcpy(f->adf_coef[k], f->fir_coef[k], sizeof(f->adf_coef[k]));
      // The update below works from err_adf, so it must hold the error that belongs to the
      // coefficients just copied in.
      f->err_adf[k] = f->err_fir[k];
      reset_channel(f, k);
    }
    const float pin = f->power_in_ntaps_smooth[k];
    const int band = ChannelToBand(f->BandTable, k);
    // Adapts only when the expected echo power stands well above the microphone noise. With a
    // noise level of 10 and a ratio of 4, pin must exceed 125 normally and 500 in double talk. The
    // freeze flag stops this update, but not the copying and clearing above.
    if (pin * f->ErlRatio[band] > update_thr * f->noise_est_mic_chan[k].NoiseLevel && !f->filt_adapt_freeze) {
      // BI_CNLMS
      const float mu = f->weight[k][0] / (pin + 0.01f);
      // Normalised LMS step: the error's conjugate times each delayed reference value, scaled by
      // 0.5 / pin. The 0.01 in mu keeps the division finite when the reference is silent.
      const dcmplx ce = BI_dconjg(f->err_adf[k]);
      const dcmplx* x = f->stack_sigIn_adf[k];
      for (int i = 0; i < m; ++i) {
        f->adf_coef[k][i] = BI_dcadd(f->adf_coef[k][i], BI_drcmul(mu, BI_dcmul(x[i], ce)));
      }
    }
  }
  // Must run before the rest of this function: it sets the filter choice and the residual powers
  // that the noise trackers and the output below read.
  ErlEstimate(f);
  if (f->FarEndTalkAge == 0) {
    // The microphone noise floors learn only without far-end activity.
    for (int k = kChanFirst; k <= kChanLast; ++k) {
      noiselevel_rp(f->power_mic_send_smooth[k], &f->noise_est_mic_chan[k]);
    }
  }
  for (int k = 0; k < kSbChannels; ++k) {
    if (k < kChanFirst || k > kChanLast) {
      f->temp_out[k] = dcmplx{0.0f, 0.0f};
    } else {
      f->temp_out[k] = f->filt_select[k] == ADAPT_FIR ? f->err_adf[k] : f->err_fir[k];
    }
  }
}

void ErlEstimate(Filter_ServerS* f) {
  const dcmplx* X = f->param.sig_spk_ref;
  const dcmplx* D = f->param.sig_mic_rec;
  for (int k = kChanFirst; k <= kChanLast; ++k) {
    // Despite the field names, these are the powers of the current block alone, without averaging
    // over time.
    f->power_spk_smooth[k] = Cabs2(X[k]);
    f->power_mic_rec_smooth[k] = Cabs2(D[k]);
    const float ef = Cabs2(f->err_fir[k]);
    const float ea = Cabs2(f->err_adf[k]);
    // The output takes whichever filter leaves less power in this block; on a tie the adaptive one
    // wins.
    if (ef < ea) {
      f->filt_select[k] = MAIN_FIR;
      f->power_mic_send_smooth[k] = ef;
      f->power_echo_rtn_smooth[k] = Cabs2(f->estRef_fir[k]);
    } else {
      f->filt_select[k] = ADAPT_FIR;
      f->power_mic_send_smooth[k] = ea;
      f->power_echo_rtn_smooth[k] = Cabs2(f->estRef_adf[k]);
    }
  }
  for (int b = 0; b < f->BandNum; ++b) {
    float spk = 0.0f, echo = 0.0f, rec = 0.0f, send = 0.0f;
    for (int k = f->BandTable[b][0]; k <= f->BandTable[b][1]; ++k) {
      spk += f->power_spk_smooth[k];
      echo += f->power_echo_rtn_smooth[k];
      rec += f->power_mic_rec_smooth[k];
      send += f->power_mic_send_smooth[k];
    }
    f->SpkPartBandEn[b] = spk;
    f->EchoRtnBandEn[b] = echo;
    f->MicRecPartBandEn[b] = rec;
    f->MicSendPartBandEn[b] = send;
    noiselevel_rp(spk, &f->noise_est_spk_part[b]);
    // The peak rises at once and decays slowly: after a peak of 100, a block with 50 gives 4.76 +
    // 90.48 = 95.24. Speaker and echo peaks decay at the same rate, so their ratio stays
    // meaningful between words.
    f->SpkPeak[b] = spk > f->SpkPeak[b] ? spk : 0.0952f * spk + 0.9048f * f->SpkPeak[b];
    const float e = f->BandScalar[b] * echo;
    f->MicPeak[b] = e > f->MicPeak[b] ? e : 0.0952f * e + 0.9048f * f->MicPeak[b];
  }
  for (int b = 0; b < f->BandNum; ++b) {
    // Learns the echo-return ratio only while the far end is clearly active in the band and the
    // filter removes at least three quarters of the microphone power; otherwise near-end speech or
    // noise would distort it. The new value counts for a fifth: 4 followed by a measured 1 becomes
    // 0.2 + 3.2 = 3.4.
    if (f->SpkPartBandEn[b] > 10.0f * f->noise_est_spk_part[b].NoiseLevel &&
        f->MicRecPartBandEn[b] > 4.0f * f->MicSendPartBandEn[b] && !f->filt_adapt_freeze) {
      float erl = f->MicPeak[b] / (f->SpkPeak[b] + 1e-6f);
      if (erl < 0.05f) erl = 0.05f;
      if (erl > 32.0f) erl = 32.0f;
      f->ErlRatio[b] = (1.0f - f->alpha_erl) * erl + f->alpha_erl * f->ErlRatio[b];
    }
  }
  // Band 1 serves as the yardstick: the other ratios stay within a factor of 8 of it, so with 4
  // there they are held between 0.5 and 32. This keeps a band that seldom learns from drifting far
  // off.
  const float ref = f->ErlRatio[1];
  for (int b = 0; b < f->BandNum; ++b) {
    if (b == 1) continue;
    if (f->ErlRatio[b] < 0.125f * ref) f->ErlRatio[b] = 0.125f * ref;
    if (f->ErlRatio[b] > 8.0f * ref) f->ErlRatio[b] = 8.0f * ref;
  }
}

void BIAEC_Proc(AEC_ServerS* s, BI_ConfigS* c) {
  SubBand_ServerS* sb = s->subband;
  Filter_ServerS* f = s->filter;
  sb->sb_param.process = Analysis;
  sb->sb_param.snd_spk = c->snd_spk;
  sb->sb_param.rcv_mic = c->rcv_mic;
  SubBand_Feed(sb);
  dcmplx* X = sb->ana_cxout;
  dcmplx* D = sb->ana_cyout;
  // Attenuates the lowest four channels. Reference and microphone get the same gains, so the echo
  // path seen by the filters does not change.
  for (int k = 0; k < 4; ++k) {
    X[k] = BI_drcmul(kHpfAecCoef[k], X[k]);
    D[k] = BI_drcmul(kHpfAecCoef[k], D[k]);
  }
  f->param.sig_spk_ref = X;
  f->param.sig_mic_rec = D;
  f->param.err_out = sb->comp_in;
  AEC_Filter(f);

  NLP_ServerS* nlp = s->nlp;
  nlp->Xf_spk = X;
  nlp->Xf_mic = D;
  nlp->Xf_res_echo = f->temp_out;
  nlp->FarEndTalkAge = f->FarEndTalkAge;
  // Rewrites temp_out in place, so the packing below has to follow it. The residual powers given
  // to the detector were taken earlier and do not include this suppression.
  NLP_proc(nlp);

  // Packs the half spectrum into one real array: real parts go to 0..N/2, negated imaginary parts
  // to N - k. With N = 256, channel 1 fills places 1 and 255.
  float* packed = sb->comp_in;
  packed[0] = f->temp_out[0].re;
  packed[kSbBand / 2] = f->temp_out[kSbBand / 2].re;
  for (int k = 1; k < kSbBand / 2; ++k) {
    packed[k] = f->temp_out[k].re;
    packed[kSbBand - k] = -f->temp_out[k].im;
  }

  DT_ServerS* dt = s->doubletalk;
  dt->spk_psd = f->power_spk_smooth;
  dt->mic_psd = f->power_mic_send_smooth;
  dt->mic_noise_bin = f->noise_est_mic_chan;
  dt->ErlRatio = f->ErlRatio;
  dt->FarEndTalkAge = f->FarEndTalkAge;
  DoubleTalkDetect(dt);

  sb->sb_param.process = Composition;
  SubBand_Feed(sb);
  for (int n = 0; n < kAecBlock; ++n) c->snd_o[n] = sb->comp_out[n] * 128.0f;
  // The first 128 samples have been delivered. The remainder moves to the front for the next block
  // and the vacated end is zeroed; memmove allows the two ranges to overlap.
  std::memmove(sb->comp_out, sb->comp_out + kAecBlock, sizeof(float) * (kSbTaps - kAecBlock));
  std::memset(sb->comp_out + kSbTaps - kAecBlock, 0, sizeof(float) * kAecBlock);
}

int AECProcess(AEC_ServerS* s, BI_ConfigS* c, const int16_t* data_ref, int16_t* data_io) {
  if (s == nullptr || c == nullptr || data_ref == nullptr || data_io == nullptr) return -1;
  Filter_ServerS* f = s->filter;
  float ref_sum = 0.0f;
  int peak = 0;
  for (int i = 0; i < kAecBlock; ++i) {
    c->snd_spk[i] = data_ref[i];
    c->rcv_mic[i] = data_io[i];
    ref_sum += std::fabs(c->snd_spk[i]);
    // The negation is done in int, so a sample of -32768 yields 32768 instead of overflowing.
    const int a = data_io[i] < 0 ? -data_io[i] : data_io[i];
    if (a > peak) peak = a;
  }
  f->nRefEnergy = ref_sum / kAecBlock;
  // An overloaded microphone freezes adaptation for this block and the 30 after it.
  if (peak > 28000) {
    f->filt_adapt_freeze = 1;
    f->freeze_cnt = 30;
  } else if (f->freeze_cnt > 0) {
    f->freeze_cnt -= 1;
  } else {
    f->filt_adapt_freeze = 0;
  }
  // The far-end noise floor takes in this block before AEC_Filter compares nRefEnergy with it.
  noiselevel_rp(f->nRefEnergy, &f->noise_est_spk_t);
  BIAEC_Proc(s, c);
  for (int i = 0; i < kAecBlock; ++i) data_io[i] = BI_saturate(c->snd_o[i]);
  return 0;
}

}  // namespace ravo_apm
