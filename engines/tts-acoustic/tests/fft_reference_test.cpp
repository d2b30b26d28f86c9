/*
 * Compares the engine's own FFT with FFTW on seeded random complex data, forward and inverse, for
 * power-of-two sizes from 2 to 1024. Both start from the same input, and FFTW's inverse is divided
 * by n before the comparison.
 */
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "etts_test_support.h"
#include "sp_sub.h"

namespace {

using FftAgainstFftw = etts_test::EngineMemory;

TEST_F(FftAgainstFftw, ForwardAndInverseAgree) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {2, 8, 64, 512, 1024}) {
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = u(rng);
            im[i] = u(rng);
        }
        fftwf_complex* in = fftwf_alloc_complex(n);
        fftwf_complex* out = fftwf_alloc_complex(n);
        for (int inv : {0, 1}) {
            for (int i = 0; i < n; ++i) {
                in[i][0] = re[i];
                in[i][1] = im[i];
            }
            // Planning with FFTW_ESTIMATE leaves the arrays alone, so they may be filled
            // beforehand; a measuring plan would overwrite them.
            fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, inv ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
            fftwf_execute(plan);
            fftwf_destroy_plan(plan);
            // The engine's transform works in place, so each direction gets fresh copies and re
            // and im survive for the second pass.
            std::vector<float> r = re, m = im;
            ASSERT_EQ(1, FFTOPE::fft(r.data(), m.data(), n, inv));
            const float scale = inv ? 1.0f / n : 1.0f;  // FFTW leaves the inverse unscaled
            const double tol = 1e-5 * n;
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(out[i][0] * scale, r[i], tol) << n << " " << inv << " " << i;
                EXPECT_NEAR(out[i][1] * scale, m[i], tol) << n << " " << inv << " " << i;
            }
        }
        fftwf_free(in);
        fftwf_free(out);
    }
}

}  // namespace
