// 2:1 down-sampler for 16 kHz PCM: a 19th-order Chebyshev type I low-pass (1 dB ripple,
// pass-band edge at half the Nyquist frequency) in direct form I, then every second sample.
#include <cmath>
#include <cstring>

#include "core/utility/utilities.h"

namespace zqs {

namespace {

constexpr int kOrder = kDownSamplingOrder;
constexpr size_t kFrameSamples = kDownSamplingFrameBytes / 2;
constexpr double kB0 = 1.0261572115898e-07;
// Numerator: b0 times the binomial coefficients C(19, k).
constexpr double kBinomial19[kOrder + 1] = {1,     19,    171,   969,   3876,  11628, 27132,
                                            50388, 75582, 92378, 92378, 75582, 50388, 27132,
                                            11628, 3876,  969,   171,   19,    1};
}  // namespace

const double kDownSamplingA[kDownSamplingOrder + 1] = {1.0,
                                   -6.96098641403643,
                                   28.1608075533243,
                                   -82.042713709554,
                                   188.662921650366,
                                   -358.490643063379,
                                   578.435393248619,
                                   -805.987456408528,
                                   980.086293043145,
                                   -1046.40552374877,
                                   983.479452860358,
                                   -813.296955376464,
                                   589.635634656494,
                                   -372.082028417052,
                                   201.954922009851,
                                   -92.5384711988758,
                                   34.7469587930287,
                                   -10.1656759175515,
                                   2.1012124178304,
                                   -0.239341787588154};

double down_sampling_b(int k) { return kB0 * kBinomial19[k]; }

namespace {

// Truncates toward zero and saturates to the 16-bit range (a wrapped sample is a loud click).
int16_t to_sample(double y) {
    double t = std::trunc(y);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return static_cast<int16_t>(t);
}

}  // namespace

size_t down_sampling(char* buffer, size_t length, bool start) {
    if (!buffer) return 0;
    const size_t frames = length / kDownSamplingFrameBytes;
    double x[kOrder + 1] = {0};  // x[0] newest input
    double y[kOrder + 1] = {0};  // y[1] newest output
    size_t out = 0;              // output position in samples
    for (size_t f = 0; f < frames; ++f) {
        int16_t frame[kFrameSamples];
        std::memcpy(frame, buffer + f * kDownSamplingFrameBytes, sizeof frame);
        size_t first = (start && f == 0) ? kOrder : 0;
        for (size_t n = first; n < kFrameSamples; ++n) {
            std::memmove(x + 1, x, kOrder * sizeof(double));
            x[0] = frame[n];
            double acc = 0.0;
            for (int k = 0; k <= kOrder; ++k) acc += down_sampling_b(k) * x[k];
            for (int k = 1; k <= kOrder; ++k) acc -= kDownSamplingA[k] * y[k];
            std::memmove(y + 2, y + 1, (kOrder - 1) * sizeof(double));
            y[1] = acc;
            frame[n] = to_sample(acc);
        }
        int16_t half[kFrameSamples / 2];
        for (size_t i = 0; i < kFrameSamples / 2; ++i) half[i] = frame[2 * i];
        std::memcpy(buffer + out * 2, half, sizeof half);
        out += kFrameSamples / 2;
    }
    return frames * kDownSamplingFrameBytes;
}

}  // namespace zqs
