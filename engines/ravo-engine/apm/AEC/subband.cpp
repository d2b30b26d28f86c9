/*
 * Turns blocks of reference and microphone samples into complex channels, and a packed spectrum
 * back into a time signal. An analysis pass writes the newest 128 samples of each signal into a
 * ring of six blocks, folds 768 weighted samples onto 256 and transforms them. A synthesis pass
 * runs the inverse transform and adds its weighted result to comp_out. Both directions use the
 * same prototype and the same FFT_body. The parameters must be filled in before SubBand_Creat,
 * which takes its sizes from them.
 */
#include "AEC/subband.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ravo_apm {

// No standard prototype exists for this bank. This one is a Hann-windowed sinc whose cut-off
// puts the -3.1 dB point at half the channel spacing (fs/512); it gives -0.6 dB at fs/1024 and
// -22 dB at fs/256, and the analysis-synthesis chain reconstructs its input 640 samples late
// with gain 0.994 and distortion near -38 dB.
const float* BI_sbf_coef() {
  static const struct Table {
    float h[kSbTaps];
    Table() {
      constexpr double kCutoff = 0.00251997;  // cycles per sample
      double sum = 0.0;
      double tmp[kSbTaps];
      for (int n = 0; n < kSbTaps; ++n) {
        // The centre of the 768 taps lies at 383.5, between two of them, so m is never 0 and
        // sin(x) / x needs no special case.
        const double m = n - (kSbTaps - 1) / 2.0;
        const double x = 2.0 * M_PI * kCutoff * m;
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / kSbTaps);
        tmp[n] = std::sin(x) / x * w;
        sum += tmp[n];
      }
      for (int n = 0; n < kSbTaps; ++n) h[n] = static_cast<float>(tmp[n] / sum);
    }
  } table;
  return table.h;
}

void SubBand_DefaultParam(SB_ParamS* p) {
  p->Ppf_tap = kSbTaps / kSbBand;
  p->Ppf_decm = kSbBlocks;
  p->Decm = kSbHop;
  p->Qd = kSbChannels;
  p->Band = kSbBand;
  p->Lpf_tap = kSbTaps;
  p->sbf_coef = BI_sbf_coef();
  p->process = Analysis;
  p->snd_spk = nullptr;
  p->rcv_mic = nullptr;
  for (int j = 0; j < kSbBlocks; ++j) p->p_in[j] = p->p_h0[j] = kSbHop * j;
}

// Every allocation is tried before the check. On failure the buffers obtained stay in srv, and
// SubBand_Destroy releases them together with the record.
bool SubBand_Creat(SubBand_ServerS* srv) {
  const SB_ParamS& p = srv->sb_param;
  srv->ana_xin = static_cast<float*>(std::calloc(p.Lpf_tap, sizeof(float)));
  srv->ana_yin = static_cast<float*>(std::calloc(p.Lpf_tap, sizeof(float)));
  srv->ana_cxout = static_cast<dcmplx*>(std::calloc(p.Qd, sizeof(dcmplx)));
  srv->ana_cyout = static_cast<dcmplx*>(std::calloc(p.Qd, sizeof(dcmplx)));
  srv->ana_xout = static_cast<float*>(std::calloc(p.Lpf_tap, sizeof(float)));
  srv->ana_yout = static_cast<float*>(std::calloc(p.Lpf_tap, sizeof(float)));
  srv->comp_in = static_cast<float*>(std::calloc(p.Band, sizeof(float)));
  srv->comp_out = static_cast<float*>(std::calloc(p.Lpf_tap, sizeof(float)));
  const bool fft_ok = BI_CreateRFFT(&srv->FFT_body, p.Band);
  if (!fft_ok || !srv->ana_xin || !srv->ana_yin || !srv->ana_cxout || !srv->ana_cyout ||
      !srv->ana_xout || !srv->ana_yout || !srv->comp_in || !srv->comp_out) {
    return false;
  }
  return true;
}

void SubBand_Init(SubBand_ServerS* srv) {
  SB_ParamS& p = srv->sb_param;
  std::memset(srv->ana_xin, 0, sizeof(float) * p.Lpf_tap);
  std::memset(srv->ana_yin, 0, sizeof(float) * p.Lpf_tap);
  std::memset(srv->comp_out, 0, sizeof(float) * p.Lpf_tap);
  for (int j = 0; j < p.Ppf_decm; ++j) p.p_in[j] = p.p_h0[j] = p.Decm * j;
  BI_InitRFFT(&srv->FFT_body);
}

