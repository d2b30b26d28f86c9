/*
 * Turns PCM that arrives in pieces into log mel filter-bank rows, optionally with first and second
 * differences. FeatureClassBase cuts overlapping frames and takes each through window, Fourier
 * transform, channel sums and logarithm; add_diff then fills the difference columns, with
 * DeltaState remembering where it stopped. FrontendCore holds configuration, extractor and
 * borrowed buffers for two Frontend classes: the one in ravo_engine copies finished rows to the
 * caller's array and keeps only context, the global one lets rows pile up in the feature buffer.
 * Both need Init and SetBuff before ExtractFeat, and Reset between utterances.
 */
#include "feat_frontend.h"
#include "ravo_log.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ravo_fe {

const BuildNames kWakeupBuild{"../feat_extract/CFrontend.cpp", "../feat_extract/CFeatureClass.cpp", true};
const BuildNames kClassicBuild{"frontend/ServerFBANK/CFrontend.cpp", "frontend/ServerFBANK/CFeatureClass.cpp",
                               false};

namespace {

constexpr double kTwoPi = 6.28318530717959;

// Mel of 1-based FFT bin k.
double mel_of_bin(int k, double fres) { return 1127.0 * std::log(1.0 + (k - 1) * fres); }
double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

// ---- vectors -------------------------------------------------------------------------------

float* FeatureClassBase::CreateVector(const BuildNames& names, int n) {
    if (n <= 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into CreateVector.", names.feature_class, __LINE__);
        return nullptr;
    }
    // Vectors are 1-based: element 0 holds the length and elements 1 to n start at zero, hence n +
    // 1 cells. They are released with std::free.
    float* v = static_cast<float*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(float)));
    if (v == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to alloc memory for float array.", names.feature_class, __LINE__);
        return nullptr;
    }
    v[0] = static_cast<float>(n);
    return v;
}

short* FeatureClassBase::CreateShortVec(const BuildNames& names, int n) {
    if (n <= 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into CreateShortVec.", names.feature_class, __LINE__);
        return nullptr;
    }
    short* v = static_cast<short*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(short)));
    if (v == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to alloc memory for short array.", names.feature_class, __LINE__);
        return nullptr;
    }
    // The length is stored in the element type, so it has to fit a short; InitFBank asks for half
    // the transform size, 128 or 256.
    v[0] = static_cast<short>(n);
    return v;
}

int FeatureClassBase::VectorSize(const float* v) { return v ? static_cast<int>(v[0]) : -1; }

// ---- FeatureClassBase ----------------------------------------------------------------------

FeatureClassBase::FeatureClassBase(const BuildNames& names, int sampleRate, int type, float preemph, int channels)
    : names_(names), frame_(nullptr), hamWin_(nullptr), fbank_(nullptr), fb_{}, ready_(false) {
    // Goes first because it overwrites the settings with the 8 kHz defaults; the arguments are
    // stored on top. A rate other than 16000 keeps those defaults, and an unsupported type leaves
    // feaDim_ at 0, which Initialize refuses.
    SetInitValue();
    featType_ = type;
    preemph_ = preemph;
    numChans_ = channels;
    if (type == FBANK)
        feaDim_ = channels;
    else if (type == FBANK_D_A)
        feaDim_ = 3 * channels;
    else
        ravo_engine::LOGF("[%s:%d] unsupported feat type.\n", names_.feature_class, __LINE__);
    if (sampleRate == 16000) {
        // The period is in units of 100 ns: 625 is 62.5 microseconds, or 1 / 16000 s. A frame is
        // then 25 ms and the shift 10 ms, and -1 switches off a band limit.
        sampPeriod_ = 625;
        frameSize_ = 400;
        frameShift_ = 160;
        fftSize_ = 512;
        loFreq_ = -1;
        hiFreq_ = -1;
    }
}

FeatureClassBase::~FeatureClassBase() { Release(); }

// Nulls the pointers without freeing them, so it may run only in the constructor or once Release
// has freed the memory. Because it also sets feaDim_ to 0, Initialize cannot succeed on a released
// object.
void FeatureClassBase::SetInitValue() {
    featType_ = FBANK;
    feaDim_ = 0;
    sampPeriod_ = 1250;
    frameSize_ = 200;
    frameShift_ = 80;
    fftSize_ = 256;
    loFreq_ = 60;
    hiFreq_ = 3400;
    numChans_ = 40;
    delWin_ = 2;
    accWin_ = 2;
    preemph_ = 0.0f;
    usePower_ = true;
    useHam_ = true;
    frame_ = hamWin_ = fbank_ = nullptr;
    fb_ = FBankInfo{};
    ready_ = false;
}

void FeatureClassBase::Release() {
    std::free(frame_);
    std::free(hamWin_);
    std::free(fbank_);
    std::free(fb_.cf);
    std::free(fb_.loChan);
    std::free(fb_.loWt);
    std::free(fb_.x);
    SetInitValue();
}

// Fills a Hamming window, 0.08 at both ends and close to 1 in the middle. A frame of one sample
// would make the step divide by zero, so it fails.
int FeatureClassBase::GenHamWindow() {
    std::free(hamWin_);
    hamWin_ = CreateVector(names_, frameSize_);
    if (hamWin_ == nullptr || frameSize_ < 2) return -1;
    const float a = static_cast<float>(kTwoPi / (frameSize_ - 1));  // the step in single precision
    for (int i = 1; i <= frameSize_; ++i)
        hamWin_[i] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(a * static_cast<float>(i - 1))));
    return 0;
}

