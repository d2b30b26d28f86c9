/*
 * Builds acoustic echo scenes as 16-bit samples at kRate and scores what a processor made of them.
 * Speech comes from a small formant synthesiser or from the espeak-ng program, whose WAV output is
 * parsed, resampled and fitted to a length and level. The far signal then passes through a delay
 * and a random room response, and the near talker and noise are added to give the microphone
 * signal. The scores compare energies over a range of samples, with the output shifted by its
 * latency. Fixed seeds make the synthesised scenes repeatable.
 */
#include "echo_scene.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets the same environment.
extern char** environ;

namespace apm_scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator, so that every build and architecture makes the same scene.
class Random {
public:
  // A xorshift state of 0 would stay 0 for good; the added constant makes seed 0 start elsewhere.
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  // A 32-bit xorshift step. Each draw moves the one shared state, so adding, dropping or
  // reordering a draw changes everything generated after it.
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // [0, 1)
  double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // uniform() stays below 1, so the result lies in 0 .. n-1: pick(10) gives 0 to 9.
  int pick(int n) { return static_cast<int>(uniform() * n); }
  // Box-Muller transform: two uniform draws make one normal value with mean 0 and deviation 1.
  double gauss() {
    // Turns [0, 1) into (0, 1], so that the logarithm below never sees 0.
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * uniform());
  }

private:
  uint32_t state_;
};

// Clamps before the conversion, as a larger value would not fit 16 bits, and rounds to the nearest
// integer.
int16_t saturate(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// Two-pole resonator with unity gain at DC, as in a cascade formant synthesiser.
struct Resonator {
  double a1 = 0, a2 = 0, b0 = 1, y1 = 0, y2 = 0;
  // Places a pole pair at the angle of hz, with a radius r below 1 for any positive bandwidth,
  // which keeps the filter stable. b0 makes the gain at DC exactly 1. The history y1 and y2 is
  // kept, so the filter can be retuned in the middle of a sound.
  void tune(double hz, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kRate);
    a1 = 2.0 * r * std::cos(2.0 * kPi * hz / kRate);
    a2 = -r * r;
    b0 = 1.0 - a1 - a2;
  }
  double run(double x) {
    const double y = b0 * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Band-pass noise source for fricatives and bursts.
struct NoiseBand {
  double a1 = 0, a2 = 0, y1 = 0, y2 = 0, x1 = 0, x2 = 0, g = 1;
  // Same poles as the resonator, but run() feeds in x - x2, which is zero for a constant input and
  // for one that alternates in sign. That blocks DC and the Nyquist frequency. The factor 1 - r
  // offsets the higher peak of a narrow band.
  void tune(double hz, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kRate);
    a1 = 2.0 * r * std::cos(2.0 * kPi * hz / kRate);
    a2 = -r * r;
    g = 1.0 - r;
  }
  double run(double x) {
    const double y = g * (x - x2) + a1 * y1 + a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

struct Vowel {
  double f1, f2, f3;
};

// Formant targets of a man's vowels, Hz.
constexpr Vowel kVowels[] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480},
                             {570, 840, 2410},  {660, 1720, 2410}, {490, 1350, 1690}, {390, 1990, 2550},
                             {520, 1190, 2390}, {440, 1020, 2240}};

// A fricative is shaped noise, a plosive silence and then a burst, a nasal quiet voicing with a
// low first formant. kNone goes straight to the vowel.
enum class Onset { kNone, kFricative, kPlosive, kNasal };

// One syllable, or a silent gap when voiced is false. onset_length is part of length, and the
// vowel fills the rest. fric_hz also sets the burst of a plosive.
struct Segment {
  size_t length;  // samples
  bool voiced;
  Onset onset;
  size_t onset_length;
  double fric_hz;
  Vowel vowel;
  double amp;    // stress
  double pitch;  // relative pitch of the syllable
};

}  // namespace

