#pragma once
// One batch of a wake-up network's first hidden layer: 12 frames of 11 x 120 + 1 inputs
// into 256 units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace scorer_bench {

constexpr unsigned kBatch = 12;
constexpr unsigned kInput = 1321;
constexpr unsigned kHidden = 256;

inline unsigned padded(unsigned n, unsigned m) { return (n + m - 1) / m * m; }

// Row-major rows x cols in a pitch, zero padding, fixed random contents.
template <class T>
std::vector<T> random_rows(unsigned rows, unsigned cols, unsigned pitch, unsigned room_rows, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(static_cast<size_t>(room_rows) * pitch, T{});
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned k = 0; k < cols; ++k) {
            if constexpr (std::is_floating_point_v<T>) v[static_cast<size_t>(i) * pitch + k] = std::uniform_real_distribution<T>(-1, 1)(rng);
            else v[static_cast<size_t>(i) * pitch + k] = static_cast<T>(rng());
        }
    return v;
}

inline void count_flops(benchmark::State& state) {
    state.counters["FLOP"] = benchmark::Counter(2.0 * kBatch * kHidden * kInput, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::kIs1000);
}

}  // namespace scorer_bench
