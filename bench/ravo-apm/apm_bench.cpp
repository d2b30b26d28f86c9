// The audio processing chain beside its Debian peers (webrtc-audio-processing: AECM, AEC, NS,
// AGC, VAD; speexdsp: echo canceller and preprocessor) on a loudspeaker-and-microphone scene:
// 45 s of speech-like far end (formant synthesis; speech made by espeak-ng when it is
// installed), 40 ms of bulk delay, an 800-tap decaying room response, microphone noise and a
// near-end talker from 14 to 18 s. Each echo benchmark reports its real-time factor, the echo
// return loss enhancement over the second half (ERLE_dB) and how far the near-end talker is
// attenuated during the double talk (NearAtt_dB; 0 is untouched, negative is raised).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apm.h"
#include "echo_scene.h"

#ifdef ZL_APM_PEERS
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

using apm_scene::kRate;
using apm_scene::Scene;

enum Source { kFormant = 0, kEspeak = 1 };

// Removes the folder espeak-ng wrote into.
void remove_folder(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((path + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// The scene of a source, built once; null when espeak-ng is missing.
const Scene* scene(int source) {
  static const Scene formant = apm_scene::formant_scene();
  static const std::unique_ptr<Scene> espeak = [] {
    char folder[] = "/tmp/zl_apm_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return std::unique_ptr<Scene>();
    auto s = std::make_unique<Scene>();
    const bool ok = apm_scene::espeak_scene(folder, s.get());
    remove_folder(folder);
    return ok ? std::move(s) : std::unique_ptr<Scene>();
  }();
  return source == kFormant ? &formant : espeak.get();
}

const Scene* scene_or_skip(benchmark::State& state) {
  const Scene* s = scene(static_cast<int>(state.range(0)));
  if (s == nullptr) state.SkipWithError("espeak-ng is not installed");
  return s;
}

// processed: how many samples the chain handed back (whole blocks only).
void report(benchmark::State& state, const Scene& s, const std::vector<int16_t>& out, size_t latency,
            size_t processed, bool echo = true) {
  const double seconds = double(s.far.size()) / kRate;
  state.counters["RTF"] = benchmark::Counter(seconds * state.iterations(),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (!echo) return;
  const size_t n = s.mic.size();
  state.counters["ERLE_dB"] = apm_scene::erle_db(s.mic, out, n / 2, processed - latency, latency);
  state.counters["NearAtt_dB"] = apm_scene::near_attenuation_db(s, out, latency);
}

// ---------------------------------------------------------------- this module

constexpr int kRavoBlock = 1280;
constexpr size_t kRavoLatency = 100;  // the echo path hands the microphone on 100 samples late

void run_ravo(benchmark::State& state, int mask) {
  const Scene* s = scene_or_skip(state);
  if (s == nullptr) return;
  std::vector<int16_t> out, ref;
  for (auto _ : state) {
    state.PauseTiming();
    APM_Server* apm = apm_init(mask, kRavoBlock, 0);
    out = s->mic;
    ref = s->far;
    state.ResumeTiming();
    for (size_t b = 0; b + kRavoBlock <= out.size(); b += kRavoBlock) apm_process(apm, &out[b], &ref[b]);
    state.PauseTiming();
    apm_free(apm);
    state.ResumeTiming();
  }
  report(state, *s, out, kRavoLatency, out.size() / kRavoBlock * kRavoBlock, (mask & APM_AEC) != 0);
}

// High-pass, echo canceller with delay estimation, VAD, noise suppression and gain control.
void BM_Ravo_FullChain(benchmark::State& state) { run_ravo(state, APM_HPF | APM_AEC | APM_VAD | APM_NS | APM_AGC); }
// The same without the gain control, which lifts what is left of the echo with the speech.
void BM_Ravo_ChainWithoutAgc(benchmark::State& state) { run_ravo(state, APM_HPF | APM_AEC | APM_VAD | APM_NS); }
void BM_Ravo_EchoOnly(benchmark::State& state) { run_ravo(state, APM_AEC); }
// The classic engine's own configuration: no echo path.
void BM_Ravo_HpfVadNsDrc(benchmark::State& state) { run_ravo(state, APM_HPF | APM_VAD | APM_NS | APM_DRC); }
BENCHMARK(BM_Ravo_FullChain)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ravo_ChainWithoutAgc)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ravo_EchoOnly)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ravo_HpfVadNsDrc)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);

#ifdef ZL_APM_PEERS
// ---------------------------------------------------------------- webrtc-audio-processing

enum class WebrtcSetup { kFullChain, kAecmOnly, kAecOnly };

int16_t clip(float v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : int16_t(v)); }

void run_webrtc(benchmark::State& state, WebrtcSetup setup) {
  const Scene* s = scene_or_skip(state);
  if (s == nullptr) return;
  std::vector<int16_t> out(s->mic.size());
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
    for (size_t b = 0; b + kFrame <= out.size(); b += kFrame) {
      for (int i = 0; i < kFrame; ++i) {
        far[i] = s->far[b + i] / 32768.0f;
        near[i] = s->mic[b + i] / 32768.0f;
      }
      const float* fsrc[1] = {far.data()};
      apm->AnalyzeReverseStream(fsrc, kFrame, kRate, webrtc::AudioProcessing::kMono);
      apm->set_stream_delay_ms(s->delay * 1000 / kRate);  // the true delay, given to the peer
      const float* nsrc[1] = {near.data()};
      float* ndst[1] = {near.data()};
      apm->ProcessStream(nsrc, kFrame, kRate, webrtc::AudioProcessing::kMono, kRate,
                         webrtc::AudioProcessing::kMono, ndst);
      for (int i = 0; i < kFrame; ++i) out[b + i] = clip(near[i] * 32768.0f);
    }
  }
  report(state, *s, out, 0, out.size() / 160 * 160);
}

void BM_Webrtc_FullChain(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kFullChain); }
void BM_Webrtc_AecmOnly(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kAecmOnly); }
// The library's full-band canceller, for an echo figure beside the mobile one.
void BM_Webrtc_AecOnly(benchmark::State& state) { run_webrtc(state, WebrtcSetup::kAecOnly); }
BENCHMARK(BM_Webrtc_FullChain)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc_AecmOnly)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc_AecOnly)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- speexdsp

void run_speex(benchmark::State& state, bool full) {
  const Scene* s = scene_or_skip(state);
  if (s == nullptr) return;
  std::vector<int16_t> out(s->mic.size());
  constexpr int kFrame = 160;
  // The filter must reach past the bulk delay and the room response: 2048 taps = 128 ms.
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
    for (size_t b = 0; b + kFrame <= out.size(); b += kFrame) {
      speex_echo_cancellation(echo, &s->mic[b], &s->far[b], &out[b]);
      if (pre != nullptr) speex_preprocess_run(pre, &out[b]);
    }
    state.PauseTiming();
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    state.ResumeTiming();
  }
  report(state, *s, out, 0, out.size() / 160 * 160);
}

void BM_Speex_FullChain(benchmark::State& state) { run_speex(state, true); }
void BM_Speex_EchoOnly(benchmark::State& state) { run_speex(state, false); }
BENCHMARK(BM_Speex_FullChain)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speex_EchoOnly)->Arg(kFormant)->Arg(kEspeak)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
