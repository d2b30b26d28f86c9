// The pitch-synchronous LPC vocoder: per pitch period a cached 192-sample pulse (voiced, at a
// fractional delay, or noise) through the frame's all-pole filter, windowed, scaled, voiced
// pulses post-filtered, and overlap-added; audio leaves in 3120-sample segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "hts_vocoder.h"
#include "sp_sub.h"
#include "tts_error.h"

namespace {

// Turns per-frame rows of gain and LSPs, plus a vector of pitch periods, into 16-bit audio.
// zq_vocoder advances a running sample position, picks the frame for it, gets that frame's LPC
// coefficients and lets proc_voice or proc_unvoice add one shaped pulse to a work buffer, which
// emit converts and delivers. Pulses and windows are computed into one process-wide PulseTables
// under tables_lock, and zq_vocoder_init copies them into the VocoderSetup; zq_vocoder runs that
// init itself when the order or rate has changed. The pulse makers draw phases from rand, so the
// order of their calls decides the noise.
constexpr int ZQ_VOCODER_RESO = 384;
constexpr int ZQ_VOCODER_HRESO = 192;
constexpr int ZQ_VOCODER_FLEN = 32;
constexpr double ZQ_VOCODER_CUTOFF_FREQ1 = 4500.0;
// Powers of these two weight the LPC coefficients in short_term_filter: ADA_COEF1 in the
// numerator, ADA_COEF2 in the denominator. Since the denominator is damped less, formant peaks are
// raised against the valleys.
constexpr float ADA_COEF1 = 0.65f;
constexpr float ADA_COEF2 = 0.9f;
constexpr float ADA_NORM_COEF = 0.008f;
constexpr float ADA_ST_COEF = 0.85f;
// In seconds: noise pulses start 40 samples apart at a rate of 16000, so about five 192-sample
// pulses overlap at a given sample.
constexpr double UNVOICE_PD = 0.0025;
constexpr float MIN_F0_VOCODER = 50.0f;
constexpr float MAX_F0_VOCODER = 450.0f;
constexpr int kSegment = kWavChunkSamples;
// A pulse may start near the end of the segment, and its tail then lies past kSegment. The extra
// room keeps that tail until the buffer is shifted for the next segment.
constexpr int kWorkLen = kSegment + 2 * ZQ_VOCODER_HRESO;
constexpr int kCache = 30;
constexpr double k2Pi = 6.2831852;
constexpr double kPi = 3.1415926;
static_assert(kWorkLen == 3504, "work buffer: a segment plus two pulses");
static_assert(ZQ_VOCODER_RESO == 2 * ZQ_VOCODER_HRESO, "taper design is twice the pulse");

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double x) { return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5); }

// Tables live in the vocoder pool, so they go back there (a plain delete names the common pool).
void drop(DVECTOR& v) {
    if (v) {
        v->~DVectorClass();
        DVectorClass::operator delete(v, MEM_VOCODER_INIT);
    }
    v = nullptr;
}

// A vector whose length is not n counts as a failed allocation and is dropped, so callers need to
// test for null only.
DVECTOR table(long n) {
    DVECTOR v = new (MEM_VOCODER_INIT) DVectorClass(n, 0.0f, MEM_VOCODER_INIT);
    if (v && v->_length != n) drop(v);
    return v;
}

// Per-call work vectors (common pool) and the borrowed tables.
struct ZQ_Vocoder_Data {
    // A voiced pulse moves from tx to tz2 to tz and back to tx. lp2 has two uses in turn: the
    // numerator in short_term_filter, then the reflection coefficients in spec_tilt_comp.
    float tx[ZQ_VOCODER_HRESO];
    float lp2[MAX_SPEC_DIM];
    float lp3[MAX_SPEC_DIM];
    float tz2[ZQ_VOCODER_HRESO];
    float tz[ZQ_VOCODER_HRESO];
    float a[MAX_SPEC_DIM];
    float b[MAX_SPEC_DIM];
    float noise[ZQ_VOCODER_HRESO];
    float f0v;
    const float *ww, *ww2, *pow_coef1, *pow_coef2, *hamming_flen;
};

