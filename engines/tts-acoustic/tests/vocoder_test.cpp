#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "etts_test_support.h"
#include "temp_dir.h"
#include "hts_vocoder.h"
#include "sp_sub.h"

namespace {

constexpr double kPi = 3.1415926;

// Collects what reaches the application's output callback.
struct Capture {
    std::vector<std::vector<short>> chunks;
    int stop_at = -1;  // 0-based chunk index whose delivery asks to stop
    std::vector<short> all() const {
        std::vector<short> out;
        for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

int capture_output(char* pcm, unsigned int samples, int, void* user) {
    auto* cap = static_cast<Capture*>(user);
    const auto* s = reinterpret_cast<const short*>(pcm);
    cap->chunks.emplace_back(s, s + samples);
    return static_cast<int>(cap->chunks.size()) - 1 == cap->stop_at ? 1 : 0;
}

class Vocoder : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        out_ = callback_wav_output{};
        out_.m_pfnTTSSynthOutput = capture_output;
        out_.m_pvUserParam = &cap_;
        g_wav_output = &out_;
        pos_ = callback_position_output{};
        g_position_output = &pos_;
        vs_ = static_cast<VocoderSetup*>(HTS_calloc_from_init(1, sizeof(VocoderSetup)));
        ASSERT_NE(nullptr, vs_);
        gp_ = globalP{};
        gp_.m_nRATE = 16000;
        gp_.m_nFPERIOD = 80;
        gp_.m_fALPHA = 0.42f;
        gp_.m_fBETA = 0.4f;
        gp_.m_fVolumn = 1.0f;
        gp_.m_nLogGain = 1;
        gp_.m_fF0_STD = 1.0f;
    }
    void TearDown() override {
        g_wav_output = nullptr;
        g_position_output = nullptr;
        EngineMemory::TearDown();
    }
    // A block of `rows` frames of gain 0 (log) and equally spaced LSPs of the given order.
    DMATRIX flat_lsp(int rows, int order) {
        DMATRIX m = new DMatrixClass(rows, order + 1);
        for (int r = 0; r < rows; ++r) {
            m->_data[r][0] = 0.0f;
            for (int k = 1; k <= order; ++k) m->_data[r][k] = static_cast<float>(k * kPi / (order + 1));
        }
        return m;
    }
    DMATRIX zero_mcep(int rows, int order) {
        DMATRIX m = new DMatrixClass(rows, order + 1);
        for (int r = 0; r < rows; ++r) memset(m->_data[r], 0, sizeof(float) * static_cast<size_t>(order + 1));
        return m;
    }
    DVECTOR periods(const std::vector<float>& p) {
        DVECTOR v = new DVectorClass(static_cast<long>(p.size()), 0.0f);
        for (size_t i = 0; i < p.size(); ++i) v->_data[i] = p[i];
        return v;
    }
    std::vector<size_t> sizes() const {
        std::vector<size_t> s;
        for (const auto& c : cap_.chunks) s.push_back(c.size());
        return s;
    }
    Capture cap_;
    callback_wav_output out_{};
    callback_position_output pos_{};
    VocoderSetup* vs_ = nullptr;
    globalP gp_{};
};

TEST_F(Vocoder, ConversionsRoundTripAndIdentities) {
    const std::vector<float> mc = {0.8f, -0.3f, 0.25f, 0.1f, -0.05f, 0.02f};
    const int m = 5;
    for (float alpha : {0.42f, 0.0f}) {
        std::vector<float> b(6), back(6);
        HTS_mc2b(mc.data(), b.data(), m, alpha);
        HTS_b2mc(b.data(), back.data(), m, alpha);
        for (int i = 0; i <= m; ++i) {
            EXPECT_NEAR(mc[static_cast<size_t>(i)], back[static_cast<size_t>(i)], 1e-6) << alpha << " " << i;
            if (alpha == 0.0f) {
                EXPECT_EQ(mc[static_cast<size_t>(i)], b[static_cast<size_t>(i)]);
            }
        }
    }
    // Gain normalisation and its inverse, generalised and logarithmic.
    for (float g : {-0.5f, -1.0f / 3, 0.0f}) {
        std::vector<float> c = {0.4f, 0.1f, -0.2f, 0.05f}, n(4), back(4);
        HTS_gnorm(c.data(), n.data(), 3, g);
        if (g == 0.0f) {
            EXPECT_NEAR(std::exp(0.4), n[0], 1e-6);
        }
        HTS_ignorm(n.data(), back.data(), 3, g);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[static_cast<size_t>(i)], back[static_cast<size_t>(i)], 1e-5) << g;
    }
    // Equally spaced LSPs are the flat filter A(z) = 1, for even and odd orders.
    for (int order : {10, 11, 24}) {
        std::vector<float> lsp(static_cast<size_t>(order)), a(static_cast<size_t>(order + 1));
        for (int k = 1; k <= order; ++k) lsp[static_cast<size_t>(k - 1)] = static_cast<float>(k * kPi / (order + 1));
        HTS_lsp2lpc(vs_, lsp.data(), a.data(), order);
        EXPECT_EQ(1.0f, a[0]);
        for (int k = 1; k <= order; ++k) EXPECT_NEAR(0.0, a[static_cast<size_t>(k)], 1e-5) << order << " " << k;
    }
    // The LSP postfilter keeps the gain and both end LSPs.
    std::vector<float> l = {1.5f, 0.2f, 0.5f, 0.6f, 1.4f, 2.0f, 2.9f}, d(7), ll(7);
    const std::vector<float> before = l;
    lsppost(l.data(), d.data(), ll.data(), 6, 16000, 3, 0.6f, 1.0f);
    EXPECT_EQ(before[0], l[0]);
    EXPECT_EQ(before[1], l[1]);
    EXPECT_EQ(before[6], l[6]);
    EXPECT_NE(before[3], l[3]);
    // The mel-cepstral postfilter is off with beta 0 or order 1.
    for (auto [beta, order] : {std::pair<float, int>{0.0f, 5}, {0.4f, 1}}) {
        std::vector<float> mcp = mc;
        HTS_Vocoder_postfilter_mcp(vs_, mcp.data(), order, 0.42f, beta);
        EXPECT_EQ(mc, mcp);
    }
    // Both filters pass their input through with all coefficients zero.
    std::vector<float> zero(8, 0.0f), delay(8 * 5 + 31, 0.0f), mg(3 * 6, 0.0f);
    for (float x : {1.0f, -0.5f, 123.0f, 0.0f}) {
        EXPECT_EQ(x, HTS_mlsadf(x, zero.data(), 5, 0.42f, 5, delay.data(), kHtsPade));
        EXPECT_EQ(x, HTS_mglsadf(x, zero.data(), 5, 0.42f, 3, mg.data()));
    }
}