// Works in three passes: plan all syllables with their start times, synthesise them sample by
// sample into y, then scale the result to voice.rms. One generator serves planning and synthesis,
// so any change to the plan's draws alters the noise as well.
std::vector<int16_t> formant_speech(double seconds, const Voice& voice) {
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<double> y(n, 0.0);
  Random rnd(voice.seed);

  // The plan: phrases of syllables, each phrase followed by a pause.
  struct Planned {
    size_t start;
    Segment seg;
    double phrase_pos;  // 0 .. 1 within the phrase, for the declination
  };
  std::vector<Planned> plan;
  // The signal opens with 0.1 to 0.4 s of silence.
  size_t t = static_cast<size_t>(rnd.uniform(0.1, 0.4) * kRate);
  while (t < n) {
    const int syllables = 4 + rnd.pick(10);
    std::vector<Segment> phrase;
    for (int s = 0; s < syllables; ++s) {
      Segment g{};
      g.voiced = true;
      const double r = rnd.uniform();
      // One draw picks the onset: 30% fricative, 25% plosive, 15% nasal, 30% none. An r of 0.6,
      // for example, gives a nasal.
      g.onset = r < 0.3 ? Onset::kFricative : (r < 0.55 ? Onset::kPlosive : (r < 0.7 ? Onset::kNasal : Onset::kNone));
      g.onset_length = g.onset == Onset::kFricative ? static_cast<size_t>(rnd.uniform(0.05, 0.12) * kRate)
                       : g.onset == Onset::kPlosive ? static_cast<size_t>(rnd.uniform(0.03, 0.05) * kRate)
                       : g.onset == Onset::kNasal   ? static_cast<size_t>(rnd.uniform(0.04, 0.07) * kRate)
                                                    : 0;
      g.fric_hz = rnd.uniform(2500, 6000);
      g.vowel = kVowels[rnd.pick(static_cast<int>(std::size(kVowels)))];
      // The vowel adds at least 0.08 s after the onset, so length stays above onset_length and the
      // subtraction during synthesis cannot wrap.
      g.length = g.onset_length + static_cast<size_t>(rnd.uniform(0.08, 0.24) * kRate);
      const bool stressed = rnd.uniform() < 0.35;
      g.amp = stressed ? 1.0 : rnd.uniform(0.45, 0.8);
      g.pitch = stressed ? rnd.uniform(1.08, 1.25) : rnd.uniform(0.94, 1.04);
      phrase.push_back(g);
      // Short gaps between some words.
      if (rnd.uniform() < 0.25) {
        Segment gap{};
        gap.length = static_cast<size_t>(rnd.uniform(0.02, 0.08) * kRate);
        gap.voiced = false;
        phrase.push_back(gap);
      }
    }
    size_t phrase_len = 0;
    for (const Segment& g : phrase) phrase_len += g.length;
    size_t pos = 0;
    for (const Segment& g : phrase) {
      // The position is that of the segment's start, so it is 0 for the first one and stays below
      // 1.
      plan.push_back({t + pos, g, phrase_len ? double(pos) / phrase_len : 0.0});
      pos += g.length;
    }
    // The pause of at least 0.25 s also guarantees that t advances. The last phrase may run past
    // n; the synthesis loop cuts it off.
    t += phrase_len + static_cast<size_t>(rnd.uniform(0.25, 0.9) * kRate);
  }

  // Filters, formant positions, pitch and glottal phase live outside the segment loop, so each
  // syllable glides on from the one before instead of starting afresh.
  Resonator formant[4];
  NoiseBand fric;
  double f[4] = {500, 1500, 2500, 3500};
  double f0 = voice.f0;
  double phase = 1.0;  // glottal cycle position; a pulse when it wraps
  double glottal1 = 0, glottal2 = 0, radiated = 0;
  const double fs = voice.formant_scale;
  for (const Planned& p : plan) {
    const Segment& g = p.seg;
    // Gaps leave their samples at exactly 0.0, which the level measurement at the end relies on.
    if (!g.voiced) continue;
    // The pitch falls over the phrase, from 1.15 times the voice's pitch toward 0.85.
    const double decl = 1.15 - 0.3 * p.phrase_pos;
    for (size_t i = 0; i < g.length && p.start + i < n; ++i) {
      const bool in_onset = i < g.onset_length;
      // Formant glides toward the target (nasals pull F1 down).
      const double target[4] = {(g.onset == Onset::kNasal && in_onset ? 280.0 : g.vowel.f1) * fs, g.vowel.f2 * fs,
                                g.vowel.f3 * fs, 3500.0 * fs};
      // Each sample covers 0.4% of the remaining distance, a time constant of about 250 samples.
      for (int k = 0; k < 4; ++k) f[k] += (target[k] - f[k]) * 0.004;
      // Coefficients are refreshed every 16 samples, as the glide is slow. i = 0 is included, so
      // each segment's filters are tuned before they first run.
      if ((i & 15) == 0) {
        formant[0].tune(f[0], 80);
        formant[1].tune(f[1], 110);
        formant[2].tune(f[2], 160);
        formant[3].tune(f[3], 250);
      }
      f0 += (voice.f0 * decl * g.pitch - f0) * 0.003;
      // Envelope: quick rise, slower fall.
      const size_t vlen = g.length - g.onset_length;
      double env = 1.0;
      const double attack = 0.015 * kRate, release = 0.04 * kRate;
      // Raised-cosine ramps take the vowel from 0 to 1 in 15 ms and back in 40 ms. The shortest
      // vowel is 80 ms, so the two do not overlap. Onsets keep env at 1 and shape their own level.
      if (!in_onset) {
        const double k = double(i - g.onset_length);
        if (k < attack) env = 0.5 - 0.5 * std::cos(kPi * k / attack);
        if (vlen - k < release) env *= 0.5 - 0.5 * std::cos(kPi * (vlen - k) / release);
      }
      double source = 0.0;
      bool voicing = !in_onset || g.onset == Onset::kNasal;
      if (voicing) {
        // The phase advances by the fraction of a pitch period that one sample covers, with 1%
        // random jitter.
        phase += f0 * (1.0 + 0.01 * rnd.gauss()) / kRate;
        if (phase >= 1.0) {
          // Subtracting 1 keeps the fraction left over, so rounding to whole samples does not
          // shift the average pitch.
          phase -= 1.0;
          source = 1.0;
        }
        source += 0.02 * rnd.gauss();  // breath
      }
      // Glottal pulse shape (-12 dB per octave) and lip radiation (+6 dB per octave).
      glottal1 = 0.97 * glottal1 + source;
      glottal2 = 0.97 * glottal2 + glottal1;
      double v = glottal2;
      for (Resonator& r : formant) v = r.run(v);
      const double out = v - radiated;
      radiated = v;
      // In an unvoiced onset the voice chain keeps running but is muted, so its filters ring on
      // rather than restart. A nasal onset is let through at 0.3 of the level.
      double sample = voicing ? out * env * g.amp * (in_onset ? 0.3 : 1.0) : 0.0;
      if (in_onset && g.onset == Onset::kFricative) {
        if (i == 0) fric.tune(g.fric_hz, 2000);
        // A half sine swells the noise from 0 to its peak in mid-onset and back.
        const double fe = std::sin(kPi * double(i) / g.onset_length);
        sample += 0.35 * fe * g.amp * fric.run(rnd.gauss()) * 40.0;
      } else if (in_onset && g.onset == Onset::kPlosive) {
        // Closure, then a short burst.
        const size_t burst = g.onset_length * 2 / 3;
        if (i == 0) fric.tune(g.fric_hz * 0.6, 3000);
        if (i >= burst) sample += 0.5 * g.amp * fric.run(rnd.gauss()) * 40.0 * std::exp(-double(i - burst) / 80.0);
      }
      y[p.start + i] += sample;
    }
  }

  // Only nonzero samples count, so rms is the level of the speech itself and pauses do not raise
  // the gain. An all-silent signal gets scale 0 instead of a division by zero.
  double e = 0;
  size_t active = 0;
  for (double v : y) {
    if (v != 0.0) {
      e += v * v;
      ++active;
    }
  }
  const double scale = active ? voice.rms / std::sqrt(e / active) : 0.0;
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) pcm[i] = saturate(y[i] * scale);
  return pcm;
}

