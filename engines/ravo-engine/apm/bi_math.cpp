/*
 * Supplies the complex arithmetic, sample conversion and Fourier transforms for the audio stages.
 * The complex transform alternates between two buffers and its inverse reuses the forward pass.
 * The real transform packs N samples into N/2 complex values, transforms them in scratch memory
 * and splits the result into a half-spectrum. It works in place on the caller's buffer, so input
 * and output share storage. Tables must be created before a transform runs, and one object must
 * not serve two transforms at once because they share its work memory.
 */
#include "bi_math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ravo_apm {

// Multiplies by the conjugate of y and divides by its squared magnitude: (1+2i)/(3+4i) becomes
// (11+2i)/25 = 0.44+0.08i. A zero y divides by zero, so the caller has to rule it out.
dcmplx BI_dcdiv(dcmplx x, dcmplx y) {
  const float d = y.re * y.re + y.im * y.im;
  const dcmplx n = BI_dcmul(x, BI_dconjg(y));
  return dcmplx{n.re / d, n.im / d};
}

// Newest value first. The shift runs from the end so that each value is copied before it is
// overwritten; len must be at least 1, as buf[0] is written regardless.
void BI_CmplxDataPush(int len, dcmplx x, dcmplx* buf) {
  for (int i = len - 1; i > 0; --i) buf[i] = buf[i - 1];
  buf[0] = x;
}

// Sums conj(hat[i]) * buf[i], without reversing an index: a buffer filled by BI_CmplxDataPush is
// already newest first, so hat[i] meets the value pushed i steps ago.
dcmplx BI_CmplxConv(int len, const dcmplx* hat, const dcmplx* buf) {
  dcmplx acc{0.0f, 0.0f};
  for (int i = 0; i < len; ++i) {
    acc.re += hat[i].re * buf[i].re + hat[i].im * buf[i].im;
    acc.im += hat[i].re * buf[i].im - hat[i].im * buf[i].re;
  }
  return acc;
}

// Clamps before the cast, since converting an out-of-range float to an integer is undefined. In
// range it truncates toward zero: 1.9 gives 1 and -1.9 gives -1.
int16_t BI_saturate(float x) {
  if (x > 32767.0f) return 32767;
  if (x < -32768.0f) return -32768;
  if (!(x == x)) return 0;  // NaN never reaches a sample
  return static_cast<int16_t>(x);
}

int16_t float2short(float x) { return BI_saturate(x); }

// ---------------------------------------------------------------- complex FFT

int initfft(FFT_PARAM* param, unsigned p) {
  const unsigned n = 1u << p;
  param->power = p;
  param->length = n;
  param->workbuff = static_cast<dcmplx*>(std::calloc(n, sizeof(dcmplx)));
  param->w = static_cast<dcmplx*>(std::calloc(n, sizeof(dcmplx)));
  param->work[0] = param->work[1] = nullptr;
  // Returns 1 on failure and 0 on success. Either allocation may have succeeded alone, and
  // closefft copes because free accepts null.
  if (param->workbuff == nullptr || param->w == nullptr) {
    closefft(param);
    return 1;
  }
  const float theta = static_cast<float>(-2.0 * M_PI / n);
  for (unsigned k = 0; k < n; ++k) {
    const float a = static_cast<float>(k) * theta;
    param->w[k] = dcmplx{std::cos(a), std::sin(a)};
  }
  return 0;
}

// Each pass reads one buffer and writes the other in an order that makes bit reversal needless.
// With n = 8 the passes write out, workbuff, out; with n = 4 they write workbuff, out.
void fft(FFT_PARAM* param, const dcmplx* in, dcmplx* out) {
  const unsigned n = param->length;
  const unsigned p = param->power;
  if (n < 2) {
    if (n == 1 && in != out) out[0] = in[0];
    return;
  }
  // The first stage writes to out for odd p so that the last one always does.
  param->work[0] = (p % 2 == 1) ? out : param->workbuff;
  param->work[1] = (p % 2 == 1) ? param->workbuff : out;
  const dcmplx* x = in;
  // With an odd number of passes the first would overwrite its own input, so the input is moved to
  // workbuff. An even number starts by writing workbuff and needs no copy.
  if (in == out && p % 2 == 1) {
    std::memcpy(param->workbuff, in, n * sizeof(dcmplx));
    x = param->workbuff;
    param->work[1] = param->workbuff;
  }
  const unsigned half = n / 2;
  unsigned step = 1;
  for (unsigned s = 0; s < p; ++s) {
    dcmplx* y = param->work[s % 2];
    const unsigned count = n >> (s + 1);
    for (unsigned k = 0; k < count; ++k) {
      const dcmplx tw = param->w[k * step];
      for (unsigned j = 0; j < step; ++j) {
        const dcmplx a = x[j + k * step];
        const dcmplx b = x[j + k * step + half];
        y[j + 2 * k * step] = dcmplx{a.re + b.re, a.im + b.im};
        const dcmplx d{a.re - b.re, a.im - b.im};
        y[j + 2 * k * step + step] = dcmplx{d.re * tw.re - d.im * tw.im, d.re * tw.im + d.im * tw.re};
      }
    }
    x = y;
    step *= 2;
  }
}