// The MLSA filter's impulse response for one fixed set of coefficients, as committed: every
// build, native or ARM, must give these values.
TEST_F(Vocoder, MlsaImpulseResponseGolden) {
    const float mc[] = {0.0f, 0.6f, -0.3f, 0.2f, 0.1f, -0.05f, 0.02f};
    float b[7];
    HTS_mc2b(mc, b, 6, 0.42f);
    std::vector<float> d(8 * 6 + 31, 0.0f);
    const float golden[12] = {1.0f,         0.75667876f,   0.332941175f, -0.0347151458f, -0.108698532f, -0.00942642987f,
                              0.0948519185f, 0.125524029f, 0.0967498571f, 0.0532307625f,  0.0239516553f, 0.0132833868f};
    for (int n = 0; n < 12; ++n) {
        const float y = HTS_mlsadf(n == 0 ? 1.0f : 0.0f, b, 6, 0.42f, 5, d.data(), kHtsPade);
        EXPECT_NEAR(golden[n], y, 2e-6) << n;
    }
    float lsp[6] = {0.3f, 0.5f, 1.1f, 1.6f, 2.2f, 2.8f}, a[7];
    HTS_lsp2lpc(vs_, lsp, a, 6);
    // The same as the product of the symmetric and antisymmetric LSP polynomials.
    const float golden_lpc[7] = {1.0f, -0.726592124f, -0.355894715f, 0.328652769f, -0.153510526f, 0.131745636f, 0.0857292637f};
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(golden_lpc[k], a[k], 2e-6) << k;
}

#ifdef ZL_SPTK_PROGRAM
// Runs the program with an argument vector, its standard output into a file.
int run_to_file(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen(out.c_str(), "wb", stdout);
        if (!f) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename T>
void write_floats(const std::string& path, const std::vector<T>& v) {
    std::string bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    zltest::write_file(path, bytes);
}

// The filter beside SPTK's mlsadf at Pade order 5: the same mel-cepstrum in every frame (so
// its interpolation changes nothing), SPTK's gain exp(b[0]) applied to our input.
TEST_F(Vocoder, MlsaFilterAgreesWithSptk) {
    zltest::TempDir dir;
    const int m = 24, frames = 20, period = 80;
    const float alpha = 0.42f;
    std::vector<float> mc(static_cast<size_t>(m + 1));
    for (int i = 0; i <= m; ++i) mc[static_cast<size_t>(i)] = static_cast<float>(0.9 * std::pow(-0.7, i) / (i + 1));
    mc[0] = 0.3f;
    std::vector<float> mcs, x;
    // One frame more than the input: SPTK interpolates towards the next frame.
    for (int f = 0; f <= frames; ++f) mcs.insert(mcs.end(), mc.begin(), mc.end());
    for (int n = 0; n < frames * period; ++n) x.push_back(n % 97 == 0 ? 10.0f : static_cast<float>(mseq()) * 0.3f);
    write_floats(dir.path() + "/mc", mcs);
    write_floats(dir.path() + "/x", x);
    ASSERT_EQ(0, run_to_file({ZL_SPTK_PROGRAM, "mlsadf", "-m", std::to_string(m), "-a", "0.42", "-p",
                              std::to_string(period), "-P", "5", dir.path() + "/mc", dir.path() + "/x"},
                             dir.path() + "/y"));
    const std::string raw = zltest::read_file(dir.path() + "/y");
    ASSERT_EQ(x.size() * sizeof(float), raw.size());
    std::vector<float> ref(x.size());
    memcpy(ref.data(), raw.data(), raw.size());
    std::vector<float> b(static_cast<size_t>(m + 1)), d(static_cast<size_t>(8 * m + 31), 0.0f);
    HTS_mc2b(mc.data(), b.data(), m, alpha);
    const float gain = static_cast<float>(std::exp(static_cast<double>(b[0])));
    double rms = 0, worst = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const float y = HTS_mlsadf(x[n] * gain, b.data(), m, alpha, 5, d.data(), kHtsPade);
        rms += static_cast<double>(ref[n]) * ref[n];
        worst = std::max(worst, std::fabs(static_cast<double>(y) - ref[n]));
    }
    rms = std::sqrt(rms / x.size());
    ASSERT_GT(rms, 0.1);
    EXPECT_LT(worst, 1e-4 * rms) << "rms " << rms;
}

