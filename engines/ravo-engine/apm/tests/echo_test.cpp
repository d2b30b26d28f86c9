/*
 * Tests the echo canceller from its parts up to the whole. Bank, Detector and Suppressor each own
 * one zeroed stage, create and initialise it, and point it at buffers that the tests fill
 * directly; Aec runs the full chain. Signals move in blocks of 128 samples and spectra have 129
 * bins. The stages keep history, so the order and number of calls decide the results, and several
 * outputs overwrite their input buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "AEC/aec.h"
#include "signals.h"

using namespace ravo_apm;

namespace {

// Owns a filter bank. Default parameters are set before SubBand_Creat(), and SubBand_Init() comes
// last. calloc gives zeroed history, which the exact-zero test relies on.
struct Bank {
  SubBand_ServerS* srv = static_cast<SubBand_ServerS*>(std::calloc(1, sizeof(SubBand_ServerS)));
  Bank() {
    SubBand_DefaultParam(&srv->sb_param);
    EXPECT_TRUE(SubBand_Creat(srv));
    SubBand_Init(srv);
  }
  ~Bank() { SubBand_Destroy(srv); }
  // Analyses one block pair and synthesises the microphone channels unchanged.
  void pass(const float* ref, const float* mic, float* out) {
    // SubBand_Feed() runs in either direction, chosen by this field, so it must be set before each
    // call.
    srv->sb_param.process = Analysis;
    srv->sb_param.snd_spk = ref;
    srv->sb_param.rcv_mic = mic;
    SubBand_Feed(srv);
    float* packed = srv->comp_in;
    // Packs the spectrum for the inverse transform: real parts of bins 0 to 128 in place, negated
    // imaginary parts mirrored from the end. Bin 1 goes to packed[255] and bin 127 to packed[129].
    // Bins 0 and 128 have no imaginary slot.
    for (int k = 0; k <= 128; ++k) packed[k] = srv->ana_cyout[k].re;
    for (int k = 1; k < 128; ++k) packed[256 - k] = -srv->ana_cyout[k].im;
    srv->sb_param.process = Composition;
    SubBand_Feed(srv);
    for (int n = 0; n < 128; ++n) out[n] = srv->comp_out[n] * 128.0f;
    // comp_out accumulates 768 overlapping samples. The 128 finished ones are shifted out and the
    // new tail is zeroed, otherwise the next block would add onto old data. The ranges overlap,
    // hence memmove.
    std::memmove(srv->comp_out, srv->comp_out + 128, sizeof(float) * 640);
    std::memset(srv->comp_out + 640, 0, sizeof(float) * 128);
  }
};

struct Aec {
  // Must be declared before srv: members are initialised in declaration order and AECInit() takes
  // this pointer.
  BI_ConfigS* config = static_cast<BI_ConfigS*>(std::calloc(1, sizeof(BI_ConfigS)));
  AEC_ServerS* srv = AECInit(config);
  ~Aec() { AECExit(srv, config); }
  // Cancels in place: mic holds the microphone signal on entry and the output on return. A failed
  // ASSERT leaves only this helper, not the calling test.
  void block(const int16_t* ref, int16_t* mic) { ASSERT_EQ(AECProcess(srv, config, ref, mic), 0); }
};

}  // namespace

TEST(SubBandBank, PrototypeIsASymmetricUnitSumLowPass) {
  const float* h = BI_sbf_coef();
  double sum = 0;
  for (int n = 0; n < kSbTaps; ++n) {
    sum += h[n];
    EXPECT_FLOAT_EQ(h[n], h[kSbTaps - 1 - n]);
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  // Gain at f cycles per sample, where adjacent bands lie 1/256 apart. Halfway between two bands,
  // at 1/512, -3.1 dB is a power of about 0.49, so the two neighbours together keep nearly the
  // full power.
  auto gain_db = [&](double f) {
    double re = 0, im = 0;
    for (int n = 0; n < kSbTaps; ++n) {
      re += h[n] * std::cos(2 * M_PI * f * n);
      im += h[n] * std::sin(2 * M_PI * f * n);
    }
    return 10 * std::log10(re * re + im * im);
  };
  EXPECT_NEAR(gain_db(1.0 / 1024), -0.45, 0.3);
  EXPECT_NEAR(gain_db(1.0 / 512), -3.1, 0.1);
  EXPECT_LT(gain_db(1.0 / 256), -20.0);
  EXPECT_LT(gain_db(1.0 / 128), -37.0);
  EXPECT_LT(gain_db(3.0 / 256), -46.0);
}

TEST(SubBandBank, PassThroughReturnsTheInput640SamplesLate) {
  Bank bank;
  const int blocks = 200;
  const auto noise = apmtest::noise(blocks * 128, 3000, 1);
  std::vector<float> in(noise.begin(), noise.end()), out(in.size());
  std::vector<float> zero(128, 0.0f);
  for (int b = 0; b < blocks; ++b) bank.pass(zero.data(), &in[b * 128], &out[b * 128]);
  // Fits the gain by least squares against the input delayed by 640 samples, which is five blocks.
  // Subtracting the fitted copy leaves only distortion, so a small level error is not counted as
  // noise. The first 2000 samples are skipped to let the filters fill.
  double err = 0, sig = 0, cross = 0, ref = 0;
  for (size_t t = 2000; t < in.size(); ++t) {
    cross += out[t] * in[t - 640];
    ref += double(in[t - 640]) * in[t - 640];
  }
  const double gain = cross / ref;
  for (size_t t = 2000; t < in.size(); ++t) {
    const double r = out[t] - gain * in[t - 640];
    err += r * r;
    sig += double(out[t]) * out[t];
  }
  EXPECT_NEAR(gain, 0.994, 0.005);
  EXPECT_LT(10 * std::log10(err / sig), -25.0);
}

TEST(SubBandBank, SilenceGivesExactZerosAndInitRestartsOffsets) {
  Bank bank;
  std::vector<float> zero(128, 0.0f), out(128);
  for (int b = 0; b < 10; ++b) {
    bank.pass(zero.data(), zero.data(), out.data());
    for (int k = 0; k < 129; ++k) {
      EXPECT_EQ(bank.srv->ana_cxout[k].re, 0.0f);
      EXPECT_EQ(bank.srv->ana_cyout[k].im, 0.0f);
    }
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
  SubBand_Init(bank.srv);
  // The six offsets start one block apart. After a single block p_in[0] goes from 0 to 640, one
  // step backwards round a ring of 768.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(bank.srv->sb_param.p_in[j], 128 * j);
  std::vector<float> ramp(128);
  // Values 1 to 128 identify each sample by its position, so the order in the delay line can be
  // read off directly.
  for (int i = 0; i < 128; ++i) ramp[i] = float(i + 1);
  bank.pass(ramp.data(), ramp.data(), out.data());
  EXPECT_EQ(bank.srv->ana_yin[0], 128.0f);  // written time-reversed at offset 0
  EXPECT_EQ(bank.srv->ana_yin[127], 1.0f);
  EXPECT_EQ(bank.srv->sb_param.p_in[0], 640);
}

namespace {

// Owns a detector whose inputs are this object's arrays, so a test changes them between runs
// without setting pointers again. Fs and Band are set after creation, which provides param, and
// before DTdetect_Init(). Zero noise levels keep the noise gate out of the way, and an age of 20
// means the far end is active.
struct Detector {
  DT_ServerS* dt = static_cast<DT_ServerS*>(std::calloc(1, sizeof(DT_ServerS)));
  float spk[129] = {};
  float mic[129] = {};
  float erl[4] = {1, 1, 1, 1};
  S_NoiseLevel_RP noise[129];
  Detector() {
    EXPECT_TRUE(DTdetect_Creat(dt));
    dt->param->Fs = 16000;
    dt->param->Band = 256;
    DTdetect_Init(dt);
    for (auto& n : noise) {
      noiselevel_init_rp(&n, 500, 16, 62);
      n.NoiseLevel = 0;
    }
    dt->spk_psd = spk;
    dt->mic_psd = mic;
    dt->mic_noise_bin = noise;
    dt->ErlRatio = erl;
    dt->FarEndTalkAge = 20;
  }
  ~Detector() { DTdetect_Destroy(dt); }
  DT_STATUS run() {
    DoubleTalkDetect(dt);
    return *dt->dt_status;
  }
};

}  // namespace

// A bin is 16000 / 256 = 62.5 Hz wide, so 200 Hz covers 3.2 bins and the listed bands hold three
// or four. Both ends are inclusive: a band starts one past the end of the previous one.
TEST(DoubleTalk, BandTableFollowsTheTwoHundredHertzGrid) {
  Detector d;
  const int expected[][2] = {{4, 7}, {8, 10}, {11, 13}, {14, 16}, {17, 19}, {20, 23}};
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(d.dt->DT_BandTable[b][0], expected[b][0]);
    EXPECT_EQ(d.dt->DT_BandTable[b][1], expected[b][1]);
  }
  EXPECT_EQ(d.dt->DT_BandTable[35][0], 116);
  EXPECT_EQ(d.dt->DT_BandTable[36][1], 122);
  EXPECT_EQ(d.dt->DT_BandTable[37][0], 123);
  EXPECT_EQ(d.dt->DT_BandTable[37][1], 126);
  // A separate, coarser split of frequency. An edge belongs to the band above it: 599 Hz is band 0
  // and 600 Hz is band 1.
  EXPECT_EQ(DTFreqToBand(599), 0);
  EXPECT_EQ(DTFreqToBand(600), 1);
  EXPECT_EQ(DTFreqToBand(2999), 2);
  EXPECT_EQ(DTFreqToBand(3000), 3);
}

TEST(DoubleTalk, WarmUpThenThresholdWithHangover) {
  Detector d;
  // Near 2^20 neighbouring floats are 0.125 apart, so adding 1e-4 rounds away.
  const float big = 1048576.0f;  // the 1e-4 guard vanishes beside it, so ratios are exact
  d.spk[4] = big;
  d.mic[4] = 100 * big;  // strong residual: would trigger at once
  for (int i = 0; i < 100; ++i) EXPECT_EQ(d.run(), SINGLE_TALK) << i;

  d.mic[4] = 6 * big;  // exactly the threshold: no trigger
  EXPECT_EQ(d.run(), SINGLE_TALK);
  EXPECT_FLOAT_EQ(d.dt->MicSpkRatio, 6.0f);

  // 6.5 exceeds the threshold of 6, which is compared strictly. The state then outlasts the silent
  // residual by five runs and drops on the sixth.
  d.mic[4] = 6.5f * big;
  EXPECT_EQ(d.run(), DOUBLE_TALK);
  d.mic[4] = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.run(), DOUBLE_TALK) << i;
  EXPECT_EQ(d.run(), SINGLE_TALK);

  // With the far end inactive the answer is near-end talk, even though the residual is zero.
  d.dt->FarEndTalkAge = 0;
  EXPECT_EQ(d.run(), NEAREND_TALK);
}

TEST(DoubleTalk, ResidualUnderTenTimesTheNoiseFloorContributesNothing) {
  Detector d;
  // Bins 4 to 7 make up band 0, the one checked below. 999 is just under 10 * 100 = 1000.
  for (int k = 4; k <= 7; ++k) {
    d.noise[k].NoiseLevel = 100;
    d.mic[k] = 999;  // below 10 x 100 per channel
  }
  d.run();
  EXPECT_EQ(d.dt->mic_sum[0], 0.0f);
  EXPECT_EQ(d.dt->MicSpkRatio, 0.0f);
}

namespace {

// Owns a suppressor that reads the reference and microphone spectra from these arrays and
// overwrites res with its output.
struct Suppressor {
  NLP_ServerS* nlp = static_cast<NLP_ServerS*>(std::calloc(1, sizeof(NLP_ServerS)));
  dcmplx spk[129] = {}, mic[129] = {}, res[129] = {};
  Suppressor() {
    EXPECT_TRUE(NLP_creat(nlp));
    NLP_init(nlp);
    nlp->Xf_spk = spk;
    nlp->Xf_mic = mic;
    nlp->Xf_res_echo = res;
  }
  ~Suppressor() { NLP_Destroy(nlp); }
};

}  // namespace

TEST(ResidualSuppressor, NothingCancelledAndNoFarEndPassesUnchanged) {
  Suppressor s;
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0, 1000);
  for (int b = 0; b < 20; ++b) {
    // Microphone and residual are identical, meaning the linear filter removed nothing. The value
    // is saved next because NLP_proc() overwrites it.
    for (int k = 0; k < 129; ++k) s.mic[k] = s.res[k] = dcmplx{g(rng), g(rng)};
    const dcmplx before = s.res[50];
    s.nlp->FarEndTalkAge = 0;
    NLP_proc(s.nlp);
    EXPECT_NEAR(s.res[50].re, before.re, std::fabs(before.re) * 1e-4 + 1e-3);
    EXPECT_TRUE(std::isfinite(s.res[60].re));  // silent reference floored at 16
  }
}

TEST(ResidualSuppressor, EchoDominanceLowersTheMinimumWhichClimbsBackToOne) {
  Suppressor s;
  s.nlp->FarEndTalkAge = 20;
  for (int b = 0; b < 10; ++b) {
    for (int k = 0; k < 129; ++k) {
      s.spk[k] = dcmplx{1000, float(k)};
      s.mic[k] = s.spk[k];  // microphone is all echo
      s.res[k] = dcmplx{10, 0};
    }
    NLP_proc(s.nlp);
  }
  const float low = s.nlp->hNlXdAvgMin;
  EXPECT_LT(low, 0.75f);
  EXPECT_EQ(s.nlp->nearState, 0);
  // A weak near end with a silent reference: the minimum climbs by 0.0003 per block.
  for (int k = 0; k < 129; ++k) s.spk[k] = dcmplx{0, 0};
  int blocks = 0;
  // The minimum rises in equal steps and stops at exactly 1. From 0.7 that takes about 1000
  // blocks; even from 0 it needs about 3334, so the limit of 10000 only ends a climb that has
  // stalled.
  while (s.nlp->hNlXdAvgMin < 1.0f && blocks < 10000) {
    NLP_proc(s.nlp);
    ++blocks;
  }
  EXPECT_EQ(s.nlp->hNlXdAvgMin, 1.0f);
  EXPECT_NEAR(blocks, (1.0f - low) / 0.0003f, 2);
}

TEST(ResidualSuppressor, NearStateDropsAfterFourWeakBlocks) {
  Suppressor s;
  s.nlp->FarEndTalkAge = 20;
  // Forced on by hand to test only the way out. The residual has a millionth of the microphone's
  // power, and the flag must survive three such blocks and clear on the fourth.
  s.nlp->nearState = 1;
  for (int k = 0; k < 129; ++k) {
    s.spk[k] = dcmplx{1000, 0};
    s.mic[k] = dcmplx{1000, 0};
  }
  for (int b = 0; b < 3; ++b) {
    // Refilled for each block because the previous call overwrote it.
    for (int k = 0; k < 129; ++k) s.res[k] = dcmplx{1, 0};
    NLP_proc(s.nlp);
    EXPECT_EQ(s.nlp->nearState, 1) << b;
  }
  for (int k = 0; k < 129; ++k) s.res[k] = dcmplx{1, 0};
  NLP_proc(s.nlp);
  EXPECT_EQ(s.nlp->nearState, 0);
}

TEST(EchoCanceller, SilenceGivesExactZeros) {
  Aec aec;
  std::vector<int16_t> ref(128, 0), mic(128, 0);
  for (int b = 0; b < 50; ++b) {
    // The output buffer is also the next input, so a single non-zero sample would feed back. The
    // ASSERT stops at the first one.
    aec.block(ref.data(), mic.data());
    for (int16_t v : mic) ASSERT_EQ(v, 0);
  }
}

TEST(EchoCanceller, RemovesAPureEchoByAtLeast25dB) {
  Aec aec;
  const size_t blocks = 1000;
  const auto far = apmtest::noise(blocks * 128, 3000, 11);
  // A short echo path: a few reflections within the canceller's tail.
  const struct { int delay; float gain; } path[] = {{12, 0.5f}, {40, -0.3f}, {95, 0.2f}, {300, 0.1f}};
  std::vector<int16_t> mic(far.size(), 0), out;
  for (size_t t = 0; t < far.size(); ++t) {
    float v = 0;
    for (const auto& p : path) {
      if (t >= size_t(p.delay)) v += p.gain * far[t - p.delay];
    }
    mic[t] = BI_saturate(v);
  }
  // Cancellation works in place, so mic is kept as the untouched echo for the energy ratio.
  out = mic;
  for (size_t b = 0; b < blocks; ++b) aec.block(&far[b * 128], &out[b * 128]);
  // Measures only the last 250 of 1000 blocks, after the filter has had time to converge. 25 dB is
  // a power ratio of about 316. The added 1.0 avoids a division by zero if the output is silent.
  const size_t from = (blocks - 250) * 128, to = blocks * 128;
  const double erle = 10 * std::log10(apmtest::energy(mic, from, to) / (apmtest::energy(out, from, to) + 1.0));
  EXPECT_GE(erle, 25.0);
  // Nothing below about 94 Hz or above about 7.8 kHz leaves the canceller.
  for (int k : {0, 1, 125, 126, 127, 128}) {
    EXPECT_EQ(aec.srv->filter->temp_out[k].re, 0.0f);
    EXPECT_EQ(aec.srv->filter->temp_out[k].im, 0.0f);
  }
}

TEST(EchoCanceller, FarEndActivityEndsWithinTwentyBlocks) {
  Aec aec;
  const auto far = apmtest::noise(60 * 128, 3000, 2);
  std::vector<int16_t> mic(128, 0), zero(128, 0);
  for (int b = 0; b < 60; ++b) aec.block(&far[b * 128], mic.data());
  EXPECT_EQ(aec.srv->filter->FarEndTalkAge, 20);
  int b = 0;
  // The age stands at 20 after 60 active blocks and must reach zero within 20 silent ones. The
  // limit of 100 ends the loop if it never does.
  while (aec.srv->filter->FarEndTalkAge > 0 && b < 100) {
    aec.block(zero.data(), mic.data());
    ++b;
  }
  EXPECT_LE(b, 20);
  // With no reference nothing adapts: the delay line power is zero.
  for (int k = 2; k <= 124; ++k) EXPECT_EQ(aec.srv->filter->power_in_ntaps_smooth[k], 0.0f);
}

TEST(EchoCanceller, MicrophoneOverloadFreezesThisBlockAndThirtyMore) {
  Aec aec;
  std::vector<int16_t> ref(128, 0), mic(128, 0);
  // One large negative sample is enough, so the overload check looks at magnitude. The flag stays
  // set for 31 calls in all and clears on the 32nd.
  mic[5] = -29000;
  aec.block(ref.data(), mic.data());
  EXPECT_EQ(aec.srv->filter->filt_adapt_freeze, 1);
  for (int b = 0; b < 30; ++b) {
    std::fill(mic.begin(), mic.end(), 0);
    aec.block(ref.data(), mic.data());
    EXPECT_EQ(aec.srv->filter->filt_adapt_freeze, 1) << b;
  }
  aec.block(ref.data(), mic.data());
  EXPECT_EQ(aec.srv->filter->filt_adapt_freeze, 0);
}

TEST(EchoCanceller, DivergedAdaptiveFilterIsCleared) {
  Aec aec;
  Filter_ServerS* f = aec.srv->filter;
  dcmplx X[129] = {}, D[129] = {};
  X[10] = dcmplx{1, 0};
  D[10] = dcmplx{1, 0};
  // The filter predicts an echo of 1000 where the microphone holds 1, so the error power is 999 *
  // 999 = 998001 against 1. Every tap of the bin must be cleared, along with its smoothed error.
  f->adf_coef[10][0] = dcmplx{1000, 0};
  f->param.sig_spk_ref = X;
  f->param.sig_mic_rec = D;
  AEC_Filter(f);
  for (int i = 0; i < kAecMaxTaps; ++i) {
    EXPECT_EQ(f->adf_coef[10][i].re, 0.0f);
    EXPECT_EQ(f->adf_coef[10][i].im, 0.0f);
  }
  EXPECT_EQ(f->mse_adpt[10], 0.0f);
}

TEST(EchoCanceller, ResetStartsEverythingOver) {
  Aec aec;
  const auto far = apmtest::noise(40 * 128, 3000, 4);
  std::vector<int16_t> mic(far);
  for (int b = 0; b < 40; ++b) aec.block(&far[b * 128], &mic[b * 128]);
  // AECReset() takes config first, the reverse of AECProcess(). The far-end age restarts at 1, not
  // 0. The silent block afterwards proves that no tail of the earlier noise remains in the delay
  // lines.
  EXPECT_EQ(AECReset(aec.config, aec.srv), 0);
  EXPECT_EQ(aec.srv->filter->FarEndTalkAge, 1);
  EXPECT_EQ(aec.srv->doubletalk->dt_frame_cnt, 0);
  EXPECT_EQ(aec.srv->filter->ErlRatio[2], 4.0f);
  std::vector<int16_t> ref(128, 0), zero(128, 0);
  aec.block(ref.data(), zero.data());
  for (int16_t v : zero) EXPECT_EQ(v, 0);
}
