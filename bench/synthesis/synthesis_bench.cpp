// Samples per second of the received audio decoder's G.721 and G.711 decoders, ours beside
// spandsp's, over the same pseudo-random codes.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cstdint>
#include <vector>

#include "g72x.h"

namespace {

// Each pass decodes this many samples: G.721 needs 8000 code bytes for them, at two 4-bit codes a
// byte, and G.711 needs 16000, at one code a byte.
constexpr int kSamples = 16000;

// The seed is fixed, so both decoders of a pair read the same bytes. The arithmetic wraps at 32
// bits and the top byte is kept, because the low bits of such a generator repeat quickly (the
// lowest just alternates). The first step gives 1015568748, whose top byte is 60.
std::vector<uint8_t> codes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t seed = 1;
    for (auto& c : v) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

void BM_G721_Ours(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples / 2);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        // The decoder adapts as it goes, so a fresh state makes each pass repeat the same work.
        g72x_state s;
        g72x_init_state(&s);
        int k = 0;
        for (uint8_t b : in) {
            // The low nibble comes first, as with G726_PACKING_RIGHT below: byte 60 gives code 12,
            // then 3. k ends at 16000, the size of out.
            out[k++] = static_cast<int16_t>(g721_decoder(b & 15, AUDIO_ENCODING_LINEAR, &s));
            out[k++] = static_cast<int16_t>(g721_decoder(b >> 4, AUDIO_ENCODING_LINEAR, &s));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_G721_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples / 2);
    std::vector<int16_t> out(kSamples + 2);
    for (auto _ : state) {
        // 32000 bit/s at 8000 samples a second means 4 bits a sample. Given a null state, spandsp
        // allocates one, so allocation and release are timed too.
        g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
        benchmark::DoNotOptimize(g726_decode(s, out.data(), in.data(), static_cast<int>(in.size())));
        g726_free(s);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_G711_Alaw_Ours(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        g711_alaw_decode(in.data(), kSamples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_G711_Alaw_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) out[static_cast<size_t>(i)] = alaw_to_linear(in[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_G711_Ulaw_Ours(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        g711_ulaw_decode(in.data(), kSamples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_G711_Ulaw_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kSamples);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        // spandsp converts one sample per call, so the loop over the buffer stands here.
        for (int i = 0; i < kSamples; ++i) out[static_cast<size_t>(i)] = ulaw_to_linear(in[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(BM_G721_Ours);
BENCHMARK(BM_G721_Spandsp);
BENCHMARK(BM_G711_Alaw_Ours);
BENCHMARK(BM_G711_Alaw_Spandsp);
BENCHMARK(BM_G711_Ulaw_Ours);
BENCHMARK(BM_G711_Ulaw_Spandsp);