std::vector<float> read_floats(const std::string& path) {
    const std::string raw = zltest::read_file(path);
    std::vector<float> v(raw.size() / sizeof(float));
    memcpy(v.data(), raw.data(), v.size() * sizeof(float));
    return v;
}

// Line spectral pairs to LPC beside SPTK's lsp2lpc, over orders even and odd and pairs from
// evenly spread to crowded.
TEST_F(Vocoder, LspToLpcAgreesWithSptk) {
    zltest::TempDir dir;
    std::mt19937 gen(5);
    for (int m : {1, 2, 5, 6, 11, 24, 25}) {
        SCOPED_TRACE(m);
        std::vector<float> in;
        std::vector<std::vector<float>> sets;
        for (int k = 0; k < 20; ++k) {
            std::uniform_real_distribution<float> d(0.02f, 3.12f);
            std::vector<float> lsp(static_cast<size_t>(m));
            for (auto& x : lsp) x = d(gen);
            if (k % 4 == 0)
                for (int i = 0; i < m; ++i) lsp[static_cast<size_t>(i)] = static_cast<float>((i + 1) * kPi / (m + 1));
            std::sort(lsp.begin(), lsp.end());
            in.push_back(1.0f);  // the gain, passed through
            in.insert(in.end(), lsp.begin(), lsp.end());
            sets.push_back(lsp);
        }
        write_floats(dir.path() + "/lsp", in);
        ASSERT_EQ(0, run_to_file({ZL_SPTK_PROGRAM, "lsp2lpc", "-m", std::to_string(m), dir.path() + "/lsp"},
                                 dir.path() + "/lpc"));
        const std::vector<float> ref = read_floats(dir.path() + "/lpc");
        ASSERT_EQ(in.size(), ref.size());
        for (size_t k = 0; k < sets.size(); ++k) {
            std::vector<float> a(static_cast<size_t>(m + 1));
            HTS_lsp2lpc(vs_, sets[k].data(), a.data(), m);
            for (int i = 1; i <= m; ++i)
                EXPECT_NEAR(ref[k * static_cast<size_t>(m + 1) + static_cast<size_t>(i)], a[static_cast<size_t>(i)],
                            2e-5 * (1.0 + std::fabs(a[static_cast<size_t>(i)])))
                    << k << " " << i;
        }
    }
}

// SPTK's program over a file of floats, into a file of floats.
std::vector<float> sptk_run(const std::string& dir, std::vector<std::string> args, const std::vector<float>& in) {
    write_floats(dir + "/in", in);
    args.insert(args.begin(), ZL_SPTK_PROGRAM);
    args.push_back(dir + "/in");
    EXPECT_EQ(0, run_to_file(args, dir + "/out")) << args[1];
    return read_floats(dir + "/out");
}

// The energy of each frame of MLSA coefficients, from SPTK's conversions: the impulse
// response of the filter, 96 samples of it.
std::vector<double> sptk_energies(const std::string& dir, const std::vector<float>& b, int m) {
    const std::string ms = std::to_string(m);
    std::vector<float> mc = sptk_run(dir, {"b2mc", "-m", ms, "-a", "0.42"}, b);
    std::vector<float> c = sptk_run(dir, {"freqt", "-m", ms, "-a", "0.42", "-M", "95", "-A", "0"}, mc);
    std::vector<float> ir = sptk_run(dir, {"c2ir", "-m", "95", "-l", "96"}, c);
    std::vector<double> e;
    for (size_t at = 0; at + 96 <= ir.size(); at += 96) {
        double sum = 0;
        for (size_t i = at; i < at + 96; ++i) sum += static_cast<double>(ir[i]) * ir[i];
        e.push_back(sum);
    }
    return e;
}

// SPTK's synthesis filter over the coefficient frames and the input, its output as floats.
std::vector<float> sptk_filter(const std::string& dir, std::vector<std::string> args, const std::vector<float>& frames,
                               const std::vector<float>& input) {
    write_floats(dir + "/mc", frames);
    write_floats(dir + "/x", input);
    args.insert(args.begin(), ZL_SPTK_PROGRAM);
    args.push_back(dir + "/mc");
    args.push_back(dir + "/x");
    EXPECT_EQ(0, run_to_file(args, dir + "/y")) << args[1];
    return read_floats(dir + "/y");
}

