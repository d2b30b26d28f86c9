#pragma once
// Recordings of a loudspeaker-and-microphone room for the audio processing module's tests and
// benchmark: a speech-like far end (formant synthesis, or speech made by espeak-ng when it is
// installed), its echo through a bulk delay and a decaying room response, microphone noise and
// a near-end talker over one stretch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace apm_scene {

constexpr int kRate = 16000;

// A talker of the formant synthesiser.
struct Voice {
  float f0 = 120.0f;        // mean pitch, Hz
  float formant_scale = 1;  // 1 for a man's vocal tract, about 1.17 for a woman's
  float rms = 4000.0f;      // level of the talker's voiced stretches
  uint32_t seed = 1;
};

// Speech-like PCM at 16 kHz: glottal pulses with a phrase intonation through four gliding
// formant resonators, in syllables with fricative and plosive onsets, words, and phrases
// separated by pauses of digital silence.
std::vector<int16_t> formant_speech(double seconds, const Voice& voice);

// Speech made by espeak-ng (found on PATH, run with an argument vector, never a shell) from
// text, written as a WAV file into folder and resampled to 16 kHz. extra_args go before the
// text (for example {"-p", "80"}). Empty when espeak-ng is missing or fails.
std::vector<int16_t> espeak_speech(const std::string& folder, const std::string& text,
                                   const std::vector<std::string>& extra_args = {});

// 16-bit mono PCM WAV bytes to samples; false (out left empty) for any other layout.
bool parse_wav(const std::string& bytes, std::vector<int16_t>* out, int* rate);
// Band-limited resampling (windowed sinc).
std::vector<int16_t> resample(const std::vector<int16_t>& in, int from_rate, int to_rate);

// x repeated or cut to n samples and scaled so that its non-silent samples have the given RMS.
std::vector<int16_t> fit(const std::vector<int16_t>& x, size_t n, float rms);

// An exponentially decaying room impulse response of taps coefficients: direct path at tap 0,
// a few early reflections, a diffuse tail 40 dB down at the end; scaled to the given gain
// (square root of its energy).
std::vector<float> room_response(int taps, float gain, uint32_t seed);

struct SceneOptions {
  double seconds = 45.0;
  int delay = 640;         // bulk delay before the room response: 40 ms
  int room_taps = 800;
  float room_gain = 0.5f;  // echo about 6 dB below the loudspeaker signal
  float noise_sigma = 30.0f;
  double talk_from = 14.0;  // near-end talker over [talk_from, talk_to) seconds
  double talk_to = 18.0;
  float talk_rms = 2000.0f;
};

struct Scene {
  std::vector<int16_t> far;   // the loudspeaker reference
  std::vector<int16_t> mic;   // echo + noise + near-end talker
  std::vector<int16_t> near;  // the near-end talker alone (zero outside its stretch)
  int delay = 0;
  size_t talk_from = 0, talk_to = 0;  // in samples
};

// The scene over a given far end and near-end talker (both cut or repeated to length).
Scene make_scene(const std::vector<int16_t>& far, const std::vector<int16_t>& talker,
                 const SceneOptions& options = {});
// Formant-synthesised far end (a man) and near-end talker (a woman).
Scene formant_scene(const SceneOptions& options = {});
// espeak-ng far end and near-end talker (another voice); false when espeak-ng is absent.
bool espeak_scene(const std::string& folder, Scene* scene, const SceneOptions& options = {});

// Echo return loss enhancement in dB over mic samples [from, to): out lags mic by latency.
double erle_db(const std::vector<int16_t>& mic, const std::vector<int16_t>& out, size_t from, size_t to,
               size_t latency);
// How far the output stands below the near-end talker over [from, to), in dB (0 when the talk
// passes untouched, positive when it is attenuated).
double near_attenuation_db(const Scene& scene, const std::vector<int16_t>& out, size_t latency);

}  // namespace apm_scene
