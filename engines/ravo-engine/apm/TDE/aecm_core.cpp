/*
 * Finds the echo delay by vote, and writes and reads scrambled configuration lines. Each block of
 * 64 samples joins the previous one in a 128-sample frame, which is windowed, scaled up and
 * reduced to 65 magnitudes. The far spectrum enters the estimator's history, then the near
 * spectrum is matched against it. The raw delay goes into a ring whose contents the histogram
 * counts, and a clear winner there becomes the delay that get_tde_final returns in samples.
 */
#include "TDE/aecm_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apm_print.h"

namespace ravo_apm {

namespace {

constexpr int kFftLen = 2 * kTdeBlock;
constexpr unsigned char kConfigOffset = 7;

struct SqrtHann {
  int16_t w[kFftLen];
  SqrtHann() {
    for (int i = 0; i < kFftLen; ++i) {
      // Q14, so 16384 stands for 1.0: the window runs from 0 at i = 0 to its peak at i = 64.
      w[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * i / kFftLen)));
    }
  }
};

const SqrtHann& window() {
  static const SqrtHann table;
  return table;
}

// Left shift that brings the largest magnitude just under full scale (0 for silence).
int headroom(const int16_t* x, int n) {
  // A peak of 1000 gives a shift of 5, as 32000 fits and 64000 does not. The magnitude of -32768
  // is held in an int and gives 0.
  int peak = 0;
  for (int i = 0; i < n; ++i) {
    const int a = x[i] < 0 ? -x[i] : x[i];
    if (a > peak) peak = a;
  }
  if (peak == 0) return 0;
  int shift = 0;
  while (shift < 15 && (peak << (shift + 1)) <= 32767) ++shift;
  return shift;
}

// 65 magnitudes of the windowed 128 samples; returns the spectrum's Q-domain.
int time_to_frequency(AecmCore_t* core, const int16_t* x, uint16_t* mag) {
  const int q = headroom(x, kFftLen);
  const SqrtHann& w = window();
  float frame[kFftLen];
  for (int i = 0; i < kFftLen; ++i) {
    // Multiplying avoids a left shift of a negative value. The result stays within 16 bits, so its
    // product with a Q14 weight fits 32 bits.
    const int32_t s = static_cast<int32_t>(x[i]) * (1 << q);
    frame[i] = static_cast<float>((s * w.w[i]) >> 14);
  }
  core->real_fft.xt = frame;
  BI_RFFT(&core->real_fft);
  const float* X = core->real_fft.Xf;
  for (int k = 0; k < kTdeSpectrum; ++k) {
    // Scaled by 1/128 so that every magnitude fits 16 bits.
    const int32_t re = static_cast<int32_t>(X[k] / kFftLen);
    // Bins 0 and 64 of a real signal have no imaginary part; for k = 64 the index would land on
    // the real value again.
    const int32_t im = (k == 0 || k == kFftLen / 2) ? 0 : static_cast<int32_t>(-X[kFftLen - k] / kFftLen);
    uint32_t m;
    if (re == 0) {
      m = static_cast<uint32_t>(im < 0 ? -im : im);
    } else if (im == 0) {
      m = static_cast<uint32_t>(re < 0 ? -re : re);
    } else {
      // floor of the square root, exact in double for these magnitudes
      m = static_cast<uint32_t>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
    }
    mag[k] = static_cast<uint16_t>(m > 65535u ? 65535u : m);
  }
  return q;
}

}  // namespace

void WebRtcSpl_Init() { (void)window(); }

