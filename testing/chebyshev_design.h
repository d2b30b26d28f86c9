#pragma once
// An independent design of the 2:1 down-samplers' low-pass, for checking their coefficient
// tables: analog Chebyshev type I prototype (order 19, 1 dB ripple), pre-warped to a quarter
// of the sample rate, bilinear transform. b gets the numerator, a the denominator (a[0] = 1).
#include <cmath>
#include <complex>
#include <vector>

namespace zltest {

inline void design_cheby1_half_band(std::vector<double>& b, std::vector<double>& a) {
    const int N = 19;
    const double eps = std::sqrt(std::pow(10.0, 0.1) - 1.0);
    const double mu = std::asinh(1.0 / eps) / N;
    std::vector<std::complex<double>> z;
    std::complex<double> gain = 1.0;
    for (int m = -N + 1; m < N; m += 2) {
        std::complex<double> p = -std::sinh(std::complex<double>(mu, M_PI * m / (2.0 * N)));
        gain *= -p;
        // Pre-warped edge: 2 fs tan(pi Wn / fs) with fs = 2, Wn = 0.5 is 4, and the bilinear
        // transform maps 4p to (1 + p) / (1 - p).
        z.push_back((1.0 + p) / (1.0 - p));
        gain /= (1.0 - p);
    }
    std::vector<std::complex<double>> poly(1, 1.0);
    for (auto& root : z) {
        std::vector<std::complex<double>> next(poly.size() + 1, 0.0);
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] -= poly[i] * root;
        }
        poly = next;
    }
    a.resize(poly.size());
    for (size_t i = 0; i < poly.size(); ++i) a[i] = poly[i].real();
    b.resize(N + 1);
    double binom = 1.0;
    for (int k = 0; k <= N; ++k) {
        b[k] = gain.real() * binom;
        binom = binom * (N - k) / (k + 1);
    }
}

}  // namespace zltest
