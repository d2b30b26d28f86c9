#include "TDE/delay_estimator.h"

#include <cstdlib>
#include <cstring>

namespace ravo_apm {

namespace {

// Bins 2 .. 63 of a 128-point transform at 16 kHz (250 Hz to 7.9 kHz): 62 bits, so that
// speech, whose energy sits low, still sets enough of them.
constexpr int kBandFirst = 2;
constexpr int kBandLast = 63;
constexpr float kHalfBits = (kBandLast - kBandFirst + 1) / 2.0f;  // the difference of unrelated spectra
// A fast threshold: a bit marks a bin rising above its last few blocks, which follows the
// syllables' onsets closely instead of the slow loudness envelope that reverberation smears.
constexpr float kThresholdRate = 1.0f / 4.0f;
constexpr float kBitCountRate = 1.0f / 16.0f;
// A lag whose far block is silent learns nothing; its score drifts back to chance, so that
// an old lucky match cannot stand against fresh evidence.
constexpr float kStaleRate = 1.0f / 64.0f;
// A block counts as evidence when its best lag stands this many bits below the average.
constexpr float kMinSeparation = 6.0f;
constexpr int kMinCompared = 8;
// Evidence is a histogram of the blocks' best lags, forgetting about 500 blocks back.
constexpr float kHistoryKeep = 0.998f;
// The first estimate needs this much evidence around its lag, standing clear of any other.
constexpr float kFirstEvidence = 30.0f;
constexpr float kClearOfOthers = 1.5f;
// A held estimate moves only to a lag with clearly more evidence.
constexpr float kMoveFactor = 1.5f;
// Of two strong neighbours the earlier one is taken: the canceller needs the reference to
// arrive no later than the echo.
constexpr float kEarlierNeighbour = 0.5f;

struct Binarizer {
  float mean[kBandLast + 1];
  bool started;

  void reset() {
    std::memset(mean, 0, sizeof(mean));
    started = false;
  }