// Column 0 of a row is the gain, so the LSPs start at row + 1 and there are order of them. They
// are sharpened by enhances unless the setup skips the postfilter.
void spec_2_lpc_frm(VocoderSetup* vs, const float* row, int order, float* lpc) {
    float lsp[MAX_SPEC_DIM];
    if (vs->skip_postfilter) memcpy(lsp, row + 1, static_cast<size_t>(order) * sizeof(float));
    else enhances(row + 1, order, lsp);
    HTS_lsp2lpc(vs, lsp, lpc, order);
}

// Filters tx into tz2 with numerator lpc[t] * 0.65^t and denominator lpc[t] * 0.9^t. filter may
// rescale lp2 and lp3 in place, so spec_tilt_comp later reads lp3 with a leading 1.
void short_term_filter(ZQ_Vocoder_Data& w, const float* lpc, int order) {
    w.lp2[0] = w.lp3[0] = lpc[0];
    for (int t = 1; t <= order; ++t) {
        w.lp2[t] = lpc[t] * w.pow_coef1[t];
        w.lp3[t] = lpc[t] * w.pow_coef2[t];
    }
    filter(w.tx, w.tz2, ZQ_VOCODER_HRESO, w.lp3, w.lp2, order + 1, nullptr);
}

// Undoes the low-pass tilt of the short-term filter with y[n] = x[n] + b[1] x[n-1]. The tilt is
// read from the first reflection coefficient of the denominator: 0.8 gives b[1] = -0.68, while
// zero or a negative value gives 0 and leaves the pulse as it is.
void spec_tilt_comp(ZQ_Vocoder_Data& w, int order) {
    float a[2] = {1.0f, 0.0f};
    float b[2] = {1.0f, 0.0f};
    // This overwrites lp2, so short_term_filter must be done with it by now.
    pctorc(w.lp3, w.lp2, order);
    const float k1 = w.lp2[0];
    b[1] = k1 > 0.0f ? -ADA_ST_COEF * k1 : 0.0f;
    if (b[1] < -0.97f) b[1] = -0.97f;
    filter(w.tz2, w.tz, ZQ_VOCODER_HRESO, a, b, 2, nullptr);
}

// Gives the postfiltered pulse the energy it had before: with energies 4 before and 1 after, g is
// 2. It needs tx still unfiltered, and replaces it with the scaled tz.
void norm_gain(ZQ_Vocoder_Data& w) {
    double before = 0.0, after = 0.0;
    for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) {
        before += static_cast<double>(w.tx[i]) * w.tx[i];
        after += static_cast<double>(w.tz[i]) * w.tz[i];
    }
    // A pulse the postfilter silenced stays silent.
    const float g = after > 0.0 ? static_cast<float>(std::sqrt(before / after)) : 0.0f;
    for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) w.tx[i] = w.tz[i] * g;
}

void post_proc(ZQ_Vocoder_Data& w, const float* lpc, int order) {
    short_term_filter(w, lpc, order);
    spec_tilt_comp(w, order);
    norm_gain(w);
}

void add_pulse(float* y, double pos, double org, const float* tx) {
    long off = static_cast<long>(round_half_away(pos - org));
    if (off < 0) off = 0;
    if (off > kWorkLen - ZQ_VOCODER_HRESO) off = kWorkLen - ZQ_VOCODER_HRESO;
    for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) y[off + i] += tx[i];
}

void proc_voice(ZQ_Vocoder_Data& w, VocoderSetup* vs, const float* lpc, int order, float gain, float volume, double pos,
                double org, float* y) {
    // The whole part of the position is handled by add_pulse; the fraction f, from -0.5 to 0.5,
    // picks a pulse already shifted by that much. For pos = 100.3, f is 0.3 and c = 0.8 * 30 = 24,
    // the pulse built with delay 24 / 30 - 0.5 = 0.3. An f close to 0.5 rounds to 30 and is held
    // at 29.
    const double f = pos - round_half_away(pos);
    int c = static_cast<int>(round_half_away((f + 0.5) * kCache));
    if (c > kCache - 1) c = kCache - 1;
    if (c < 0) c = 0;
    memcpy(w.noise, vs->voiced_cache[c]->_data, sizeof w.noise);
    memset(w.b, 0, sizeof w.b);
    w.b[0] = 1.0f;
    // filter may divide its coefficients in place, so it gets a copy; post_proc still needs lpc
    // unchanged.
    memcpy(w.a, lpc, static_cast<size_t>(order + 1) * sizeof(float));
    filter(w.noise, w.tx, ZQ_VOCODER_HRESO, w.a, w.b, order + 1, nullptr);
    const float scale = gain * volume * ADA_NORM_COEF;
    for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) w.tx[i] = w.tx[i] * (w.ww[i] * scale);
    post_proc(w, lpc, order);
    add_pulse(y, pos, org, w.tx);
}

