// Synthetic signals shared by the audio processing tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "bi_math.h"

namespace apmtest {

// Gaussian noise of the given deviation, saturated to 16 bits.
inline std::vector<int16_t> noise(size_t n, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, sigma);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = ravo_apm::BI_saturate(g(rng));
  return v;
}

inline double energy(const std::vector<int16_t>& v, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
  return e;
}

}  // namespace apmtest
