/*
 * Runs one block of microphone samples in place through the enabled stages in a fixed order:
 * high-pass, echo path, voice detection, noise suppression, then gain or range control. The
 * initialiser builds the handle, the set_param calls rebuild single stages, and apm_process
 * follows the switches. The high-pass and echo stages step through 128-sample blocks, detection
 * and noise suppression through 10 ms frames. The array vadbuf carries voice flags from detection,
 * or else from noise suppression, to the last stage. A stage must be enabled at initialisation
 * before its set_param call is accepted.
 */
#include "apm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <array>
#include <initializer_list>

#include "apm_print.h"

using namespace ravo_apm;

namespace {

constexpr int kAecBlockLen = 128;
constexpr int kTdeHalf = 64;
constexpr int kMicLead = 100;  // the echo path reads the microphone this many samples late
// Held back from the long-range delay estimate and left for the short-range stage to cover. An
// estimate of 5000 samples moves the reference by 1800 and leaves 3200.
constexpr int kLongMargin = 3200;

int16_t* alloc_samples(int n) { return static_cast<int16_t*>(std::calloc(n, sizeof(int16_t))); }

// The C++ remainder keeps the sign of pos, so -100 stays -100 and needs the ring length added,
// giving 51100.
int wrap(int pos) {
  pos %= kApmRing;
  return pos < 0 ? pos + kApmRing : pos;
}

// Copies n samples starting at pos, wrapping at the ring's end sample by sample.
void ring_read(const int16_t* ring, int pos, int n, int16_t* dst) {
  int p = wrap(pos);
  for (int i = 0; i < n; ++i) {
    dst[i] = ring[p];
    if (++p == kApmRing) p = 0;
  }
}

void replace_iir(IIR_HANDLE* slot, int design) {
  iir_free(*slot);
  *slot = iir_init(design);
}

void replace_vad(VAD_HANDLE* slot, float thld, int type, int len, int rate) {
  vad_free(*slot);
  *slot = vad_init(vad_create(), thld, type, len, rate);
}

// Microphone and reference each get their own pair of sections, because a recursive filter carries
// the history of its signal and sharing one would mix the two.
void build_hpf100(APM_Server* h) {
  replace_iir(&h->iirhpf100hz_mic_h1, iir_hpf100hz_sec1);
  replace_iir(&h->iirhpf100hz_mic_h2, iir_hpf100hz_sec2);
  replace_iir(&h->iirhpf100hz_ref_h1, iir_hpf100hz_sec1);
  replace_iir(&h->iirhpf100hz_ref_h2, iir_hpf100hz_sec2);
  h->hpf100 = 1;
}

// Reads HPFEnable, so it must run after that switch is set. With the main high-pass off, the
// detector gets private sections to filter its own copy of the signal.
void vad_switches(APM_Server* h) {
  h->VADEnable = 1;
  if (h->HPFEnable == 0) {
    h->vad_hpfEnable = 1;
    replace_iir(&h->vad_iir_sec1, iir_hpf100hz_sec1);
    replace_iir(&h->vad_iir_sec2, iir_hpf100hz_sec2);
  } else {
    h->vad_hpfEnable = 0;
  }
}

// Runs two sections in series. A null one is skipped, which lets the 200 Hz and notch filters pass
// a single section.
void filter_block(IIR_HANDLE a, IIR_HANDLE b, float* x, int n) {
  if (a != nullptr) iir_proc(a, x, n);
  if (b != nullptr) iir_proc(b, x, n);
}

void create_delay_core(AecmCore_t** core, int max_delay, int window) {
  if (WebRtcAecm_CreateCore(core, max_delay, window) != 0) {
    apm_print("WebRtcAecm_CreateCore Error!\n");
    return;
  }
  if (WebRtcAecm_InitCore(*core) != 0) apm_print("WebRtcAecm_InitCore Error!\n");
}

// Returns false when a sample buffer or the canceller is lacking; whatever was allocated stays in
// the handle for apm_free to release. A null config leaves aec null, so the early return also
// guards the read of SampFreq below.
bool setup_echo_path(APM_Server* h) {
  h->AECEnable = 1;
  h->audioBuf_ref = alloc_samples(kApmRing);
  h->tdeBuf_ref = alloc_samples(kTdeHalf);
  h->tdeBuf_mic = alloc_samples(kTdeHalf);
  h->aecBuf_mic = alloc_samples(kAecBlockLen);
  h->aecBuf_ref = alloc_samples(kAecBlockLen);
  h->aecBuf_out = alloc_samples(kAecBlockLen);
  h->tde_long_shift_smpl = h->tde_short_shift_smpl = h->act_delay_smpl = 0;
  // Warm-up length in calls. apm_process counts down before the echo stage, so the first nine
  // calls only estimate the delay and the tenth is the first to cancel echo.
  h->frame_cnt_nSecond = 10;
  WebRtcSpl_Init();
  create_delay_core(&h->tde_long, 750, 500);
  create_delay_core(&h->tde_short, 100, 100);
  h->config = static_cast<BI_Config*>(std::calloc(1, sizeof(BI_Config)));
  if (h->config != nullptr) h->aec = AECInit(h->config);
  if (!h->audioBuf_ref || !h->tdeBuf_ref || !h->tdeBuf_mic || !h->aecBuf_mic || !h->aecBuf_ref ||
      !h->aecBuf_out || h->aec == nullptr) {
    return false;
  }
  h->tde_long_shift_smpl = static_cast<int>(h->delay_varied_sec * h->config->SampFreq + 0.5f);
  return true;
}

// Stores both signals in the rings, refreshes the delay estimate, cancels echo once warm-up is
// over and writes the result back to mic. The output lags the input by kMicLead samples during
// warm-up too, so the timing does not jump when cancelling starts.
void echo_block(APM_Server* h, int16_t* mic, const int16_t* ref, int block) {
  const int p = h->pt_buf_push;
  // A straight copy is enough here: pt_buf_push moves from 0 in steps of 128 and the ring holds
  // exactly 400 such blocks, so none crosses the end. A ring length that is not a multiple of 128
  // would break this.
  std::memcpy(h->audioBuf_mic + p, mic, sizeof(int16_t) * kAecBlockLen);
  std::memcpy(h->audioBuf_ref + p, ref, sizeof(int16_t) * kAecBlockLen);

  ring_read(h->audioBuf_mic, p - kMicLead, kAecBlockLen, h->outBuf);
  // outBuf is scratch for both detectors in turn, so this verdict must be taken before the
  // reference overwrites it.
  h->vadflag_mic = vad_process(h->vadmic_handle, h->outBuf);
  ring_read(h->audioBuf_ref, p, kAecBlockLen, h->outBuf);
  h->vadflag_ref = vad_process(h->vadref_handle, h->outBuf);
  h->flag_delayfind = 0;

  // Long range first; an error result is never taken as a new estimate.
  for (int o = 0; o < kAecBlockLen; o += kTdeHalf) {
    // The estimators take 64 samples at a time, so each block feeds them twice. Reading the
    // microphone late adds 100 to the lag between the streams, which keeps it positive even when
    // the microphone runs slightly ahead of the reference.
    ring_read(h->audioBuf_ref, p + o, kTdeHalf, h->tdeBuf_ref);
    ring_read(h->audioBuf_mic, p + o - kMicLead, kTdeHalf, h->tdeBuf_mic);
    const int l = WebRtcAecm_ProcessBlock(h->tde_long, h->tdeBuf_ref, h->tdeBuf_mic, h->vadflag_mic);
    h->CalibrateCounter -= 1;
    if (h->CalibrateCounter <= 0) h->CalibrateCounter = 1000;
    if (l == 1) {
      const int shift = get_tde_final(h->tde_long) - kLongMargin;
      h->tde_long_shift_smpl = shift > 0 ? shift : 0;
      h->CalibrateCounter = 1000;
      h->flag_delayfind = 1;
    }
  }
  for (int o = 0; o < kAecBlockLen; o += kTdeHalf) {
    // The reference is already moved back by the long shift, so the short stage measures just the
    // remaining delay.
    ring_read(h->audioBuf_ref, p + o - h->tde_long_shift_smpl, kTdeHalf, h->tdeBuf_ref);
    ring_read(h->audioBuf_mic, p + o - kMicLead, kTdeHalf, h->tdeBuf_mic);
    const int s = WebRtcAecm_ProcessBlock(h->tde_short, h->tdeBuf_ref, h->tdeBuf_mic, h->vadflag_mic);
    if (s == 1) {
      h->tde_short_shift_smpl = get_tde_final(h->tde_short);
    } else if (h->flag_delayfind) {
      // A new long estimate makes the old short shift stale, so without a short result it is
      // derived from the long one. An estimate of 5000 gives 1800 + 3200; one of 2000 gives 0 +
      // 2000. Either way the sum equals the long estimate.
      h->tde_short_shift_smpl = h->tde_long_shift_smpl > 0 ? kLongMargin : get_tde_final(h->tde_long);
      h->flag_delayfind = 0;
    }
  }
  h->act_delay_smpl = h->tde_long_shift_smpl + h->tde_short_shift_smpl;

  // This read must use the same lead as the estimators above, or act_delay_smpl would no longer
  // line the reference up with the microphone.
  ring_read(h->audioBuf_mic, p - kMicLead, kAecBlockLen, h->aecBuf_mic);
  if (h->frame_cnt_nSecond == 0) {
    ring_read(h->audioBuf_ref, p - h->act_delay_smpl, kAecBlockLen, h->aecBuf_ref);
    AECProcess(h->aec, h->config, h->aecBuf_ref, h->aecBuf_mic);
  }
  std::memcpy(mic, h->aecBuf_mic, sizeof(int16_t) * kAecBlockLen);
  if (h->pt_output == 0) {
    std::memcpy(h->aecBuf_out, h->aecBuf_mic, sizeof(int16_t) * kAecBlockLen);
    h->pt_output = kAecBlockLen;
  }
  h->pt_buf_push = (p + kAecBlockLen) % kApmRing;
  // Kept per block because apm_process weighs all blocks of the call before the gain stage may use
  // the voice flags.
  h->dtbuf[block] = get_dt_status(h);
}

// Every filter section the handle may own.
std::array<IIR_HANDLE, 10> filters(const APM_Server* h) {
  // Both apm_reset and apm_free walk this list, so a new filter field has to be added here to be
  // cleared and released. Sections that were not built are null.
  return {h->iirhpf100hz_mic_h1, h->iirhpf100hz_mic_h2, h->iirhpf100hz_ref_h1, h->iirhpf100hz_ref_h2,
          h->iirhpf_handle1,     h->iirhpf_handle2,     h->notch_handle,       h->vad_iir_sec1,
          h->vad_iir_sec2,       h->vad_iir_handle};
}

}  // namespace