void proc_unvoice(ZQ_Vocoder_Data& w, VocoderSetup* vs, const float* lpc, int order, float gain, float volume,
                  double pos, double org, float* y) {
    // Steps through the 30 cached noise pulses in turn, so the same one returns only after 30
    // noise periods.
    memcpy(w.noise, vs->unvoiced_cache[vs->rnd_count % kCache]->_data, sizeof w.noise);
    ++vs->rnd_count;
    memset(w.b, 0, sizeof w.b);
    w.b[0] = 1.0f;
    memcpy(w.a, lpc, static_cast<size_t>(order + 1) * sizeof(float));
    filter(w.noise, w.tx, ZQ_VOCODER_HRESO, w.a, w.b, order + 1, nullptr);
    const float scale = gain * volume * ADA_NORM_COEF;
    for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) w.tx[i] = w.tx[i] * (w.ww2[i] * scale);
    add_pulse(y, pos, org, w.tx);
}

void proc_sil() {}

// Converts and delivers n samples of y through the staging buffer: 0, or -1 on a stop.
int emit(const float* y, int n, VocoderSetup* vs, callback_wav_output* out) {
    // The equalizer works in place on the same buffer and takes a byte count, hence n * 2, while
    // the output callback is given samples.
    auto* pcm = reinterpret_cast<short*>(out->szWavBuf);
    for (int i = 0; i < n; ++i) pcm[i] = f2s(y[i]);
    if (vs->EQFlag > 0) do_equliazer(&vs->eq, out->szWavBuf, n * 2, static_cast<int>(vs->rate), 1);
    return zq_tts_callback_output_data(out->szWavBuf, n, 0) != 0 ? -1 : 0;
}

}  // namespace

// The values are pitch periods in samples, not frequencies: at a rate of 16000 they are held
// between about 35.6 and 320. Zero and negative entries stay as they are, because zq_vocoder reads
// them as unvoiced and silent. The caller's vector is changed in place.
void check_f0v(DVECTOR f0v, int rate) {
    if (!f0v) return;
    const float longest = static_cast<float>(rate) / MIN_F0_VOCODER;
    const float shortest = static_cast<float>(rate) / MAX_F0_VOCODER;
    for (int i = 0; i < f0v->_length; ++i) {
        float& p = f0v->_data[i];
        if (p <= 0.0f) continue;
        if (p > longest) p = longest;
        if (p < shortest) p = shortest;
    }
}

// Moves each inner LSP toward its nearer neighbour, which narrows the peak between them; the first
// and last are kept. For neighbours 0.1, 0.2, 0.5 the half gaps are 0.05 and 0.15, and the middle
// becomes 0.15 + 0.0025 * 0.2 / 0.025 = 0.17. y must not be x, since x[j - 1] is read after y[j -
// 1] was written.
void enhances(const float* x, int m, float* y) {
    constexpr float alpha = 0.5f;
    float d[MAX_SPEC_DIM];
    if (m > MAX_SPEC_DIM) m = MAX_SPEC_DIM;
    for (int i = 0; i < m; ++i) y[i] = x[i];
    for (int j = 1; j <= m - 1; ++j) d[j] = (x[j] - x[j - 1]) * alpha;
    for (int j = 1; j <= m - 2; ++j) {
        const float d1 = d[j] * d[j], d2 = d[j + 1] * d[j + 1];
        if (d1 + d2 == 0.0f) continue;  // coinciding LSPs: nothing to sharpen
        y[j] = x[j - 1] + d[j] + d1 * (x[j + 1] - x[j - 1] - d[j + 1] - d[j]) / (d1 + d2);
    }
}

