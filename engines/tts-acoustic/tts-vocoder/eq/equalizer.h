#pragma once
// Graphic equaliser of the vocoders' 16-bit PCM: second-order band-pass filters whose outputs,
// weighted by per-band gains, are added to a quarter of the pre-amplified input, with a small
// dither added and removed. Band set, gains and pre-amplification are process-wide.

constexpr int EQ_MAX_BANDS = 32;
constexpr int EQ_CHANNELS = 2;
constexpr int EQ_DITHER_SIZE = 256;

struct sIIRCoefficients {
    float beta;
    float alpha;
    float gamma;
    float dummy;
};

struct sXYData {
    double x[3];
    double y[3];
    double dummy1;
    double dummy2;
};

// Filter history, kept in the vocoder record.
struct EQ {
    sXYData data_history[EQ_MAX_BANDS][EQ_CHANNELS];
    sXYData data_history2[EQ_MAX_BANDS][EQ_CHANNELS];
    double dither[EQ_DITHER_SIZE];
    int di;
    int i, j, k;
};

// A band count of 0 or outside 1..31 becomes 10.
void init_equliazer(EQ* pEq, int nBand);
void init_iir(EQ* pEq, int nBand);
void uninit_equliazer(EQ* pEq);
void clean_history(EQ* pEq);
// index < 0: pre-amplification of channel chn in dB; 0..31: gain of that band in dB. Other
// indexes and channels other than 0 and 1 are ignored.
void set_eq_value(int index, int chn, float value);
void set_preamp(int chn, float val);
void set_gain(int index, int chn, float val, float rawValue);
float get_eq_value(int index, int chn);
int get_eq_band_count();
// Filters `length` bytes of interleaved 16-bit samples of nch (1 or 2) channels in place;
// returns length, or 0 (nothing changed) for a bad argument.
int do_equliazer(EQ* pEq, void* data, int length, int srate, int nch);
// The coefficient table for the rate and band count (the count may be forced to 10).
const sIIRCoefficients* get_coeffs(int* bands, int srate, int original);
void calc_coeffs();
