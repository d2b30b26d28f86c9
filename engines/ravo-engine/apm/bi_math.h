// Numeric kit shared by the audio processing stages: complex values, float-to-sample
// saturation, a radix-2 complex FFT and an in-place real FFT with a packed half-spectrum.
#pragma once

#include <cstdint>

namespace ravo_apm {

struct dcmplx {
  float re;
  float im;
};

inline dcmplx BI_dcomplex(float re, float im) { return dcmplx{re, im}; }
inline dcmplx BI_dcadd(dcmplx x, dcmplx y) { return dcmplx{x.re + y.re, x.im + y.im}; }
inline dcmplx BI_dcsub(dcmplx x, dcmplx y) { return dcmplx{x.re - y.re, x.im - y.im}; }
inline dcmplx BI_dcmul(dcmplx x, dcmplx y) {
  return dcmplx{x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}
inline dcmplx BI_dconjg(dcmplx x) { return dcmplx{x.re, -x.im}; }
inline dcmplx BI_drcmul(float a, dcmplx y) { return dcmplx{a * y.re, a * y.im}; }
// x * conj(y) / |y|^2; the callers never divide by zero, so there is no guard.
dcmplx BI_dcdiv(dcmplx x, dcmplx y);
inline float Cabs2(dcmplx z) { return z.re * z.re + z.im * z.im; }
// Shifts buf one place toward the end (dropping the last entry) and stores x in buf[0].
void BI_CmplxDataPush(int len, dcmplx x, dcmplx* buf);
// Sum over i < len of conj(hat[i]) * buf[i].
dcmplx BI_CmplxConv(int len, const dcmplx* hat, const dcmplx* buf);

// Truncates toward zero and saturates to the 16-bit range (samples saturate, never wrap).
int16_t BI_saturate(float x);
int16_t float2short(float x);

// Complex FFT of N = 2^power points (self-sorting, decimation in frequency).
struct FFT_PARAM {
  dcmplx* work[2];
  dcmplx* workbuff;
  dcmplx* w;
  unsigned length;
  unsigned power;
};

// Returns 0, or 1 when an allocation fails.
int initfft(FFT_PARAM* param, unsigned p);
void fft(FFT_PARAM* param, const dcmplx* in, dcmplx* out);
// Inverse transform scaled by 1/N.
void ifft(FFT_PARAM* param, const dcmplx* in, dcmplx* out);
void closefft(FFT_PARAM* param);

// In-place real FFT. Packed half-spectrum: element 0 = Re X(0), elements 1..N/2 = Re X(k),
// element N-k = -Im X(k) for 1 <= k < N/2.
struct FFT_ClassS {
  float* xt;
  float* Xf;
  int fft_len;
  int Mq_max;
  float* wr;  // N/4 - 1 entries
  float* wi;  // N/4 - 1 entries
  // Working storage of the half-length complex transform, owned by the record.
  dcmplx* twiddle;  // W_N^k for k = 0 .. N/2
  float* scratch;   // N floats
};

// Fills wr/wi (allocated by the caller with N/4 - 1 entries) and the working tables.
void BI_InitRFFT(FFT_ClassS* body);
void BI_RFFT(FFT_ClassS* body);
// Inverse of a packed spectrum, leaving N times the inverse DFT (no 1/N scaling).
void BI_RIFFT(FFT_ClassS* body);

// Allocates the tables of a real FFT of length n (a power of two, at least 4) and runs
// BI_InitRFFT; false when memory is short (nothing is left allocated).
bool BI_CreateRFFT(FFT_ClassS* body, int n);
void BI_FreeRFFT(FFT_ClassS* body);

}  // namespace ravo_apm