APM_Server* apm_init(int enable, int datalen, int set_flag) {
  return apm_init_setsam(enable, datalen, set_flag, 16000);
}

APM_Server* apm_init_setsam(int enable, int datalen, int set_param, int sample_rate) {
  if (datalen != 2560 && datalen != 4000 && datalen != 1280) {
    apm_print("length is not right\n");
    return nullptr;
  }
  int frame;
  if (sample_rate == 8000) {
    frame = 80;
  } else if (sample_rate == 16000) {
    frame = 160;
  } else {
    apm_print("Sample rate does not supported, specify by 8000 or 16000\n");
    return nullptr;
  }
  // Zeroed memory leaves every switch off and every pointer null, which is what lets apm_free take
  // down a half-built handle.
  auto* h = static_cast<APM_Server*>(std::calloc(1, sizeof(APM_Server)));
  if (h == nullptr) return nullptr;
  h->Samlen = datalen;
  h->CalibrateEnable = 1;
  h->frmcnt = 0;
  h->sample_rate = sample_rate;
  h->aec_data_len = kAecBlockLen;
  // The largest case, 4000 samples, gives 31 blocks here and, with 80-sample frames, 50 frames
  // below. Those are the sizes of dtbuf and vadbuf, so a longer block or a shorter frame needs
  // larger arrays.
  h->LoopNum_aec = datalen / kAecBlockLen;
  h->vad_data_len = h->ns_data_len = h->drc_data_len = h->unit_framesize = frame;
  h->LoopNum = datalen / frame;
  h->CalibrateCounter = 1;
  h->audioBuf_mic = alloc_samples(kApmRing);
  h->zeroRef = alloc_samples(datalen);
  bool ok = h->audioBuf_mic != nullptr && h->zeroRef != nullptr;

  if (set_param == 1) {
    h->HPFEnable = (enable & APM_HPF) ? 1 : 0;
    if (enable & APM_AEC) h->AECEnable = 1;
    if (enable & APM_VAD) vad_switches(h);
    h->NSEnable = (enable & APM_NS) ? 1 : 0;
    h->AGCEnable = (enable & APM_AGC) ? 1 : 0;
    // Only a warning: initialisation carries on with gain control enabled.
    if (h->AGCEnable && (h->HPFEnable == 0 || !(enable & APM_NS))) {
      apm_print("if AGC module is enable the HPF and NS module is also needed\n ");
    }
    h->DRCEnable = (enable & APM_DRC) ? 1 : 0;
  } else if (set_param == 0) {
    if (enable & APM_HPF) {
      h->HPFEnable = 1;
      build_hpf100(h);
    }
    if (enable & APM_VAD) {
      vad_switches(h);
      h->vad_thld = 2.3f;
      replace_vad(&h->vadmic_handle, 2.3f, 0, kAecBlockLen, sample_rate);
      replace_vad(&h->vadref_handle, 2.3f, 0, kAecBlockLen, sample_rate);
      replace_vad(&h->vad_handle, 2.3f, 2, frame, sample_rate);
    }
    if (enable & APM_NS) {
      h->NSEnable = 1;
      h->ns_thld = -8.0f;
      h->ns_handle = ns_init(ns_create(), -8.0f, 0, frame, sample_rate);
    }
    if (enable & APM_AGC) {
      h->AGCEnable = 1;
      h->agc_thld = 22936.9f;
      h->agc_handle = agc_creat();
      // Every length and frame size accepted above meets the geometry rule of agc_init: at most 50
      // frames, of 80 or 160 samples, both multiples of 8.
      agc_init(h->agc_handle, datalen, 22936.9f, 0, frame, sample_rate);
    }
    if (enable & APM_DRC) {
      h->DRCEnable = 1;
      h->drc_handle = drc_create();
      drc_init_rename(h->drc_handle, 2.0f, 3.0f, -6.0f, -90.0f);
      h->drc_on_type = 0;
    }
  }
  // Built in either mode, since set_param_aec allocates nothing.
  if (ok && (enable & APM_AEC)) ok = setup_echo_path(h);
  h->outBuf = alloc_samples(kAecBlockLen);
  h->dbuf1 = static_cast<float*>(std::calloc(kAecBlockLen, sizeof(float)));
  h->dbuf2 = static_cast<float*>(std::calloc(kAecBlockLen, sizeof(float)));
  if (!ok || !h->outBuf || !h->dbuf1 || !h->dbuf2) {
    apm_print("Memory allocation error.\n");
    apm_free(h);
    return nullptr;
  }
  return h;
}

