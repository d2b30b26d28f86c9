#pragma once
// Test support for both scorer builds: every test source is compiled once per build, so suite
// names carry the build (SUITE(Matrix) is MatrixPlain or MatrixNeon).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scorer_build.h"
#include "temp_dir.h"

#if defined(ZL_SCORER_NEON)
#define ZL_BUILD_SUFFIX Neon
#else
#define ZL_BUILD_SUFFIX Plain
#endif
#define ZL_CAT2(a, b) a##b
#define ZL_CAT(a, b) ZL_CAT2(a, b)
#define SUITE(name) ZL_CAT(name, ZL_BUILD_SUFFIX)

namespace {

constexpr bool kNeonBuild =
#if defined(ZL_SCORER_NEON)
    true;
#else
    false;
#endif

inline uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline std::vector<float> random_floats(std::mt19937& rng, size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// Runs a test in a private working directory, where the report files land.
class InTempDir : public zltest::InTempDir {
protected:
    std::string file(const std::string& name) const { return zltest::read_file(dir_.file(name)); }
    const zltest::TempDir& dir() const { return dir_; }
};

}  // namespace