// The rms of SPTK's output and how far ours, truncated to 16 bits, is from it truncated alike
// (in steps; one step is the rounding of the two).
struct SampleDistance {
    double rms = 0;
    int worst = 0;
};
SampleDistance sixteen_bit_distance(const std::vector<float>& ref, const std::vector<short>& ours) {
    SampleDistance d;
    for (size_t n = 0; n < ref.size() && n < ours.size(); ++n) {
        d.rms += static_cast<double>(ref[n]) * ref[n];
        const double r = std::trunc(std::max(-32768.0, std::min(32767.0, static_cast<double>(ref[n]))));
        d.worst = std::max(d.worst, static_cast<int>(std::fabs(r - ours[n])));
    }
    d.rms = ref.empty() ? 0.0 : std::sqrt(d.rms / static_cast<double>(ref.size()));
    return d;
}

// Runs the initialised vocoder over the frames, unvoiced, as a block does: its 16-bit output,
// and in `excitation` the m-sequence that excited it (which starts again at every block).
// The frames are taken by value: the vocoder works on them in place.
std::vector<short> synthesise_unvoiced(VocoderSetup* vs, std::vector<std::vector<float>> frames, int m, int period,
                                       float alpha, float beta, std::vector<float>& excitation) {
    const size_t len = static_cast<size_t>(period);
    std::vector<short> out(frames.size() * len);
    excitation.clear();
    int x = 0x55555555;
    for (size_t f = 0; f < frames.size(); ++f) {
        SPTK_Vocoder_synthesize(vs, m, 0.0f, frames[f].data(), alpha, beta, out.data() + f * len, 1.0f);
        for (int n = 0; n < period; ++n) excitation.push_back(static_cast<float>(mseq(&x)));
    }
    return out;
}

// The MLSA vocoder, frame by frame as a block runs it, beside SPTK's mlsadf on the same
// excitation (unvoiced frames: the vocoder's m-sequence, which starts again at every block)
// and a mel-cepstrum that changes every frame. Both interpolate the coefficients across a
// frame, ours from the frame before to this one, and both take the gain exp(b[0]) of the
// interpolated coefficients. With beta above 0 the mel-cepstrum is first sharpened: the
// filter's coefficients from the second on weighted by 1 + beta, the first less beta x alpha x
// the cepstrum's third, the gain kept to the frame's energy (SPTK computing the conversions).
TEST_F(Vocoder, MlsaVocoderAgreesWithSptkOnAChangingSpectrum) {
    zltest::TempDir dir;
    const int m = 24, frames = 30, period = 80;
    const float alpha = 0.42f;
    const std::string ms = std::to_string(m);
    std::vector<std::vector<float>> mcep;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> mc(static_cast<size_t>(m + 1));
        for (int i = 0; i <= m; ++i)
            mc[static_cast<size_t>(i)] =
                static_cast<float>((0.9 + 0.3 * std::sin(0.4 * f + i)) * std::pow(-0.65, i) / (i + 1));
        mc[0] = static_cast<float>(6.0 + 0.8 * std::sin(0.3 * f));
        mcep.push_back(mc);
    }
    for (float beta : {0.0f, 0.4f}) {
        SCOPED_TRACE(beta);
        vs_->EQFlag = 0;
        HTS_Vocoder_initialize(vs_, m, 0, 1, 16000, period, 0);
        ASSERT_NE(nullptr, vs_->c);
        std::vector<float> excitation;
        const std::vector<short> ours = synthesise_unvoiced(vs_, mcep, m, period, alpha, beta, excitation);
        std::vector<float> all;
        for (const auto& mc : mcep) all.insert(all.end(), mc.begin(), mc.end());
        if (beta > 0.0f) {
            std::vector<float> b = sptk_run(dir.path(), {"mc2b", "-m", ms, "-a", "0.42"}, all);
            ASSERT_EQ(all.size(), b.size());
            const std::vector<double> e1 = sptk_energies(dir.path(), b, m);
            for (int f = 0; f < frames; ++f) {
                float* bf = b.data() + f * (m + 1);
                bf[1] -= beta * alpha * all[static_cast<size_t>(f * (m + 1) + 2)];
                for (int k = 2; k <= m; ++k) bf[k] *= 1.0f + beta;
            }
            const std::vector<double> e2 = sptk_energies(dir.path(), b, m);
            ASSERT_EQ(static_cast<size_t>(frames), e1.size());
            ASSERT_EQ(static_cast<size_t>(frames), e2.size());
            for (int f = 0; f < frames; ++f) b[static_cast<size_t>(f * (m + 1))] += static_cast<float>(std::log(e1[f] / e2[f]) / 2);
            all = sptk_run(dir.path(), {"b2mc", "-m", ms, "-a", "0.42"}, b);
        }
        // An unvoiced first frame starts from cleared coefficients: SPTK is given a zero frame first.
        std::vector<float> mcs(static_cast<size_t>(m + 1), 0.0f);
        mcs.insert(mcs.end(), all.begin(), all.end());
        const std::vector<float> ref = sptk_filter(
            dir.path(), {"mlsadf", "-m", ms, "-a", "0.42", "-p", std::to_string(period), "-P", "5"}, mcs, excitation);
        ASSERT_EQ(excitation.size(), ref.size());
        const SampleDistance dist = sixteen_bit_distance(ref, ours);
        ASSERT_GT(dist.rms, 100.0);
        EXPECT_LE(dist.worst, 1) << "rms " << dist.rms;
    }
}