void SB_AnaPoly(SB_AnalyzeS* job) {
  const SB_ParamS& p = *job->param;
  const float* h = p.sbf_coef;
  const int hop = p.Decm;
  for (int j = 0; j < p.Band; ++j) {
    const int half = j / hop;
    const int m = j % hop;
    float acc = 0.0f;
    for (int k = 0; k < p.Ppf_tap; ++k) {
      // Tap blk * 128 + m equals j + 256 * k: j = 200 gives half 1 and m 72, and sums taps 200,
      // 456 and 712 from blocks 1, 3 and 5.
      const int blk = 2 * k + half;
      acc += h[blk * hop + m] * job->history[job->p_in[blk] + m];
    }
    job->out[j] = acc;
  }
}

void SB_CmpPoly(SB_ComposeS* job) {
  const SB_ParamS& p = *job->param;
  const float* h = p.sbf_coef;
  // The 256 samples are read backwards and repeated three times under the window. This only adds;
  // comp_out is neither shifted nor cleared between passes here, so the caller has to move it on
  // by one hop.
  for (int n = 0; n < p.Lpf_tap; ++n) job->out[n] += h[n] * job->in[p.Band - 1 - (n % p.Band)];
}

namespace {

void analyse_one(SubBand_ServerS* srv, const float* block, float* history, float* folded,
                 dcmplx* channels) {
  SB_ParamS& p = srv->sb_param;
  // Newest block goes time-reversed where the oldest one was.
  float* dst = history + p.p_in[0];
  // Reversed, index m counts back from the block's newest sample, so tap blk * 128 + m meets the
  // sample of exactly that age.
  for (int i = 0; i < p.Decm; ++i) dst[p.Decm - 1 - i] = block[i];
  // The fold reads p_in as the offsets of the latest blocks, newest first.
  srv->analyse.param = &p;
  srv->analyse.history = history;
  srv->analyse.p_in = p.p_in;
  srv->analyse.out = folded;
  SB_AnaPoly(&srv->analyse);
  srv->FFT_body.xt = folded;
  BI_RFFT(&srv->FFT_body);
  const float* X = srv->FFT_body.Xf;
  channels[0] = dcmplx{X[0], 0.0f};
  // Real parts are read from the front of the packed spectrum and imaginary parts from its end:
  // channel 3 takes X[3] and -X[253]. Channels 0 and 128 are purely real.
  for (int k = 1; k < p.Qd - 1; ++k) channels[k] = dcmplx{X[k], -X[p.Band - k]};
  channels[p.Qd - 1] = dcmplx{X[p.Qd - 1], 0.0f};
}

}  // namespace

void SubBand_Feed(SubBand_ServerS* srv) {
  SB_ParamS& p = srv->sb_param;
  if (p.process == Analysis) {
    analyse_one(srv, p.snd_spk, srv->ana_xin, srv->ana_xout, srv->ana_cxout);
    // Both histories share p_in, so the microphone block has to be analysed before the offsets
    // rotate.
    analyse_one(srv, p.rcv_mic, srv->ana_yin, srv->ana_yout, srv->ana_cyout);
    // The slot of the oldest block comes next.
    int rotated[kSbBlocks];
    rotated[0] = p.p_in[p.Ppf_decm - 1];
    // From the initial state, {0, 128, 256, 384, 512, 640} becomes {640, 0, 128, 256, 384, 512}.
    for (int j = 1; j < p.Ppf_decm; ++j) rotated[j] = p.p_in[j - 1];
    std::memcpy(p.p_in, rotated, sizeof(rotated));
  } else {
    srv->FFT_body.Xf = srv->comp_in;
    BI_RIFFT(&srv->FFT_body);
    srv->compose.param = &p;
    srv->compose.in = srv->FFT_body.xt;
    srv->compose.out = srv->comp_out;
    SB_CmpPoly(&srv->compose);
  }
}

void SubBand_Destroy(SubBand_ServerS* srv) {
  if (srv == nullptr) return;
  std::free(srv->ana_xin);
  std::free(srv->ana_yin);
  std::free(srv->ana_cxout);
  std::free(srv->ana_cyout);
  std::free(srv->ana_xout);
  std::free(srv->ana_yout);
  std::free(srv->comp_in);
  std::free(srv->comp_out);
  BI_FreeRFFT(&srv->FFT_body);
  std::free(srv);
}

}  // namespace ravo_apm
