#pragma once
// hts_engine's parameter generation, called through its library on a stream of states (kept
// apart: its header's names clash with the engine's own).
#include <cstddef>
#include <vector>

namespace hts_engine_reference {

// The static trajectories (frames x m) of one stream of states: per state its duration in
// frames and its means and variances (statics, deltas, accelerations: 3 x m each), the
// windows (1), (-0.5, 0, 0.5), (1, -2, 1); with gvMean, the GV targets of every frame.
std::vector<std::vector<double>> trajectories(const std::vector<size_t>& duration,
                                              const std::vector<std::vector<double>>& means,
                                              const std::vector<std::vector<double>>& variances, int m,
                                              const std::vector<double>* gvMean);

}  // namespace hts_engine_reference
