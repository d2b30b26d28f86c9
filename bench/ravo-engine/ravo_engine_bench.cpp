// Hot paths of the classic engine's foundations, each beside a plain peer in the same binary:
// the fixed-point 256-point FFT against a float radix-2 FFT, the endpoint detector per second
// of audio, the record pool against malloc/free, and the resource digest against OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "basic_op.h"
#include "mem_pool.h"
#include "ravo_md5.h"
#include "ravo_util.h"
#include "snr_vad.h"

namespace {

std::vector<int16_t> noise(size_t n, int amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (int16_t& s : v) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
    return v;
}

void BM_VADIntRealFFT(benchmark::State& state) {
    std::vector<int16_t> src = noise(256, 8000, 1);
    int16_t buf[256];
    for (auto _ : state) {
        std::copy(src.begin(), src.end(), buf);
        int16_t e;
        VADIntRealFFT(buf, &e);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_VADIntRealFFT);

// Peer: an iterative float radix-2 complex FFT of the 256 real samples.
void BM_FloatFft256(benchmark::State& state) {
    std::vector<int16_t> src = noise(256, 8000, 1);
    std::vector<std::complex<float>> w(128);
    for (int k = 0; k < 128; ++k) w[k] = std::polar(1.0f, static_cast<float>(2 * M_PI * k / 256));
    std::vector<std::complex<float>> x(256);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) x[i] = src[i];
        for (int i = 1, j = 0; i < 256; ++i) {
            int bit = 128;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(x[i], x[j]);
        }
        for (int len = 2; len <= 256; len <<= 1)
            for (int i = 0; i < 256; i += len)
                for (int k = 0; k < len / 2; ++k) {
                    std::complex<float> t = w[k * (256 / len)] * x[i + k + len / 2];
                    x[i + k + len / 2] = x[i + k] - t;
                    x[i + k] += t;
                }
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_FloatFft256);

// One second of 16 kHz audio per iteration, in 1280-sample blocks.
void BM_VadDetectOneSecond(benchmark::State& state) {
    theSampleRate = 16000;
    std::vector<int16_t> pcm = noise(16000, 300, 2);
    VAD vad;
    for (auto _ : state) {
        state.PauseTiming();
        vad.Reset();
        vad.maxLeadFrames = 0;  // keep analysing however long the silence
        state.ResumeTiming();
        int st, en, pa;
        for (int i = 0; i < 16000; i += 1280) vad.Detect(pcm.data() + i, 1280, st, en, pa, false);
    }
    vad.Free();
    state.SetItemsProcessed(state.iterations() * 16000);
}
BENCHMARK(BM_VadDetectOneSecond);

void BM_PoolAllocFree(benchmark::State& state) {
    MemPool pool;
    pool.AddMemChuckType(NODE_MEM, 10240);
    std::vector<void*> live(1000);
    for (auto _ : state) {
        for (void*& p : live) p = pool.Alloc1d(NODE_MEM);
        for (void* p : live) pool.Free1d(p, NODE_MEM);
    }
    pool.Free();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PoolAllocFree);

void BM_MallocFree(benchmark::State& state) {
    std::vector<void*> live(1000);
    for (auto _ : state) {
        for (void*& p : live) p = std::calloc(1, sizeof(NODE));
        for (void* p : live) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MallocFree);

const std::string& megabyte() {
    static const std::string data = [] {
        std::vector<int16_t> v = noise(1 << 19, 30000, 3);
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
    }();
    return data;
}

void BM_Md5Engine(benchmark::State& state) {
    namespace_ravo::PKI pki;
    char out[17];
    for (auto _ : state) pki.Encode_MD5(megabyte().data(), static_cast<int>(megabyte().size()), out, sizeof out);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(megabyte().size()));
}
BENCHMARK(BM_Md5Engine);

void BM_Md5OpenSsl(benchmark::State& state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) EVP_Digest(megabyte().data(), megabyte().size(), out, &len, EVP_md5(), nullptr);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(megabyte().size()));
}
BENCHMARK(BM_Md5OpenSsl);

}  // namespace