// Works out, for each transform bin, which two neighbouring mel channels share its energy and in
// what proportion. What was allocated before a failure stays in fb_ until Release frees it.
int FeatureClassBase::InitFBank() {
    if (frameSize_ <= 0 || sampPeriod_ <= 0 || numChans_ <= 0 || fftSize_ < 4) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into InitFBank.\n", names_.feature_class, __LINE__);
        return -1;
    }
    FBankInfo& fb = fb_;
    fb.frameSize = frameSize_;
    fb.sampPeriod = sampPeriod_;
    fb.numChans = numChans_;
    fb.fftN = fftSize_;
    fb.usePower = usePower_;
    fb.takeLogs = true;
    const int half = fftSize_ / 2;
    // The bin spacing in Hz over 700: at 16 kHz with 512 points, 31.25 / 700 = 0.0446.
    const double fres = 1.0e7 / (static_cast<double>(sampPeriod_) * fftSize_ * 700.0);
    fb.fres = static_cast<float>(fres);
    double mlo = 0, mhi;
    fb.klo = 2;
    if (loFreq_ >= 0) {
        mlo = mel(loFreq_);
        // Bin k lies at (k - 1) times the spacing. For 60 Hz at 8 kHz with 256 points, 60 / 31.25
        // = 1.92 plus 2.5 gives bin 4, at 93.75 Hz; the upper limit of 3400 Hz gives 108.8 + 0.5,
        // so bin 109. Starting no lower than 2 leaves out the constant part in bin 1.
        fb.klo = static_cast<int>(loFreq_ * sampPeriod_ * 1.0e-7 * fftSize_ + 2.5);
        if (fb.klo < 2) fb.klo = 2;
    }
    fb.khi = half;
    if (hiFreq_ >= 0) {
        mhi = mel(hiFreq_);
        fb.khi = static_cast<int>(hiFreq_ * sampPeriod_ * 1.0e-7 * fftSize_ + 0.5);
        if (fb.khi > half) fb.khi = half;
    } else {
        mhi = 1127.0 * std::log(1.0 + half * fres);
    }
    const int maxChan = numChans_ + 1;
    if ((fb.cf = CreateVector(names_, maxChan)) == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to create vector fb.cf.\n", names_.feature_class, __LINE__);
        return -1;
    }
    // Centres lie evenly on the mel scale, with one extra at the upper edge. Without band limits
    // at 16 kHz the top is about 2840 mel, so 40 channels stand 2840 / 41 = 69.3 mel apart.
    for (int c = 1; c <= maxChan; ++c) fb.cf[c] = static_cast<float>(static_cast<double>(c) / maxChan * (mhi - mlo) + mlo);
    if ((fb.loChan = CreateShortVec(names_, half)) == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to create vector fb.loChan.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if ((fb.loWt = CreateVector(names_, half)) == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to create vector fb.Wt.\n", names_.feature_class, __LINE__);
        return -1;
    }
    for (int k = 1; k <= half; ++k) {
        if (k < fb.klo || k > fb.khi) {
            fb.loChan[k] = -1;
            fb.loWt[k] = 0;
            continue;
        }
        const double m = mel_of_bin(k, fres);
        int chan = 1;
        while (chan <= maxChan && fb.cf[chan] < m) ++chan;
        // lo is the last centre below the bin, or 0 under the first one. loWt is the share of
        // channel lo; the rest belongs to lo + 1. At 16 kHz with 40 channels, bin 2 is at 49.2
        // mel: lo is 0, the weight is (69.3 - 49.2) / 69.3 = 0.29, and channel 1 gets the other
        // 0.71.
        int lo = chan - 1;
        fb.loChan[k] = static_cast<short>(lo);
        if (lo > 0)
            fb.loWt[k] = static_cast<float>((fb.cf[lo + 1] - m) / (fb.cf[lo + 1] - fb.cf[lo]));
        else
            fb.loWt[k] = static_cast<float>((fb.cf[1] - m) / (fb.cf[1] - mlo));
    }
    if ((fb.x = CreateVector(names_, fftSize_)) == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to create vector fb.x.\n", names_.feature_class, __LINE__);
        return -1;
    }
    return 0;
}

