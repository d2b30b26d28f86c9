// Cost of encoding one second of 16 kHz speech for upload: the BV32-geometry encoder and the
// AMR encoders of the per-package decoder, beside spandsp's G.722 encoder at 64 kbit/s.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ASR/Common/Decoder/AudioEncoder.h"

namespace {

constexpr int kRate = 16000;

// One second of voiced, speech-like audio: a 120 Hz harmonic series under a formant-like tilt.
const std::vector<int16_t>& speechSecond() {
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> s(kRate);
        for (int i = 0; i < kRate; ++i) {
            double v = 0;
            for (int h = 1; h <= 30; ++h) v += std::sin(2 * M_PI * 120.0 * h * i / kRate) / (1 + (h - 4) * (h - 4) * 0.2);
            s[i] = static_cast<int16_t>(2500 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * i / kRate)));
        }
        return s;
    }();
    return samples;
}

// Encodes the second in 100 ms packages (a whole number of frames for every encoder).
void encodeSecond(benchmark::State& state, zqs::AudioEncoderPtr (*create)(int), int rate) {
    const std::vector<int16_t>& pcm = speechSecond();
    const int bytes = rate == kRate ? kRate * 2 : kRate;  // the 8 kHz case encodes the first half
    const int package = rate * 2 * 100 / 1000;
    std::vector<unsigned char> out(static_cast<size_t>(package) + 4);
    for (auto _ : state) {
        zqs::AudioEncoderPtr encoder = create(rate);
        int total = 0;
        for (int at = 0; at + package <= bytes; at += package) {
            total += encoder->encodeSamples(reinterpret_cast<const unsigned char*>(pcm.data()) + at, package, out.data(),
                                            static_cast<int>(out.size()));
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations());  // items = seconds of audio
}

void BM_Bv32Encode16k(benchmark::State& state) { encodeSecond(state, &zqs::AudioEncoderBV::createEncoder, kRate); }
void BM_AmrWbEncode16k(benchmark::State& state) { encodeSecond(state, &zqs::AudioEncoderAMR::createEncoder, kRate); }
void BM_AmrNbEncode8k(benchmark::State& state) { encodeSecond(state, &zqs::AudioEncoderAMR::createEncoder, 8000); }

void BM_SpandspG722Encode16k(benchmark::State& state) {
    const std::vector<int16_t>& pcm = speechSecond();
    std::vector<uint8_t> out(kRate);
    for (auto _ : state) {
        g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
        int total = 0;
        for (int at = 0; at + 1600 <= kRate; at += 1600) total += g722_encode(encoder, out.data(), pcm.data() + at, 1600);
        g722_encode_free(encoder);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Bv32Encode16k);
BENCHMARK(BM_AmrWbEncode16k);
BENCHMARK(BM_AmrNbEncode8k);
BENCHMARK(BM_SpandspG722Encode16k);

}  // namespace