// Direct-form difference equation with a as denominator and b as numerator, nfilt entries each.
// Samples before x[0] count as zero, and zi, if given, is added to the first nfilt - 1 outputs. y
// must be separate from x, whose past samples are read again.
void filter(const float* x, float* y, int xlen, float* a, float* b, int nfilt, const float* zi) {
    // Divides the caller's arrays themselves. A zero a[0] is left alone, and the loops below do
    // not read it.
    if (std::fabs(a[0] - 1.0f) > 1e-6f && a[0] != 0.0f) {
        const float a0 = a[0];
        for (int k = 0; k < nfilt; ++k) {
            b[k] /= a0;
            a[k] /= a0;
        }
    }
    for (int i = 0; i < xlen; ++i) {
        const int kmax = i < nfilt - 1 ? i : nfilt - 1;
        float acc = 0.0f;
        for (int k = 0; k <= kmax; ++k) acc += b[k] * x[i - k];
        for (int k = 1; k <= kmax; ++k) acc -= a[k] * y[i - k];
        if (zi && i < nfilt - 1) acc += zi[i];
        y[i] = acc;
    }
}

// Step-down recursion from predictor to reflection coefficients, highest order first; lpc[0] plays
// no part. For a[1] = -0.9 and a[2] = 0.5, rc[1] is -0.5, a[1] becomes (-0.9 + 0.45) / 0.75 =
// -0.6, and rc[0] is 0.6.
void pctorc(const float* lpc, float* rc, int n) {
    float a[MAX_SPEC_DIM], t[MAX_SPEC_DIM];
    if (n >= MAX_SPEC_DIM) n = MAX_SPEC_DIM - 1;
    for (int i = 0; i <= n; ++i) a[i] = lpc[i];
    for (int i = n; i >= 2; --i) {
        rc[i - 1] = -a[i];
        const float den = 1.0f - rc[i - 1] * rc[i - 1];
        // Entries j and i - j depend on each other's old values, so the new ones are collected in
        // t first.
        for (int j = 1; j <= i - 1; ++j) t[i - j] = (a[i - j] + rc[i - 1] * a[j]) / den;
        for (int j = 1; j <= i - 1; ++j) a[j] = t[j];
    }
    if (n >= 1) rc[0] = -a[1];
}

short f2s(float x) {
    if (x > 32767.0f) return 32767;
    if (x < -32768.0f) return -32768;
    // NaN fails both comparisons above and would make the cast undefined. Other values are cut
    // toward zero, 12.9 to 12.
    if (std::isnan(x)) return 0;
    return static_cast<short>(x);
}