// The two cut-offs add up rather than replace each other: after calls with 100 and then 200, both
// flags are set and apm_process runs both filters. Any other value changes nothing and returns -1.
int set_param_hpf(APM_Server* h, int FT, int /*notch_on*/) {
  if (h == nullptr || h->HPFEnable != 1) return -1;
  if (FT == 100) {
    build_hpf100(h);
  } else if (FT == 200) {
    replace_iir(&h->iirhpf_handle1, iir_hpf200hz);
    replace_iir(&h->iirhpf_handle2, iir_hpf200hz);
    h->hpf200 = 1;
  } else {
    return -1;
  }
  return 0;
}

// A level outside 0 to 2 keeps the current threshold but still rebuilds the detectors. vad_type
// reaches only vad_handle, which fills vadbuf; the two echo-path detectors stay at type 0 and work
// on 128-sample blocks.
int set_param_vad(APM_Server* h, int vad_level, int vad_type) {
  if (h == nullptr || h->VADEnable != 1) return -1;
  if (vad_level == 0) h->vad_thld = 1.75f;
  if (vad_level == 1) h->vad_thld = 2.3f;
  if (vad_level == 2) h->vad_thld = 3.0f;
  replace_vad(&h->vadmic_handle, h->vad_thld, 0, h->aec_data_len, h->sample_rate);
  replace_vad(&h->vadref_handle, h->vad_thld, 0, h->aec_data_len, h->sample_rate);
  replace_vad(&h->vad_handle, h->vad_thld, vad_type, h->vad_data_len, h->sample_rate);
  return 0;
}

