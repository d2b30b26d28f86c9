/*
 * Runs a bank of resonant filters over 16-bit PCM in place and mixes their weighted outputs with
 * the direct signal. init_equliazer or init_iir has to run first: they set neutral gains, design
 * the coefficients of every band set and select one table, and do_equliazer returns 0 until a
 * table is selected. Gains, rate and selected table are shared by all EQ records, while a record
 * holds only filter history, its ring indexes and the dither. A buffer arriving at a new sample
 * rate makes the filter loop select a table again and clear that record's history.
 */
#include "equalizer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tts_error.h"

namespace {

constexpr double kTwoPi = 6.2831852;  // as the coefficients have always been designed
// The square of 1/sqrt(2) in double, and its multiples as the design uses them.
constexpr double kG = 0.49999999999999994;
constexpr double kTwoG = 0.9999999999999999;
constexpr double kQuarterG = 0.12499999999999999;
constexpr double kHalfG = 0.24999999999999997;
constexpr int kDefaultBands = 10;
constexpr int kRateDefault = 16000;
constexpr int kSampleLimit = 32000;
constexpr int TIME_STATIS_eq = 26;

// Each top centre stays below half the sample rate it is designed for: 5500 under 5512.5 at 11025
// Hz, 11000 under 11025 at 22050 Hz. The number of entries must match band_count in the rows of
// `bands` that use the array.
const double band_f011k[] = {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500};
const double band_f022k[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000};
const double band_f010[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const double band_original_f010[] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
const double band_f015[] = {25, 40, 63, 100, 160, 250, 400, 630, 1000, 1600, 2500, 4000, 6300, 10000, 16000};
const double band_f025[] = {20,   31.5, 40,   50,   80,   100,  125,   160,   250,  315,  400,   500,  800,
                            1000, 1250, 1600, 2500, 3150, 4000, 5000, 8000, 10000, 12500, 16000, 20000};
const double band_f031[] = {20,   25,   31.5, 40,   50,   63,   80,   100,  125,  160,   200,   250,   315,   400,  500, 630,
                            800,  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

sIIRCoefficients iir_cf10_11k_11025[10];
sIIRCoefficients iir_cf10_22k_22050[10];
sIIRCoefficients iir_cforiginal10_44100[10];
sIIRCoefficients iir_cforiginal10_48000[10];
sIIRCoefficients iir_cf10_44100[10];
sIIRCoefficients iir_cf10_48000[10];
sIIRCoefficients iir_cf15_44100[15];
sIIRCoefficients iir_cf15_48000[15];
sIIRCoefficients iir_cf25_44100[25];
sIIRCoefficients iir_cf25_48000[25];
sIIRCoefficients iir_cf31_44100[31];
sIIRCoefficients iir_cf31_48000[31];

// One row of design input for calc_coeffs. `octave` is the full width of a band, so its lower edge
// lies half of that below the centre: 1000 Hz with octave 1.0 gives 1000 / 2^0.5, about 707 Hz.
struct BandSet {
    sIIRCoefficients* coeffs;
    const double* cfs;
    double octave;
    int band_count;
    double sfreq;
};

const BandSet bands[] = {
    {iir_cf10_11k_11025, band_f011k, 1.0, 10, 11025.0},
    {iir_cf10_22k_22050, band_f022k, 1.0, 10, 22050.0},
    {iir_cforiginal10_44100, band_original_f010, 1.0, 10, 44100.0},
    {iir_cforiginal10_48000, band_original_f010, 1.0, 10, 48000.0},
    {iir_cf10_44100, band_f010, 1.0, 10, 44100.0},
    {iir_cf10_48000, band_f010, 1.0, 10, 48000.0},
    {iir_cf15_44100, band_f015, 2.0 / 3.0, 15, 44100.0},
    {iir_cf15_48000, band_f015, 2.0 / 3.0, 15, 48000.0},
    {iir_cf25_44100, band_f025, 1.0 / 3.0, 25, 44100.0},
    {iir_cf25_48000, band_f025, 1.0 / 3.0, 25, 48000.0},
    {iir_cf31_44100, band_f031, 1.0 / 3.0, 31, 44100.0},
    {iir_cf31_48000, band_f031, 1.0 / 3.0, 31, 48000.0},
};

// The count and the table pointer must change together, since the filter loop indexes g_iir_cf up
// to g_band_count.
int g_band_count = kDefaultBands;
int g_rate = kRateDefault;
const sIIRCoefficients* g_iir_cf = nullptr;
float g_preamp[EQ_CHANNELS];
// Linear factors used by the filter; the parallel array keeps the dB values so that get_eq_value
// returns exactly what was set.
float gain[EQ_MAX_BANDS][EQ_CHANNELS];
float gain_raw_value[EQ_MAX_BANDS][EQ_CHANNELS];

bool valid_channel(int chn) { return chn >= 0 && chn < EQ_CHANNELS; }

// The smaller real root of A x^2 + B x + C, or false when there is none.
bool find_root(double a, double b, double c, double* x) {
    // Completing the square gives (x + b/2a)^2 = -k, so a positive k means no real root and k = 0
    // a double one.
    const double k = (c - b * b / (4.0 * a)) / a;
    if (k > 0.0) return false;
    const double x0 = -b / (2.0 * a) + std::sqrt(-k);
    const double x1 = -b / (2.0 * a) - std::sqrt(-k);
    *x = x0 < x1 ? x0 : x1;
    return true;
}

void iir(EQ* pEq, short* data, int length, int srate, int nch) {
    // History built with other coefficients would ring through the new filters, so it is cleared
    // with the switch. get_coeffs may also change the band count here.
    if (srate != g_rate) {
        g_rate = srate;
        g_iir_cf = get_coeffs(&g_band_count, srate, 0);
        clean_history(pEq);
    }
    // length is in bytes: 1002 bytes of stereo give 250 frames, and the last 2 bytes stay as they
    // were.
    const int frames = length / 2 / nch;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < nch; ++c) {
            short& sample = data[f * nch + c];
            // Both channels of a frame take the same dither value, because di advances once per
            // frame.
            const double dither = pEq->dither[pEq->di];
            const double pcm = sample * g_preamp[c] + dither;
            double out = 0.0;
            for (int b = 0; b < g_band_count; ++b) {
                sXYData& h = pEq->data_history[b][c];
                const sIIRCoefficients& cf = g_iir_cf[b];
                h.x[pEq->i] = pcm;
                // Slot i is the current sample, j the one before and k two back. The x difference
                // cancels constant input, and y feeds back through gamma and beta.
                h.y[pEq->i] = cf.alpha * (h.x[pEq->i] - h.x[pEq->k]) + cf.gamma * h.y[pEq->j] - cf.beta * h.y[pEq->k];
                out += h.y[pEq->i] * gain[b][c];
            }
            out += pcm * 0.25;
            // Takes the dither back out of the direct path only; what went through the band
            // filters remains.
            out -= dither * 0.25;
            long v = static_cast<long>(std::trunc(out));
            if (v > kSampleLimit) v = kSampleLimit;
            if (v < -kSampleLimit) v = -kSampleLimit;
            sample = static_cast<short>(v);
        }
        // Turning all three indexes keeps their roles without moving data: 2,1,0 becomes 0,2,1, so
        // the next sample overwrites the oldest slot.
        pEq->i = (pEq->i + 1) % 3;
        pEq->j = (pEq->j + 1) % 3;
        pEq->k = (pEq->k + 1) % 3;
        pEq->di = (pEq->di + 1) % EQ_DITHER_SIZE;
    }
}

}  // namespace