// The MGLSA vocoder, frame by frame as a block runs it, beside SPTK's mglsadf on the same
// excitation (the vocoder's m-sequence) and gain plus line spectral pairs that change every
// frame, for one to three stages, log and linear gains, even and odd orders. The reference
// path is SPTK's: the pairs sharpened as the vocoder always does (each inner pair moved
// towards its closer neighbour, the formula written out here), lsp2lpc, mgc2mgc from the
// normalised, gamma-multiplied LPC form to the mel-generalised cepstrum, and mglsadf. Both
// interpolate the filter coefficients across a frame from the frame before; the gain differs:
// ours is the linear gain interpolated, mglsadf interpolates its logarithm. So mglsadf filters
// without gain (-k) an input the test multiplies by the linear gain interpolated from
// SPTK's own gain of each frame (mc2b, gnorm). The first frame starts from the cleared
// filter and gain 0: SPTK is given a zero frame first.
TEST_F(Vocoder, MglsaVocoderAgreesWithSptkOnAChangingSpectrum) {
    zltest::TempDir dir;
    const int frames = 30, period = 80;
    const float alpha = 0.42f;
    struct Case {
        int m, stage, log_gain;
    };
    for (const Case& k : {Case{24, 3, 1}, Case{15, 1, 0}, Case{13, 2, 1}}) {
        const int m = k.m;
        const size_t row = static_cast<size_t>(m + 1);
        SCOPED_TRACE(testing::Message() << "order " << m << " stages " << k.stage << " log gain " << k.log_gain);
        const std::string ms = std::to_string(m), cs = std::to_string(k.stage);
        std::vector<std::vector<float>> lsp;
        for (int f = 0; f < frames; ++f) {
            std::vector<float> l(row);
            for (int i = 1; i <= m; ++i)
                l[static_cast<size_t>(i)] =
                    static_cast<float>((i + 0.35 * std::sin(0.5 * f + 1.3 * i)) * kPi / (m + 1));
            const double g = 6.0 + 0.8 * std::sin(0.3 * f);
            l[0] = static_cast<float>(k.log_gain ? g : std::exp(g));
            lsp.push_back(l);
        }
        vs_->EQFlag = 0;
        HTS_Vocoder_initialize(vs_, m, k.stage, k.log_gain, 16000, period, 0);
        ASSERT_NE(nullptr, vs_->c);
        std::vector<float> excitation;
        const std::vector<short> ours = synthesise_unvoiced(vs_, lsp, m, period, alpha, 0.0f, excitation);
        std::vector<float> all;
        for (auto l : lsp) {
            const std::vector<double> ll(l.begin(), l.end());
            std::vector<double> d(row);
            for (int j = 1; j < m; ++j) d[j] = (ll[j + 1] - ll[j]) * 0.6;
            for (int j = 2; j < m; ++j) {
                const double d1 = d[j - 1] * d[j - 1], d2 = d[j] * d[j];
                l[j] = static_cast<float>(ll[j - 1] + d[j - 1] +
                                          (ll[j + 1] - ll[j - 1] - d[j] - d[j - 1]) * d1 / (d1 + d2));
            }
            all.insert(all.end(), l.begin(), l.end());
        }
        std::vector<std::string> to_lpc = {"lsp2lpc", "-m", ms};
        if (k.log_gain) to_lpc.push_back("-L");
        const std::vector<float> lpc = sptk_run(dir.path(), to_lpc, all);
        const std::vector<float> mgc = sptk_run(
            dir.path(), {"mgc2mgc", "-m", ms, "-a", "0.42", "-c", cs, "-n", "-u", "-M", ms, "-A", "0.42", "-C", cs},
            lpc);
        const std::vector<float> b = sptk_run(dir.path(), {"gnorm", "-m", ms, "-c", cs},
                                              sptk_run(dir.path(), {"mc2b", "-m", ms, "-a", "0.42"}, mgc));
        ASSERT_EQ(all.size(), mgc.size());
        ASSERT_EQ(all.size(), b.size());
        std::vector<float> mcs(row, 0.0f), gained(excitation.size());
        mcs.insert(mcs.end(), mgc.begin(), mgc.end());
        float before = 0.0f;
        for (int f = 0; f < frames; ++f) {
            const float g = b[static_cast<size_t>(f) * row];
            for (int n = 0; n < period; ++n)
                gained[static_cast<size_t>(f * period + n)] =
                    excitation[static_cast<size_t>(f * period + n)] * (before + (g - before) * n / period);
            before = g;
        }
        const std::vector<float> ref = sptk_filter(
            dir.path(), {"mglsadf", "-m", ms, "-a", "0.42", "-c", cs, "-p", std::to_string(period), "-k"}, mcs, gained);
        ASSERT_EQ(excitation.size(), ref.size());
        // The filter alone on SPTK's coefficients (gain-normalised, gamma-multiplied),
        // interpolated alike. Ours runs in float, mglsadf in double: the rounding, raised by the
        // sharpened resonances, reaches about 1e-4 of the rms; one coefficient off by 1e-4 of
        // itself already shows as more than 2.5e-3.
        std::vector<float> delay(static_cast<size_t>(k.stage) * row, 0.0f), c(row, 0.0f), cinc(row, 0.0f), cc(row);
        double filter_worst = 0;
        for (int f = 0; f < frames; ++f) {
            for (size_t i = 1; i < row; ++i) {
                cc[i] = b[static_cast<size_t>(f) * row + i] * (-1.0f / k.stage);
                cinc[i] = (cc[i] - c[i]) / period;
            }
            for (int n = 0; n < period; ++n) {
                const size_t at = static_cast<size_t>(f * period + n);
                const float y = HTS_mglsadf(gained[at], c.data(), m, alpha, k.stage, delay.data());
                filter_worst = std::max(filter_worst, std::fabs(static_cast<double>(y) - ref[at]));
                for (size_t i = 0; i < row; ++i) c[i] += cinc[i];
            }
            c = cc;
        }
        const SampleDistance dist = sixteen_bit_distance(ref, ours);
        ASSERT_GT(dist.rms, 100.0);
        EXPECT_LT(filter_worst, 5e-4 * dist.rms) << "rms " << dist.rms;
        EXPECT_LE(dist.worst, 1) << "rms " << dist.rms;
    }
}
#endif