// Walks the RIFF chunks and accepts only 16-bit mono PCM, with the format chunk before the data.
// Returns true at the first data chunk, even an empty one, and ignores what follows it.
bool parse_wav(const std::string& b, std::vector<int16_t>* out, int* rate) {
  out->clear();
  // The bytes are put together little-endian by hand, so the byte order and alignment rules of the
  // host do not matter.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
  size_t at = 12;
  bool have_format = false;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const size_t size = u32(at + 4);
    const size_t body = at + 8;
    // Cannot wrap, as the loop condition leaves at least the 8 header bytes in range.
    const size_t avail = b.size() - body;
    if (id == "fmt ") {
      if (size < 16 || size > avail) return false;
      // The fields are the format tag (1 is PCM), the channel count and the bits per sample.
      if (u16(body) != 1 || u16(body + 2) != 1 || u16(body + 14) != 16) return false;
      *rate = static_cast<int>(u32(body + 4));
      have_format = *rate > 0;
    } else if (id == "data") {
      if (!have_format) return false;
      // A writer that could not seek back leaves a placeholder size: take what is there.
      const size_t bytes = std::min(size, avail) & ~size_t(1);
      // The byte count above was made even, so a stray last byte is dropped: 7 bytes give 3
      // samples.
      out->resize(bytes / 2);
      for (size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<int16_t>(u16(body + 2 * i));
      return true;
    }
    // Any other chunk must be complete, or at would move beyond the data.
    if (size > avail) return false;
    // RIFF pads chunks to an even length: one of size 5 takes up 6 bytes.
    at = body + size + (size & 1);
  }
  return false;
}

