/*
 * Checks the second-order filter sections and the noise floor tracker. Filters are judged two
 * ways, by evaluating the transfer function from the coefficients and by running a tone through
 * iir_proc(), and the two must agree. The tracker tests feed constant levels and steps, then
 * inspect its state. Both keep state between calls, so each case starts from a newly initialised
 * object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "iir.h"
#include "noise_level.h"

using namespace ravo_apm;

namespace {

// |H(e^jw)| of a section from its coefficients, as a frequency-response routine computes it.
double section_gain(const FILTCOEF& s, double freq, double fs) {
  // z1 stands for one sample of delay. The feedback terms are added in the denominator, so a1 and
  // a2 carry the sign of the form 1 + a1 z^-1 + a2 z^-2.
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / fs);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
  return std::abs(double(s.g) * num / den);
}

// Steady-state amplitude gain of a chain of sections on a sinusoid.
double measured_gain(std::vector<IIR_HANDLE> chain, double freq) {
  const int n = 32000;
  std::vector<float> x(n);
  // A cosine still works at both ends of the range: at 0 Hz it is a constant 1 and at 8000 Hz it
  // alternates between 1 and -1, where a sine would be zero at every sample.
  for (int i = 0; i < n; ++i) x[i] = float(std::cos(2 * M_PI * freq * i / 16000.0));
  for (IIR_HANDLE h : chain) iir_proc(h, x.data(), n);
  double peak = 0;
  // Only the second of the two seconds counts, so the start-up transient has died away. The input
  // amplitude is 1, so the peak is the gain itself.
  for (int i = n / 2; i < n; ++i) peak = std::max(peak, double(std::fabs(x[i])));
  return peak;
}

}  // namespace

TEST(Biquad, HighPassGainsAgreeWithTheirTransferFunction) {
  struct Case {
    double freq;
  } cases[] = {{0.0}, {100.0}, {200.0}, {1000.0}, {4000.0}};
  for (const Case& c : cases) {
    // A new section for each frequency keeps the previous tone out of its state. The fixed 2e-3 in
    // the tolerance covers 0 Hz, where one percent of 0.0078 would be too tight.
    IIR_HANDLE h = iir_init(iir_hpf200hz);
    ASSERT_NE(h, nullptr);
    const double expected = section_gain(*h, c.freq, 16000);
    EXPECT_NEAR(measured_gain({h}, c.freq), expected, 2e-3 + 0.01 * expected) << c.freq;
    iir_free(h);
  }
  IIR_HANDLE h = iir_init(iir_hpf200hz);
  EXPECT_NEAR(section_gain(*h, 0, 16000), 0.0078, 0.0002);
  EXPECT_NEAR(section_gain(*h, 1000, 16000), 1.0, 0.03);
  iir_free(h);
}

TEST(Biquad, LongConstantSettlesAtTheDcGain) {
  IIR_HANDLE h = iir_init(iir_hpf200hz);
  std::vector<float> x(20000, 1000.0f);
  iir_proc(h, x.data(), int(x.size()));
  EXPECT_NEAR(x.back() / 1000.0f, 0.0078, 0.0003);
  iir_free(h);
}

TEST(Biquad, HundredHertzPairPassesNyquistAtUnityGain) {
  IIR_HANDLE s1 = iir_init(iir_hpf100hz_sec1);
  IIR_HANDLE s2 = iir_init(iir_hpf100hz_sec2);
  // Gains of sections in series multiply. 8000 Hz is half the sampling rate.
  EXPECT_NEAR(section_gain(*s1, 8000, 16000) * section_gain(*s2, 8000, 16000), 1.0, 0.01);
  EXPECT_NEAR(measured_gain({s1, s2}, 8000.0), 1.0, 0.01);
  iir_free(s1);
  iir_free(s2);
}

TEST(Biquad, BlocksOfAnyLengthGiveTheSameStream) {
  std::vector<float> a(300), b;
  for (int i = 0; i < 300; ++i) a[i] = float(std::sin(i * 0.37) * 1000 + (i % 7) * 50);
  b = a;
  IIR_HANDLE h1 = iir_init(iir_hpf100hz_sec1);
  IIR_HANDLE h2 = iir_init(iir_hpf100hz_sec1);
  iir_proc(h1, a.data(), 300);
  iir_proc(h2, b.data(), 0);  // a zero-length block changes nothing
  // 117 + 183 = 300 samples, split at an arbitrary point. The results match only if the section
  // carries its past inputs and outputs over to the next call.
  iir_proc(h2, b.data(), 117);
  iir_proc(h2, b.data() + 117, 183);
  for (int i = 0; i < 300; ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << i;
  iir_reset(h2);
  EXPECT_EQ(h2->RegX1, 0.0f);
  EXPECT_EQ(h2->RegY2, 0.0f);
  iir_free(h1);
  iir_free(h2);
}

TEST(Biquad, UnknownDesignGivesNoSection) {
  EXPECT_EQ(iir_init(-1), nullptr);
  EXPECT_EQ(iir_init(5), nullptr);
  IIR_HANDLE n = iir_init(iir_notch);
  ASSERT_NE(n, nullptr);
  EXPECT_FLOAT_EQ(n->a2, 0.883f);
  iir_free(n);
}

TEST(NoiseLevel, ConstantAtTheCeilingNeverCountsAsSignal) {
  S_NoiseLevel_RP t;
  noiselevel_init_rp(&t, 1.0f, 9.3e-9f, 50);
  // With W = 50, 76 is the 1.5W + 1 values after which the window expires, leaving the age at W /
  // 2 = 25.
  for (int i = 0; i < 76; ++i) EXPECT_EQ(noiselevel_rp(1.0f, &t), 0);
  EXPECT_EQ(t.MinAge1, 25);  // the window ran out after 1.5W + 1 values
  EXPECT_FLOAT_EQ(t.NoiseLevel1, 1.0f);
  EXPECT_FLOAT_EQ(t.NoiseLevel, 1.0f);
}

TEST(NoiseLevel, StepUpIsSignalUntilTheFloorFollows) {
  S_NoiseLevel_RP t;
  noiselevel_init_rp(&t, 1.0f, 9.3e-9f, 50);
  const float q = 1e-4f;
  for (int i = 0; i < 400; ++i) noiselevel_rp(q, &t);
  EXPECT_NEAR(t.NoiseLevel1, q, q * 1e-3);
  EXPECT_NEAR(t.NoiseLevel, q, q * 1e-3);
  // A level 100 times the settled floor must count as signal for at least ten values. Among the
  // next 200, some must return 0 because the floor has risen.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(noiselevel_rp(100 * q, &t), 1) << i;
  int ones = 0;
  for (int i = 0; i < 200; ++i) ones += noiselevel_rp(100 * q, &t);
  EXPECT_LT(ones, 200);  // the fast floor eventually follows the new level
}

TEST(NoiseLevel, ValuesBelowTheFloorAreRaisedBeforeTheSlowTracker) {
  S_NoiseLevel_RP t;
  // A window of 4 lets 50 values span many windows. The input of 1e-9 lies below the 1e-6 minimum,
  // which separates the two trackers.
  noiselevel_init_rp(&t, 1.0f, 1e-6f, 4);
  for (int i = 0; i < 50; ++i) noiselevel_rp(1e-9f, &t);
  EXPECT_NEAR(t.MinEnergy, 1e-6f, 1e-12);  // raised to MinNoise
  EXPECT_NEAR(t.MinEnergy1, 1e-9f, 1e-15);  // the fast tracker keeps the raw value
}

TEST(NoiseLevel, FloorJumpFlagsFollowingValuesAtMostEightTimes) {
  S_NoiseLevel_RP t;
  noiselevel_init_rp(&t, 1.0f, 9.3e-9f, 50);
  for (int i = 0; i < 200; ++i) noiselevel_rp(1e-2f, &t);
  ASSERT_EQ(t.jumpflag, 0);
  noiselevel_rp(1e-3f, &t);  // the floor drops to a tenth
  EXPECT_EQ(t.jumpflag, 1);
  EXPECT_EQ(t.jumpupdateflag, 1);
  // Starts at 1 because the call that caused the jump was itself flagged.
  int flagged = 1;
  for (int i = 0; i < 20; ++i) {
    noiselevel_rp(1e-3f, &t);
    flagged += t.jumpupdateflag;
  }
  EXPECT_EQ(flagged, 8);
  // These 30 and the 20 above make the W = 50 values that must follow the jump.
  for (int i = 0; i < 30; ++i) noiselevel_rp(1e-3f, &t);
  EXPECT_EQ(t.jumpflag, 0);  // cleared W values after the jump
  EXPECT_EQ(t.jumpcuont, 0);
}