int set_param_aec(APM_Server* h, int aec_level, int /*echo_type*/) {
  if (h == nullptr || h->AECEnable != 1) return -1;
  if (aec_level >= 0 && aec_level <= 2) h->aec_thld = aec_level + 1;
  return 0;
}

// An unknown level keeps the current threshold. The suppressor is rebuilt on each accepted call,
// so whatever it had learned about the noise is dropped.
int set_param_ns(APM_Server* h, int ns_level, int hpf_flag) {
  if (h == nullptr || h->NSEnable != 1) return -1;
  if (ns_level == 0) h->ns_thld = -6.0f;
  if (ns_level == 1) h->ns_thld = -8.0f;
  if (ns_level == 2) h->ns_thld = -13.0f;
  ns_destroy(h->ns_handle);
  h->ns_handle = ns_init(ns_create(), h->ns_thld, hpf_flag, h->ns_data_len, h->sample_rate);
  return 0;
}

int set_param_agc(APM_Server* h, float thld, int gain_init_mod) {
  if (h == nullptr || h->AGCEnable != 1) return -1;
  // Checked before anything is stored or freed, so a refused call leaves the working gain control
  // as it was.
  if (!std::isfinite(thld)) {
    apm_print("AGC threshold must be a finite number\n");
    return -1;
  }
  h->agc_thld = thld;
  agc_free(h->agc_handle);
  h->agc_handle = agc_creat();
  agc_init(h->agc_handle, h->Samlen, thld, gain_init_mod, h->unit_framesize, h->sample_rate);
  return 0;
}

