#pragma once
// Log mel filter-bank analysis of one 8 kHz frame for the voice-activity detector: option
// record, filter-bank set-up and the frame routines (zero mean, pre-emphasis, Hamming
// window, real FFT, filter-bank energies). Vectors are 1-based: element 0 holds the length
// as a float. Checks that would be fatal in a tool return -1 (or null) here.
namespace zq_dnnvad {

enum Boolean { FALSE_ = 0, TRUE_ = 1 };

struct FBankInfo {
    int frameSize = 0;
    int frameShift = 0;
    int numChans = 0;
    int sampleRate = 0;
    int fftN = 0;
    int klo = 0;
    int khi = 0;
    float fres = 0;
    float* cf = nullptr;      // centre frequencies (mel), 1 .. numChans + 1
    short* loChan = nullptr;  // lower channel per FFT bin, 1 .. fftN / 2
    float* loWt = nullptr;    // lower channel's weight per bin, 1 .. fftN / 2
    float* x = nullptr;       // FFT work vector, 1 .. fftN
    Boolean usePower = TRUE_;
    Boolean takeLogs = TRUE_;
};

struct FeOption {
    int sampleRate = 8000;
    int frameLen = 200;
    int frameShift = 80;
    int lowCut = 40;
    int highCut = 3800;
    int numChans = 26;
    int reserved0 = 12, reserved1 = 22, reserved2 = 12, reserved3 = 0, reserved4 = 0;
    int energyFlag = 0;
    int reserved5 = 0;
    FBankInfo* fbank = nullptr;
    int reserved6 = 3, reserved7 = 1;
    // Working vectors of the frame path, made once with the record so a frame allocates nothing.
    float* work = nullptr;
    float* fbankOut = nullptr;
    float* window = nullptr;
};

// 1-based float vector of n values (element 0 = n); null when n < 1 or out of memory.
float* CreateVector(int n);
void FreeVector(float* v);
inline int VectorSize(const float* v) { return static_cast<int>(v[0]); }

float Mel(int k, float fres);
float WarpFreq(float fcl, float fcu, float freq, float minFreq, float maxFreq, float alpha);
FBankInfo* InitFBank(int frameSize, int frameShift, int sampleRate, int numChans, float lopass, float hipass,
                     Boolean usePower, Boolean takeLogs, Boolean doubleFFT, float alpha, float warpLowCut,
                     float warpUpCut);
void ClearFBank(FBankInfo* info);

int ZeroMeanFrame(float* v, int len);
int PreEmphasise(float* v, float k, int len);
int GenHamWindow(float* w, int len);
int Ham(float* v, int len);
// Real FFT in place of a vector whose length is a power of two: afterwards v[2k-1], v[2k]
// are the real and imaginary parts of DFT bin k-1 (k = 1 .. len/2), v[2] being 0.
int Realft(float* v);
// Radix-2 complex FFT of a 1-based interleaved vector (re, im pairs), forward or inverse
// (unnormalised).
int FFT_Cal(float* v, bool invert);
int Wave2FBank(const float* s, float* fbank, FBankInfo* info);

FeOption* InitFEVad();
void KillFEVad(FeOption* opt);
// Filter-bank energies of one frame of `count` samples into out[0 .. channels-1]; 0 or -1.
int Wav2CepOneFrame(const float* samples, int count, float* out, int& outDim, FeOption* opt);

}  // namespace zq_dnnvad