namespace {

// cos and sin of one angle.
struct Turn {
    double c, s;
};

Turn turn_of(double a) { return {std::cos(a), std::sin(a)}; }
// Angle addition: the product has the sum of the two angles, without calling cos or sin again.
Turn times(const Turn& x, const Turn& y) { return {x.c * y.c - x.s * y.s, x.s * y.c + x.c * y.s}; }

// The random phase 2 kPi (r / 32768) of rand()'s r as a turn, from four small tables: with
// r = d + 256 (c + 128 (b + 256 a)) the phase is 2 kPi (256 a + b) + 2 kPi (256 c + d) / 32768.
// One product of table entries instead of a cosine of an argument of up to 2^16 turns.
class PhaseTurns {
public:
    PhaseTurns() {
        for (int i = 0; i < 256; ++i) {
            // kPi is slightly below pi, so whole turns do not cancel exactly; a_ and b_ keep that
            // small remainder for the turns in the high bits of r.
            a_[i] = turn_of(2.0 * kPi * 256.0 * i);
            b_[i] = turn_of(2.0 * kPi * i);
            d_[i] = turn_of(2.0 * kPi * (i / 32768.0));
        }
        for (int i = 0; i < 128; ++i) c_[i] = turn_of(2.0 * kPi * (256.0 * i / 32768.0));
    }
    Turn of(unsigned r) const {
        // For r = 40000 the parts are a = 0, b = 1, c = 28 and d = 64, since 32768 + 28 * 256 + 64
        // = 40000.
        return times(times(a_[(r >> 23) & 255], b_[(r >> 15) & 255]), times(c_[(r >> 8) & 127], d_[r & 255]));
    }

private:
    Turn a_[256], b_[256], c_[128], d_[256];
};

const PhaseTurns& phase_turns() {
    static const PhaseTurns t;
    return t;
}

Turn random_turn() { return phase_turns().of(static_cast<unsigned>(rand())); }

constexpr int kHarmonics = ZQ_VOCODER_HRESO / 2;

// Row k of the pulse grid: row[h] is the turn of (k + 1) h (k2Pi / 192) for h = 1 .. 96, by rotation.
void grid_row(int k, Turn* row) {
    // row[0] is not written; pulse_samples reads from index 1 upward.
    const Turn step = turn_of((k + 1) * (k2Pi / ZQ_VOCODER_HRESO));
    Turn t = step;
    for (int h = 1; h <= kHarmonics; ++h) {
        row[h] = t;
        t = times(t, step);
    }
}

// What a pulse draws and keeps before its samples are summed: the noise pulse's phases u_1 ..
// u_95, or the voiced pulse's windowed core, its magnitudes above the voiced band and its phases
// u_0 .. u_95 (drawn in that order, one set a pulse).
struct PulsePlan {
    bool voiced = false;
    int first = 0;  // first harmonic that adds noise
    Turn u[kHarmonics];
    double mag[kHarmonics] = {};
    float core[ZQ_VOCODER_FLEN] = {};
};

void plan_unvoiced(PulsePlan& p) {
    p.voiced = false;
    p.first = 1;
    for (int h = 1; h < kHarmonics; ++h) p.u[h] = random_turn();
}

void plan_voiced(float fpitch, int fs, const float* hamming_flen, PulsePlan& p) {
    p.voiced = true;
    // Harmonics are fs / 192 Hz apart, so at 16000 the 4500 Hz limit is harmonic 54. The first
    // noise harmonic is held to 0 .. 96; at 96 the noise loops have nothing to add.
    const int nh = static_cast<int>(round_half_away(ZQ_VOCODER_HRESO * ZQ_VOCODER_CUTOFF_FREQ1 / fs));
    p.first = nh < 0 ? 0 : nh > kHarmonics ? kHarmonics : nh;
    DVectorClass frame(ZQ_VOCODER_HRESO, 0.0f);
    // The cosines line up where k + 1 - 16 = fpitch, so the core peaks at k = 15 + fpitch, which
    // is how the fractional delay enters the pulse.
    for (int k = 0; k < ZQ_VOCODER_FLEN; ++k) {
        // The sum of cos(h a) for h = 1 .. nh, the multiples of a by rotation.
        const Turn step = turn_of(2.0 * kPi * ((k + 1) - 16 - static_cast<double>(fpitch)) / ZQ_VOCODER_HRESO);
        Turn t = step;
        double s = 0.0;
        for (int h = 1; h <= nh; ++h) {
            s += t.c;
            t = times(t, step);
        }
        p.core[k] = static_cast<float>(s) * hamming_flen[k];
        if (frame._length) frame._data[k] = p.core[k];
    }
    DVECTOR spectrum = frame._length ? FFTOPE::xdvfft(&frame) : nullptr;
    if (spectrum && spectrum->_imag) {
        for (int i = p.first; i < kHarmonics; ++i) {
            const double re = spectrum->_data[i], im = spectrum->_imag[i];
            // Noise fills what the core lacks up to a flat level of 96: a bin of magnitude 30 gets
            // 66. pulse_samples scales by 2 / 192, so 96 would be a cosine of amplitude 1.
            p.mag[i] = kHarmonics - std::sqrt(re * re + im * im);
        }
    }
    // Without a frame the magnitudes are still zero, and clearing the core too makes the whole
    // pulse silent.
    if (!frame._length) std::fill(p.core, p.core + ZQ_VOCODER_FLEN, 0.0f);
    delete spectrum;
    // All 96 phases are drawn, even those below p.first, so a pulse uses the same number of rand
    // calls whatever the rate.
    for (int j = 0; j < kHarmonics; ++j) p.u[j] = random_turn();
}

// The samples of n planned pulses, the grid rows shared by all of them:
//   noise:  y[k] = sum over h = 1 .. 95 of cos(grid(k, h) + u_h)
//   voiced: y[k] = core[k] + sum over j of cos(grid(k, j + 1) + u_j) mag[j] (2 / 192)
void pulse_samples(const PulsePlan* plans, float* const* y, int n) {
    Turn row[kHarmonics + 1];
    // Samples are the outer loop so that one grid row serves all n pulses.
    for (int k = 0; k < ZQ_VOCODER_HRESO; ++k) {
        grid_row(k, row);
        for (int i = 0; i < n; ++i) {
            const PulsePlan& p = plans[i];
            double sum = 0.0;
            if (!p.voiced) {
                for (int h = 1; h < kHarmonics; ++h) sum += row[h].c * p.u[h].c - row[h].s * p.u[h].s;
                y[i][k] = static_cast<float>(sum);
            } else {
                for (int j = p.first; j < kHarmonics; ++j)
                    sum += (row[j + 1].c * p.u[j].c - row[j + 1].s * p.u[j].s) * p.mag[j] * (2.0 / ZQ_VOCODER_HRESO);
                y[i][k] = (k < ZQ_VOCODER_FLEN ? p.core[k] : 0.0f) + static_cast<float>(sum);
            }
        }
    }
}

}  // namespace