// Windowed-sinc interpolation over 48 input samples for each output sample. Equal rates, an empty
// input or a rate that is not positive return the input unchanged.
std::vector<int16_t> resample(const std::vector<int16_t>& in, int from_rate, int to_rate) {
  if (from_rate == to_rate || in.empty() || from_rate <= 0 || to_rate <= 0) return in;
  const double ratio = double(to_rate) / from_rate;
  // When the rate goes down, the cutoff follows the lower rate to keep out aliases: from 48000 to
  // 16000 it is 0.95 / 3, about 0.317.
  const double cutoff = 0.95 * std::min(1.0, ratio);  // of the input's Nyquist frequency
  constexpr int kHalf = 24;
  const size_t n = static_cast<size_t>(in.size() * ratio);
  std::vector<int16_t> out(n);
  for (size_t j = 0; j < n; ++j) {
    const double centre = j / ratio;
    // Puts 24 input samples on either side of centre, so x stays within -24 .. 24, where the
    // window falls to 0.
    const long first = static_cast<long>(std::floor(centre)) - kHalf + 1;
    double acc = 0.0;
    for (long i = first; i < first + 2 * kHalf; ++i) {
      // Samples beyond either end count as silence.
      if (i < 0 || i >= long(in.size())) continue;
      const double x = centre - i;
      const double w = 0.5 + 0.5 * std::cos(kPi * x / kHalf);
      // The limit at x = 0 is set by hand, as the formula would divide 0 by 0.
      const double s = x == 0.0 ? 1.0 : std::sin(kPi * cutoff * x) / (kPi * cutoff * x);
      acc += in[i] * cutoff * s * w;
    }
    out[j] = saturate(acc);
  }
  return out;
}