TEST_F(Vocoder, MlsaFlatSpectrumGivesTheExcitation) {
    // Noise frames, then a voiced frame after them (noise for its whole length), then pulses.
    const int m = 12;
    vs_->EQFlag = 0;
    HTS_Vocoder_initialize(vs_, m, 0, 1, 16000, 80, 0);
    gp_.m_fVolumn = 1000.0f;
    DMATRIX spec = zero_mcep(4, m);
    DVECTOR f0 = periods({0, 100, 100, 0});
    ASSERT_EQ(0, sptk_vocoder(spec, f0, &gp_, vs_, &out_));
    const std::vector<short> pcm = cap_.all();
    ASSERT_EQ(320u, pcm.size());
    int seq = 0x55555555;
    for (int n = 0; n < 160; ++n) EXPECT_EQ(1000 * mseq(&seq), pcm[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(10000, pcm[160]);  // sqrt(100) at the third frame's first sample
    for (int n = 161; n < 240; ++n) EXPECT_EQ(0, pcm[static_cast<size_t>(n)]) << n;
    for (int n = 240; n < 320; ++n) EXPECT_EQ(1000 * mseq(&seq), pcm[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(4, pos_.m_cur_sent_cumulate_frame_num);
    delete spec;
    delete f0;
}

TEST_F(Vocoder, MlsaStagesWholeChunks) {
    for (auto [frames, want] : {std::pair<int, std::vector<size_t>>{39, {3120}}, {40, {3120, 80}}, {3, {240}}}) {
        cap_ = Capture{};
        pos_ = callback_position_output{};
        HTS_Vocoder_initialize(vs_, 10, 0, 1, 16000, 80, 0);
        DMATRIX spec = zero_mcep(frames, 10);
        DVECTOR f0 = periods(std::vector<float>(static_cast<size_t>(frames), 120.0f));
        EXPECT_EQ(0, sptk_vocoder(spec, f0, &gp_, vs_, &out_));
        EXPECT_EQ(want, sizes()) << frames;
        EXPECT_EQ(frames, pos_.m_cur_sent_cumulate_frame_num);
        delete spec;
        delete f0;
    }
    // Line spectral pairs through the MGLSA filter (three stages) stage the same way.
    cap_ = Capture{};
    HTS_Vocoder_initialize(vs_, 10, 3, 1, 16000, 80, 0);
    DMATRIX spec = flat_lsp(40, 10);
    DVECTOR f0 = periods(std::vector<float>(40, 100.0f));
    EXPECT_EQ(0, sptk_vocoder(spec, f0, &gp_, vs_, &out_));
    EXPECT_EQ((std::vector<size_t>{3120, 80}), sizes());
    delete spec;
    delete f0;
}

TEST_F(Vocoder, StopOnTheSecondSegmentEndsAtOnce) {
    for (int type : {1, 2}) {
        cap_ = Capture{};
        cap_.stop_at = 1;
        pos_ = callback_position_output{};
        HTS_Vocoder_initialize(vs_, 10, 0, 1, 16000, 80, 0);
        DMATRIX spec = type == 1 ? zero_mcep(200, 10) : flat_lsp(200, 10);
        DVECTOR f0 = periods(std::vector<float>(200, 0.0f));
        const int rc = type == 1 ? sptk_vocoder(spec, f0, &gp_, vs_, &out_) : zq_vocoder(spec, f0, &gp_, vs_, &out_);
        EXPECT_EQ(-1, rc) << type;
        EXPECT_EQ(2u, cap_.chunks.size()) << type;
        // Only the first segment's frames were reported.
        EXPECT_GT(pos_.m_cur_sent_cumulate_frame_num, 0) << type;
        EXPECT_LT(pos_.m_cur_sent_cumulate_frame_num, 50) << type;
        delete spec;
        delete f0;
    }
    out_.m_pfnTTSSynthOutput = nullptr;
    DMATRIX spec = zero_mcep(2, 10);
    DVECTOR f0 = periods({0, 0});
    EXPECT_EQ(1, sptk_vocoder(spec, f0, &gp_, vs_, &out_));
    delete spec;
    delete f0;
}

TEST_F(Vocoder, LpcUnvoicedBlockTimeline) {
    vs_->EQFlag = 1;
    vs_->BAND_NUMBER = 10;
    HTS_Vocoder_initialize(vs_, 10, 0, 1, 16000, 80, 0);
    DMATRIX spec = flat_lsp(100, 10);
    for (int r = 0; r < 100; ++r) spec->_data[r][0] = 5.0f;  // a log gain loud enough to hear
    DVECTOR f0 = periods(std::vector<float>(100, 0.0f));
    ASSERT_EQ(0, zq_vocoder(spec, f0, &gp_, vs_, &out_));
    EXPECT_EQ(201, vs_->rnd_count);
    EXPECT_EQ((std::vector<size_t>{3120, 3120, 1800}), sizes());
    EXPECT_EQ(100, pos_.m_cur_sent_cumulate_frame_num);
    bool sound = false;
    for (short s : cap_.all()) sound = sound || s != 0;
    EXPECT_TRUE(sound);
    delete spec;
    delete f0;
}

TEST_F(Vocoder, LpcStartFrameAndSilence) {
    // 20 unvoiced frames with 10 leading silence frames: the start skips at most the frames
    // already spent; the output ends with the last pulse (pos 1640).
    struct Case {
        int proc, head;
        bool open_voice;
        size_t samples;
    };
    for (const Case& c : {Case{4, 10, false, 1320}, Case{25, 10, false, 840}, Case{25, 10, true, 1640},
                          Case{0, 0, false, 1640}}) {
        cap_ = Capture{};
        HTS_Vocoder_initialize(vs_, 10, 0, 1, 16000, 80, 0);
        gp_.m_nProcFrameNum = c.proc;
        gp_.m_nHeadSilFrameNum = c.head;
        gp_.b_open_voice_data_mode = c.open_voice;
        DMATRIX spec = flat_lsp(20, 10);
        DVECTOR f0 = periods(std::vector<float>(20, 0.0f));
        ASSERT_EQ(0, zq_vocoder(spec, f0, &gp_, vs_, &out_));
        const std::vector<short> pcm = cap_.all();
        EXPECT_EQ(c.samples, pcm.size()) << c.proc << " " << c.open_voice;
        // Silence frames add nothing: the first samples up to the first sounding frame are 0.
        const size_t silent = c.open_voice ? 800 : (c.head > c.proc ? static_cast<size_t>(c.head - c.proc) * 80 : 0);
        for (size_t n = 0; n < silent && n < pcm.size(); ++n) ASSERT_EQ(0, pcm[n]) << n;
        delete spec;
        delete f0;
    }
}

TEST_F(Vocoder, LpcVoicedBlockAndTables) {
    HTS_Vocoder_initialize(vs_, 10, 0, 1, 16000, 80, 0);
    DMATRIX spec = flat_lsp(50, 10);
    DVECTOR f0 = periods(std::vector<float>(50, 100.0f));
    ASSERT_EQ(0, zq_vocoder(spec, f0, &gp_, vs_, &out_));
    EXPECT_EQ(10, vs_->zq_tables_order);
    EXPECT_EQ(16000, vs_->zq_tables_rate);
    EXPECT_EQ(0, vs_->rnd_count);
    // Pulses every 100 samples until round(pos / 80) - 1 reaches 50, at position 4100.
    EXPECT_EQ((std::vector<size_t>{3120, 980}), sizes());
    delete spec;
    delete f0;
    // Another LSP order builds the tables again.
    cap_ = Capture{};
    HTS_Vocoder_initialize(vs_, 16, 0, 1, 16000, 80, 0);
    spec = flat_lsp(10, 16);
    f0 = periods(std::vector<float>(10, 0.0f));
    ASSERT_EQ(0, zq_vocoder(spec, f0, &gp_, vs_, &out_));
    EXPECT_EQ(16, vs_->zq_tables_order);
    delete spec;
    delete f0;
    // More columns than the work arrays hold are refused before any output.
    cap_ = Capture{};
    spec = flat_lsp(4, MAX_SPEC_DIM);
    f0 = periods(std::vector<float>(4, 0.0f));
    EXPECT_EQ(21, zq_vocoder(spec, f0, &gp_, vs_, &out_));
    EXPECT_TRUE(cap_.chunks.empty());
    delete spec;
    delete f0;
}

// The pulses against their formulas summed term by term with the library's cosine, from the
// same rand() draws: a noise pulse sum_h cos(2pi (k + 1) h / 192 + u_h) with u_h = 2pi r / 32768
// (6.2831852 for 2pi), and a voiced pulse at fractional delays, its noise above the voiced band
// with one phase u_j a harmonic (j = 0 .. 95, drawn in order).
TEST_F(Vocoder, LpcPulsesFollowTheirFormulas) {
    const double k2pi = 6.2831852, kpi = 3.1415926;
    auto phase = [&] { return 2.0 * kpi * (static_cast<double>(rand()) / 32768.0); };
    for (unsigned seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        std::vector<float> got(192);
        srand(seed);
        getPulseUnvoiced(got.data());
        srand(seed);
        double u[96];
        for (int h = 1; h < 96; ++h) u[h] = phase();
        for (int k = 0; k < 192; ++k) {
            double want = 0;
            for (int h = 1; h < 96; ++h) want += std::cos(k2pi * (k + 1) * h / 192 + u[h]);
            ASSERT_NEAR(got[k], want, 2e-5 * (1 + std::fabs(want))) << k;
        }
    }
    float hamming[32];
    for (int i = 0; i < 32; ++i) hamming[i] = static_cast<float>(0.54 - 0.46 * std::cos(k2pi * i / 31));
    for (const float fpitch : {-0.5f, -0.1f, 0.0f, 0.2667f, 0.4667f}) {
        for (int fs : {16000, 8000}) {
            SCOPED_TRACE(std::to_string(fpitch) + " " + std::to_string(fs));
            const int nh = static_cast<int>(std::floor(192.0 * 4500.0 / fs + 0.5));
            std::vector<float> got(192);
            srand(3);
            getPulseVoiced(fpitch, fs, hamming, got.data());
            DVectorClass frame(192, 0.0f);
            ASSERT_EQ(frame._length, 192);
            for (int k = 0; k < 32; ++k) {
                double c = 0;
                for (int h = 1; h <= nh; ++h) c += std::cos(2.0 * kpi * ((k + 1) - 16 - static_cast<double>(fpitch)) / 192 * h);
                frame._data[k] = static_cast<float>(c) * hamming[k];
            }
            double mag[96] = {};
            DVECTOR spectrum = FFTOPE::xdvfft(&frame);
            ASSERT_NE(nullptr, spectrum);
            for (int i = nh; i < 96; ++i) mag[i] = 96 - std::hypot(static_cast<double>(spectrum->_data[i]), static_cast<double>(spectrum->_imag[i]));
            delete spectrum;
            srand(3);
            double uj[96];
            for (double& v : uj) v = phase();
            for (int k = 0; k < 192; ++k) {
                double n = 0;
                for (int j = nh; j < 96; ++j) n += std::cos((k + 1) * (j + 1) * (k2pi / 192) + uj[j]) * mag[j] * (2.0 / 192);
                const double want = frame._data[k] + n;
                ASSERT_NEAR(got[k], want, 2e-5 * (1 + std::fabs(want))) << k;
            }
        }
    }
}

TEST_F(Vocoder, LpcBuildingBlocks) {
    DVECTOR p = periods({400, 20, 0, -1, 100});
    check_f0v(p, 16000);
    EXPECT_FLOAT_EQ(320.0f, p->_data[0]);
    EXPECT_NEAR(35.56, p->_data[1], 0.01);
    EXPECT_EQ(0.0f, p->_data[2]);
    EXPECT_EQ(-1.0f, p->_data[3]);
    EXPECT_EQ(100.0f, p->_data[4]);
    delete p;
    // Reflection coefficients of a second-order polynomial.
    const float lpc[3] = {1.0f, -0.9f, 0.4f};
    float rc[3] = {};
    pctorc(lpc, rc, 2);
    EXPECT_NEAR(-0.4, rc[1], 1e-6);
    EXPECT_NEAR(0.9 / 1.4, rc[0], 1e-6);
    // Sharpening keeps the outer LSPs and an even spacing.
    const float even[5] = {0.5f, 1.0f, 1.5f, 2.0f, 2.5f};
    const float uneven[5] = {0.2f, 0.9f, 1.0f, 2.0f, 2.9f};
    float y[5];
    enhances(even, 5, y);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(even[i], y[i], 1e-6);
    enhances(uneven, 5, y);
    EXPECT_EQ(uneven[0], y[0]);
    EXPECT_EQ(uneven[4], y[4]);
    // A two-tap filter from zero state, with a leading coefficient normalised away.
    const float x[4] = {1, 0, 0, 0};
    float a[2] = {2.0f, -1.0f}, b[2] = {2.0f, 0.0f}, out[4];
    filter(x, out, 4, a, b, 2, nullptr);
    EXPECT_FLOAT_EQ(1.0f, out[0]);
    EXPECT_FLOAT_EQ(0.5f, out[1]);
    EXPECT_FLOAT_EQ(0.25f, out[2]);
    EXPECT_EQ(32767, f2s(40000.0f));
    EXPECT_EQ(-32768, f2s(-40000.0f));
    EXPECT_EQ(-12, f2s(-12.9f));
    EXPECT_EQ(0, f2s(NAN));
}

}  // namespace
