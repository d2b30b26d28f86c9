#pragma once
// Shared helpers of the DNN wake-up tests: a private working directory (the scorer writes its
// report files there), resource files and captured engine log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "temp_dir.h"

namespace dnnwk_test {

// The shared private-folder fixture; the engine's log level goes back to 0 after each test.
class InTempDir : public zltest::InTempDir {
protected:
    void TearDown() override {
        ravo_engine::SetLogLevel(0);
        zltest::InTempDir::TearDown();
    }
};

// Frames of dim values, each row filled by f(frame, column).
template <class F>
std::vector<float> frames(int n, int dim, F f) {
    std::vector<float> v(static_cast<size_t>(n) * dim);
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < dim; ++c) v[static_cast<size_t>(t) * dim + c] = f(t, c);
    return v;
}

// A scorer model whose header gives the output width d, whatever its output record holds
// (the width sits at byte 258 of the model, little-endian).
inline std::string with_output_dim(std::string model, int32_t d) {
    if (model.size() >= 262) std::memcpy(&model[258], &d, sizeof d);
    return model;
}

}  // namespace dnnwk_test
