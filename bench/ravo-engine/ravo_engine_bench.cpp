// Hot paths of the recognition engine's foundations, each beside a plain peer in the same
// binary: the fixed-point 256-point FFT against a float radix-2 FFT, the endpoint detector per
// second of audio, the record pool against malloc/free, the resource digest against OpenSSL,
// and both feature front ends per second of audio against a Kaldi-style filter bank written
// here (Povey window, pre-emphasis, 512-point FFT, 40 mel bins, log, +-2 regression deltas).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "basic_op.h"
#include "feat_extract.h"
#include "server_fbank.h"
#include "mem_pool.h"
#include "ravo_md5.h"
#include "ravo_util.h"
#include "snr_vad.h"

namespace {

// Each sample is a raw mt19937 draw reduced modulo 2 * amp + 1 and shifted down by amp, so amp
// 8000 gives 16001 possible values from -8000 to 8000. The generator's output is fixed by the C++
// standard and no library distribution is used, so a seed gives the same signal on every platform.
// Keep amp at 32767 or less, or the cast to int16_t no longer holds the value.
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
        // The transform works in place, so the input is restored before every call. The copy falls
        // inside the timed region, as does the matching fill of x in the float peer.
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
    // Only half a turn of factors is needed, because the butterflies get the other half by
    // subtraction. The positive angle gives the conjugate of the forward transform for real input,
    // at the same cost. The table is built before the timed loop.
    for (int k = 0; k < 128; ++k) w[k] = std::polar(1.0f, static_cast<float>(2 * M_PI * k / 256));
    std::vector<std::complex<float>> x(256);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) x[i] = src[i];
        // Bit-reversal ordering: j follows i with its eight bits mirrored, by adding one from the
        // top bit down. For i = 1, 2, 3 it is 128, 64, 192. Swapping only when i < j exchanges
        // each pair once; without that test the second visit would undo the first.
        for (int i = 1, j = 0; i < 256; ++i) {
            int bit = 128;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(x[i], x[j]);
        }
        for (int len = 2; len <= 256; len <<= 1)
            for (int i = 0; i < 256; i += len)
                for (int k = 0; k < len / 2; ++k) {
                    // One table serves every stage by striding through it: at len = 8 the stride
                    // is 32, so k = 3 reads w[96], three eighths of a turn.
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
    // This global is set here and in BM_ClassicFeaturesOneSecond before the engine object is
    // created, so neither benchmark depends on the other having run first, whatever filter is
    // given.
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
        // All 1000 blocks are held at once before the first is returned, so this measures more
        // than reusing one hot block. They go back in the order they were taken, and the malloc
        // peer follows the same pattern.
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
        // calloc also clears each NODE, so the peer's time includes zeroing as well as allocation.
        for (void*& p : live) p = std::calloc(1, sizeof(NODE));
        for (void* p : live) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MallocFree);

const std::string& megabyte() {
    static const std::string data = [] {
        // 2^19 samples of two bytes make exactly 1,048,576 bytes. Both digest benchmarks read this
        // one buffer, so their byte rates compare directly.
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

// Float radix-2 FFT of n (power of two) complex values in place.
void fft(std::vector<std::complex<float>>& x) {
    const size_t n = x.size();
    // The same mirrored counter as in BM_FloatFft256, for any power of two: with n = 512, i = 1 is
    // paired with j = 256.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<float> wl = std::polar(1.0f, static_cast<float>(-2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<float> w = 1;
            // The factor is advanced by repeated multiplication instead of read from a table,
            // which costs one more complex product per butterfly.
            for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                std::complex<float> t = w * x[i + k + len / 2];
                x[i + k + len / 2] = x[i + k] - t;
                x[i + k] += t;
            }
        }
    }
}