void getPulseUnvoiced(float* y) {
    PulsePlan p;
    plan_unvoiced(p);
    pulse_samples(&p, &y, 1);
}

void getPulseVoiced(float fpitch, int fs, const float* hamming_flen, float* pulse) {
    PulsePlan p;
    plan_voiced(fpitch, fs, hamming_flen, p);
    pulse_samples(&p, &pulse, 1);
}

namespace {

// The tables' values, computed once for the process: every engine load copies them instead of
// computing them again (so the noise pulses stay the same from load to load as well).
struct PulseTables {
    int rate = 0;   // of the pulses; 0 while none
    int order = 0;  // of the adaptation powers; 0 while none
    float ww[ZQ_VOCODER_HRESO], ww2[ZQ_VOCODER_HRESO], hamming[ZQ_VOCODER_FLEN];
    float voiced[kCache][ZQ_VOCODER_HRESO], unvoiced[kCache][ZQ_VOCODER_HRESO];
    float pow1[MAX_SPEC_DIM + 1], pow2[MAX_SPEC_DIM + 1];
};

// Held from the call of pulse_tables until its values are copied, because a call with another
// order or rate rewrites the same tables in place.
std::mutex& tables_lock() {
    static std::mutex m;
    return m;
}

// The process's tables for an order and rate, made where missing; null when no memory.
const PulseTables* pulse_tables(int order, int fs) {
    static PulseTables* t = nullptr;
    if (!t) {
        t = new (std::nothrow) PulseTables();
        if (!t) return nullptr;
        for (int i = 0; i < ZQ_VOCODER_HRESO; ++i) {
            // ww is the falling half of a taper pushed through a steep sigmoid: close to 1 at the
            // start of the pulse, one half near sample 121 and about 0.001 at the end. ww2 is a
            // Hamming window, 0.08 at both ends.
            const double h = (1.0 - std::cos(k2Pi * (i + ZQ_VOCODER_HRESO + 1) / (ZQ_VOCODER_RESO + 1))) * 0.5;
            t->ww[i] = static_cast<float>(1.0 / (1.0 + std::exp(-23.0 * (h - 0.3))));
            t->ww2[i] = static_cast<float>(0.54 - 0.46 * std::cos(k2Pi * i / (ZQ_VOCODER_HRESO - 1)));
        }
        for (int i = 0; i < ZQ_VOCODER_FLEN; ++i)
            t->hamming[i] = static_cast<float>(0.54 - 0.46 * std::cos(k2Pi * i / (ZQ_VOCODER_FLEN - 1)));
    }
    if (t->order != order) {
        for (int k = 0; k <= order; ++k) {
            t->pow1[k] = static_cast<float>(std::pow(static_cast<double>(ADA_COEF1), k));
            t->pow2[k] = static_cast<float>(std::pow(static_cast<double>(ADA_COEF2), k));
        }
        t->order = order;
    }
    if (t->rate != fs) {
        // For each i the noise pulse, then the voiced pulse of delay i / 30 - 0.5, drawing in
        // that order.
        std::vector<PulsePlan> plans(2 * kCache);
        float* rows[2 * kCache];
        for (int i = 0; i < kCache; ++i) {
            plan_unvoiced(plans[2 * i]);
            plan_voiced(static_cast<float>(i) * (1.0f / kCache) - 0.5f, fs, t->hamming, plans[2 * i + 1]);
            rows[2 * i] = t->unvoiced[i];
            rows[2 * i + 1] = t->voiced[i];
        }
        pulse_samples(plans.data(), rows, 2 * kCache);
        // Set after the samples are in place, so the rate describes finished pulses.
        t->rate = fs;
    }
    return t;
}

DVECTOR table_of(const float* values, long n) {
    DVECTOR v = table(n);
    if (v) memcpy(v->_data, values, static_cast<size_t>(n) * sizeof(float));
    return v;
}

}  // namespace