// Designs every table whatever rate is in use, so a later rate change only has to pick a pointer.
void calc_coeffs() {
    for (const BandSet& set : bands) {
        for (int n = 0; n < set.band_count; ++n) {
            const double f0 = set.cfs[n];
            const double f1 = f0 / std::pow(2.0, set.octave / 2.0);
            const double th0 = kTwoPi * f0 / set.sfreq;
            const double th1 = kTwoPi * f1 / set.sfreq;
            const double c0 = std::cos(th0), c1 = std::cos(th1), s1 = std::sin(th1);
            const double a = kG * c0 * c0 - kTwoG * c1 * c0 + kG - s1 * s1;
            const double b = kTwoG * c1 * c1 + kG * c0 * c0 - kTwoG * c1 * c0 - kG + s1 * s1;
            // This is a quarter of the first coefficient, so the two roots multiply to 1/4. When
            // both are positive the smaller is at most 0.5, which keeps beta = 2x from exceeding 1
            // and the feedback from growing. For 1000 Hz at 11025 Hz, x is about 0.334 and beta
            // about 0.669.
            const double c = kQuarterG * c0 * c0 - kHalfG * c1 * c0 + kQuarterG - s1 * s1 / 4.0;
            sIIRCoefficients& out = set.coeffs[n];
            double x;
            if (!find_root(a, b, c, &x)) {
                // All-zero coefficients make the band's output 0, so it adds nothing to the mix.
                out.beta = out.alpha = out.gamma = 0.0f;
                ttsLOG("  **** Where are the roots?\n");
                continue;
            }
            out.beta = static_cast<float>(2.0 * x);
            out.alpha = static_cast<float>(0.5 - x);
            out.gamma = static_cast<float>((1.0 + 2.0 * x) * c0);
        }
    }
}