int set_param_drc(APM_Server* h, float slope1, float range1, float thld_high, float thld_low, int drc_type) {
  if (h == nullptr || h->DRCEnable != 1) return -1;
  // The previous compressor stays when a value is not a number at all.
  if (!std::isfinite(slope1) || !std::isfinite(range1) || !std::isfinite(thld_high) || !std::isfinite(thld_low)) {
    apm_print("DRC parameters must be finite numbers\n");
    return -1;
  }
  drc_free(h->drc_handle);
  h->drc_handle = drc_create();
  drc_init_rename(h->drc_handle, slope1, range1, thld_high, thld_low);
  // Type 0 compresses every frame alike and type 1 also passes the frame's voice flag; with any
  // other value apm_process leaves the samples untouched at this stage.
  h->drc_on_type = drc_type;
  return 0;
}

int apm_process(APM_Server* h, int16_t* databuf, int16_t* ref) {
  if (h == nullptr || databuf == nullptr) {
    apm_print("Input data is empty stop apm process!\n");
    return -1;
  }
  if (ref == nullptr) {
    // Cleared on each use because the high-pass stage writes back into ref, and its filters may
    // still be ringing from an earlier real reference.
    std::memset(h->zeroRef, 0, sizeof(int16_t) * h->Samlen);
    ref = h->zeroRef;
  }
  if (h->frame_cnt_nSecond > 0) h->frame_cnt_nSecond -= 1;

  if (h->HPFEnable == 1) {
    // Works in 128-sample blocks because dbuf1 and dbuf2 hold that many. Both signals pass
    // matching filters, so the echo keeps its relation to the reference.
    for (int b = 0; b < h->LoopNum_aec; ++b) {
      int16_t* mic = databuf + b * kAecBlockLen;
      int16_t* rf = ref + b * kAecBlockLen;
      for (int i = 0; i < kAecBlockLen; ++i) {
        h->dbuf1[i] = mic[i];
        h->dbuf2[i] = rf[i];
      }
      if (h->hpf100) {
        filter_block(h->iirhpf100hz_mic_h1, h->iirhpf100hz_mic_h2, h->dbuf1, kAecBlockLen);
        filter_block(h->iirhpf100hz_ref_h1, h->iirhpf100hz_ref_h2, h->dbuf2, kAecBlockLen);
      }
      if (h->hpf200) {
        filter_block(h->iirhpf_handle1, nullptr, h->dbuf1, kAecBlockLen);
        filter_block(h->iirhpf_handle2, nullptr, h->dbuf2, kAecBlockLen);
      }
      if (h->notchfilter) filter_block(h->notch_handle, nullptr, h->dbuf1, kAecBlockLen);
      for (int i = 0; i < kAecBlockLen; ++i) {
        mic[i] = BI_saturate(h->dbuf1[i]);
        rf[i] = BI_saturate(h->dbuf2[i]);
      }
    }
  }

  if (h->AECEnable == 1 && h->aec != nullptr) {
    for (int b = 0; b < h->LoopNum_aec; ++b) {
      echo_block(h, databuf + b * kAecBlockLen, ref + b * kAecBlockLen, b);
    }
  }

  if (h->VADEnable == 1) {
    // The detector works on a copy, so its private high-pass never alters the output. 160 samples
    // is the longest frame the initialiser sets.
    int16_t copy[160];
    for (int f = 0; f < h->LoopNum; ++f) {
      std::memcpy(copy, databuf + f * h->vad_data_len, sizeof(int16_t) * h->vad_data_len);
      if (h->vad_hpfEnable == 1) {
        float x[160];
        for (int i = 0; i < h->vad_data_len; ++i) x[i] = copy[i];
        filter_block(h->vad_iir_sec1, h->vad_iir_sec2, x, h->vad_data_len);
        for (int i = 0; i < h->vad_data_len; ++i) copy[i] = BI_saturate(x[i]);
      }
      h->vadbuf[f] = vad_process(h->vad_handle, copy);
    }
  }

  if (h->NSEnable == 1) {
    for (int f = 0; f < h->LoopNum; ++f) {
      ns_process(h->ns_handle, databuf + f * h->ns_data_len);
      // Without a detector of its own, the chain takes the flags from the suppressor, which must
      // have processed the frame first.
      if (h->VADEnable == 0) h->vadbuf[f] = get_vad_est(h->ns_handle);
    }
  }

  if (h->AGCEnable == 1) {
    // By this point the earlier stages have already changed databuf, so a caller getting -1 here
    // does not have its original samples.
    if (h->DRCEnable == 1) {
      apm_print("AGC and DRC can not be used at the same time in this version\n");
      return -1;
    }
    // During warm-up no echo is cancelled, so the double-talk flags are not consulted. With 20
    // blocks the limit is 20 / 3 = 6: six double-talk blocks clear the voice flags, seven keep
    // them.
    if (h->AECEnable == 1 && h->aec != nullptr && h->frame_cnt_nSecond == 0) {
      int talk = 0;
      for (int b = 0; b < h->LoopNum_aec; ++b) talk += h->dtbuf[b] == 1 ? 1 : 0;
      // Mostly single talk: what is left is echo, which must not steer the gain.
      if (talk <= h->LoopNum_aec / 3) std::memset(h->vadbuf, 0, sizeof(h->vadbuf));
    }
    agc_process(h->agc_handle, databuf, h->vadbuf);
  } else if (h->DRCEnable == 1) {
    for (int f = 0; f < h->LoopNum; ++f) {
      int16_t* frame = databuf + f * h->drc_data_len;
      if (h->drc_on_type == 0) {
        drc_process_nl(h->drc_handle, frame, h->drc_data_len);
      } else if (h->drc_on_type == 1) {
        drc_process_vad(h->drc_handle, frame, h->vadbuf[f], h->drc_data_len);
      }
    }
  }
  return 0;
}