// ready_ is set last, so ExtractStaticFeatrues refuses to run on a half-built object.
int FeatureClassBase::Initialize() {
    if (feaDim_ <= 0) return -1;
    if (GenHamWindow() != 0) {
        ravo_engine::LOGF("[%s:%d] Fail to init ham Window.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if (InitFBank() != 0) return -1;
    frame_ = CreateVector(names_, frameSize_);
    fbank_ = CreateVector(names_, numChans_);
    if (hamWin_ == nullptr || frame_ == nullptr || fbank_ == nullptr || fb_.x == nullptr) {
        ravo_engine::LOGF("[%s:%d] Fail to get filterbank information in ExtractStaticFeatrues.\n", names_.feature_class,
                    __LINE__);
        return -1;
    }
    ready_ = true;
    return 0;
}

int FeatureClassBase::PreEmphasise(float* s, float k) {
    if (s == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into PreEmphasise.\n", names_.feature_class, __LINE__);
        return -1;
    }
    // Runs from the end so that s[i - 1] is still the unchanged sample. The first sample has no
    // predecessor and uses itself: with k = 0.97, the samples 100, 100 both become 3.
    for (int i = frameSize_; i >= 2; --i) s[i] -= k * s[i - 1];
    s[1] *= 1.0f - k;
    return 0;
}

int FeatureClassBase::Ham(float* s) {
    if (s == nullptr || hamWin_ == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Ham.", names_.feature_class, __LINE__);
        return -1;
    }
    for (int i = 1; i <= frameSize_; ++i) s[i] *= hamWin_[i];
    return 0;
}

// Radix-2 complex transform of VectorSize(x)/2 interleaved (re, im) pairs, 1-based.
int FeatureClassBase::FFT_Cal(float* s, bool invert) {
    if (s == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into FFT.\n", names_.feature_class, __LINE__);
        return -1;
    }
    // The length comes from element 0. The halving and doubling steps below need the number of
    // pairs to be a power of two, as it is with the 128 or 256 used here.
    const int n = VectorSize(s);
    const int nn = n / 2;
    // Puts the pairs in bit-reversed order: j is the mirrored position of i, and the test j > i
    // swaps each couple once. With four pairs, only the second and third change places.
    int j = 1;
    for (int ii = 1; ii <= nn; ++ii) {
        int i = 2 * ii - 1;
        if (j > i) {
            std::swap(s[j], s[i]);
            std::swap(s[j + 1], s[i + 1]);
        }
        int m = n / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    // Each pass joins blocks of limit floats into blocks twice as long, so the passes must run
    // from short to long.
    for (int limit = 2; limit < n; limit *= 2) {
        const int inc = 2 * limit;
        double theta = kTwoPi / limit;
        if (invert) theta = -theta;
        const double x = std::sin(0.5 * theta);
        // wpr is cos(theta) - 1 written through the half angle, which keeps precision for small
        // angles. The turning factor is then updated by addition instead of a sin and cos call per
        // step.
        const double wpr = -2.0 * x * x, wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int ii = 1; ii <= limit / 2; ++ii) {
            const int m = 2 * ii - 1;
            for (int jj = 0; jj <= (n - m) / inc; ++jj) {
                const int i = m + jj * inc;
                const int k = i + limit;
                if (k + 1 > n) break;
                const double xre = wr * s[k] - wi * s[k + 1];
                const double xri = wr * s[k + 1] + wi * s[k];
                s[k] = static_cast<float>(s[i] - xre);
                s[k + 1] = static_cast<float>(s[i + 1] - xri);
                s[i] = static_cast<float>(s[i] + xre);
                s[i + 1] = static_cast<float>(s[i + 1] + xri);
            }
            const double wx = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + wx * wpi + wi;
        }
    }
    if (invert)
        for (int i = 1; i <= n; ++i) s[i] /= static_cast<float>(nn);
    return 0;
}

// Real FFT of VectorSize(x) samples: afterwards x[2k-1], x[2k] hold bin k-1; x[2] is 0.
int FeatureClassBase::Realft(float* s) {
    if (s == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Realft.\n", names_.feature_class, __LINE__);
        return -1;
    }
    // FFT_Cal takes the real samples as half as many complex pairs, alternate samples being real
    // and imaginary parts. The loop below separates the two mixed spectra and combines them into
    // the bins of the real signal.
    const int n = VectorSize(s) / 2;
    const int n2 = n / 2;
    const double theta = kTwoPi / 2 / n;
    if (FFT_Cal(s, false) != 0) {
        ravo_engine::LOGF("[%s:%d] Fail to do FFT in Realft.\n", names_.feature_class, __LINE__);
        return -1;
    }
    const double x = std::sin(0.5 * theta);
    const double yr2 = -2.0 * x * x, yi2 = std::sin(theta);
    double yr = 1.0 + yr2, yi = yi2;
    for (int i = 2; i <= n2; ++i) {
        // A bin and its mirror are solved together, as each needs the old values of both. For 512
        // samples, i = 2 works on elements 3, 4 and 511, 512; bin 129, its own mirror, stays as
        // FFT_Cal left it.
        const int i1 = i + i - 1, i2 = i1 + 1, i3 = n + n + 3 - i2, i4 = i3 + 1;
        const double xr1 = (s[i1] + s[i3]) / 2.0, xi1 = (s[i2] - s[i4]) / 2.0;
        const double xr2 = (s[i2] + s[i4]) / 2.0, xi2 = (s[i3] - s[i1]) / 2.0;
        s[i1] = static_cast<float>(xr1 + yr * xr2 - yi * xi2);
        s[i2] = static_cast<float>(xi1 + yr * xi2 + yi * xr2);
        s[i3] = static_cast<float>(xr1 - yr * xr2 + yi * xi2);
        s[i4] = static_cast<float>(-xi1 + yr * xi2 + yi * xr2);
        const double yr0 = yr;
        yr = yr * yr2 - yi * yi2 + yr;
        yi = yi * yr2 + yr0 * yi2 + yi;
    }
    // The constant part is the sum of the two elements of the first pair. The bin at half the
    // sample rate gets no slot, which agrees with khi ending at half the transform size.
    const float xr1 = s[1];
    s[1] = xr1 + s[2];
    s[2] = 0.0f;
    return 0;
}

int FeatureClassBase::Wave2FFT(const float* frame) {
    if (frame == nullptr || fb_.x == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Wave2FFT.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if (VectorSize(frame) != fb_.frameSize) {
        ravo_engine::LOGF("[%s:%d] Incompatible params passed into Wave2FFT.\n", names_.feature_class, __LINE__);
        return -1;
    }
    float* x = fb_.x;
    for (int i = 1; i <= fb_.frameSize; ++i) x[i] = frame[i];
    // A 400-sample frame is followed by 112 zeros in a 512-point transform. x is reused for each
    // frame, so without this the previous spectrum would leak into the new one.
    for (int i = fb_.frameSize + 1; i <= fb_.fftN; ++i) x[i] = 0.0f;
    if (Realft(x) != 0) {
        ravo_engine::LOGF("[%s:%d] Fail to do FFT in Realft.\n", names_.feature_class, __LINE__);
        return -1;
    }
    return 0;
}

int FeatureClassBase::Wave2FBank(const float* frame, float* fbank) {
    if (frame == nullptr || fbank == nullptr || fb_.loChan == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Wave2FBank.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if (VectorSize(fbank) != fb_.numChans) {
        if (names_.wakeup)
            ravo_engine::LOGF("[%s:%d] Incompatible params passed into Wave2FBank.%d:%d\n", names_.feature_class, __LINE__,
                        VectorSize(fbank), fb_.numChans);
        else
            ravo_engine::LOGF("[%s:%d] Incompatible params passed into Wave2FBank.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if (Wave2FFT(frame) != 0) return -1;
    const float* x = fb_.x;
    const int C = fb_.numChans;
    for (int c = 1; c <= C; ++c) fbank[c] = 0.0f;
    // Splits the energy of each bin between two channels: with e = 10, loWt 0.25 and bin 5,
    // channel 5 gets 2.5 and channel 6 gets 7.5. Shares for channels 0 and C + 1 are dropped, as
    // neither exists. Sums below 1 are raised to 1 before the logarithm, so silence gives 0 and
    // not minus infinity.
    for (int k = fb_.klo; k <= fb_.khi; ++k) {
        const float re = x[2 * k - 1], im = x[2 * k];
        float e = re * re + im * im;
        if (!fb_.usePower) e = std::sqrt(e);
        const int bin = fb_.loChan[k];
        const float t = fb_.loWt[k] * e;
        if (bin > 0) fbank[bin] += t;
        if (bin < C) fbank[bin + 1] += e - t;
    }
    if (fb_.takeLogs)
        for (int c = 1; c <= C; ++c) fbank[c] = std::log(std::max(fbank[c], 1.0f));
    return 0;
}

// Writes one row per complete frame and returns the samples consumed, not the rows. At 16 kHz,
// 1600 samples give 8 frames and return 1280; the next piece has to begin at that sample, because
// its first frame overlaps the last one here. Fewer samples than a frame return 0, which is no
// error.
int FeatureClassBase::ExtractStaticFeatrues(const short* pcm, int n, float* out, int* frames) {
    if (pcm == nullptr || out == nullptr || frames == nullptr || n <= 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into ExtractStaticFeatrues.\n", names_.feature_class, __LINE__);
        return -1;
    }
    if (!ready_) {
        ravo_engine::LOGF("[%s:%d] Fail to get filterbank information in ExtractStaticFeatrues.\n", names_.feature_class,
                    __LINE__);
        return -1;
    }
    *frames = 0;
    if (n < frameSize_) return 0;
    const int count = (n - frameSize_) / frameShift_ + 1;
    for (int j = 0; j < count; ++j) {
        const int offset = j * frameShift_;
        if (offset + frameSize_ > n) {  // GetWaveInFrame
            ravo_engine::LOGF("[%s:%d] Attempt to read past end of buffer.\n", names_.feature_class, __LINE__);
            ravo_engine::LOGF("[%s:%d] Fail to do GetWaveInFrame in ExtractStaticFeatrues.\n", names_.feature_class,
                        __LINE__);
            return -1;
        }
        // Reloaded from the PCM for each frame, since pre-emphasis and window change frame_ in
        // place and neighbouring frames share samples.
        for (int i = 0; i < frameSize_; ++i) frame_[i + 1] = static_cast<float>(pcm[offset + i]);
        if (preemph_ > 0 && PreEmphasise(frame_, preemph_) != 0) {
            ravo_engine::LOGF("[%s:%d] Fail to do PreEmphasise in ExtractStaticFeatrues.\n", names_.feature_class, __LINE__);
            return -1;
        }
        if (useHam_ && Ham(frame_) != 0) {
            ravo_engine::LOGF("[%s:%d] Fail to do Ham in ExtractStaticFeatrues.\n", names_.feature_class, __LINE__);
            return -1;
        }
        if (Wave2FBank(frame_, fbank_) != 0) {
            ravo_engine::LOGF("[%s:%d] Fail to do Wave2FBank in ExtractStaticFeatrues.\n", names_.feature_class, __LINE__);
            return -1;
        }
        // Rows are feaDim_ apart, but only the first numChans_ values are written; with FBANK_D_A
        // the columns behind them are left to add_diff. The + 1 skips the length element.
        std::memcpy(out + static_cast<size_t>(j) * feaDim_, fbank_ + 1, sizeof(float) * static_cast<size_t>(numChans_));
    }
    *frames = count;
    return count * frameShift_;
}

// Slope over delWin_ rows on each side. With 2 the divisor is 2 * (1 + 4) = 10, and a value rising
// by 1 per row gives (1 * 2 + 2 * 4) / 10 = 1. Rows before src and after the last one are read
// without a check, so the caller has to provide them.
int FeatureClassBase::Regress(const float* src, float* dst, int width, int frames, int step) {
    if (src == nullptr || dst == nullptr || width == 0 || step == 0 || frames < 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Regress.\n", names_.feature_class, __LINE__);
        return -1;
    }
    float denom = 0;
    for (int t = 1; t <= delWin_; ++t) denom += static_cast<float>(t * t);
    denom *= 2;
    for (int i = 0; i < frames; ++i, src += step, dst += step)
        for (int c = 0; c < width; ++c) {
            float sum = 0;
            for (int t = 1; t <= delWin_; ++t) sum += static_cast<float>(t) * (src[c + t * step] - src[c - t * step]);
            dst[c] = sum / denom;
        }
    return 0;
}

int FeatureClassBase::Regress2(const float* src, float* dst, int width, int frames, int step) {
    if (src == nullptr || dst == nullptr || width == 0 || step == 0 || frames < 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params passed into Regress2.\n", names_.feature_class, __LINE__);
        return -1;
    }
    // These taps equal the slope of Regress with delWin_ at 2 applied twice, but they work on the
    // static values directly and reach 4 rows to each side. They sum to 0, so a steady value gives
    // 0, and values growing as the square of the row number give 2.
    static const float kTaps[9] = {0.04f, 0.04f, 0.01f, -0.04f, -0.1f, -0.04f, 0.01f, 0.04f, 0.04f};
    for (int i = 0; i < frames; ++i, src += step, dst += step)
        for (int c = 0; c < width; ++c) {
            float sum = 0;
            for (int q = 0; q < 9; ++q) sum += kTaps[q] * src[c + (q - 4) * step];
            dst[c] = sum;
        }
    return 0;
}

// ---- deltas --------------------------------------------------------------------------------

void copyFirstLastFrame(float* rows, int count, int dim, bool first, bool last) {
    // Repeats the edge rows outward so that differences at the start and end have neighbours. The
    // buffer needs kPadRows free rows in front of the first row or behind the last, depending on
    // the flags.
    if (rows == nullptr || count <= 0) return;
    const size_t bytes = sizeof(float) * static_cast<size_t>(dim);
    if (first)
        for (int i = 1; i <= kPadRows; ++i) std::memcpy(rows - static_cast<std::ptrdiff_t>(i) * dim, rows, bytes);
    if (last)
        for (int i = 0; i < kPadRows; ++i)
            std::memcpy(rows + static_cast<std::ptrdiff_t>(count + i) * dim, rows + static_cast<std::ptrdiff_t>(count - 1) * dim,
                        bytes);
}

// Fills the differences of rows whose context is now present, continuing from the counters in st.
// With windows of 2, a first call with 8 rows completes 6 deltas and 4 second differences; at 16
// rows the totals are 14 and 12. With last set, the padding stands in for rows that will not come.
int add_diff(FeatureClassBase& fc, float* rows, DeltaState& st, bool first, bool last, bool secondByFilter) {
    const int C = fc.GetChannels(), D = fc.GetFeaDim();
    const int w1 = fc.GetDelWin(), w2 = fc.GetAccWin();
    copyFirstLastFrame(rows, st.rows, D, first, last);
    // Rows whose context is complete; the counters say where the last call stopped.
    const int del_to = last ? st.rows : st.rows - w1;
    const int h = std::max(0, del_to - st.delDone);
    float* r = rows + static_cast<std::ptrdiff_t>(st.delDone) * D;
    if (fc.Regress(r, r + C, C, h, D) != 0) return -1;
    st.delDone += h;
    // A second difference needs deltas w2 rows ahead, and those need statics w1 rows further, so
    // it trails by both windows.
    const int acc_to = last ? st.rows : st.rows - w1 - w2;
    const int g = std::max(0, acc_to - st.accDone);
    r = rows + static_cast<std::ptrdiff_t>(st.accDone) * D;
    if (secondByFilter) {
        if (fc.Regress2(r, r + 2 * C, C, g, D) != 0) return -1;
    } else {
        copyFirstLastFrame(rows, st.rows, D, first, last);  // the pad rows now carry deltas too
        if (fc.Regress(r + C, r + 2 * C, C, g, D) != 0) return -1;
    }
    st.accDone += g;
    return 0;
}

// ---- configuration file --------------------------------------------------------------------

template <typename Conf>
int ReadConf(const char* path, Conf& conf, const char* source) {
    // Reads key and value pairs until the input ends or a pair is refused, so conf may be partly
    // filled after a failure. Only the feature type and sample rate are checked here, and a value
    // that is no number becomes 0.
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        ravo_engine::LOGF("[%s:%d] Can not open config file.\n", source, __LINE__);
        return -1;
    }
    char key[256], value[256];
    int result = 0;
    while (std::fscanf(f, "%255s %255s", key, value) == 2) {
        if (std::strcmp(key, "TARGETKIND") == 0) {
            // The position in this list is stored as featType, so the order has to match the type
            // constants.
            static const char* kKinds[] = {"FBANK", "FBANK_D_A", "PLP_ONLINE", "PLP_OFFLINE", "MFCC_E_D_A_Z"};
            int kind = -1;
            for (int i = 0; i < 5; ++i)
                if (std::strcmp(value, kKinds[i]) == 0) kind = i;
            if (kind < 0) {
                ravo_engine::LOGF("[%s:%d] Unknown feature type.\n", source, __LINE__);
                result = -1;
                break;
            }
            conf.featType = kind;
        } else if (std::strcmp(key, "SAMPLERATE") == 0) {
            int rate = static_cast<int>(std::strtol(value, nullptr, 10));
            if (rate != 8000 && rate != 16000) {
                ravo_engine::LOGF("[%s:%d] samplerate only support for 8000 and 16000.\n", source, __LINE__);
                result = -1;
                break;
            }
            conf.sampleRate = rate;
        } else if (std::strcmp(key, "PACKAGESIZE") == 0) {
            conf.packageSize = static_cast<int>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(key, "NUMCHANS") == 0) {
            conf.numChans = static_cast<int>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(key, "IFHEAD") == 0) {
            conf.header = static_cast<int>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(key, "IFSWAP") == 0) {
            conf.swap = static_cast<int>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(key, "PREEMCOEFY") == 0) {
            conf.preemph = static_cast<float>(std::strtod(value, nullptr));
        } else {
            ravo_engine::LOGF("[%s:%d] Unknown conf type: %s.\n", source, __LINE__, key);
            result = -1;
            break;
        }
    }
    std::fclose(f);
    return result;
}

// The channel counts a front end accepts: enough for a filter bank, few enough for its rows.
bool valid_channels(int c) { return c > 0 && c <= 256; }

}  // namespace ravo_fe

using ravo_fe::kPadRows;

// ---- shared front-end core ----------------------------------------------------------------

namespace ravo_fe {

// Borrows both buffers: the caller keeps ownership and must keep them alive until Unit or another
// SetBuff. Sizes are in bytes, and a refused call leaves the earlier buffers in place.
template <class Conf, class FC>
int FrontendCore<Conf, FC>::SetBuff(void* pcm, int pcmBytes, void* features, int featureBytes) {
    if (pcm == nullptr || features == nullptr || pcmBytes <= 0 || featureBytes <= 0) {
        ravo_engine::LOGF("[%s:%d] Failed to set buff.\n", names_.frontend, __LINE__);
        return -1;
    }
    pcm_ = static_cast<short*>(pcm);
    feat_ = static_cast<float*>(features);
    pcmBytes_ = pcmBytes;
    featBytes_ = featureBytes;
    return 0;
}

// Forgets the buffers without freeing them, so both Init and SetBuff are needed before features
// can be extracted again.
template <class Conf, class FC>
void FrontendCore<Conf, FC>::Unit() {
    delete fc_;
    fc_ = nullptr;
    pcm_ = nullptr;
    feat_ = nullptr;
    pcmBytes_ = featBytes_ = 0;
}

template <class Conf, class FC>
int FrontendCore<Conf, FC>::SetSampleRate(int) {
    ravo_engine::LOGF("Not available currently.\n");
    return -1;
}

// Replaces the extractor by one for conf_. The PLP types succeed without an extractor, and
// ExtractFeat then refuses samples because fc_ is null. dim_ changes only once the new extractor
// is ready.
template <class Conf, class FC>
int FrontendCore<Conf, FC>::Build() {
    delete fc_;
    fc_ = nullptr;
    if (conf_.featType == PLP_ONLINE || conf_.featType == PLP_OFFLINE) return 0;
    if (!valid_channels(conf_.numChans)) {
        ravo_engine::LOGF("[%s:%d] failed to init FeatureClass instance.\n", names_.frontend, __LINE__);
        return -1;
    }
    fc_ = new FC(conf_.sampleRate, conf_);
    if (fc_->Initialize() != 0) {
        ravo_engine::LOGF("[%s:%d] failed to init FeatureClass instance.\n", names_.frontend, __LINE__);
        delete fc_;
        fc_ = nullptr;
        return -1;
    }
    dim_ = fc_->GetFeaDim();
    return 0;
}

// Starts from 16 kHz, FBANK_D_A and 40 channels, so the file needs to name only what differs.
// conf_ is replaced only after the whole file was accepted.
template <class Conf, class FC>
int FrontendCore<Conf, FC>::ReadAndBuild(const char* path) {
    Conf conf{};
    conf.sampleRate = 16000;
    conf.featType = FBANK_D_A;
    conf.numChans = 40;
    if (ReadConf(path, conf, names_.frontend) != 0) {
        ravo_engine::LOGF("[%s:%d] failed to Read Config file.\n", names_.frontend, __LINE__);
        return -1;
    }
    conf_ = conf;
    return Build();
}

}  // namespace ravo_fe

// ---- wake-up build -------------------------------------------------------------------------

namespace ravo_engine {

FeatureClass::FeatureClass(int sampleRate, const feature_conf& conf)
    : ravo_fe::FeatureClassBase(ravo_fe::kWakeupBuild, sampleRate, conf.featType, conf.preemph, conf.numChans) {}

Frontend::Frontend() : FrontendCore(ravo_fe::kWakeupBuild) { drc_init(&drc); }

int Frontend::Init(const char* path) { return ReadAndBuild(path); }

// Level control is switched here and not by the configuration file, which has no key for it. The
// counters of a running utterance are untouched, so Reset has to follow.
int Frontend::Init(const feature_conf& conf) {
    conf_ = conf;
    drcEnabled_ = conf.drc;
    if (drcEnabled_) drc_init(&drc);
    drcActive_ = drcEnabled_;
    return Build();
}

// Makes the next framed piece the first of an utterance and turns level control back on if a
// failure had stopped it. Configuration, extractor and buffers stay.
int Frontend::Reset() {
    leftover_ = 0;
    st_ = ravo_fe::DeltaState{};
    started_ = false;
    if (drcEnabled_) {
        drc_reset(&drc);
        drcActive_ = true;
    }
    drcProcessed_ = 0;
    return 0;
}

// Frames the first bytes / 2 samples of the registered buffer; data is only tested for null.
// *callerSamples is the total held in that buffer, which may be larger, and is lowered by what was
// consumed. Only finished rows go to out; with differences, the newest static rows wait for the
// next call unless last is set.
int Frontend::ExtractFeat(const void* data, int bytes, int* frames, int* callerSamples, float* out, int outCap,
                          bool last) {
    const char* src = ravo_fe::kWakeupBuild.frontend;
    if (frames == nullptr || bytes < 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params\tpassed into\textract_feature.\n", src, __LINE__);
        return -3;
    }
    *frames = 0;
    if (data == nullptr && bytes == 0) {
        if (fc_ && leftover_ >= fc_->GetFrameSize()) leftover_ = 0;
        return 0;
    }
    const int n = bytes / 2;
    const int held = callerSamples ? *callerSamples : n;
    // Everything read lies inside the registered PCM buffer.
    if (data == nullptr || fc_ == nullptr || pcm_ == nullptr || feat_ == nullptr || n > pcmBytes_ / 2 ||
        held < n || held > pcmBytes_ / 2) {
        ravo_engine::LOGF("[%s:%d] Illegal params\tpassed into\textract_feature.\n", src, __LINE__);
        return -3;
    }
    const int N = fc_->GetFrameSize(), S = fc_->GetFrameShift(), D = dim_;
    if (n < N) {
        leftover_ = n;
        return 0;
    }
    const bool first = !started_;  // no frames yet in this utterance
    // When n equals held, this asks for at least 920 samples, which at 16 kHz is (920 - 400) / 160
    // + 1 = 4 frames.
    if (first && last && n + held < 1840) {
        ravo_engine::LOGF("[%s:%d] CFrontend::Error Too short pcm file!!!\n", src, __LINE__);
        return -3;
    }
    // Five frames need 400 + 4 * 160 = 1040 samples at 16 kHz. With fewer, a call without last
    // returns no rows and consumes nothing.
    const int fresh = (n - N) / S + 1;
    // Checked before anything changes, so the samples stay pending for the next call.
    if (fresh <= 4 && !last) {
        ravo_engine::LOGF("[%s:%d] Too short feature to do normalisation of feature in extract_feature.\n", src, __LINE__);
        return 0;
    }
    const bool deltas = conf_.featType == ravo_fe::FBANK_D_A;
    const int w = deltas ? fc_->GetDelWin() + fc_->GetAccWin() : 0;
    // Predicts the result before any work. A first call with 8 new rows completes 4 and returns
    // them. The next 8 make 16 rows with 12 complete; the first w = 4 were returned before and
    // remain only as context, so 12 - 4 = 8 go out.
    const int rows_after = st_.rows + fresh;
    const int acc_after = deltas ? std::max(st_.accDone, last ? rows_after : rows_after - w) : rows_after;
    const int count = first ? acc_after : acc_after - w;
    const long long cap_rows = featBytes_ / (4LL * D);
    // The rows must fit together with the padding behind them and, on a first call, in front of
    // them.
    if ((first ? kPadRows : 0) + rows_after + kPadRows > cap_rows) {
        ravo_engine::LOGF("[%s:%d] feat buff overflow.\n", src, __LINE__);
        return -3;
    }
    // Refused before samples or counters change, so the caller can repeat the call with a larger
    // array.
    if (out == nullptr || outCap < static_cast<long long>(std::max(count, 0)) * D) return -2;

    // Level control works in place, so this copy is what restores the samples if it fails.
    short* copy = static_cast<short*>(std::malloc(sizeof(short) * static_cast<size_t>(n)));
    if (copy == nullptr) {
        ravo_engine::LOGF("[%s:%d] speechData_copy malloc error\n", src, __LINE__);
        return -3;
    }
    std::memcpy(copy, pcm_, sizeof(short) * static_cast<size_t>(n));
    if (drcEnabled_ && drcActive_) {
        int r = 0;
        if (first) {
            r = drc_process_per_packet(&drc, pcm_, pcm_, true, n / kDrcBlock * kDrcBlock);
        } else {
            // The first drcProcessed_ samples are overlap from the previous call and must not be
            // levelled twice. After 1600 samples with 1280 consumed, work resumes at 320. Only
            // whole blocks of kDrcBlock samples are passed on.
            const int start = std::min(drcProcessed_, n);
            const int m = (n - start) / kDrcBlock * kDrcBlock;
            if (m > 0) r = drc_process_per_packet(&drc, pcm_ + start, pcm_ + start, false, m);
        }
        if (r != 0) {  // the utterance goes on unlevelled
            drcActive_ = false;
            std::memcpy(pcm_, copy, sizeof(short) * static_cast<size_t>(n));
        }
    }
    std::free(copy);

    float* rows = first ? feat_ + static_cast<std::ptrdiff_t>(kPadRows) * D : feat_;
    int made = 0;
    const int consumed = fc_->ExtractStaticFeatrues(pcm_, n, rows + static_cast<std::ptrdiff_t>(st_.rows) * D, &made);
    if (consumed < 0) {
        ravo_engine::LOGF("[%s:%d] Failed\tin ExtractStaticFeatures in\textract_feature.\n", src, __LINE__);
        return -3;
    }
    leftover_ = n - consumed;
    st_.rows += made;
    if (deltas) {
        if (ravo_fe::add_diff(*fc_, rows, st_, first, last, conf_.secondOrderMethod == 1) != 0) return -3;
    } else {
        st_.accDone = st_.delDone = st_.rows;
    }
    // The front padding has served add_diff by now, so the rows move to the start of feat_, where
    // later calls expect them.
    if (first) std::memmove(feat_, rows, sizeof(float) * static_cast<size_t>(st_.rows) * D);
    const float* from = feat_ + static_cast<std::ptrdiff_t>(first ? 0 : w) * D;
    if (count > 0) std::memcpy(out, from, sizeof(float) * static_cast<size_t>(count) * D);

    // Keep only the rows the next deltas need, and the samples not yet framed.
    const int drop = std::max(0, st_.accDone - w);
    if (drop > 0) {
        // With 16 rows and 12 complete, 8 are dropped: 8 stay, with accDone at 4 and delDone at 14
        // - 8 = 6, the same state as before that call.
        std::memmove(feat_, feat_ + static_cast<std::ptrdiff_t>(drop) * D,
                     sizeof(float) * static_cast<size_t>(st_.rows - drop) * D);
        st_.rows -= drop;
        st_.accDone -= drop;
        st_.delDone -= drop;
    }
    // Everything held moves up, including samples beyond n that this call did not look at, so the
    // next frame starts at the front of the buffer.
    std::memmove(pcm_, pcm_ + consumed, sizeof(short) * static_cast<size_t>(held - consumed));
    drcProcessed_ = n - consumed;
    if (callerSamples) *callerSamples -= consumed;
    *frames = std::max(count, 0);
    started_ = true;
    return 0;
}

}  // namespace ravo_engine

// ---- classic build -------------------------------------------------------------------------

FeatureClass::FeatureClass(int sampleRate, const feature_conf& conf)
    : ravo_fe::FeatureClassBase(ravo_fe::kClassicBuild, sampleRate, conf.featType, conf.preemph, conf.numChans) {}

Frontend::Frontend() : FrontendCore(ravo_fe::kClassicBuild) {}

int Frontend::Init(const char* path) { return ReadAndBuild(path); }

int Frontend::Init(const feature_conf& conf) {
    conf_ = conf;
    return Build();
}

// consumed_ returns to 0, so the caller has to write the next utterance from the start of the
// buffer again.
int Frontend::Reset() {
    consumed_ = leftover_ = handed_ = 0;
    st_ = ravo_fe::DeltaState{};
    bytesReceived_ = featReserved_ = 0;
    return 0;
}

// Expects the caller to append each piece behind the previous one in the registered buffer;
// consumed_ marks where the next frame starts. *frames receives the total of finished rows lying
// in the feature buffer since Reset, not just the new ones. Both buffers therefore have to hold
// the whole utterance.
int Frontend::ExtractFeat(const void* data, int bytes, int* frames, bool last) {
    const char* src = ravo_fe::kClassicBuild.frontend;
    if (frames == nullptr || bytes < 0) {
        ravo_engine::LOGF("[%s:%d] Illegal params\tpassed into\textract_feature.\n", src, __LINE__);
        return -2;
    }
    const int D = dim_;
    bytesReceived_ += bytes;
    if (bytesReceived_ > pcmBytes_) {
        ravo_engine::LOGF("[%s:%d] wave buff overflow.\n", src, __LINE__);
        return -1;
    }
    // A running estimate per call, with 3200 bytes counting as 1 + 8 = 9 rows. The exact row count
    // is checked further down, once the number of frames is known.
    featReserved_ += 4LL * D * (1 + bytes / 400);
    if (featReserved_ > featBytes_) {
        ravo_engine::LOGF("[%s:%d] feat buff overflow.\n", src, __LINE__);
        return -1;
    }
    if (fc_ == nullptr || pcm_ == nullptr || feat_ == nullptr) {
        ravo_engine::LOGF("[%s:%d] Illegal params\tpassed into\textract_feature.\n", src, __LINE__);
        return -2;
    }
    const int N = fc_->GetFrameSize(), S = fc_->GetFrameShift();
    const int n = bytes / 2;
    if (data == nullptr && bytes == 0 && leftover_ < N) {
        *frames = handed_;
        return 0;
    }
    const int o = leftover_ + n;
    if (o < N) {
        leftover_ = o;
        *frames = handed_;
        return 0;
    }
    // handed_ is 0 until rows have been finished, so this stays true across early calls that
    // finish none, and the rows keep their place behind the front padding.
    const bool first = handed_ == 0;
    const int fresh = (o - N) / S + 1;
    const long long cap_rows = featBytes_ / (4LL * D);
    if ((first ? kPadRows : 0) + st_.rows + fresh + kPadRows > cap_rows) {
        ravo_engine::LOGF("[%s:%d] feat buff overflow.\n", src, __LINE__);
        return -1;
    }
    float* rows = first ? feat_ + static_cast<std::ptrdiff_t>(kPadRows) * D : feat_;
    int made = 0;
    const int used = fc_->ExtractStaticFeatrues(pcm_ + consumed_, o, rows + static_cast<std::ptrdiff_t>(st_.rows) * D, &made);
    if (used < 0) {
        ravo_engine::LOGF("[%s:%d] Failed\tin ExtractStaticFeatures in\textract_feature.\n", src, __LINE__);
        return -2;
    }
    leftover_ = o - used;
    consumed_ += used;
    st_.rows += made;
    // The new static rows are already counted in st_, so a later add_diff covers them together
    // with its own.
    if (made <= 4 && !last) {
        ravo_engine::LOGF("[%s:%d] Too short feature to do normalisation of feature in extract_feature.\n", src, __LINE__);
        *frames = handed_;
        return 0;
    }
    int count = st_.rows;
    if (conf_.featType == ravo_fe::FBANK_D_A) {
        if (ravo_fe::add_diff(*fc_, rows, st_, first, last, false) != 0) return -2;
        // Until last, only rows with both differences count as finished; the rows behind them are
        // completed in place by later calls.
        count = last ? st_.rows : st_.accDone;
    }
    if (first) std::memmove(feat_, rows, sizeof(float) * static_cast<size_t>(st_.rows) * D);
    handed_ = count;
    *frames = count;
    return 0;
}

// The template's member functions are defined in this source, so both versions are instantiated
// here for other translation units to link against.
template class ravo_fe::FrontendCore<ravo_engine::feature_conf, ravo_engine::FeatureClass>;
template class ravo_fe::FrontendCore<feature_conf, FeatureClass>;