// Kaldi-style log mel filter bank with deltas over one second of 16 kHz audio.
class KaldiStyleFbank {
public:
    KaldiStyleFbank() : window_(400), bins_(40, std::vector<float>(257, 0.0f)) {
        for (int i = 0; i < 400; ++i)
            window_[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2 * M_PI * i / 399), 0.85));
        auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
        // Forty triangles need 42 evenly spaced edges, hence 41 steps. Filter b runs from lo + b *
        // step to two steps higher, so neighbours overlap by half.
        const double lo = mel(20), hi = mel(8000), step = (hi - lo) / 41;
        for (int b = 0; b < 40; ++b)
            for (int k = 0; k < 257; ++k) {
                // Weights are linear in mel, not in hertz. Bin 1 lies at 31.25 Hz, about 49.2 mel;
                // filter 0 starts at about 31.7 and peaks 68.5 later, so the weight is about
                // 0.255.
                const double m = mel(k * 16000.0 / 512), l = lo + b * step, c = l + step, r = c + step;
                if (m > l && m < r) bins_[b][k] = static_cast<float>(m <= c ? (m - l) / (c - l) : (r - m) / (r - c));
            }
    }
    void run(const std::vector<int16_t>& pcm, std::vector<float>& out) {
        // Only whole windows count: 16000 samples give 15600 / 160 = 97, plus one, so 98 frames.
        // The input must hold at least 400 samples.
        const int frames = (static_cast<int>(pcm.size()) - 400) / 160 + 1;
        out.assign(static_cast<size_t>(frames) * 120, 0.0f);
        std::vector<float> frame(400);
        std::vector<std::complex<float>> x(512);
        for (int f = 0; f < frames; ++f) {
            float mean = 0;
            for (int i = 0; i < 400; ++i) mean += frame[i] = pcm[static_cast<size_t>(f * 160 + i)];
            mean /= 400;
            for (float& v : frame) v -= mean;
            // Runs backwards so that each step subtracts the previous sample's original value.
            // Sample 0 has no predecessor and uses itself, which must come last because sample 1
            // still needs it unchanged.
            for (int i = 399; i > 0; --i) frame[i] -= 0.97f * frame[i - 1];
            frame[0] -= 0.97f * frame[0];
            // The 400 windowed samples are padded with zeros to the 512 the transform needs. All
            // of x is rewritten, since fft left the previous frame's spectrum in it.
            for (int i = 0; i < 512; ++i) x[i] = i < 400 ? frame[i] * window_[i] : 0.0f;
            fft(x);
            for (int b = 0; b < 40; ++b) {
                float e = 0;
                // Bins 0 to 256 are enough: for real input the upper half mirrors them.
                for (int k = 0; k < 257; ++k)
                    if (bins_[b][k] != 0) e += bins_[b][k] * std::norm(x[k]);
                // The floor keeps the logarithm finite when a frame is silent and its energy is 0.
                out[static_cast<size_t>(f * 120 + b)] = std::log(std::max(e, 1.1920929e-7f));
            }
        }
        // Order 2 is computed from the order 1 results, including those of later frames, so order
        // must stay the outermost loop.
        for (int order = 1; order <= 2; ++order)
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < 40; ++c) {
                    float sum = 0;
                    for (int t = 1; t <= 2; ++t) {
                        // Frames beyond either end are replaced by the first or last one. The
                        // divisor 10 is 2 * (1 + 4): away from the ends, a value rising by 3 per
                        // frame sums to 1 * 6 + 2 * 12 = 30 and gives a slope of 3.
                        const int a = std::min(frames - 1, f + t), b = std::max(0, f - t);
                        sum += t * (out[static_cast<size_t>(a * 120 + (order - 1) * 40 + c)] -
                                    out[static_cast<size_t>(b * 120 + (order - 1) * 40 + c)]);
                    }
                    out[static_cast<size_t>(f * 120 + order * 40 + c)] = sum / 10;
                }
    }

private:
    std::vector<float> window_;
    // Indexed by filter, then FFT bin; entries outside a triangle stay 0 and are skipped in run.
    std::vector<std::vector<float>> bins_;
};

void BM_WakeupFeaturesOneSecond(benchmark::State& state) {
    std::vector<int16_t> pcm = noise(16000, 3000, 4);
    ravo_engine::FeatExtract fx;
    fx.initial(120, true, state.range(0) != 0);
    std::vector<float> out(6000);
    for (auto _ : state) {
        fx.reset();
        for (int i = 0; i < 16000; i += 1280) {
            unsigned frames = 0;
            fx.extract_feature(pcm.data() + i, 1280, frames, out.data(), 6000, i + 1280 >= 16000);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 16000);
}
BENCHMARK(BM_WakeupFeaturesOneSecond)->Arg(0)->Arg(1);  // without and with the level control

void BM_ClassicFeaturesOneSecond(benchmark::State& state) {
    theSampleRate = 16000;
    std::vector<int16_t> pcm = noise(16000, 3000, 4);
    ServerFBANK fb;
    fb.Initial(120);
    for (auto _ : state) {
        fb.Reset();
        for (int i = 0; i < 16000; i += 1280) {
            unsigned frames = 0;
            benchmark::DoNotOptimize(fb.ExtractFeature(pcm.data() + i, 1280, frames, i + 1280 >= 16000));
        }
    }
    fb.Free();
    state.SetItemsProcessed(state.iterations() * 16000);
}
BENCHMARK(BM_ClassicFeaturesOneSecond);

void BM_KaldiStyleFeaturesOneSecond(benchmark::State& state) {
    std::vector<int16_t> pcm = noise(16000, 3000, 4);
    // Built once outside the loop, so the window and filter tables are not timed, while the
    // working buffers inside run are.
    KaldiStyleFbank ref;
    std::vector<float> out;
    for (auto _ : state) {
        ref.run(pcm, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 16000);
}
BENCHMARK(BM_KaldiStyleFeaturesOneSecond);

}  // namespace
