// Real-time factor of the whole audio processing chain at 16 kHz, beside webrtc's AECM/NS/AGC/VAD
// and speexdsp's echo canceller and preprocessor, on the same synthesised far-end and near-end
// recordings; each echo benchmark also reports its echo return loss enhancement (ERLE, dB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "apm.h"

#ifdef ZL_APM_PEERS
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 10;
constexpr size_t kSamples = size_t(kRate) * kSeconds;
constexpr int kEchoDelay = 1600;  // 100 ms between loudspeaker and microphone
// ERLE is measured over the last four seconds, once every canceller has converged.
constexpr size_t kErleFrom = kSamples - size_t(kRate) * 4;

int16_t clip(float v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : int16_t(v)); }

struct Recording {
  std::vector<int16_t> far;   // what the loudspeaker plays
  std::vector<int16_t> near;  // microphone: the echo of far plus a little room noise
  Recording() : far(kSamples), near(kSamples) {
    std::mt19937 rng(2024);
    std::normal_distribution<float> g(0, 1);
    float lp = 0;
    for (size_t t = 0; t < kSamples; ++t) {
      // Coloured noise with a syllable-like envelope: speech-shaped enough for every peer.
      lp = 0.7f * lp + g(rng);
      const float env = 0.25f + 0.75f * std::fabs(std::sin(2 * float(M_PI) * 3.0f * t / kRate));
      far[t] = clip(2500.0f * env * lp);
    }
    const struct { int delay; float gain; } path[] = {{0, 0.4f}, {17, -0.2f}, {60, 0.1f}, {200, 0.05f}};
    for (size_t t = 0; t < kSamples; ++t) {
      float v = 30.0f * g(rng);
      for (const auto& p : path) {
        const size_t d = size_t(kEchoDelay + p.delay);
        if (t >= d) v += p.gain * far[t - d];
      }
      near[t] = clip(v);
    }
  }
};

const Recording& recording() {
  static const Recording r;
  return r;
}

double erle_db(const std::vector<int16_t>& out) {
  const auto& mic = recording().near;
  double em = 0, eo = 0;
  for (size_t t = kErleFrom; t < kSamples; ++t) {
    em += double(mic[t]) * mic[t];
    eo += double(out[t]) * out[t];
  }
  return 10.0 * std::log10(em / (eo + 1.0));
}

void report(benchmark::State& state, const std::vector<int16_t>& out, bool echo) {
  state.counters["RTF"] = benchmark::Counter(double(kSeconds) * state.iterations(),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (echo) state.counters["ERLE_dB"] = erle_db(out);
}

// ---------------------------------------------------------------- this module

void run_ravo(benchmark::State& state, int mask) {
  const auto& rec = recording();
  std::vector<int16_t> out(kSamples), ref(kSamples);
  constexpr int kBlock = 1280;
  for (auto _ : state) {
    state.PauseTiming();
    APM_Server* apm = apm_init(mask, kBlock, 0);
    out = rec.near;
    ref = rec.far;
    state.ResumeTiming();
    for (size_t b = 0; b + kBlock <= kSamples; b += kBlock) apm_process(apm, &out[b], &ref[b]);
    state.PauseTiming();
    apm_free(apm);
    state.ResumeTiming();
  }
  report(state, out, (mask & APM_AEC) != 0);
}

// High-pass, echo canceller with delay estimation, VAD, noise suppression and gain control.
void BM_Ravo_FullChain(benchmark::State& state) { run_ravo(state, APM_HPF | APM_AEC | APM_VAD | APM_NS | APM_AGC); }
void BM_Ravo_EchoOnly(benchmark::State& state) { run_ravo(state, APM_AEC); }
// The classic engine's own configuration: no echo path.
void BM_Ravo_HpfVadNsDrc(benchmark::State& state) { run_ravo(state, APM_HPF | APM_VAD | APM_NS | APM_DRC); }
BENCHMARK(BM_Ravo_FullChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ravo_EchoOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ravo_HpfVadNsDrc)->Unit(benchmark::kMillisecond);

#ifdef ZL_APM_PEERS
// ---------------------------------------------------------------- webrtc-audio-processing

enum class WebrtcSetup { kFullChain, kAecmOnly, kAecOnly };

void run_webrtc(benchmark::State& state, WebrtcSetup setup) {
  const auto& rec = recording();
  std::vector<int16_t> out(kSamples);
  constexpr int kFrame = 160;
  std::vector<float> far(kFrame), near(kFrame);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (setup == WebrtcSetup::kAecOnly) {
      apm->echo_cancellation()->Enable(true);
    } else {
      apm->echo_control_mobile()->set_routing_mode(webrtc::EchoControlMobile::kSpeakerphone);
      apm->echo_control_mobile()->Enable(true);
    }
    if (setup == WebrtcSetup::kFullChain) {
      apm->high_pass_filter()->Enable(true);
      apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
      apm->noise_suppression()->Enable(true);
      apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
      apm->gain_control()->Enable(true);
      apm->voice_detection()->Enable(true);
    }
    state.ResumeTiming();
    for (size_t b = 0; b + kFrame <= kSamples; b += kFrame) {
      for (int i = 0; i < kFrame; ++i) {
        far[i] = rec.far[b + i] / 32768.0f;
        near[i] = rec.near[b + i] / 32768.0f;
      }
      const float* fsrc[1] = {far.data()};
      apm->AnalyzeReverseStream(fsrc, kFrame, kRate, webrtc::AudioProcessing::kMono);
      apm->set_stream_delay_ms(kEchoDelay * 1000 / kRate);
      const float* nsrc[1] = {near.data()};
      float* ndst[1] = {near.data()};
      apm->ProcessStream(nsrc, kFrame, kRate, webrtc::AudioProcessing::kMono, kRate,
                         webrtc::AudioProcessing::kMono, ndst);
      for (int i = 0; i < kFrame; ++i) out[b + i] = clip(near[i] * 32768.0f);
    }
  }
  report(state, out, true);
}

void BM_Webrtc_FullChain(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kFullChain); }
void BM_Webrtc_AecmOnly(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kAecmOnly); }
// The library's full-band canceller, for an echo figure beside the mobile one.
void BM_Webrtc_AecOnly(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kAecOnly); }
BENCHMARK(BM_Webrtc_FullChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc_AecmOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc_AecOnly)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- speexdsp

void run_speex(benchmark::State& state, bool full) {
  const auto& rec = recording();
  std::vector<int16_t> out(kSamples);
  constexpr int kFrame = 160;
  // The filter must reach past the bulk delay: 2048 taps = 128 ms.
  constexpr int kTail = 2048;
  for (auto _ : state) {
    state.PauseTiming();
    SpeexEchoState* echo = speex_echo_state_init(kFrame, kTail);
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* pre = nullptr;
    if (full) {
      pre = speex_preprocess_state_init(kFrame, kRate);
      int on = 1;
      speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
      speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
      // Its VAD is left off: it is only a threshold on the speech probability and warns on stderr.
      speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    }
    state.ResumeTiming();
    for (size_t b = 0; b + kFrame <= kSamples; b += kFrame) {
      speex_echo_cancellation(echo, &rec.near[b], &rec.far[b], &out[b]);
      if (pre != nullptr) speex_preprocess_run(pre, &out[b]);
    }
    state.PauseTiming();
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    state.ResumeTiming();
  }
  report(state, out, true);
}

void BM_Speex_FullChain(benchmark::State& state) { run_speex(state, true); }
void BM_Speex_EchoOnly(benchmark::State& state) { run_speex(state, false); }
BENCHMARK(BM_Speex_FullChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speex_EchoOnly)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