// Runs espeak-ng, waits for it and returns its recording at kRate, or an empty vector on any
// failure. The file name is fixed, so calls that share a folder must not overlap.
std::vector<int16_t> espeak_speech(const std::string& folder, const std::string& text,
                                   const std::vector<std::string>& extra_args) {
  const std::string wav = folder + "/espeak.wav";
  std::vector<std::string> args = {"espeak-ng", "-w", wav};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Ends the options, so that a text starting with '-' is still spoken.
  args.push_back("--");
  args.push_back(text);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  // A missing program can also show up here, as a child that exits with 127, and not only as an
  // error from the spawn.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};

  std::ifstream f(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  int rate = 0;
  if (!parse_wav(bytes, &pcm, &rate)) return {};
  return resample(pcm, rate, kRate);
}

// Repeats or cuts x to n samples and scales it to rms. The level is taken over all of x but only
// from samples beyond 8 in size, so near-silence does not raise the gain. Without any such sample
// the result is silent.
std::vector<int16_t> fit(const std::vector<int16_t>& x, size_t n, float rms) {
  std::vector<int16_t> out(n, 0);
  if (x.empty()) return out;
  double e = 0;
  size_t active = 0;
  for (int16_t v : x) {
    if (std::abs(v) > 8) {
      e += double(v) * v;
      ++active;
    }
  }
  const double scale = active ? rms / std::sqrt(e / active) : 0.0;
  for (size_t i = 0; i < n; ++i) out[i] = saturate(x[i % x.size()] * scale);
  return out;
}

// Makes a direct path at tap 0, up to four early reflections and a decaying noise tail, then
// scales the whole so that its energy is gain squared. No taps gives an empty response, and so a
// scene without echo.
std::vector<float> room_response(int taps, float gain, uint32_t seed) {
  Random rnd(seed);
  std::vector<double> h(taps > 0 ? taps : 0, 0.0);
  if (h.empty()) return {};
  // The tail falls 40 dB over the response.
  const double tau = taps / std::log(100.0);
  for (int k = 1; k < taps; ++k) h[k] = 0.06 * std::exp(-k / tau) * rnd.gauss();
  h[0] = 1.0;
  const int early[] = {23, 57, 101, 163};
  for (int k : early) {
    // Reflections beyond a short response are left out, and their random draws with them.
    if (k < taps) h[k] += (rnd.uniform() < 0.5 ? -1 : 1) * rnd.uniform(0.2, 0.4) * std::exp(-k / tau);
  }
  double e = 0;
  for (double v : h) e += v * v;
  std::vector<float> out(taps);
  // The direct path alone gives e at least 1, so the division is always defined.
  for (int k = 0; k < taps; ++k) out[k] = static_cast<float>(h[k] * gain / std::sqrt(e));
  return out;
}

// Both signals repeat when they are shorter than their span, and an empty one leaves silence. The
// microphone is the sum of noise, near speech and echo.
Scene make_scene(const std::vector<int16_t>& far, const std::vector<int16_t>& talker, const SceneOptions& o) {
  Scene s;
  const size_t n = static_cast<size_t>(o.seconds * kRate);
  s.far.assign(n, 0);
  for (size_t i = 0; i < n && !far.empty(); ++i) s.far[i] = far[i % far.size()];
  s.delay = o.delay;
  // The clamps keep talk_from <= talk_to <= n, so a reversed or late interval becomes empty or is
  // cut short.
  s.talk_from = std::min(n, static_cast<size_t>(o.talk_from * kRate));
  s.talk_to = std::min(n, std::max(s.talk_from, static_cast<size_t>(o.talk_to * kRate)));
  s.near.assign(n, 0);
  for (size_t i = s.talk_from; i < s.talk_to && !talker.empty(); ++i) s.near[i] = talker[(i - s.talk_from) % talker.size()];

  // This seed and the next are constants, so scenes with equal options share the same room and
  // noise, whatever the speech.
  const std::vector<float> h = room_response(o.room_taps, o.room_gain, 77);
  Random rnd(4242);
  s.mic.assign(n, 0);
  for (size_t t = 0; t < n; ++t) {
    double v = o.noise_sigma * rnd.gauss() + s.near[t];
    // The newest far sample to have reached the microphone. Before o.delay samples have passed it
    // is negative and no echo is added. The delay must not be negative, or the index would pass
    // the end of s.far.
    const long base = long(t) - o.delay;
    for (size_t k = 0; k < h.size() && base - long(k) >= 0; ++k) v += h[k] * s.far[base - k];
    s.mic[t] = saturate(v);
  }
  return s;
}

// The two voices differ in pitch, formant scale and seed, which keeps talker and echo distinct.
// The talker is made just as long as its interval, and a reversed interval gives none.
Scene formant_scene(const SceneOptions& o) {
  Voice far_voice;
  far_voice.seed = 11;
  const auto far = formant_speech(o.seconds, far_voice);
  Voice near_voice;
  near_voice.f0 = 210.0f;
  near_voice.formant_scale = 1.17f;
  near_voice.rms = o.talk_rms;
  near_voice.seed = 23;
  const auto talker = formant_speech(std::max(0.0, o.talk_to - o.talk_from), near_voice);
  return make_scene(far, talker, o);
}

// Returns false and leaves *scene as it was when either text cannot be spoken. The two runs go one
// after the other, as they use the same file in folder.
bool espeak_scene(const std::string& folder, Scene* scene, const SceneOptions& o) {
  static const char kText[] =
      "The weather today will be mostly sunny with a light breeze from the west. "
      "In the afternoon a few clouds may gather over the hills, but no rain is expected before the weekend. "
      "Tonight the temperature falls to about eight degrees, so take a warm coat if you go out. "
      "Here is the news. The city council has agreed to build a new bridge over the river, "
      "and work is planned to start in the spring. Traffic on the main road will be slow during the works. "
      "In sport, the home team won its third match in a row after a late goal in the final minute. "
      "Now some music. This is a song about the sea, the wind and a long road home. "
      "Thank you for listening, and have a pleasant evening.";
  const auto far = espeak_speech(folder, kText, {"-s", "165", "-a", "120"});
  if (far.empty()) return false;
  const auto talker = espeak_speech(folder, "Hello, can you hear me? Please stop the music and call my sister.",
                                    {"-p", "85", "-s", "150"});
  if (talker.empty()) return false;
  const size_t n = static_cast<size_t>(o.seconds * kRate);
  SceneOptions opt = o;
  *scene = make_scene(fit(far, n, 4000.0f),
                      fit(talker, static_cast<size_t>(std::max(0.0, o.talk_to - o.talk_from) * kRate), o.talk_rms), opt);
  return true;
}

// The reduction from mic to out in dB, positive when out is quieter: a tenth of the amplitude
// gives about 20. Near speech in the range counts as well, so the figure describes echo only where
// the talker is silent. The added 1.0 keeps the result finite for silence.
double erle_db(const std::vector<int16_t>& mic, const std::vector<int16_t>& out, size_t from, size_t to,
               size_t latency) {
  double em = 0, eo = 0;
  for (size_t t = from; t < to && t + latency < out.size() && t < mic.size(); ++t) {
    em += double(mic[t]) * mic[t];
    eo += double(out[t + latency]) * out[t + latency];
  }
  return 10.0 * std::log10((em + 1.0) / (eo + 1.0));
}

// Measures the loss of the talker against the clean near signal: 0 means equal energy, and more
// means that speech was lost. Echo left in out adds to its energy and lowers the figure, even
// below 0.
double near_attenuation_db(const Scene& s, const std::vector<int16_t>& out, size_t latency) {
  double en = 0, eo = 0;
  for (size_t t = s.talk_from; t < s.talk_to && t + latency < out.size(); ++t) {
    en += double(s.near[t]) * s.near[t];
    eo += double(out[t + latency]) * out[t + latency];
  }
  return 10.0 * std::log10((en + 1.0) / (eo + 1.0));
}

}  // namespace apm_scene