// band_count is both input and output: the two low rates have just a 10-band table and overwrite
// the request. Rates other than 11025, 22050 and 48000 use the 44100 tables.
const sIIRCoefficients* get_coeffs(int* band_count, int srate, int original) {
    switch (srate) {
        case 22050:
            *band_count = 10;
            return iir_cf10_22k_22050;
        case 11025:
            *band_count = 10;
            return iir_cf10_11k_11025;
        default:
            break;
    }
    const bool r48 = srate == 48000;
    switch (*band_count) {
        case 25:
            return r48 ? iir_cf25_48000 : iir_cf25_44100;
        case 31:
            return r48 ? iir_cf31_48000 : iir_cf31_44100;
        case 15:
            return r48 ? iir_cf15_48000 : iir_cf15_44100;
        default:
            // Any other count runs the 10-band table, so no band is read past its end.
            *band_count = 10;
            if (original) return r48 ? iir_cforiginal10_48000 : iir_cforiginal10_44100;
            return r48 ? iir_cf10_48000 : iir_cf10_44100;
    }
}

void set_preamp(int chn, float val) {
    if (valid_channel(chn)) g_preamp[chn] = val;
}

void set_gain(int index, int chn, float val, float rawValue) {
    if (index < 0 || index >= EQ_MAX_BANDS || !valid_channel(chn)) return;
    gain[index][chn] = val;
    gain_raw_value[index][chn] = rawValue;
}

void set_eq_value(int index, int chn, float value) {
    if (!valid_channel(chn) || index >= EQ_MAX_BANDS) return;
    if (index < 0) {
        // Roughly 2^(value/10): 0 gives 1, 10 gives 2 and 20 gives 4. Every negative index lands
        // here.
        set_preamp(chn, static_cast<float>(0.9999994649721758 * std::exp(0.06931473865667184 * value) +
                                           3.7119444716771826e-7));
    } else {
        // The subtracted constant makes 0 dB a factor of practically 0, leaving just the direct
        // path; negative values give a negative factor that subtracts the band.
        set_gain(index, chn,
                 static_cast<float>(0.25220207857061455 * std::exp(0.08017836180235399 * value) - 0.2522020785283656),
                 value);
    }
}

float get_eq_value(int index, int chn) {
    if (index < 0 || index >= EQ_MAX_BANDS || !valid_channel(chn)) return 0.0f;
    return gain_raw_value[index][chn];
}

int get_eq_band_count() { return g_band_count; }

void clean_history(EQ* pEq) {
    if (!pEq) return;
    memset(pEq->data_history, 0, sizeof pEq->data_history);
    memset(pEq->data_history2, 0, sizeof pEq->data_history2);
    // Values run from -2 to 1. The ring indexes i, j and k need no reset, as any rotation of an
    // all-zero history is equivalent.
    for (double& d : pEq->dither) d = rand() % 4 - 2;
    pEq->di = 0;
}

void init_iir(EQ* pEq, int nBand) {
    for (int band = 0; band < EQ_MAX_BANDS; ++band) {
        // For bands 1 to 31 this sets the pre-amplification to 20, a factor of 4 that offsets the
        // 0.25 of the direct path. For band 0 the index is 0, not negative, so it sets that band's
        // gain, and the 0.0 written next must follow to undo it.
        set_eq_value(-band, 0, 20.0f);
        set_eq_value(-band, 1, 20.0f);
        set_eq_value(band, 0, 0.0f);
        set_eq_value(band, 1, 0.0f);
    }
    calc_coeffs();
    g_band_count = nBand;
    g_rate = kRateDefault;
    g_iir_cf = get_coeffs(&g_band_count, kRateDefault, 0);
    clean_history(pEq);
    if (pEq) {
        pEq->i = 2;
        pEq->j = 1;
        pEq->k = 0;
    }
}

void init_equliazer(EQ* pEq, int nBand) {
    // A count in range without its own table, such as 12, passes here and becomes 10 in
    // get_coeffs.
    if (nBand <= 0 || nBand >= EQ_MAX_BANDS) nBand = kDefaultBands;
    init_iir(pEq, nBand);
}

void uninit_equliazer(EQ* pEq) { clean_history(pEq); }

int do_equliazer(EQ* pEq, void* data, int length, int srate, int nch) {
    if (!pEq || !data || length <= 0 || (nch != 1 && nch != 2)) return 0;
    if (!g_iir_cf) return 0;  // never initialised
    time_module_begin(g_time_used, TIME_STATIS_eq);
    iir(pEq, static_cast<short*>(data), length, srate, nch);
    time_module_end(g_time_used, TIME_STATIS_eq);
    return length;
}
