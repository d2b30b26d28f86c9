/*
 * Serialises network and CMVN descriptions into byte strings held in memory, and computes a
 * hand-made tone detector together with signals to try it on. The serialisers copy sizes, counts
 * and values as given, so a contradictory description yields a contradictory file. The detector's
 * weights and the sweep's frequencies rest on the same grouping of mel channels, so a change to
 * one needs the matching change in the other.
 */
#include "vad_model_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace vad_tools {

namespace {

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string number(float v) {
    char buf[64];
    // Nine significant digits are enough for a float to read back as exactly the same value.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// Centre of mel channel c (1-based) of the detector's 26-channel bank, 40 .. 3800 Hz.
double centre_hz(int c) {
    // The 26 centres split the mel range into 27 equal steps, with the limits at c = 0 and c = 27;
    // c = 3 gives about 204 Hz.
    const double mlo = 1127.0 * std::log(1.0 + 40.0 / 700.0), mhi = 1127.0 * std::log(1.0 + 3800.0 / 700.0);
    const double m = mlo + c / 27.0 * (mhi - mlo);
    return 700.0 * (std::exp(m / 1127.0) - 1.0);
}

}  // namespace

std::string network_bytes(const NetworkSpec& spec) {
    std::string out = spec.line1 + "\n" + spec.line2 + "\n";
    out += (spec.declared.empty() ? std::to_string(spec.params.size()) : spec.declared) + "\n";
    put_u32(out, static_cast<uint32_t>(spec.layer_count < 0 ? static_cast<int32_t>(spec.sizes.size()) : spec.layer_count));
    for (int32_t s : spec.sizes) put_u32(out, static_cast<uint32_t>(s));
    for (float f : spec.params) {
        uint32_t u;
        // Copies the bit pattern; a cast would convert the value to an integer.
        std::memcpy(&u, &f, 4);
        put_u32(out, u);
    }
    return out;
}

std::vector<float> uniform_params(const std::vector<int32_t>& sizes, float value) {
    size_t n = 0;
    for (size_t l = 0; l + 1 < sizes.size(); ++l)
        n += static_cast<size_t>(sizes[l]) * static_cast<size_t>(sizes[l + 1]) + static_cast<size_t>(sizes[l + 1]);
    return std::vector<float>(n, value);
}

std::string cmvn_text(const std::vector<float>& mean, const std::vector<float>& scale, int mean_count,
                      int scale_count, const std::string& eol) {
    std::string out = "cmvn of the voice-activity features" + eol;
    out += "vec " + std::to_string(mean_count < 0 ? static_cast<int>(mean.size()) : mean_count) + eol;
    for (float v : mean) out += number(v) + eol;
    out += "vec " + std::to_string(scale_count < 0 ? static_cast<int>(scale.size()) : scale_count) + eol;
    for (float v : scale) out += number(v) + eol;
    return out;
}

// Channel 4 * group + 3 counts from 1, so it is index 4 * group + 2 in tone_network, the second of
// the group's four channels.
double tone_frequency(int group) { return centre_hz(4 * group + 3); }

NetworkSpec tone_network(int context) {
    const int in = 26 * context;
    NetworkSpec spec;
    spec.sizes = {in, 9};
    std::vector<float> w(static_cast<size_t>(in) * 9, 0.0f), b(9, 0.0f);
    const int latest = 26 * (context - 1);
    // logit(3 + j) = 3 (mean of group j - mean of all) + 2 (mean of all - 17)
    const float alpha = 3.0f, delta = 2.0f, floor_level = 17.0f;
    for (int j = 0; j < 6; ++j) {
        float* row = &w[static_cast<size_t>(3 + j) * in];
        for (int i = 0; i < 26; ++i) {
            const bool mine = i >= 4 * j + 1 && i <= 4 * j + 4;
            // A group channel weighs about 0.712 and the other 22 about -0.038, which sum to 2. A
            // flat input of 17 thus gives 34 - 34 = 0, level with class 0, whose weights and bias
            // stay zero.
            row[latest + i] = alpha * ((mine ? 0.25f : 0.0f) - 1.0f / 26) + delta / 26;
        }
        b[static_cast<size_t>(3 + j)] = -delta * floor_level;
    }
    // Keeps classes 1 and 2 below the constant 0 of class 0, so they cannot win.
    b[1] = b[2] = -30.0f;
    spec.params = w;
    spec.params.insert(spec.params.end(), b.begin(), b.end());
    return spec;
}

std::vector<int16_t> tone_sweep(int samples, double amp, int samples_per_tone, double phase, int rate) {
    std::vector<int16_t> out(static_cast<size_t>(samples > 0 ? samples : 0));
    for (int i = 0; i < samples; ++i) {
        const int group = (i / samples_per_tone) % 6;
        // The phase runs on across tone changes, so the wave has no jump where the frequency
        // switches.
        phase += 2.0 * M_PI * tone_frequency(group) / rate;
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amp * std::sin(phase)));
    }
    return out;
}

std::vector<int16_t> noise(int samples, double amp, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amp, amp);
    std::vector<int16_t> out(static_cast<size_t>(samples > 0 ? samples : 0));
    for (auto& s : out) s = static_cast<int16_t>(std::lround(d(gen)));
    return out;
}

}  // namespace vad_tools
