#pragma once
// Numeric helpers of the vocoders over DVectorClass: scalar and complex helpers with the
// random sources (BASIC), element-wise vector arithmetic (VOPERATE) and a radix-2 FFT with
// its spectrum helpers (FFTOPE). The x-prefixed functions return new common-pool vectors
// (null when the pool is exhausted); the dv-prefixed ones work in place.
#include "vector_class.h"

// A value, or a complex part, whose magnitude is below this counts as zero.
constexpr float EPS = 1e-9f;

namespace BASIC {
double roundt(double x);
double rem(double x, double y);
void cexp(Vocoder_Data_Type* xr, Vocoder_Data_Type* xi);
void clog(Vocoder_Data_Type* xr, Vocoder_Data_Type* xi);
// Linear congruential source in [0, 1); its state is never reset.
Vocoder_Data_Type simple_random();
Vocoder_Data_Type simple_gnoise(double rms);
Vocoder_Data_Type randn();
}  // namespace BASIC

// Next +1 or -1 of the maximal-length sequence, on the process-wide state or the caller's.
int mseq();
int mseq(int* p_cur_vx);
void dvrandn(DVECTOR dv);
// Shifts both parts left by cur_used_len (clamped to the vector) and fills the tail from the
// caller's sequence state.
void dvrandn(DVECTOR dv, long cur_used_len, int* p_cur_vx);
// Reports that the memory stack is exhausted; returns the engine's memory error for the
// caller to fail the synthesis with.
int heapover();
void init_sp_sub_globle_data();

namespace VOPERATE {
DVECTOR xdvclone(DVECTOR x);
DVECTOR xdvcplx(DVECTOR xr, DVECTOR xi);
// op is "+", "-", "*", "/" or "^", optionally after "!" (operands swapped). False, with the
// vector unchanged, for an unknown operator, a missing vector or an exhausted pool.
bool dvoper(DVECTOR x, const char* op, DVECTOR y);
DVECTOR xdvoper(DVECTOR x, const char* op, DVECTOR y);
bool dvscoper(DVECTOR x, const char* op, Vocoder_Data_Type t);
DVECTOR xdvscoper(DVECTOR x, const char* op, Vocoder_Data_Type t);
void dvcumsum(DVECTOR x);
DVECTOR xdvcumsum(DVECTOR x);
// y_length is clamped to the length of y.
void dvpaste(DVECTOR y, DVECTOR x, long offset, long length, int overlap, long y_length);
DVECTOR xdvcut(DVECTOR x, long offset, long length);
}  // namespace VOPERATE

namespace FFTOPE {
int nextpow2(long n);
// In-place complex FFT of fftp = 2^p points (p >= 1); 1, or 0 with nothing changed.
int fft(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp, int inv);
void dvfft(DVECTOR x);
void dvifft(DVECTOR x);
DVECTOR xdvfft(DVECTOR x);
DVECTOR xdvifft(DVECTOR x);
DVECTOR xdvfft(DVECTOR x, long length, long y_length);
DVECTOR xdvifft(DVECTOR x, long length, long y_length);
void fftturn(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp);
void dvfftturn(DVECTOR x);
void fftshift(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp);
void dvfftshift(DVECTOR x);
}  // namespace FFTOPE

// Timing slots of these helpers in the engine's timing record.
enum { TIME_STATIS_FFT = 22, TIME_STATIS_dvpaste = 27, TIME_STATIS_dvrandn = 28 };