int zq_vocoder_init(globalP*, int lsp_dim, VocoderSetup* vs) {
    if (!vs || lsp_dim < 1 || lsp_dim >= MAX_SPEC_DIM || vs->rate <= 0.0f) return TTS_ERR_PARMAM;
    // Built again for another order or rate (the old tables go back to the pool).
    for (DVECTOR* t : {&vs->ww, &vs->ww2, &vs->pow_coef1, &vs->pow_coef2, &vs->hamming_flen}) drop(*t);
    for (int i = 0; i < kCache; ++i) {
        drop(vs->voiced_cache[i]);
        drop(vs->unvoiced_cache[i]);
    }
    // Zero matches no valid order, so if a step below fails, the next zq_vocoder call builds the
    // tables again.
    vs->zq_tables_order = vs->zq_tables_rate = 0;
    const int fs = static_cast<int>(vs->rate);
    std::lock_guard<std::mutex> hold(tables_lock());
    const PulseTables* t = pulse_tables(lsp_dim, fs);
    if (!t) return TTS_ERR_MEMORY;
    vs->ww = table_of(t->ww, ZQ_VOCODER_HRESO);
    vs->ww2 = table_of(t->ww2, ZQ_VOCODER_HRESO);
    vs->pow_coef1 = table_of(t->pow1, lsp_dim + 1);
    vs->pow_coef2 = table_of(t->pow2, lsp_dim + 1);
    vs->hamming_flen = table_of(t->hamming, ZQ_VOCODER_FLEN);
    if (!vs->ww || !vs->ww2 || !vs->pow_coef1 || !vs->pow_coef2 || !vs->hamming_flen) return TTS_ERR_MEMORY;
    for (int i = 0; i < kCache; ++i) {
        vs->unvoiced_cache[i] = table_of(t->unvoiced[i], ZQ_VOCODER_HRESO);
        vs->voiced_cache[i] = table_of(t->voiced[i], ZQ_VOCODER_HRESO);
        if (!vs->unvoiced_cache[i] || !vs->voiced_cache[i]) return TTS_ERR_MEMORY;
    }
    vs->zq_tables_order = lsp_dim;
    vs->zq_tables_rate = fs;
    return 0;
}