// Conjugates the input, runs the forward transform, then conjugates again and divides by n, so fft
// followed by ifft returns the original values. in and out may be the same buffer.
void ifft(FFT_PARAM* param, const dcmplx* in, dcmplx* out) {
  const unsigned n = param->length;
  for (unsigned i = 0; i < n; ++i) out[i] = dcmplx{in[i].re, -in[i].im};
  fft(param, out, out);
  const float inv = 1.0f / static_cast<float>(n);
  for (unsigned i = 0; i < n; ++i) out[i] = dcmplx{out[i].re * inv, -out[i].im * inv};
}

void closefft(FFT_PARAM* param) {
  std::free(param->workbuff);
  std::free(param->w);
  param->workbuff = nullptr;
  param->w = nullptr;
}

// ---------------------------------------------------------------- real FFT
//
// The N real samples are transformed as N/2 complex values z(n) = x(2n) + i x(2n+1) by an
// in-place radix-2 transform; a split step then gives the half-spectrum of x.

namespace {

void complex_fft_inplace(dcmplx* z, int m, const dcmplx* tw, int tw_stride, bool inverse) {
  // Here j counts in bit-reversed order: for m = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping only when
  // i < j exchanges each pair once, here 1 with 4 and 3 with 6.
  for (int i = 1, j = 0; i < m; ++i) {
    int bit = m >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const dcmplx t = z[i];
      z[i] = z[j];
      z[j] = t;
    }
  }
  for (int len = 2; len <= m; len <<= 1) {
    // The table holds powers for length 2m, so callers pass a tw_stride of 2. For m = 8 the stage
    // of length 4 steps by 4 entries, and W_16^4 equals W_4.
    const int stride = (m / len) * tw_stride;
    for (int i = 0; i < m; i += len) {
      for (int k = 0; k < len / 2; ++k) {
        dcmplx w = tw[k * stride];
        if (inverse) w.im = -w.im;
        const dcmplx a = z[i + k];
        const dcmplx b = z[i + k + len / 2];
        const dcmplx bw{b.re * w.re - b.im * w.im, b.re * w.im + b.im * w.re};
        z[i + k] = dcmplx{a.re + bw.re, a.im + bw.im};
        z[i + k + len / 2] = dcmplx{a.re - bw.re, a.im - bw.im};
      }
    }
  }
}

}  // namespace

void BI_InitRFFT(FFT_ClassS* body) {
  const int n = body->fft_len;
  body->Mq_max = n / 4;
  const float step = static_cast<float>(-2.0 * M_PI / n);
  for (int i = 0; i < n / 4 - 1; ++i) {
    const float phi = static_cast<float>(i + 1) * step;
    body->wr[i] = std::cos(phi);
    body->wi[i] = std::sin(phi);
  }
  // W_N^k for k = 0 .. N/2, derived from the quarter-wave tables.
  dcmplx* t = body->twiddle;
  // The axis values are set exactly instead of from rounded cosines. For n = 16, q is 4 and k = 5
  // takes W^1 from index 0 and turns it by -i.
  const int q = n / 4;
  for (int k = 0; k <= n / 2; ++k) {
    if (k == 0) {
      t[k] = dcmplx{1.0f, 0.0f};
    } else if (k < q) {
      t[k] = dcmplx{body->wr[k - 1], body->wi[k - 1]};
    } else if (k == q) {
      t[k] = dcmplx{0.0f, -1.0f};
    } else if (k < 2 * q) {
      // W^(q+m) = -i W^m
      t[k] = dcmplx{body->wi[k - q - 1], -body->wr[k - q - 1]};
    } else {
      t[k] = dcmplx{-1.0f, 0.0f};
    }
  }
}

