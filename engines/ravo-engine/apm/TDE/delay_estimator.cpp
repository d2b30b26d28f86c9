#include "TDE/delay_estimator.h"

#include <cstdlib>
#include <cstring>

namespace ravo_apm {

namespace {

// Bins 12 .. 43 of a 128-point transform at 16 kHz: 1.5 to 5.4 kHz, one 32-bit word.
constexpr int kBandFirst = 12;
constexpr int kBandLast = 43;
constexpr float kThresholdRate = 1.0f / 64.0f;
constexpr float kBitCountRate = 1.0f / 16.0f;
constexpr float kHalfBits = 16.0f;
// The winning delay must stand this many bits below the average difference.
constexpr float kMinSeparation = 4.0f;
constexpr float kMaxWinnerBits = 12.0f;

struct Binarizer {
  float mean[kBandLast + 1];
  bool started;

  void reset() {
    std::memset(mean, 0, sizeof(mean));
    started = false;
  }

  // Bit b set when bin kBandFirst + b stands above its running mean.
  uint32_t binarize(const uint16_t* spectrum, int q_domain, bool* active) {
    const float scale = 1.0f / static_cast<float>(1u << q_domain);
    float v[kBandLast + 1];
    float sum = 0.0f;
    for (int k = kBandFirst; k <= kBandLast; ++k) {
      v[k] = spectrum[k] * scale;
      sum += v[k];
    }
    *active = sum > 0.0f;
    if (!*active) return 0;
    uint32_t bits = 0;
    for (int k = kBandFirst; k <= kBandLast; ++k) {
      if (!started) {
        mean[k] = v[k];
      } else {
        mean[k] += (v[k] - mean[k]) * kThresholdRate;
      }
      if (v[k] > mean[k]) bits |= 1u << (k - kBandFirst);
    }
    started = true;
    return bits;
  }
};

int popcount32(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return static_cast<int>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

}  // namespace

struct DelayEstimatorFarend {
  int spectrum_size;
  int history_size;
  Binarizer bin;
  uint32_t* history;  // newest at position pos
  bool* history_active;
  int pos;
  int filled;
  bool last_active;
};

struct DelayEstimator {
  DelayEstimatorFarend* farend;
  int lookahead;
  Binarizer bin;
  float* mean_bit_counts;
  int last_delay;
  int last_candidate;
  int robust_validation;
  int near_vad;
};

DelayEstimatorFarend* CreateDelayEstimatorFarend(int spectrum_size, int history_size) {
  if (spectrum_size <= kBandLast || history_size <= 0) return nullptr;
  auto* f = static_cast<DelayEstimatorFarend*>(std::calloc(1, sizeof(DelayEstimatorFarend)));
  if (f == nullptr) return nullptr;
  f->spectrum_size = spectrum_size;
  f->history_size = history_size;
  f->history = static_cast<uint32_t*>(std::calloc(history_size, sizeof(uint32_t)));
  f->history_active = static_cast<bool*>(std::calloc(history_size, sizeof(bool)));
  if (f->history == nullptr || f->history_active == nullptr) {
    FreeDelayEstimatorFarend(f);
    return nullptr;
  }
  InitDelayEstimatorFarend(f);
  return f;
}

int InitDelayEstimatorFarend(DelayEstimatorFarend* f) {
  if (f == nullptr) return -1;
  f->bin.reset();
  std::memset(f->history, 0, sizeof(uint32_t) * f->history_size);
  std::memset(f->history_active, 0, sizeof(bool) * f->history_size);
  f->pos = 0;
  f->filled = 0;
  f->last_active = false;
  return 0;
}

void FreeDelayEstimatorFarend(DelayEstimatorFarend* f) {
  if (f == nullptr) return;
  std::free(f->history);
  std::free(f->history_active);
  std::free(f);
}

int AddFarSpectrumFix(DelayEstimatorFarend* f, const uint16_t* spectrum, int size, int q_domain) {
  if (f == nullptr || spectrum == nullptr || size != f->spectrum_size || q_domain < 0 || q_domain > 15) {
    return -1;
  }
  bool active = false;
  const uint32_t bits = f->bin.binarize(spectrum, q_domain, &active);
  f->pos = (f->pos + 1) % f->history_size;
  f->history[f->pos] = bits;
  f->history_active[f->pos] = active;
  if (f->filled < f->history_size) f->filled += 1;
  f->last_active = active;
  return 0;
}

DelayEstimator* CreateDelayEstimator(DelayEstimatorFarend* farend, int lookahead) {
  if (farend == nullptr || lookahead != 0) return nullptr;
  auto* d = static_cast<DelayEstimator*>(std::calloc(1, sizeof(DelayEstimator)));
  if (d == nullptr) return nullptr;
  d->farend = farend;
  d->lookahead = lookahead;
  d->mean_bit_counts = static_cast<float*>(std::calloc(farend->history_size, sizeof(float)));
  if (d->mean_bit_counts == nullptr) {
    FreeDelayEstimator(d);
    return nullptr;
  }
  InitDelayEstimator(d);
  return d;
}

int InitDelayEstimator(DelayEstimator* d) {
  if (d == nullptr) return -1;
  d->bin.reset();
  for (int i = 0; i < d->farend->history_size; ++i) d->mean_bit_counts[i] = kHalfBits;
  d->last_delay = -2;
  d->last_candidate = -1;
  d->near_vad = 0;
  return 0;
}

void FreeDelayEstimator(DelayEstimator* d) {
  if (d == nullptr) return;
  std::free(d->mean_bit_counts);
  std::free(d);
}

int EnableRobustValidation(DelayEstimator* d, int enable) {
  if (d == nullptr || enable < 0 || enable > 1) return -1;
  d->robust_validation = enable;
  return 0;
}

int DelayEstimatorProcessFix(DelayEstimator* d, const uint16_t* spectrum, int size, int q_domain,
                             int near_vad) {
  if (d == nullptr || spectrum == nullptr || size != d->farend->spectrum_size || q_domain < 0 ||
      q_domain > 15) {
    return -1;
  }
  d->near_vad = near_vad;
  DelayEstimatorFarend* f = d->farend;
  bool near_active = false;
  const uint32_t near_bits = d->bin.binarize(spectrum, q_domain, &near_active);
  // Nothing to learn without signal on both ends.
  if (!near_active || !f->last_active) return d->last_delay;

  const int n = f->filled;
  int best = 0;
  float best_value = 1e30f;
  float total = 0.0f;
  for (int delay = 0; delay < n; ++delay) {
    int idx = f->pos - delay;
    if (idx < 0) idx += f->history_size;
    float& m = d->mean_bit_counts[delay];
    if (f->history_active[idx]) {
      m += (static_cast<float>(popcount32(near_bits ^ f->history[idx])) - m) * kBitCountRate;
    }
    total += m;
    if (m < best_value) {
      best_value = m;
      best = delay;
    }
  }
  if (n < 2) return d->last_delay;
  const float average = total / static_cast<float>(n);
  bool valid = average - best_value > kMinSeparation && best_value < kMaxWinnerBits;
  // Robust validation: a new delay must win twice in a row before it is reported.
  if (valid && d->robust_validation && best != d->last_delay && best != d->last_candidate) valid = false;
  d->last_candidate = best;
  if (valid) d->last_delay = best;
  return d->last_delay;
}

}  // namespace ravo_apm
