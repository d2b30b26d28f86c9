#pragma once
// Shared helpers of the DNN wake-up tests: a private working directory (the scorer writes its
// report files there), resource files and captured engine log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "temp_dir.h"

namespace dnnwk_test {

class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_ = buf;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        ravo_engine::SetLogLevel(0);
        ASSERT_EQ(chdir(old_.c_str()), 0);
    }
    // Writes bytes to a file of the directory and returns its path.
    std::string put(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_.file(name);
        zltest::write_file(path, bytes);
        return path;
    }

private:
    zltest::TempDir dir_;
    std::string old_;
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
