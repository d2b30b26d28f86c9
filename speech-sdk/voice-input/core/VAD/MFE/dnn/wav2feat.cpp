// HTK-style mel filter bank (mel(f) = 1127 ln(1 + f/700)) over a radix-2 real FFT.
#include "wav2feat.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "vad_log.h"

namespace zq_dnnvad {

namespace {

constexpr float kPi = 3.14159265358979f;
// Floor of the log energies: 2^-23.
constexpr float kLogFloor = 1.1920928955078125e-07f;

// Short-circuiting keeps v[0] from being read when v is null. The length stored in element 0 must
// equal len exactly, so a longer vector is refused too.
bool bad_vector(const float* v, int len) { return !v || len < 1 || VectorSize(v) != len; }

}  // namespace

// Allocates n + 1 zeroed floats so that indices 1 to n are valid. The size_t cast keeps the + 1
// from overflowing int. A float holds whole numbers exactly only up to 2^24; the largest vector
// InitFBank asks for has 2^21 values.
float* CreateVector(int n) {
    if (n < 1) return nullptr;
    float* v = new (std::nothrow) float[static_cast<size_t>(n) + 1]();
    if (v) v[0] = static_cast<float>(n);
    return v;
}

void FreeVector(float* v) { delete[] v; }

// k counts from 1, so k = 1 is 0 Hz and gives 0 mel. fres already contains the division by 700: at
// 8000 Hz with 256 points, k = 33 is 32 * 31.25 = 1000 Hz, or about 1000 mel.
float Mel(int k, float fres) { return 1127.0f * std::log(1.0f + static_cast<float>(k - 1) * fres); }

// Piecewise linear warp with slope 1 / alpha between cl and cu. The outer pieces meet the middle
// one at cl and cu and leave minFreq and maxFreq where they are, so the band keeps its edges. With
// alpha other than 1, cl must differ from minFreq and cu from maxFreq, or a slope divides by zero.
float WarpFreq(float fcl, float fcu, float freq, float minFreq, float maxFreq, float alpha) {
    if (alpha == 1.0f) return freq;
    const float scale = 1.0f / alpha;
    const float cu = fcu * 2 / (1 + scale);
    const float cl = fcl * 2 / (1 + scale);
    const float au = (maxFreq - cu * scale) / (maxFreq - cu);
    const float al = (cl * scale - minFreq) / (cl - minFreq);
    if (freq > cu) return au * (freq - cu) + scale * cu;
    if (freq < cl) return al * (freq - minFreq) + minFreq;
    return scale * freq;
}

// Also takes a half-built record: the pointers start as null and deleting null does nothing, which
// InitFBank relies on when an allocation fails.
void ClearFBank(FBankInfo* info) {
    if (!info) return;
    FreeVector(info->cf);
    FreeVector(info->loWt);
    FreeVector(info->x);
    delete[] info->loChan;
    delete info;
}

FBankInfo* InitFBank(int frameSize, int frameShift, int sampleRate, int numChans, float lopass, float hipass,
                     Boolean usePower, Boolean takeLogs, Boolean doubleFFT, float alpha, float warpLowCut,
                     float warpUpCut) {
    // The limits also protect later steps: frameSize up to 2^20 keeps the doubling of fftN within
    // int, and numChans up to 4096 lets channel numbers fit the short entries of loChan.
    if (frameSize < 1 || frameSize > (1 << 20) || sampleRate < 1 || numChans < 1 || numChans > 4096) {
        ZQ_VAD_ERROR("InitFBank bad arguments frameSize:%d sampleRate:%d numChans:%d\n", frameSize, sampleRate,
                     numChans);
        return nullptr;
    }
    FBankInfo* fb = new (std::nothrow) FBankInfo;
    if (!fb) return nullptr;
    fb->frameSize = frameSize;
    fb->frameShift = frameShift;
    fb->numChans = numChans;
    fb->sampleRate = sampleRate;
    fb->usePower = usePower;
    fb->takeLogs = takeLogs;
    // Smallest power of two that holds the frame, at least 2, since Realft takes no other length:
    // 200 samples give 256. doubleFFT halves the bin spacing by more zero padding.
    int fftN = 2;
    while (fftN < frameSize) fftN *= 2;
    if (doubleFFT) fftN *= 2;
    fb->fftN = fftN;
    const int Nby2 = fftN / 2;
    fb->fres = static_cast<float>(sampleRate) / (static_cast<float>(fftN) * 700.0f);
    const float fres = fb->fres;
    float mlo, mhi;
    // A negative cut-off means no limit on that side. Otherwise the edge becomes a 1-based bin
    // index: 40 Hz of 8000 at 256 points is 1.28 + 2.5, cut to 3, which is 62.5 Hz. The floor of 2
    // leaves out the 0 Hz bin.
    if (lopass >= 0.0f) {
        mlo = 1127.0f * std::log(1.0f + lopass / 700.0f);
        fb->klo = static_cast<int>(lopass / sampleRate * fftN + 2.5f);
        if (fb->klo < 2) fb->klo = 2;
    } else {
        mlo = 0;
        fb->klo = 2;
    }
    if (hipass >= 0.0f) {
        mhi = 1127.0f * std::log(1.0f + hipass / 700.0f);
        // 3800 Hz gives 121.6 + 0.5, cut to 122, whose frequency is 3781.25 Hz. The cap at Nby2
        // matters because Wave2FBank reads x[2 * khi], and x ends at fftN.
        fb->khi = static_cast<int>(hipass / sampleRate * fftN + 0.5f);
        if (fb->khi > Nby2) fb->khi = Nby2;
    } else {
        mhi = 1127.0f * std::log(1.0f + static_cast<float>(Nby2) * fres);
        fb->khi = Nby2;
    }
    const float ms = mhi - mlo;
    // One centre more than there are channels: the last one lies on the upper band edge and is
    // where the top channel's triangle falls to zero.
    const int maxChan = numChans + 1;
    fb->cf = CreateVector(maxChan);
    fb->loWt = CreateVector(Nby2);
    fb->x = CreateVector(fftN);
    fb->loChan = new (std::nothrow) short[static_cast<size_t>(Nby2) + 1]();
    if (!fb->cf || !fb->loWt || !fb->x || !fb->loChan) {
        ZQ_VAD_ERROR("InitFBank memory new failure fftN:%d\n", fftN);
        ClearFBank(fb);
        return nullptr;
    }
    for (int chan = 1; chan <= maxChan; ++chan) {
        // Centres are equally spaced in mel. For 40 to 3800 Hz and 26 channels the band of about
        // 2034 mel is cut into 27 steps of about 75 mel.
        const float c = static_cast<float>(chan) / static_cast<float>(maxChan) * ms + mlo;
        if (alpha == 1.0f) {
            fb->cf[chan] = c;
        } else {
            // WarpFreq works in Hz, so the band edges and the centre are converted from mel first
            // and the warped centre is converted back.
            const float minFreq = 700.0f * (std::exp(mlo / 1127.0f) - 1.0f);
            const float maxFreq = 700.0f * (std::exp(mhi / 1127.0f) - 1.0f);
            const float hz = 700.0f * (std::exp(c / 1127.0f) - 1.0f);
            fb->cf[chan] = 1127.0f * std::log(1.0f + WarpFreq(warpLowCut, warpUpCut, hz, minFreq, maxFreq, alpha) / 700.0f);
        }
    }
    // loChan becomes the last channel whose centre lies below the bin, or 0 below the first
    // centre. Mel values rise with k, so chan carries on from the previous bin. Stopping at
    // maxChan keeps loChan at numChans or less, and with it the cf[chan + 1] below inside the
    // vector.
    for (int k = 1, chan = 1; k <= Nby2; ++k) {
        const float melk = Mel(k, fres);
        if (k < fb->klo || k > fb->khi) {
            fb->loChan[k] = -1;
            continue;
        }
        while (chan < maxChan && fb->cf[chan] < melk) ++chan;
        fb->loChan[k] = static_cast<short>(chan - 1);
    }
    for (int k = 1; k <= Nby2; ++k) {
        const int chan = fb->loChan[k];
        const float melk = Mel(k, fres);
        if (k < fb->klo || k > fb->khi) {
            fb->loWt[k] = 0.0f;
        } else if (chan > 0) {
            // The weight falls linearly from 1 at the lower centre to 0 at the upper one. Below
            // the first centre, mlo takes the place of the missing lower centre: bin 3 at about
            // 96.4 mel, between 62.6 and 138.0, gets 0.55.
            fb->loWt[k] = (fb->cf[chan + 1] - melk) / (fb->cf[chan + 1] - fb->cf[chan]);
        } else {
            fb->loWt[k] = (fb->cf[1] - melk) / (fb->cf[1] - mlo);
        }
    }
    return fb;
}

int ZeroMeanFrame(float* v, int len) {
    if (bad_vector(v, len)) return -1;
    float sum = 0.0f;
    for (int i = 1; i <= len; ++i) sum += v[i];
    const float mean = sum / static_cast<float>(len);
    for (int i = 1; i <= len; ++i) v[i] -= mean;
    return 0;
}

int PreEmphasise(float* v, float k, int len) {
    if (bad_vector(v, len) || !(k > 0.0f && k < 1.0f)) return -1;
    // Runs backwards so that v[i - 1] is still the unfiltered sample. The first sample has no
    // predecessor and is treated as if preceded by itself: with k = 0.97 a constant 100 becomes 3
    // everywhere, the first element included.
    for (int i = len; i >= 2; --i) v[i] -= k * v[i - 1];
    v[1] *= 1.0f - k;
    return 0;
}

int GenHamWindow(float* w, int len) {
    if (bad_vector(w, len)) return -1;
    // The divisor len - 1 puts 0.08 on both ends; a length of 1 would divide by zero, so it uses 1
    // instead.
    const float a = 2.0f * kPi / static_cast<float>(len > 1 ? len - 1 : 1);
    for (int i = 1; i <= len; ++i) w[i] = 0.54f - 0.46f * std::cos(a * static_cast<float>(i - 1));
    return 0;
}

// Builds and frees a window on every call, while Wav2CepOneFrame multiplies by the stored one. v
// is unchanged when -1 is returned.
int Ham(float* v, int len) {
    float* w = CreateVector(len);
    if (!w || bad_vector(v, len) || GenHamWindow(w, len) != 0) {
        FreeVector(w);
        return -1;
    }
    for (int i = 1; i <= len; ++i) v[i] *= w[i];
    FreeVector(w);
    return 0;
}

int FFT_Cal(float* v, bool invert) {
    if (!v) return -1;
    const int n2 = VectorSize(v);
    const int n = n2 / 2;
    if (n < 1 || (n & (n - 1)) != 0 || n2 != 2 * n) return -1;
    float* d = v + 1;  // d[2j], d[2j+1] = re, im of point j
    // Bit-reversal ordering: j is a counter whose carry runs from the top bit down. For n = 8, i =
    // 1 pairs with j = 4. The test i < j swaps each pair once; without it the second visit would
    // undo the first.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double ang = (invert ? 2.0 : -2.0) * 3.14159265358979323846 / len;
        const double stepr = std::cos(ang), stepi = std::sin(ang);
        // The twiddle is advanced by repeated rotation in double, which keeps the rounding error
        // that builds up small, and is narrowed to float only for the butterflies.
        double wr = 1.0, wi = 0.0;
        for (int j = 0; j < len / 2; ++j) {
            const float fr = static_cast<float>(wr), fi = static_cast<float>(wi);
            for (int i = 0; i < n; i += len) {
                float* a = d + 2 * (i + j);
                float* b = d + 2 * (i + j + len / 2);
                const float tr = b[0] * fr - b[1] * fi, ti = b[0] * fi + b[1] * fr;
                // b is written first because both results need the old value of a.
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
            const double t = wr * stepr - wi * stepi;
            wi = wr * stepi + wi * stepr;
            wr = t;
        }
    }
    return 0;
}

namespace {

// Bin k of the real sequence from the packed half-length transform z (partner m = h - k);
// (wr, wi) is the twiddle e^(-2 pi i k / n).
void split_bin(const float* z, int k, int m, float wr, float wi, float& re, float& im) {
    // c is the conjugate of the partner value. Half the sum is the transform of the even samples,
    // half the difference divided by i that of the odd ones, and the bin is even + w * odd.
    const float zr = z[2 * k], zi = z[2 * k + 1], cr = z[2 * m], ci = -z[2 * m + 1];
    const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
    const float odr = 0.5f * (zi - ci), odi = -0.5f * (zr - cr);
    re = er + wr * odr - wi * odi;
    im = ei + wr * odi + wi * odr;
}

}  // namespace

int Realft(float* v) {
    if (!v) return -1;
    const int n = VectorSize(v);
    if (n < 2 || (n & (n - 1)) != 0) return -1;
    const int h = n / 2;
    // Even and odd samples as one complex sequence of h points, then split in place, bins
    // k and h - k together since each needs the other's packed value.
    if (FFT_Cal(v, false) != 0) return -1;
    float* z = v + 1;
    // Bin 0 is the sum of the even samples plus that of the odd ones. For 1, 2, 3, 4 the packed
    // transform is 4 + 6i and -2 - 2i, so bin 0 is 10 and the loop turns the second value into bin
    // 1, -2 + 2i.
    const float dc = z[0] + z[1];
    // Twiddles by rotation, as in the transform itself, rather than two sines per bin and
    // frame; the partner's is e^(-i pi) times the conjugate: (-wr, wi).
    const double step = -2.0 * 3.14159265358979323846 / n;
    const double sr = std::cos(step), si = std::sin(step);
    double wr = 1.0, wi = 0.0;
    for (int k = 1; k <= h / 2; ++k) {
        const int m = h - k;
        const double t = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = t;
        // Both results wait in locals because each split reads both packed values. At k = h / 2
        // the partner is the bin itself and the two calls agree.
        float kr, ki, mr, mi;
        split_bin(z, k, m, static_cast<float>(wr), static_cast<float>(wi), kr, ki);
        split_bin(z, m, k, static_cast<float>(-wr), static_cast<float>(wi), mr, mi);
        z[2 * k] = kr;
        z[2 * k + 1] = ki;
        z[2 * m] = mr;
        z[2 * m + 1] = mi;
    }
    z[0] = dc;
    z[1] = 0.0f;
    return 0;
}

int Wave2FBank(const float* s, float* fbank, FBankInfo* info) {
    if (!s || !fbank || !info || !info->x) return -1;
    if (VectorSize(s) != info->frameSize || VectorSize(fbank) != info->numChans) return -1;
    float* x = info->x;
    for (int k = 1; k <= info->frameSize; ++k) x[k] = s[k];
    // Clears the tail as well as padding it: x still holds the previous frame's spectrum, since
    // Realft works in place.
    for (int k = info->frameSize + 1; k <= info->fftN; ++k) x[k] = 0.0f;
    if (Realft(x) != 0) return -1;
    for (int c = 1; c <= info->numChans; ++c) fbank[c] = 0.0f;
    for (int k = info->klo; k <= info->khi; ++k) {
        const float re = x[2 * k - 1], im = x[2 * k];
        float ek = re * re + im * im;
        if (!info->usePower) ek = std::sqrt(ek);
        const int bin = info->loChan[k];
        const float t1 = info->loWt[k] * ek;
        // Each bin's energy is split between its two neighbouring channels. Index 0 has no lower
        // channel and numChans no upper one, so that share is dropped at the band edges.
        if (bin > 0) fbank[bin] += t1;
        if (bin < info->numChans) fbank[bin + 1] += ek - t1;
    }
    if (info->takeLogs) {
        // The floor keeps log away from zero: an empty channel gives about -15.9 rather than minus
        // infinity.
        for (int c = 1; c <= info->numChans; ++c) fbank[c] = std::log(fbank[c] < kLogFloor ? kLogFloor : fbank[c]);
    }
    return 0;
}

void KillFEVad(FeOption* opt) {
    if (!opt) return;
    ClearFBank(opt->fbank);
    FreeVector(opt->work);
    FreeVector(opt->fbankOut);
    FreeVector(opt->window);
    delete opt;
}

// The defaults give 25 ms frames of 200 samples at 8 kHz. An alpha of 1 turns warping off, so the
// zero warp cut-offs are never used. If one part cannot be built, all of it is released and null
// returned.
FeOption* InitFEVad() {
    FeOption* opt = new (std::nothrow) FeOption;
    if (!opt) return nullptr;
    opt->fbank = InitFBank(opt->frameLen, opt->frameShift, opt->sampleRate, opt->numChans,
                           static_cast<float>(opt->lowCut), static_cast<float>(opt->highCut), TRUE_, TRUE_, FALSE_,
                           1.0f, 0.0f, 0.0f);
    opt->work = CreateVector(opt->frameLen);
    opt->fbankOut = CreateVector(opt->numChans);
    opt->window = CreateVector(opt->frameLen);
    if (!opt->fbank || !opt->work || !opt->fbankOut || !opt->window || GenHamWindow(opt->window, opt->frameLen) != 0) {
        ZQ_VAD_ERROR("InitFEVad memory new failure\n");
        KillFEVad(opt);
        return nullptr;
    }
    return opt;
}

// Shifts the 0-based samples into the 1-based work vector, filters and windows them there, and
// shifts the energies back. out needs room for numChans floats and is untouched on failure. The
// vectors in opt are overwritten, so one record serves one frame at a time.
int Wav2CepOneFrame(const float* samples, int count, float* out, int& outDim, FeOption* opt) {
    (void)outDim;
    if (!samples || !out || !opt || !opt->fbank || count != opt->frameLen) return -1;
    float* s = opt->work;
    for (int i = 1; i <= count; ++i) s[i] = samples[i - 1];
    if (ZeroMeanFrame(s, count) != 0 || PreEmphasise(s, 0.97f, count) != 0) return -1;
    // The window is the same for every frame, so it is built once with the record.
    for (int i = 1; i <= count; ++i) s[i] *= opt->window[i];
    if (Wave2FBank(s, opt->fbankOut, opt->fbank) != 0) return -1;
    for (int c = 1; c <= opt->numChans; ++c) out[c - 1] = opt->fbankOut[c];
    return 0;
}

}  // namespace zq_dnnvad
