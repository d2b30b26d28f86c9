// Synthesis output paths on speech-like signals: a 512-point transform as the vocoders use
// it, one second of 16 kHz output down to 8 kHz in the engine's 3120-sample chunks, and the
// equaliser with the vocoders' band settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <algorithm>
#include <vector>

#include "dnn_mlpg.h"
#include "down_sampling.h"
#include "equalizer.h"
#include "mem_stack.h"
#include "pstream.h"
#include "sp_sub.h"

#ifdef ZL_ACOUSTIC_PEERS
#include <fftw3.h>
#include <speex/speex_resampler.h>
#endif

namespace {

// A voiced, formant-like test signal: a 120 Hz pulse train shaped by two resonances.
std::vector<short> speech_like(int samples) {
    std::vector<short> pcm(static_cast<size_t>(samples));
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    // The fixed seed makes the signal repeatable: a benchmark and its peer get identical input,
    // and a shorter signal is the start of a longer one.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (int n = 0; n < samples; ++n) {
        // A pulse every 133 samples at 16 kHz is 16000 / 133, about 120.3 Hz.
        double x = (n % 133 == 0) ? 6000.0 : 0.0;
        // The feedback term 0.9025 is 0.95 squared, so the poles lie at radius 0.95, inside the
        // unit circle, and the ringing dies away. The second resonance takes y as its input and
        // has radius 0.9 (0.81).
        double y = x + 1.8 * std::cos(2 * M_PI * 700 / 16000.0) * 0.95 * y1 - 0.9025 * y2;
        y2 = y1;
        y1 = y;
        double z = y + 1.8 * std::cos(2 * M_PI * 1800 / 16000.0) * 0.9 * z1 - 0.81 * z2;
        z2 = z1;
        z1 = z;
        // The clamp comes before the cast because converting a double outside the range of short
        // is undefined.
        pcm[static_cast<size_t>(n)] = static_cast<short>(std::max(-32000.0, std::min(32000.0, z * 0.2 + noise(rng))));
    }
    return pcm;
}

// Owns the memory stack and publishes it through the global g_mem_stack_handle for as long as the
// object lives. Declare it before any engine call that needs the stack, and keep one at a time,
// since the destructor sets the global to null whichever object set it. A copy would release the
// same stack twice.
struct EngineStack {
    EngineStack() {
        stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        mem_stack_init_handle(stack);
        g_mem_stack_handle = stack;
    }
    ~EngineStack() {
        mem_stack_uninit_handle(stack);
        free(stack);
        g_mem_stack_handle = nullptr;
    }
    tag_mem_stack_array* stack;
};