// Clears signal history but keeps switches, thresholds and built stages, so processing can go on
// with the same settings.
void apm_reset(APM_Server* h) {
  if (h == nullptr) return;
  h->tde_long_shift_smpl = h->tde_short_shift_smpl = h->act_delay_smpl = 0;
  h->vadflag_mic = h->vadflag_ref = 0;
  std::memset(h->vadbuf, 0, sizeof(h->vadbuf));
  std::memset(h->dtbuf, 0, sizeof(h->dtbuf));
  h->pt_buf_push = h->pt_output = 0;
  // Stays 0 without an echo path; with one, the block below restarts the ten-call warm-up, because
  // the delay has to be found again.
  h->frame_cnt_nSecond = 0;
  h->flag_delayfind = 0;
  std::memset(h->audioBuf_mic, 0, sizeof(int16_t) * kApmRing);
  if (h->AECEnable == 1 && h->aec != nullptr) {
    std::memset(h->audioBuf_ref, 0, sizeof(int16_t) * kApmRing);
    std::memset(h->tdeBuf_ref, 0, sizeof(int16_t) * kTdeHalf);
    std::memset(h->tdeBuf_mic, 0, sizeof(int16_t) * kTdeHalf);
    std::memset(h->aecBuf_mic, 0, sizeof(int16_t) * kAecBlockLen);
    std::memset(h->aecBuf_ref, 0, sizeof(int16_t) * kAecBlockLen);
    std::memset(h->aecBuf_out, 0, sizeof(int16_t) * kAecBlockLen);
    h->frame_cnt_nSecond = 10;
    AECReset(h->config, h->aec);
    for (AecmCore_t* core : {h->tde_long, h->tde_short}) {
      if (core != nullptr && WebRtcAecm_InitCore(core) != 0) apm_print("WebRtcAecm_InitCore Error!\n");
    }
  }
  for (IIR_HANDLE f : filters(h)) iir_reset(f);
  vad_reset(h->vad_handle);
  vad_reset(h->vadmic_handle);
  vad_reset(h->vadref_handle);
  ns_reset(h->ns_handle);
  agc_reset(h->agc_handle);
  drc_reset(h->drc_handle);
}

