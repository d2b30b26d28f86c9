#pragma once
// Fixture writers of the DNN wake-up engine, built on the scorer model writer and the
// resource packer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dnn_wakeup_tools {

// One network output as a weighted sum of spliced input values: index = context row (0..10)
// times the input dimension plus the value's column.
using OutputTaps = std::vector<std::pair<int, float>>;

// Scorer model (audio type 0, explicit layers: spliced input, a convolution record the NEON
// build drops, one linear hidden layer, linear output) whose output k is the sum of taps[k] over the 11 spliced frames. Output section 0
// holds first and last (both 0: all outputs).
std::string linear_model(int dim, const std::vector<OutputTaps>& taps, int32_t first = 0, int32_t last = 0);
// Output k = value k of context row `row` (row 5 is the scored frame itself).
std::string tap_model(int dim, int outputs, int row = 5, int32_t first = 0, int32_t last = 0);

// The resource's configuration text: [OTHER_CONF] with the three front-end keys, then
// [E2E_CONF] with the given lines ("KEY=value").
std::string wakeup_conf(bool kaldi, bool drc, bool use_vad, const std::vector<std::string>& e2e_lines);
// The standard decision lines with the given lists and lengths.
std::vector<std::string> e2e_lines(const std::string& state2word, const std::string& threshold, int smooth = 5,
                                   int max_window = 10, int min_len = 20, int max_len = 180);
// Packed resource with f_1 = conf and f_3 = model.
std::string wakeup_resource(const std::string& conf, const std::string& model);

// Tone-pattern network over the engine's 120-value feature rows (40 log mel statics first):
// output k (k >= 1) is how far static channel channels[k - 1] of the scored frame stands
// above the channels three places to either side; output 0 is 0.
std::string tone_model(const std::vector<int>& channels);
// Centre frequency of mel channel c (0..39, 40 channels over 0..8000 Hz).
double channel_hz(int c);
// The static channel (of 40) where a tone's features peak in the engine's front end.
int peak_channel(double hz);

// A wake word of three tones in a row: the tones at the centres of mel channels 6, 14 and 22,
// and the packed resource of its tone-pattern network.
struct ToneWakeWord {
    std::vector<double> hz;
    std::string resource;
};
ToneWakeWord tone_wake_word();
// Adds three tones of hz (0.3 s each, one after another) from `at` seconds on.
void add_tone_word(std::vector<short>& pcm, const double* hz, double at);

// 16 kHz PCM: a tone of amplitude amp over n samples from sample `start` of the stream.
void add_tone(std::vector<short>& pcm, size_t start, size_t n, double hz, double amp);
// Uniform white noise of the given peak amplitude, from a fixed seed.
std::vector<short> noise(size_t n, double amp, uint32_t seed);

// The benchmark's network: 1321 spliced inputs (11 frames of 120), three int8 sigmoid hidden
// layers of `hidden` units and a softmax output layer of `outputs`, random weights (with the
// convolution record the NEON build drops).
std::string int8_model(int hidden, int outputs, uint32_t seed);

}  // namespace dnn_wakeup_tools