void BM_Fft512_Ours(benchmark::State& state) {
    std::vector<short> pcm = speech_like(512);
    std::vector<float> re(512), im(512);
    for (auto _ : state) {
        // The call gets only these two arrays, for input and result alike, so they are refilled on
        // each pass. The refill is timed, as it is in the FFTW benchmark.
        for (int i = 0; i < 512; ++i) {
            re[i] = pcm[i];
            im[i] = 0;
        }
        FFTOPE::fft(re.data(), im.data(), 512, 0);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_Fft512_Ours);

void BM_DownSample1s_Ours(benchmark::State& state) {
    EngineStack mem;
    std::vector<short> pcm = speech_like(16000), out(1560);
    void* h = nullptr;
    down_sampling_init(&h);
    for (auto _ : state) {
        down_sampling_start(h);
        // Only whole chunks are fed: at runs from 0 to 12480, which makes five chunks or 15600
        // samples, and the last 400 are left out. The Speex loop has the same bounds, so both do
        // equal work.
        for (int at = 0; at + 3120 <= 16000; at += 3120) {
            // The count is passed by address, so it is set again to the room in out, half of 3120,
            // before each chunk.
            int count = 1560;
            down_sampling_callback(h, pcm.data() + at, 3120, out.data(), &count);
        }
        benchmark::DoNotOptimize(out.data());
    }
    down_sampling_uninit(h);
}
BENCHMARK(BM_DownSample1s_Ours);

void BM_Equalizer1s(benchmark::State& state) {
    std::vector<short> pcm = speech_like(16000), work;
    EQ eq{};
    init_equliazer(&eq, 10);
    set_eq_value(8, 0, 6.0f);
    set_eq_value(9, 0, 7.0f);
    for (auto _ : state) {
        // The equaliser is handed a single buffer to work on, so each pass starts from a new copy;
        // otherwise the gains would pile up from pass to pass. The copy is part of the timed work.
        work = pcm;
        // The length is in bytes: 16000 samples give 32000.
        do_equliazer(&eq, work.data(), static_cast<int>(work.size() * 2), 16000, 1);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_Equalizer1s);

// One block of 200 frames of a 40th-order stream (mean, delta, delta-delta) with GV.
constexpr int kFrames = 200, kOrder = 40;

// The sizes and the GV flag are set before the two Init calls, which receive them through ps and
// params, and the arrays are filled only afterwards. Frames and columns count from 1: columns 1 to
// 40 hold the means, 41 to 80 the deltas and 81 to 120 the delta-deltas.
void fill_stream(PStream& ps, globalP& params, tag_mem_stack_array* stack) {
    ps.T = kFrames;
    ps.m_nOrder = kOrder;
    ps.m_nVectorSize = 3 * kOrder;
    ps.m_dDW.m_nNumber = 3;
    params.m_bUsingGV = 1;
    InitDWin(&ps, stack);
    InitPStream(&ps, &params, stack, STREAM_LF0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> mean(-1.0f, 1.0f), prec(0.5f, 4.0f);
    for (int t = 1; t <= kFrames; ++t) {
        for (int k = 1; k <= 3 * kOrder; ++k) {
            ps.m_pMatix.m_pMseq[t][k] = mean(rng);
            ps.m_pMatix.m_pIvseq[t][k] = prec(rng);
        }
        ps.gv_switch[t] = 1;
    }
    for (int m = 1; m <= kOrder; ++m) ps.gv_mean[m] = 0.1f;
    ps.gv_length = kFrames;
    ps.gv_weight = 1.0f;
}

void BM_Mlpg200Frames40Order_Ours(benchmark::State& state) {
    EngineStack mem;
    PStream ps{};
    globalP params{};
    fill_stream(ps, params, mem.stack);
    // The stream is set up once, outside the loop, so only the generation is timed.
    for (auto _ : state) {
        mlpg(&ps);
        benchmark::DoNotOptimize(ps.m_pParmVector[1][1]);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mlpg200Frames40Order_Ours);

// The LSTM block's generation over the same shape: a 200-frame spectrum of 40 static columns
// (mean, delta, delta-delta from the network, HTS precisions) and log F0 over 150 voiced
// frames, streams set up, generated and returned as the block stage does.
void BM_LstmBlockGeneration200Frames40Order_Ours(benchmark::State& state) {
    EngineStack mem;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> mean(-1.0f, 1.0f), prec(0.5f, 4.0f);
    DMATRIX spec = new DMatrixClass(kFrames, 3 * kOrder);
    DMATRIX spec_var = new DMatrixClass(kFrames, 3 * kOrder);
    const int voiced = 150;
    DMATRIX lf0 = new DMatrixClass(voiced, 3);
    DMATRIX lf0_var = new DMatrixClass(voiced, 3);
    DVECTOR uv = new DVectorClass(kFrames, 0.0f);
    for (int t = 0; t < kFrames; ++t) {
        for (int k = 0; k < 3 * kOrder; ++k) {
            spec->_data[t][k] = mean(rng);
            spec_var->_data[t][k] = prec(rng);
        }
        // Frames 25 to 174 are voiced. Their number must equal the rows of lf0 and lf0_var, which
        // hold voiced frames only.
        uv->_data[t] = t >= 25 && t < 25 + voiced ? 1.0f : 0.0f;
    }
    for (int t = 0; t < voiced; ++t)
        for (int k = 0; k < 3; ++k) {
            // The static value lies between 4.8 and 5.2, which as a natural log is about 122 to
            // 181 Hz; the two delta columns stay within 0.1 of zero.
            lf0->_data[t][k] = k ? 0.1f * mean(rng) : 5.0f + 0.2f * mean(rng);
            lf0_var->_data[t][k] = prec(rng);
        }
    globalP params{};
    params.m_fCGAMMA = 1.0f;
    params.m_nRATE = 16000;
    VocoderSetup vs{};
    for (auto _ : state) {
        // Each pass starts from zeroed streams, and the two Free calls at its end hand back what
        // it took from the memory stack, so usage does not grow with the number of iterations.
        PStream s{}, f{}, b{};
        s.m_dDW.m_nNumber = f.m_dDW.m_nNumber = b.m_dDW.m_nNumber = 3;
        mlpg_param_calc_ex(spec, lf0, nullptr, spec_var, lf0_var, nullptr, uv, &params, &s, &f, &b, &vs, mem.stack);
        benchmark::DoNotOptimize(s.m_pParmVector[1][1]);
        FreeParam_before_vocoder(kFrames, &vs, &params, mem.stack);
        FreeParam_after_vocoder(&s, &f, &b, &vs, &params, mem.stack);
    }
    for (DMATRIX m : {spec, spec_var, lf0, lf0_var}) delete m;
    delete uv;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LstmBlockGeneration200Frames40Order_Ours);

#ifdef ZL_LAPACK_PEER
extern "C" void dpbsv_(const char* uplo, const int* n, const int* kd, const int* nrhs, double* ab, const int* ldab,
                       double* b, const int* ldb, int* info);

// The same normal equations per dimension, assembled in double and solved by LAPACK.
void BM_Mlpg200Frames40Order_LapackDpbsv(benchmark::State& state) {
    EngineStack mem;
    PStream ps{};
    globalP params{};
    fill_stream(ps, params, mem.stack);
    // Rows are the static, delta and delta-delta windows; columns are the weights of frames t-1, t
    // and t+1.
    const double coef[3][3] = {{0, 1, 0}, {-0.5, 0, 0.5}, {1, -2, 1}};
    // A window spans three frames, so two frames that share one are at most 2 apart. The matrix
    // therefore needs only its diagonal and two bands above it: 3 values for each of the 200
    // columns.
    std::vector<double> ab(3 * kFrames), b(kFrames);
    for (auto _ : state) {
        for (int m = 0; m < kOrder; ++m) {
            // dpbsv leaves its factor in ab and the solution in b, so both are cleared for every
            // dimension.
            std::fill(ab.begin(), ab.end(), 0.0);
            std::fill(b.begin(), b.end(), 0.0);
            for (int t = 0; t < kFrames; ++t)
                for (int j = 0; j < 3; ++j) {
                    // The stream's arrays count from 1, hence the added ones: for j = 1 and m = 0
                    // this reads column 41, the first delta. Of ps only means and precisions are
                    // used here, not the GV fields.
                    const double p = ps.m_pMatix.m_pIvseq[t + 1][j * kOrder + m + 1];
                    const double mu = ps.m_pMatix.m_pMseq[t + 1][j * kOrder + m + 1];
                    for (int k = -1; k <= 1; ++k) {
                        const int a = t + k;
                        // Window taps that fall before the first frame or after the last are
                        // dropped, and zero weights add nothing.
                        if (a < 0 || a >= kFrames || coef[j][k + 1] == 0) continue;
                        b[a] += coef[j][k + 1] * p * mu;
                        // Starting at k keeps c at or above a, so only the upper triangle is
                        // built; the matrix is symmetric.
                        for (int l = k; l <= 1; ++l) {
                            const int c = t + l;
                            if (c < 0 || c >= kFrames || coef[j][l + 1] == 0) continue;
                            // LAPACK stores bands by column with the diagonal in the last row: a =
                            // 4 and c = 5 go to index 1 + 15 = 16. The static window adds a
                            // precision of at least 0.5 to each diagonal entry, which keeps the
                            // matrix positive definite, as dpbsv requires.
                            ab[(2 - (c - a)) + 3 * c] += coef[j][k + 1] * p * coef[j][l + 1];  // upper band
                        }
                    }
                }
            const int n = kFrames, kd = 2, nrhs = 1, ldab = 3, ldb = kFrames;
            int info = 0;
            dpbsv_("U", &n, &kd, &nrhs, ab.data(), &ldab, b.data(), &ldb, &info);
        }
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mlpg200Frames40Order_LapackDpbsv);
#endif

#ifdef ZL_ACOUSTIC_PEERS
void BM_Fft512_Fftw(benchmark::State& state) {
    std::vector<short> pcm = speech_like(512);
    fftwf_complex* in = fftwf_alloc_complex(512);
    fftwf_complex* out = fftwf_alloc_complex(512);
    // Planning stays outside the timed loop, and FFTW_ESTIMATE picks a plan without running trial
    // transforms.
    fftwf_plan plan = fftwf_plan_dft_1d(512, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int i = 0; i < 512; ++i) {
            in[i][0] = pcm[i];
            in[i][1] = 0;
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_Fft512_Fftw);

void BM_DownSample1s_Speex(benchmark::State& state) {
    std::vector<short> pcm = speech_like(16000), out(1560);
    int err = 0;
    SpeexResamplerState* rs = speex_resampler_init(1, 16000, 8000, 5, &err);
    for (auto _ : state) {
        // Clears the filter history, so that a pass does not begin with the tail of the previous
        // one.
        speex_resampler_reset_mem(rs);
        for (int at = 0; at + 3120 <= 16000; at += 3120) {
            // Speex overwrites both lengths with the samples it consumed and produced, so they are
            // set anew for every chunk.
            spx_uint32_t in_len = 3120, out_len = 1560;
            speex_resampler_process_int(rs, 0, pcm.data() + at, &in_len, out.data(), &out_len);
        }
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(rs);
}
BENCHMARK(BM_DownSample1s_Speex);
#endif

}  // namespace