int WebRtcAecm_CreateCore(AecmCore_t** core, int max_delay_size, int win_slide) {
  if (core == nullptr) return -1;
  *core = nullptr;
  if (max_delay_size <= 0 || win_slide <= 0) return -1;
  auto* c = static_cast<AecmCore_t*>(std::calloc(1, sizeof(AecmCore_t)));
  if (c == nullptr) return -1;
  c->max_delay_size = max_delay_size;
  c->win_slide = win_slide;
  c->delay_estimator_farend = CreateDelayEstimatorFarend(kTdeSpectrum, max_delay_size);
  // If the far end failed, delay_estimator stays null, so the one test on it below covers both
  // objects.
  if (c->delay_estimator_farend != nullptr) {
    c->delay_estimator = CreateDelayEstimator(c->delay_estimator_farend, 0);
  }
  const bool fft_ok = BI_CreateRFFT(&c->real_fft, kFftLen);
  c->delayN = static_cast<int*>(std::calloc(win_slide, sizeof(int)));
  c->delayHistVect = static_cast<int*>(std::calloc(max_delay_size, sizeof(int)));
  if (c->delay_estimator == nullptr || !fft_ok || c->delayN == nullptr || c->delayHistVect == nullptr) {
    WebRtcAecm_FreeCore(c);
    return -1;
  }
  // InitDelayEstimator leaves this flag alone, so it is set once here and survives each
  // WebRtcAecm_InitCore.
  EnableRobustValidation(c->delay_estimator, 1);
  *core = c;
  return 0;
}

int WebRtcAecm_InitCore(AecmCore_t* c) {
  if (c == nullptr) return -1;
  std::memset(c->xBuf, 0, sizeof(c->xBuf));
  std::memset(c->dBufNoisy, 0, sizeof(c->dBufNoisy));
  if (InitDelayEstimatorFarend(c->delay_estimator_farend) != 0) return -1;
  if (InitDelayEstimator(c->delay_estimator) != 0) return -1;
  // A ring full of zeros means "no delay" throughout. Zeros are not counted, so it agrees with the
  // empty histogram.
  std::memset(c->delayN, 0, sizeof(int) * c->win_slide);
  c->delay_head = 0;
  std::memset(c->delayHistVect, 0, sizeof(int) * c->max_delay_size);
  c->delay_nframe = 0;
  c->delay_nsample = 0;
  return 0;
}

int WebRtcAecm_ProcessBlock(AecmCore_t* c, const int16_t* farend, const int16_t* nearendNoisy,
                            int near_vad) {
  if (c == nullptr || farend == nullptr || nearendNoisy == nullptr) return -1;
  std::memmove(c->xBuf, c->xBuf + kTdeBlock, sizeof(int16_t) * kTdeBlock);
  std::memcpy(c->xBuf + kTdeBlock, farend, sizeof(int16_t) * kTdeBlock);
  std::memmove(c->dBufNoisy, c->dBufNoisy + kTdeBlock, sizeof(int16_t) * kTdeBlock);
  std::memcpy(c->dBufNoisy + kTdeBlock, nearendNoisy, sizeof(int16_t) * kTdeBlock);

  uint16_t far_mag[kTdeSpectrum];
  uint16_t near_mag[kTdeSpectrum];
  const int far_q = time_to_frequency(c, c->xBuf, far_mag);
  const int near_q = time_to_frequency(c, c->dBufNoisy, near_mag);
  // The far block goes in before the near one is matched, so that lag 0 means the block of this
  // same call.
  if (AddFarSpectrumFix(c->delay_estimator_farend, far_mag, kTdeSpectrum, far_q) != 0) return -1000;
  int delay = DelayEstimatorProcessFix(c->delay_estimator, near_mag, kTdeSpectrum, near_q, near_vad);
  if (delay == -1) return -1;
  // No estimate yet counts as delay 0: it still takes a place in the ring and pushes an older vote
  // out.
  if (delay == -2) delay = 0;

  // delayN is a ring (delay_head is the newest entry); the histogram follows it entry by entry.
  const int oldest = (c->delay_head + 1) % c->win_slide;
  const int dropped = c->delayN[oldest];
  // Entries of 0 or out of range sit in the ring without having been counted, so they must not be
  // subtracted when they leave.
  if (dropped >= 1 && dropped < c->max_delay_size) c->delayHistVect[dropped] -= 1;
  c->delay_head = oldest;
  c->delayN[oldest] = delay;
  if (delay < 0 || delay >= c->max_delay_size) {
    apm_print("Delay exceed the estimate range!\n");
  } else if (delay != 0) {
    c->delayHistVect[delay] += 1;
  }
  c->delayHistVect[0] = 0;  // "no delay" never wins
  // Starting from the zeroed bin 0, winner stays 0 when there are no votes; on a tie the shorter
  // delay wins.
  int winner = 0;
  for (int d = 1; d < c->max_delay_size; ++d) {
    if (c->delayHistVect[d] > c->delayHistVect[winner]) winner = d;
  }
  const int distance = winner > c->delay_nframe ? winner - c->delay_nframe : c->delay_nframe - winner;
  // With win_slide 100 a delay needs 81 votes, and it must differ from the reported one by at
  // least 3 blocks (192 samples). As the reported delay starts at 0, a first delay of 1 or 2
  // blocks is not reported. A winner of 10 gives 640 samples.
  if (winner != 0 && static_cast<float>(c->delayHistVect[winner]) > 0.8f * c->win_slide && distance > 2) {
    c->delay_nframe = winner;
    c->delay_nsample = kTdeBlock * winner;
    return 1;
  }
  return 0;
}