void apm_free(APM_Server* h) {
  if (h == nullptr) return;
  for (IIR_HANDLE f : filters(h)) iir_free(f);
  vad_free(h->vad_handle);
  vad_free(h->vadmic_handle);
  vad_free(h->vadref_handle);
  WebRtcAecm_FreeCore(h->tde_long);
  WebRtcAecm_FreeCore(h->tde_short);
  // AECExit is handed config along with the canceller, so config is freed directly only when no
  // canceller was created.
  if (h->aec != nullptr) {
    AECExit(h->aec, h->config);
  } else {
    std::free(h->config);
  }
  std::free(h->audioBuf_mic);
  std::free(h->audioBuf_ref);
  std::free(h->tdeBuf_ref);
  std::free(h->tdeBuf_mic);
  std::free(h->aecBuf_mic);
  std::free(h->aecBuf_ref);
  std::free(h->aecBuf_out);
  std::free(h->outBuf);
  std::free(h->dbuf1);
  std::free(h->dbuf2);
  std::free(h->zeroRef);
  ns_destroy(h->ns_handle);
  drc_free(h->drc_handle);
  agc_free(h->agc_handle);
  std::free(h);
}

// A missing handle or canceller counts as single talk.
int get_dt_status(APM_Server* h) {
  if (h == nullptr || h->aec == nullptr) return 0;
  return *h->aec->doubletalk->dt_status != SINGLE_TALK ? 1 : 0;
}