int zq_vocoder(DMATRIX spec, DVECTOR f0v, globalP* gp, VocoderSetup* vs, callback_wav_output* out) {
    if (!spec || !f0v || !gp || !vs || !out || !spec->_data || f0v->_length < 1) return TTS_ERR_PARMAM;
    if (spec->_col > MAX_SPEC_DIM || spec->_col < 2) {
        ttsERROR(21, "zq_vocoder", "Error! Spectrum of %d columns!\n", spec->_col);
        return 21;
    }
    const int order = spec->_col - 1;
    // A setup that was not initialised, or was built for another order or rate, is rebuilt here.
    if (!vs->ww || vs->zq_tables_order != order || vs->zq_tables_rate != static_cast<int>(vs->rate)) {
        const int rc = zq_vocoder_init(gp, order, vs);
        if (rc) return rc;
    }
    if (!g_wav_output) g_wav_output = out;
    const int rows = spec->_row;
    // Samples per entry of f0v: 100 rows of 80 samples with 200 pitch values give 40.
    const double tr = static_cast<double>(static_cast<float>(rows * gp->m_nFPERIOD) / f0v->_length);
    if (!(tr > 0.0)) return TTS_ERR_PARMAM;
    const double yd_u = gp->m_nRATE * UNVOICE_PD;
    const float sqrt_yd_u = static_cast<float>(std::sqrt(yd_u));
    auto* y = static_cast<float*>(mem_stack_request_buf(kWorkLen * sizeof(float), MEM_COMMON, g_mem_stack_handle));
    auto* w = static_cast<ZQ_Vocoder_Data*>(mem_stack_request_buf(sizeof(ZQ_Vocoder_Data), MEM_COMMON, g_mem_stack_handle));
    float* lpc = static_cast<float*>(mem_stack_request_buf(MAX_SPEC_DIM * sizeof(float), MEM_COMMON, g_mem_stack_handle));
    // Hands back the buffers obtained so far on every return below, including the early ones.
    struct Release {
        void* p[3];
        ~Release() {
            for (void* q : p)
                if (q) mem_stack_release_buf(q, 0, MEM_COMMON, g_mem_stack_handle);
        }
    } release{{y, w, lpc}};
    if (!y || !w || !lpc) return TTS_ERR_MEMORY;
    memset(y, 0, kWorkLen * sizeof(float));
    memset(w, 0, sizeof *w);
    w->a[0] = 1.0f;
    w->ww = vs->ww->_data;
    w->ww2 = vs->ww2->_data;
    w->pow_coef1 = vs->pow_coef1->_data;
    w->pow_coef2 = vs->pow_coef2->_data;
    w->hamming_flen = vs->hamming_flen->_data;
    // Restarting the noise cycle makes each call begin with the same noise pulse.
    vs->rnd_count = 0;
    check_f0v(f0v, gp->m_nRATE);

    int start = gp->m_nProcFrameNum < gp->m_nHeadSilFrameNum ? gp->m_nProcFrameNum : gp->m_nHeadSilFrameNum;
    if (gp->b_open_voice_data_mode || start < 0) start = 0;
    double pos = static_cast<double>(start) * gp->m_nFPERIOD;
    // org is the position of y[0], and L is how far pos has moved past it.
    double org = pos;
    double L = 0.0;
    int id = start, reported = start;
    const int frames = f0v->_length < rows ? f0v->_length : rows;
    while (id < frames) {
        const float* row = spec->_data[id];
        spec_2_lpc_frm(vs, row, order, lpc);
        const float G = gp->m_nLogGain ? static_cast<float>(std::exp(static_cast<double>(row[0]))) : row[0];
        const float f0 = f0v->_data[id];
        double yd;
        if (f0 > 0.01f) {
            yd = f0;
            w->f0v = f0;
            // One pulse has to supply the energy of a whole period, so its amplitude grows with
            // the square root of the period: four times the period, twice the amplitude.
            proc_voice(*w, vs, lpc, order, G * static_cast<float>(std::sqrt(yd)), gp->m_fVolumn, pos, org, y);
        } else {
            yd = yd_u;
            w->f0v = 0.0f;
            // Silence adds no pulse, but the position still advances by the noise period.
            if (id < gp->m_nHeadSilFrameNum || id >= rows - gp->m_nTailSilFrameNum || f0 < 0.0f) proc_sil();
            else proc_unvoice(*w, vs, lpc, order, G * sqrt_yd_u, gp->m_fVolumn, pos, org, y);
        }
        pos += yd;
        // Frame id serves positions from (id + 0.5) tr to (id + 1.5) tr: with tr = 80, position
        // 170 gives frame 1 and 200 gives frame 2.
        id = static_cast<int>(round_half_away(pos / tr)) - 1;
        if (id < 0) id = 0;
        L += yd;
        // The next pulse starts at L or later, so the first kSegment samples are final. With L =
        // 3150 they are sent, the pulse tails move to the front, L becomes 30 and org is pos - 30.
        if (L > kSegment) {
            if (emit(y, kSegment, vs, out) != 0) return -1;
            memmove(y, y + kSegment, (kWorkLen - kSegment) * sizeof(float));
            memset(y + (kWorkLen - kSegment), 0, kSegment * sizeof(float));
            L -= kSegment;
            org = pos - L;
            zq_tts_callback_output_voice_done(id - reported);
            reported = id;
        }
    }
    if (L > 0.0) {
        memset(out->szWavBuf, 0, sizeof out->szWavBuf);
        // Stops at L, so what the last pulses wrote beyond it is not sent.
        const int n = static_cast<int>(L);
        if (n > 0 && emit(y, n, vs, out) != 0) return -1;
        memset(out->szWavBuf, 0, sizeof out->szWavBuf);
    }
    if (id > reported) zq_tts_callback_output_voice_done(id - reported);
    return 0;
}