int get_tde_final(const AecmCore_t* c) { return c == nullptr ? 0 : c->delay_nsample; }

int WebRtcAecm_FreeCore(AecmCore_t* c) {
  if (c == nullptr) return -1;
  // The near estimator only borrows the far one and does not free it, so both are released here.
  FreeDelayEstimator(c->delay_estimator);
  FreeDelayEstimatorFarend(c->delay_estimator_farend);
  BI_FreeRFFT(&c->real_fft);
  std::free(c->delayN);
  std::free(c->delayHistVect);
  std::free(c);
  return 0;
}

int apm_config_encrypt(const char* in, char* out, int out_size) {
  if (in == nullptr || out == nullptr) return -1;
  const int n = static_cast<int>(std::strlen(in));
  if (out_size < n + 2) return -1;
  // '<' (60) is stored as 67. Printable ASCII maps to 39 .. 133, clear of the newline and
  // terminator at which apm_config_decrypt stops; an input byte of 3 would become a newline.
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) + kConfigOffset);
  out[n] = '\n';
  out[n + 1] = '\0';
  return 0;
}

int apm_config_decrypt(const char* in, char* out, int out_size) {
  if (in == nullptr || out == nullptr || out_size <= 0) return -1;
  int i = 0;
  for (; in[i] != '\0' && in[i] != '\n'; ++i) {
    // Keeps one byte for the terminator. When the line does not fit, out is left as an empty
    // string, not a cut one.
    if (i + 1 >= out_size) {
      out[0] = '\0';
      return -1;
    }
    out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) - kConfigOffset);
  }
  out[i] = '\0';
  return 0;
}

int SaveAPMConfigFile(const char* path, float delay_fixed_sec, float delay_varied_sec) {
  if (path == nullptr) return -1;
  // Every line is formatted and scrambled before the file is touched: a line that does not fit
  // its buffer fails the call instead of being written cut.
  char lines[4][64];
  const int lengths[4] = {
      std::snprintf(lines[0], sizeof(lines[0]), "<APM>"),
      std::snprintf(lines[1], sizeof(lines[1]), "<delay_fixed_sec: %.4fs>", delay_fixed_sec),
      std::snprintf(lines[2], sizeof(lines[2]), "<delay_varied_sec: %.4fs>", delay_varied_sec),
      std::snprintf(lines[3], sizeof(lines[3]), "</APM>")};
  char out[4][80];
  for (int i = 0; i < 4; ++i) {
    // snprintf returns the length it needed: a varied delay of 3e38 has 39 digits before the point
    // and needs 65 characters, so it is refused.
    if (lengths[i] < 0 || lengths[i] >= static_cast<int>(sizeof(lines[i]))) return -1;
    if (apm_config_encrypt(lines[i], out[i], sizeof(out[i])) != 0) return -1;
  }
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return -1;
  bool ok = true;
  for (const auto& line : out) ok = ok && std::fputs(line, f) >= 0;
  // The file is closed even after a failed write, and buffered data may only fail to reach the
  // disk at this point.
  ok = (std::fclose(f) == 0) && ok;
  return ok ? 0 : -1;
}

}  // namespace ravo_apm
