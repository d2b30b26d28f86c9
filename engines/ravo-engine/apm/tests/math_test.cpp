/*
 * Checks the numeric helpers: float to 16-bit conversion, complex arithmetic, the packed real FFT
 * and the complex FFT. Both transforms are compared with naive_dft(), a direct sum in double
 * precision, and then inverted. Scaling differs between them: the real inverse returns the input
 * times n, while the complex inverse returns the input itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bi_math.h"

using namespace ravo_apm;

namespace {

std::vector<dcmplx> naive_dft(const std::vector<dcmplx>& x) {
  const size_t n = x.size();
  std::vector<dcmplx> y(n);
  for (size_t k = 0; k < n; ++k) {
    double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      // Reducing k * t modulo n keeps the angle within one turn, which preserves precision. The
      // negative sign makes this the forward transform, with no scaling.
      const double a = -2.0 * M_PI * double(k * t % n) / double(n);
      re += x[t].re * std::cos(a) - x[t].im * std::sin(a);
      im += x[t].re * std::sin(a) + x[t].im * std::cos(a);
    }
    y[k] = dcmplx{float(re), float(im)};
  }
  return y;
}

// Owns the tables for one length. Both directions work in place on the caller's vector, which must
// hold n floats: forward() passes it as xt and inverse() as Xf.
struct RealFft {
  FFT_ClassS body{};
  explicit RealFft(int n) { EXPECT_TRUE(BI_CreateRFFT(&body, n)); }
  ~RealFft() { BI_FreeRFFT(&body); }
  void forward(std::vector<float>& x) {
    body.xt = x.data();
    BI_RFFT(&body);
  }
  void inverse(std::vector<float>& x) {
    body.Xf = x.data();
    BI_RIFFT(&body);
  }
};

}  // namespace

// Values outside the 16-bit range must be clamped before the cast, because converting them
// directly is undefined in C++. NaN compares false with both limits, so it needs its own result,
// 0.
TEST(SampleConversion, SaturatesAndTruncatesTowardZero) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.7f, 1},       {-1.7f, -1},        {40000.0f, 32767}, {-40000.0f, -32768},
               {32767.0f, 32767}, {32767.9f, 32767}, {-32768.0f, -32768}, {-32768.5f, -32768},
               {0.0f, 0},       {-0.99f, 0},        {1e30f, 32767},     {-1e30f, -32768},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(BI_saturate(c.in), c.out) << c.in;
    EXPECT_EQ(float2short(c.in), c.out) << c.in;
  }
}

TEST(ComplexOps, ArithmeticAndHelpers) {
  const dcmplx x{1, 2}, y{3, -4};
  EXPECT_FLOAT_EQ(BI_dcmul(x, y).re, 11);
  EXPECT_FLOAT_EQ(BI_dcmul(x, y).im, 2);
  EXPECT_FLOAT_EQ(BI_dcsub(x, y).im, 6);
  EXPECT_FLOAT_EQ(BI_dcadd(x, y).re, 4);
  const dcmplx q = BI_dcdiv(x, y);  // (1+2i)/(3-4i) = (-5+10i)/25
  EXPECT_FLOAT_EQ(q.re, -0.2f);
  EXPECT_FLOAT_EQ(q.im, 0.4f);
  EXPECT_FLOAT_EQ(Cabs2(y), 25);

  // A count of zero gives an empty sum.
  const dcmplx zero = BI_CmplxConv(0, &x, &y);
  EXPECT_EQ(zero.re, 0);
  EXPECT_EQ(zero.im, 0);
  // The first operand is conjugated, so its i becomes -i: (1 - i) + (2 - 2i) = 3 - 3i. Without the
  // conjugate the sum would be 1 - i.
  const dcmplx hat[2] = {{0, 1}, {2, 0}};
  const dcmplx buf[2] = {{1, 1}, {1, -1}};
  const dcmplx c = BI_CmplxConv(2, hat, buf);  // -i(1+i) + 2(1-i) = 3 - 3i
  EXPECT_FLOAT_EQ(c.re, 3);
  EXPECT_FLOAT_EQ(c.im, -3);

  dcmplx one[1] = {{5, 5}};
  BI_CmplxDataPush(1, x, one);
  EXPECT_EQ(one[0].re, 1);
  dcmplx three[3] = {{1, 0}, {2, 0}, {3, 0}};
  // The new value enters at index 0, the others move up one place and the oldest, 3, drops out.
  // With a length of one, the push simply replaces the value.
  BI_CmplxDataPush(3, dcmplx{9, 0}, three);
  EXPECT_EQ(three[0].re, 9);
  EXPECT_EQ(three[1].re, 1);
  EXPECT_EQ(three[2].re, 2);
}

TEST(RealFft, ImpulseCosineAndSineGiveThePackedLayout) {
  const int n = 256;
  RealFft f(n);
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  f.forward(x);
  for (int k = 0; k <= n / 2; ++k) EXPECT_NEAR(x[k], 1.0f, 1e-5) << k;
  for (int k = n / 2 + 1; k < n; ++k) EXPECT_NEAR(x[k], 0.0f, 1e-5) << k;
  f.inverse(x);
  EXPECT_NEAR(x[0], n, 1e-3);
  for (int k = 1; k < n; ++k) EXPECT_NEAR(x[k], 0.0f, 1e-3) << k;

  for (int i = 0; i < n; ++i) x[i] = float(std::cos(2 * M_PI * i / n));
  f.forward(x);
  EXPECT_NEAR(x[1], n / 2, 1e-3);
  EXPECT_NEAR(x[n - 1], 0, 1e-3);
  // The transform of this sine is -i * n / 2 at bin 1. The layout stores the negated imaginary
  // part at n - k, so +128 appears at index 255.
  for (int i = 0; i < n; ++i) x[i] = float(std::sin(2 * M_PI * i / n));
  f.forward(x);
  EXPECT_NEAR(x[1], 0, 1e-3);
  EXPECT_NEAR(x[n - 1], n / 2, 1e-3);
}

TEST(RealFft, MatchesTheDftAndRoundTripsForEachLength) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n : {4, 8, 128, 256}) {
    RealFft f(n);
    std::vector<float> x(n);
    std::vector<dcmplx> c(n);
    // Fills the real signal and its complex copy with the same random number.
    for (int i = 0; i < n; ++i) c[i] = dcmplx{x[i] = u(rng), 0};
    const std::vector<float> orig = x;
    const auto ref = naive_dft(c);
    f.forward(x);
    // For real input, bins 0 and n / 2 have no imaginary part. That leaves n / 2 + 1 real and n /
    // 2 - 1 imaginary values, exactly n floats.
    EXPECT_NEAR(x[0], ref[0].re, 1e-3);
    for (int k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(x[k], ref[k].re, 1e-3) << n << " " << k;
      EXPECT_NEAR(x[n - k], -ref[k].im, 1e-3) << n << " " << k;
    }
    EXPECT_NEAR(x[n / 2], ref[n / 2].re, 1e-3);
    f.inverse(x);
    // The inverse is not divided by n, so both the expected value and the tolerance grow with n.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], orig[i] * n, 2e-3 * n) << n << " " << i;
  }
}

TEST(ComplexFft, MatchesTheDftForOddAndEvenPowers) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  // Lengths are given as powers of two: 0 is a one-point transform and 8 is 256 points.
  for (unsigned p : {0u, 1u, 2u, 5u, 7u, 8u}) {
    FFT_PARAM fp{};
    ASSERT_EQ(initfft(&fp, p), 0);
    const unsigned n = 1u << p;
    std::vector<dcmplx> in(n), out(n), back(n);
    for (auto& v : in) v = dcmplx{u(rng), u(rng)};
    const std::vector<dcmplx> copy = in;
    fft(&fp, in.data(), out.data());
    const auto ref = naive_dft(in);
    for (unsigned k = 0; k < n; ++k) {
      EXPECT_NEAR(out[k].re, ref[k].re, 1e-3) << p << " " << k;
      EXPECT_NEAR(out[k].im, ref[k].im, 1e-3) << p << " " << k;
      EXPECT_EQ(in[k].re, copy[k].re);  // input untouched
    }
    ifft(&fp, out.data(), back.data());
    for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(back[k].re, in[k].re, 1e-4);
    // In place gives the same transform.
    std::vector<dcmplx> inplace = in;
    // Input and output may be the same buffer, and the result must not depend on it.
    fft(&fp, inplace.data(), inplace.data());
    for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(inplace[k].re, out[k].re, 1e-4);
    closefft(&fp);
  }
}

TEST(ComplexFft, ConstantGivesDcAndBack) {
  FFT_PARAM fp{};
  ASSERT_EQ(initfft(&fp, 8), 0);
  std::vector<dcmplx> in(256, dcmplx{1, 0}), out(256), back(256);
  fft(&fp, in.data(), out.data());
  EXPECT_NEAR(out[0].re, 256, 1e-3);
  // A constant has energy only at bin 0, where 256 ones add up. The magnitude is tested so that an
  // error in either part shows.
  for (int k = 1; k < 256; ++k) EXPECT_NEAR(std::hypot(out[k].re, out[k].im), 0, 1e-3);
  ifft(&fp, out.data(), back.data());
  for (int k = 0; k < 256; ++k) EXPECT_NEAR(back[k].re, 1, 1e-5);
  closefft(&fp);
}