  // Bit b set when bin kBandFirst + b stands above its running mean; *active is false for a
  // silent spectrum (no bits then).
  uint64_t binarize(const uint16_t* spectrum, int q_domain, bool* active) {
    const float scale = 1.0f / static_cast<float>(1u << q_domain);
    float v[kBandLast + 1];
    float sum = 0.0f;
    for (int k = kBandFirst; k <= kBandLast; ++k) {
      v[k] = spectrum[k] * scale;
      sum += v[k];
    }
    *active = sum > 0.0f;
    if (!*active) return 0;
    uint64_t bits = 0;
    for (int k = kBandFirst; k <= kBandLast; ++k) {
      if (!started) {
        mean[k] = v[k];
      } else {
        mean[k] += (v[k] - mean[k]) * kThresholdRate;
      }
      if (v[k] > mean[k]) bits |= uint64_t(1) << (k - kBandFirst);
    }
    started = true;
    return bits;
  }
};

int popcount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

struct DelayEstimatorFarend {
  int spectrum_size;
  int history_size;
  Binarizer bin;
  uint64_t* history;  // newest at position pos
  bool* history_active;
  int pos;
  int filled;
};

struct DelayEstimator {
  DelayEstimatorFarend* farend;
  int lookahead;
  Binarizer bin;
  float* mean_bit_counts;  // smoothed bit difference per lag
  float* evidence;         // decaying count of blocks each lag won
  int last_delay;
  int robust_validation;
  int near_vad;
};

DelayEstimatorFarend* CreateDelayEstimatorFarend(int spectrum_size, int history_size) {
  if (spectrum_size <= kBandLast || history_size <= 0) return nullptr;
  auto* f = static_cast<DelayEstimatorFarend*>(std::calloc(1, sizeof(DelayEstimatorFarend)));
  if (f == nullptr) return nullptr;
  f->spectrum_size = spectrum_size;
  f->history_size = history_size;
  f->history = static_cast<uint64_t*>(std::calloc(history_size, sizeof(uint64_t)));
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
  std::memset(f->history, 0, sizeof(uint64_t) * f->history_size);
  std::memset(f->history_active, 0, sizeof(bool) * f->history_size);
  f->pos = 0;
  f->filled = 0;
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
  const uint64_t bits = f->bin.binarize(spectrum, q_domain, &active);
  f->pos = (f->pos + 1) % f->history_size;
  f->history[f->pos] = bits;
  f->history_active[f->pos] = active;
  if (f->filled < f->history_size) f->filled += 1;
  return 0;
}

DelayEstimator* CreateDelayEstimator(DelayEstimatorFarend* farend, int lookahead) {
  if (farend == nullptr || lookahead != 0) return nullptr;
  auto* d = static_cast<DelayEstimator*>(std::calloc(1, sizeof(DelayEstimator)));
  if (d == nullptr) return nullptr;
  d->farend = farend;
  d->lookahead = lookahead;
  d->mean_bit_counts = static_cast<float*>(std::calloc(farend->history_size, sizeof(float)));
  d->evidence = static_cast<float*>(std::calloc(farend->history_size, sizeof(float)));
  if (d->mean_bit_counts == nullptr || d->evidence == nullptr) {
    FreeDelayEstimator(d);
    return nullptr;
  }
  InitDelayEstimator(d);
  return d;
}

int InitDelayEstimator(DelayEstimator* d) {
  if (d == nullptr) return -1;
  d->bin.reset();
  for (int i = 0; i < d->farend->history_size; ++i) {
    d->mean_bit_counts[i] = kHalfBits;
    d->evidence[i] = 0.0f;
  }
  d->last_delay = -2;
  d->near_vad = 0;
  return 0;
}

void FreeDelayEstimator(DelayEstimator* d) {
  if (d == nullptr) return;
  std::free(d->mean_bit_counts);
  std::free(d->evidence);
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
  const uint64_t near_bits = d->bin.binarize(spectrum, q_domain, &near_active);
  if (!near_active) return d->last_delay;

  // Only lags whose far block carries signal are scored and compared.
  const int n = f->filled;
  int best = -1;
  float best_value = 0.0f;
  float total = 0.0f;
  int compared = 0;
  for (int delay = 0; delay < n; ++delay) {
    int idx = f->pos - delay;
    if (idx < 0) idx += f->history_size;
    float& m = d->mean_bit_counts[delay];
    if (!f->history_active[idx]) {
      m += (kHalfBits - m) * kStaleRate;
      continue;
    }
    m += (static_cast<float>(popcount64(near_bits ^ f->history[idx])) - m) * kBitCountRate;
    total += m;
    ++compared;
    if (best < 0 || m < best_value) {
      best_value = m;
      best = delay;
    }
  }
  if (compared < kMinCompared || compared * 4 < n) return d->last_delay;
  const float average = total / static_cast<float>(compared);
  if (average - best_value <= kMinSeparation) return d->last_delay;
  if (!d->robust_validation) {
    d->last_delay = best;
    return best;
  }

  // Robust validation: one block's winner is only a vote. The estimate follows the lag that
  // won most over the last few seconds, so a single lucky match is never taken, and a held
  // estimate gives way once another lag clearly collects more.
  float* e = d->evidence;
  int top = 0;
  for (int delay = 0; delay < n; ++delay) {
    e[delay] *= kHistoryKeep;
    if (delay == best) e[delay] += 1.0f;
    if (e[delay] > e[top]) top = delay;
  }
  const int pick = top > 0 && e[top - 1] >= kEarlierNeighbour * e[top] ? top - 1 : top;
  if (d->last_delay < 0) {
    float others = 0.0f;
    for (int delay = 0; delay < n; ++delay) {
      if ((delay < top - 1 || delay > top + 1) && e[delay] > others) others = e[delay];
    }
    const float around = e[top] + (top > 0 ? e[top - 1] : 0.0f) + (top + 1 < n ? e[top + 1] : 0.0f);
    if (around >= kFirstEvidence && e[top] >= kClearOfOthers * others) d->last_delay = pick;
  } else if (pick != d->last_delay && e[pick] > kMoveFactor * e[d->last_delay] + 1.0f) {
    d->last_delay = pick;
  }
  return d->last_delay;
}

}  // namespace ravo_apm