void BI_RFFT(FFT_ClassS* body) {
  const int n = body->fft_len;
  const int m = n / 2;
  float* x = body->xt;
  dcmplx* z = reinterpret_cast<dcmplx*>(body->scratch);
  // Moving the samples to scratch lets the split step write x while it still reads z.
  for (int i = 0; i < m; ++i) z[i] = dcmplx{x[2 * i], x[2 * i + 1]};
  complex_fft_inplace(z, m, body->twiddle, 2, false);
  // Each step yields bins k and m - k together, so half the range is enough. For k = 0 both reads
  // hit z[0] and give bins 0 and m; at m / 2 the pair is one bin, written once.
  for (int k = 0; k <= m / 2; ++k) {
    const dcmplx a = z[k % m];
    const dcmplx b = z[(m - k) % m];
    const int k2 = m - k;
    // X(k) = E(k) + W^k O(k) with E = (Z(k) + conj Z(m-k))/2, O = (Z(k) - conj Z(m-k))/(2i)
    const dcmplx e{0.5f * (a.re + b.re), 0.5f * (a.im - b.im)};
    const dcmplx o{0.5f * (a.im + b.im), -0.5f * (a.re - b.re)};
    const dcmplx w = body->twiddle[k];
    const dcmplx wo{w.re * o.re - w.im * o.im, w.re * o.im + w.im * o.re};
    const dcmplx xk{e.re + wo.re, e.im + wo.im};
    // X(m-k) = conj(E(k)) - conj(W^k O(k))
    const dcmplx xk2{e.re - wo.re, -(e.im - wo.im)};
    x[k] = xk.re;
    // The imaginary part is stored negated, counted from the end. For n = 16, bin 3 has its real
    // part in x[3] and its negated imaginary part in x[13].
    if (k > 0 && k < m) x[n - k] = -xk.im;
    if (k2 != k) {
      x[k2] = xk2.re;
      if (k2 > 0 && k2 < m) x[n - k2] = -xk2.im;
    }
  }
  body->Xf = x;
}

void BI_RIFFT(FFT_ClassS* body) {
  const int n = body->fft_len;
  const int m = n / 2;
  float* x = body->Xf;
  dcmplx* z = reinterpret_cast<dcmplx*>(body->scratch);
  // Undoes the packed layout of BI_RFFT; bins 0 and m are purely real and have no second slot.
  auto bin = [&](int k) {
    if (k == 0 || k == m) return dcmplx{x[k], 0.0f};
    return dcmplx{x[k], -x[n - k]};
  };
  for (int k = 0; k < m; ++k) {
    const dcmplx a = bin(k);
    const dcmplx b = bin(m - k);
    // E(k) = (X(k) + conj X(m-k))/2, O(k) = (X(k) - conj X(m-k)) conj(W^k)/2
    const dcmplx e{0.5f * (a.re + b.re), 0.5f * (a.im - b.im)};
    const dcmplx d{0.5f * (a.re - b.re), 0.5f * (a.im + b.im)};
    const dcmplx w = body->twiddle[k];
    const dcmplx o{d.re * w.re + d.im * w.im, d.im * w.re - d.re * w.im};
    z[k] = dcmplx{e.re - o.im, e.im + o.re};  // E + i O
  }
  complex_fft_inplace(z, m, body->twiddle, 2, true);
  for (int i = 0; i < m; ++i) {
    // The inverse pass is unscaled, so with the factor 2 the result is N times the original: a
    // 16-point signal of ones comes back as sixteens. The caller must divide by N.
    x[2 * i] = 2.0f * z[i].re;
    x[2 * i + 1] = 2.0f * z[i].im;
  }
  body->xt = x;
}

bool BI_CreateRFFT(FFT_ClassS* body, int n) {
  body->fft_len = n;
  body->xt = body->Xf = nullptr;
  // At least one entry, because calloc of zero items may return null, which would be taken for a
  // failure.
  const int q = n / 4 - 1 > 0 ? n / 4 - 1 : 1;
  body->wr = static_cast<float*>(std::calloc(q, sizeof(float)));
  body->wi = static_cast<float*>(std::calloc(q, sizeof(float)));
  body->twiddle = static_cast<dcmplx*>(std::calloc(n / 2 + 1, sizeof(dcmplx)));
  body->scratch = static_cast<float*>(std::calloc(n, sizeof(float)));
  if (!body->wr || !body->wi || !body->twiddle || !body->scratch) {
    BI_FreeRFFT(body);
    return false;
  }
  BI_InitRFFT(body);
  return true;
}

// xt and Xf are left alone: they point to the caller's buffer, which this object does not own.
void BI_FreeRFFT(FFT_ClassS* body) {
  std::free(body->wr);
  std::free(body->wi);
  std::free(body->twiddle);
  std::free(body->scratch);
  body->wr = body->wi = body->scratch = nullptr;
  body->twiddle = nullptr;
}

}  // namespace ravo_apm
