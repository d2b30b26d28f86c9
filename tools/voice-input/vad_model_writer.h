#pragma once
// Builds the voice-activity detector's files: the network model (three text lines, then
// little-endian int32 layer count and sizes and float32 parameters) and the CMVN text; plus
// a small network that tells tone sweeps from silence and noise, and the signals for it.
// Nothing is checked, so damaged files can be written on purpose.
#include <cstdint>
#include <string>
#include <vector>

namespace vad_tools {

struct NetworkSpec {
    std::vector<int32_t> sizes;      // layer sizes, input first
    std::vector<float> params;       // per layer: weights row by row, then biases
    // Third header line; empty means the number of parameters.
    std::string declared;
    std::string line1 = "zq dnn vad model";
    std::string line2 = "fully connected";
    int32_t layer_count = -1;        // -1: the number of sizes
};

std::string network_bytes(const NetworkSpec& spec);
// Parameters of a network with the given sizes, all set to `value`.
std::vector<float> uniform_params(const std::vector<int32_t>& sizes, float value);
// CMVN text: "vec N" headers before the mean and scale values (counts as written given).
std::string cmvn_text(const std::vector<float>& mean, const std::vector<float>& scale, int mean_count = -1,
                      int scale_count = -1, const std::string& eol = "\n");

// A 26 -> 9 network whose speech classes 3 .. 8 each answer a tone in one of six groups of
// mel channels, and only when the frame is loud; silence and faint noise go to class 0.
// `context` stacked frames (input 26 x context, the latest frame decides).
NetworkSpec tone_network(int context = 1);
// Frequency (Hz) of the tone that the speech class 3 + group answers (group 0 .. 5).
double tone_frequency(int group);
// Speech-like signal (8 kHz unless `rate` says otherwise): the six tones in turn,
// `samples_per_tone` each, amplitude `amp`.
std::vector<int16_t> tone_sweep(int samples, double amp, int samples_per_tone = 240, double phase = 0.0,
                                int rate = 8000);
// Seeded white noise of the given peak amplitude.
std::vector<int16_t> noise(int samples, double amp, uint32_t seed);

}  // namespace vad_tools
