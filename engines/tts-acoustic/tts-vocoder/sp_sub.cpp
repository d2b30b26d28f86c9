/*
 * Supplies the vocoders' shared arithmetic: guarded division and complex exponentials, excitation
 * noise, element-wise vector operations, and an FFT over separate real and imaginary arrays. The
 * vector operators come as short strings that are parsed once per call and then applied element by
 * element; the allocating variants clone their input and run the in-place routine on the clone.
 * The whole-vector transforms all end in the one fft routine, after padding or adding an imaginary
 * part where needed. Draws made without a caller's state share one process-wide sequence state, so
 * their values depend on every earlier draw since the last reset.
 */
#include "sp_sub.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tts_error.h"

namespace {

constexpr double kTinyDivisor = 1e-10;
constexpr double kPi = 3.1415926;       // as the vocoders have always used it
constexpr double kTwoPi = 6.2831852;
constexpr float kLogOfTiny = -23.02585f;  // ln 1e-10
constexpr int kSeqSeed = 0x55555555;

int g_vx = kSeqSeed;
int32_t g_rand_x = 1;
// The largest intermediate, 29281 * 419 + 6173 = 12274912, fits in 32 bits, so the recurrence
// never overflows and its state stays non-negative.
constexpr int32_t kRandA = 419, kRandC = 6173, kRandM = 29282;

bool is_zero(double v) { return std::fabs(v) < EPS; }

// p / d, where a divisor that counts as zero is replaced by 1e-10 and then a dividend that
// counts as zero gives 0.
float safe_div(double p, double d) {
    // The divisor is tested first, so 0 / 0 gives 0 while 2 / 0 gives 2e10 instead of infinity.
    // The sign of a tiny divisor is dropped, because the replacement is positive.
    if (is_zero(d)) return is_zero(p) ? 0.0f : static_cast<float>(p / kTinyDivisor);
    return static_cast<float>(p / d);
}

struct Operator {
    bool swap;
    char c;
};

// Parses "+", "!-" and the like; false for anything else.
bool parse_operator(const char* op, Operator* out) {
    if (!op) return false;
    out->swap = op[0] == '!';
    const char* p = op + (out->swap ? 1 : 0);
    // The empty check must come before strchr, which would find the terminating null and accept a
    // lone "!". The p[1] test rejects longer strings such as "+=".
    if (!p[0] || p[1] || !strchr("+-*/^", p[0])) return false;
    out->c = p[0];
    return true;
}

void report_unknown(const char* who, const char* op) {
    ttsLOG("%s: unknouwn operation: %s\n", who, op ? op : "(null)");
}

// a / b for complex values (b's imaginary part may be absent): a * conj(b) / |b|^2.
void complex_div(float ar, float ai, float br, float bi, float* re, float* im) {
    // Squaring in double keeps small float parts from underflowing. The zero test in safe_div then
    // sees |b|^2, so it takes effect once |b| falls below about 3.2e-5.
    const double d = static_cast<double>(br) * br + static_cast<double>(bi) * bi;
    *re = safe_div(static_cast<double>(ar) * br + static_cast<double>(ai) * bi, d);
    *im = safe_div(static_cast<double>(ai) * br - static_cast<double>(ar) * bi, d);
}

// base ^ exponent for complex values through the logarithm.
void complex_pow(float br, float bi, float er, float ei, float* re, float* im) {
    // Works as exp(e * ln b) on copies, since clog and cexp overwrite their arguments. For b = 1+i
    // and e = 2, ln b is (0.3466, 0.7854), doubled (0.6931, 1.5708), and the exponential gives
    // 0+2i. The caller deals with a zero base beforehand.
    float lr = br, li = bi;
    BASIC::clog(&lr, &li);
    float pr = er * lr - ei * li;
    float pi = er * li + ei * lr;
    BASIC::cexp(&pr, &pi);
    *re = pr;
    *im = pi;
}

float part(const Vocoder_Data_Type* p, int k) { return p ? p[k] : 0.0f; }

}  // namespace

namespace BASIC {

// Halves go towards positive infinity: 2.5 gives 3 but -2.5 gives -2, where std::round would give
// -3.
double roundt(double x) { return std::floor(x + 0.5); }

// Truncating the quotient gives the result the sign of x: rem(-7, 3) is -7 - 3 * (-2) = -1.
double rem(double x, double y) {
    double n = std::trunc(x / y);
    return x - y * n;
}

void cexp(Vocoder_Data_Type* xr, Vocoder_Data_Type* xi) {
    if (!xr) return;
    // A real part that counts as zero has a magnitude factor of 1, so only the cosine and sine
    // remain. A null xi stands for an angle of 0.
    if (std::fabs(*xr) < EPS) {
        const double angle = xi ? *xi : 0.0;
        *xr = static_cast<float>(std::cos(angle));
        if (xi) *xi = static_cast<float>(std::sin(angle));
    } else if (xi && std::fabs(*xr) > EPS) {
        const float a = static_cast<float>(std::exp(static_cast<double>(*xr)));
        const double angle = *xi;
        *xr = static_cast<float>(a * std::cos(angle));
        *xi = static_cast<float>(a * std::sin(angle));
    } else {
        *xr = static_cast<float>(std::exp(static_cast<double>(*xr)));
    }
}

void clog(Vocoder_Data_Type* xr, Vocoder_Data_Type* xi) {
    if (!xr) return;
    // A negative real input without an imaginary part also comes here and yields ln|x|, so -1
    // gives 0 rather than NaN.
    if (*xr < 0 || (xi && std::fabs(*xr) > EPS)) {
        const double im = xi ? *xi : 0.0;
        const double r = std::sqrt(static_cast<double>(*xr) * *xr + im * im);
        // The angle has to be taken while *xr still holds the real part, because the next
        // statement replaces it with ln r. For -1+0i the result is (0, pi).
        if (xi) *xi = static_cast<float>(std::atan2(im, static_cast<double>(*xr)));
        *xr = static_cast<float>(std::log(r));
    } else if (std::fabs(*xr) < EPS) {
        *xr = kLogOfTiny;
    } else {
        *xr = static_cast<float>(std::log(static_cast<double>(*xr)));
    }
}

// Starting from a state of 1, the first call moves it to 419 + 6173 = 6592 and returns 6592 /
// 29282, about 0.2251.
Vocoder_Data_Type simple_random() {
    g_rand_x = (g_rand_x * kRandA + kRandC) % kRandM;
    return static_cast<float>(static_cast<double>(g_rand_x) / kRandM);
}

// Box-Muller transform of two uniform draws, scaled by rms. The 1e-30 keeps the logarithm finite
// for a draw of 0 and limits the magnitude to about 11.75 * rms.
Vocoder_Data_Type simple_gnoise(double rms) {
    const double r1 = simple_random();
    const double r2 = simple_random();
    return static_cast<float>(std::sqrt(-2.0 * std::log(r1 + 1e-30)) * std::cos(kTwoPi * r2) * rms);
}

// The values are +1 or -1 from the shared sequence, so they have unit power but are not normally
// distributed.
Vocoder_Data_Type randn() { return static_cast<float>(mseq()); }

}  // namespace BASIC

int mseq(int* p_cur_vx) {
    if (!p_cur_vx) p_cur_vx = &g_vx;
    // The low bit of the shifted state is the output, and together with bit 28 it decides the new
    // top bit. From 0x55555555 the shift gives 0x2AAAAAAA, whose bits 0 and 28 are both clear, so
    // the call returns -1.
    int32_t s = *p_cur_vx >> 1;  // arithmetic shift, as the sequence is defined
    const int x0 = (s & 1) ? 1 : -1;
    const int x28 = (s & 0x10000000) ? 1 : -1;
    uint32_t u = static_cast<uint32_t>(s);
    // The sum is zero exactly when the two bits differ, which makes the new top bit their
    // exclusive or. A state of 0 would stay 0 and return -1 for ever, so a seed must not be 0.
    u = (x0 + x28 != 0) ? (u & 0x7fffffffu) : (u | 0x80000000u);
    *p_cur_vx = static_cast<int32_t>(u);
    return x0;
}

int mseq() { return mseq(&g_vx); }

void dvrandn(DVECTOR dv) {
    if (!dv) return;
    time_module_begin(g_time_used, TIME_STATIS_dvrandn);
    // The whole real part is drawn before the imaginary part, so the order of these loops fixes
    // which sequence values each one receives.
    for (int k = 0; k < dv->_length; ++k) dv->_data[k] = BASIC::randn();
    if (dv->_imag)
        for (int k = 0; k < dv->_length; ++k) dv->_imag[k] = BASIC::randn();
    time_module_end(g_time_used, TIME_STATIS_dvrandn);
}

void dvrandn(DVECTOR dv, long cur_used_len, int* p_cur_vx) {
    if (!dv || dv->_length <= 0) return;
    const long n = dv->_length;
    // With 10 values and 4 used, values 4 to 9 move to the front and four new draws fill positions
    // 6 to 9. A count beyond the length refreshes everything, and a negative one changes nothing.
    const long used = std::clamp(cur_used_len, 0L, n);
    for (Vocoder_Data_Type* p : {dv->_data, dv->_imag}) {
        if (!p) continue;
        // Source and destination overlap whenever less than half is used, hence memmove.
        memmove(p, p + used, static_cast<size_t>(n - used) * sizeof(Vocoder_Data_Type));
        for (long k = n - used; k < n; ++k) p[k] = static_cast<float>(mseq(p_cur_vx));
    }
}

int heapover() {
    ttsLOG("Can't malloc\n");
    return TTS_ERR_MEMORY;
}

// Restarts the +1/-1 draws that use the shared state. States held by callers and the linear
// congruential source keep running.
void init_sp_sub_globle_data() { g_vx = kSeqSeed; }

void init_vocoder_globle_data() { g_vx = kSeqSeed; }

namespace VOPERATE {

DVECTOR xdvclone(DVECTOR x) {
    if (!x) return nullptr;
    DVECTOR v = new DVectorClass(x->_length, x->_data, x->_imag);
    // A wrong length or a missing imaginary part is how a failed allocation shows after
    // construction, so the half-built vector is given back and the caller sees only null.
    if (v && (v->_length != x->_length || (x->_imag && x->_length > 0 && !v->_imag))) {
        delete v;
        return nullptr;
    }
    return v;
}

DVECTOR xdvcplx(DVECTOR xr, DVECTOR xi) {
    long n = 0;
    // Two inputs are cut to the shorter one, so lengths 5 and 3 give 3. A single input keeps its
    // length and the other part is filled with zeros; with neither, the result has length 0.
    if (xr && xi) n = std::max(0, std::min(xr->_length, xi->_length));
    else if (xr) n = xr->_length;
    else if (xi) n = xi->_length;
    DVECTOR v = new DVectorClass(n);
    if (!v) return nullptr;
    if (v->_length != n || (n > 0 && !v->dvialloc())) {
        delete v;
        return nullptr;
    }
    for (long k = 0; k < n; ++k) {
        v->_data[k] = xr ? xr->_data[k] : 0.0f;
        v->_imag[k] = xi ? xi->_data[k] : 0.0f;
    }
    return v;
}

// The result always keeps the length of x. Elements past the end of y behave as if y were 0 there
// for "+" and "-", become 0 for "*" and "/", and for "^" become 1, or 0 when swapped.
bool dvoper(DVECTOR x, const char* op, DVECTOR y) {
    Operator o;
    if (!parse_operator(op, &o)) {
        report_unknown("dvoper", op);
        return false;
    }
    if (!x || !y) return false;
    // The imaginary part is added before any element is touched, so a failed allocation leaves the
    // values of x as they were.
    if (y->_imag && !x->_imag && x->_length > 0 && !x->dvialloc(0.0f)) return false;
    const int n = x->_length, ny = y->_length;
    float* xr = x->_data;
    float* xi = x->_imag;
    const float* yr = y->_data;
    const float* yi = y->_imag;
    for (int k = 0; k < n; ++k) {
        const bool inside = k < ny;
        switch (o.c) {
            case '+':
                if (!inside) break;
                xr[k] += yr[k];
                if (xi && yi) xi[k] += yi[k];
                break;
            case '-':
                if (!o.swap) {
                    if (!inside) break;
                    xr[k] -= yr[k];
                    if (xi && yi) xi[k] -= yi[k];
                } else if (inside) {
                    xr[k] = yr[k] - xr[k];
                    if (xi) xi[k] = yi ? yi[k] - xi[k] : -xi[k];
                } else {
                    xr[k] = -xr[k];
                    if (xi) xi[k] = -xi[k];
                }
                break;
            case '*':
                if (!inside) {
                    xr[k] = 0.0f;
                    if (xi) xi[k] = 0.0f;
                } else if (xi && yi) {
                    // The real result waits in a temporary because the imaginary one still needs
                    // the old xr[k]. (1+2i) * (3+4i) gives 3 - 8 = -5 and 4 + 6 = 10.
                    const float re = xr[k] * yr[k] - xi[k] * yi[k];
                    xi[k] = xr[k] * yi[k] + xi[k] * yr[k];
                    xr[k] = re;
                } else {
                    xr[k] *= yr[k];
                    if (xi) xi[k] *= yr[k];
                }
                break;
            case '/': {
                if (!inside) {
                    xr[k] = 0.0f;
                    if (xi) xi[k] = 0.0f;
                    break;
                }
                // Dividend and divisor are copied out first, since either may be the element about
                // to be overwritten. For "!/" with x = 4 and y = 2 the result is 2 / 4 = 0.5.
                const float ar = o.swap ? yr[k] : xr[k], ai = o.swap ? part(yi, k) : part(xi, k);
                const float br = o.swap ? xr[k] : yr[k];
                const float* bimag = o.swap ? xi : yi;
                if (bimag) {
                    float re, im;
                    complex_div(ar, ai, br, bimag[k], &re, &im);
                    xr[k] = re;
                    if (xi) xi[k] = im;
                } else {
                    xr[k] = safe_div(ar, br);
                    if (xi) xi[k] = safe_div(ai, br);
                }
                break;
            }
            case '^': {
                if (!inside) {
                    xr[k] = o.swap ? 0.0f : 1.0f;
                    if (xi) xi[k] = 0.0f;
                    break;
                }
                const float br = o.swap ? yr[k] : xr[k], bi = o.swap ? part(yi, k) : part(xi, k);
                const float er = o.swap ? xr[k] : yr[k], ei = o.swap ? part(xi, k) : part(yi, k);
                float re, im = 0.0f;
                // Purely real operands go through std::pow, which handles a negative base with a
                // whole exponent, such as (-2)^3 = -8, without the rounding residue a logarithm
                // would leave in the imaginary part.
                if (is_zero(bi) && is_zero(ei)) {
                    re = static_cast<float>(std::pow(static_cast<double>(br), static_cast<double>(er)));
                } else if (is_zero(br) && is_zero(bi)) {
                    // Zero has no logarithm, so a zero base with a complex exponent is settled
                    // here.
                    re = 0.0f;
                } else {
                    complex_pow(br, bi, er, ei, &re, &im);
                }
                xr[k] = re;
                if (xi) xi[k] = im;
                break;
            }
        }
    }
    return true;
}

// A null x gives null without running the operator, so nothing is logged in that case.
DVECTOR xdvoper(DVECTOR x, const char* op, DVECTOR y) {
    DVECTOR v = xdvclone(x);
    if (v && !dvoper(v, op, y)) {
        delete v;
        return nullptr;
    }
    return v;
}

bool dvscoper(DVECTOR x, const char* op, Vocoder_Data_Type t) {
    Operator o;
    if (!parse_operator(op, &o)) {
        report_unknown("dvscoper", op);
        return false;
    }
    if (!x) return false;
    float* xr = x->_data;
    float* xi = x->_imag;
    for (int k = 0; k < x->_length; ++k) {
        switch (o.c) {
            case '+':
                // The scalar is real, so adding or subtracting it leaves the imaginary part alone;
                // only the swapped subtraction negates that part.
                xr[k] += t;
                break;
            case '-':
                if (o.swap) {
                    xr[k] = t - xr[k];
                    if (xi) xi[k] = -xi[k];
                } else {
                    xr[k] -= t;
                }
                break;
            case '*':
                xr[k] *= t;
                if (xi) xi[k] *= t;
                break;
            case '/':
                if (!o.swap) {
                    xr[k] = safe_div(xr[k], t);
                    if (xi) xi[k] = safe_div(xi[k], t);
                } else if (xi) {
                    // Without this case complex_div would multiply t by 0 and return 0. Handling
                    // it here gives a complex zero the same result as a real one: t = 3 yields
                    // 3e10.
                    if (is_zero(xr[k]) && is_zero(xi[k])) {
                        xr[k] = safe_div(t, 0.0);
                        xi[k] = 0.0f;
                    } else {
                        float re, im;
                        complex_div(t, 0.0f, xr[k], xi[k], &re, &im);
                        xr[k] = re;
                        xi[k] = im;
                    }
                } else {
                    xr[k] = safe_div(t, xr[k]);
                }
                break;
            case '^':
                if (!xi || is_zero(xi[k])) {
                    xr[k] = static_cast<float>(o.swap ? std::pow(static_cast<double>(t), static_cast<double>(xr[k]))
                                                      : std::pow(static_cast<double>(xr[k]), static_cast<double>(t)));
                } else if (!o.swap) {
                    BASIC::clog(&xr[k], &xi[k]);
                    xr[k] *= t;
                    xi[k] *= t;
                    BASIC::cexp(&xr[k], &xi[k]);
                } else {
                    // t^x is computed as exp(x * ln t), which needs a positive t.
                    const float lt = static_cast<float>(std::log(static_cast<double>(t)));
                    xr[k] *= lt;
                    xi[k] *= lt;
                    BASIC::cexp(&xr[k], &xi[k]);
                }
                break;
        }
    }
    return true;
}

DVECTOR xdvscoper(DVECTOR x, const char* op, Vocoder_Data_Type t) {
    DVECTOR v = xdvclone(x);
    if (v && !dvscoper(v, op, t)) {
        delete v;
        return nullptr;
    }
    return v;
}

void dvcumsum(DVECTOR x) {
    if (!x) return;
    for (Vocoder_Data_Type* p : {x->_data, x->_imag}) {
        if (!p) continue;
        float sum = 0.0f;
        // Each part has its own running sum: 1, 2, 3 becomes 1, 3, 6.
        for (int k = 0; k < x->_length; ++k) p[k] = sum += p[k];
    }
}

DVECTOR xdvcumsum(DVECTOR x) {
    DVECTOR v = xdvclone(x);
    dvcumsum(v);
    return v;
}

void dvpaste(DVECTOR y, DVECTOR x, long offset, long length, int overlap, long y_length) {
    if (!y || !x) return;
    time_module_begin(g_time_used, TIME_STATIS_dvpaste);
    // A length of 0 is the callers' shorthand for the whole of x.
    if (length <= 0 || length > x->_length) length = x->_length;
    y_length = std::min<long>(y_length, y->_length);
    const bool imag = x->_imag && y->_imag;
    for (long k = 0; k < length; ++k) {
        const long pos = offset + k;
        // Points before the start of y are skipped rather than shifted: offset -2 with length 5
        // puts x[2] to x[4] at y[0] to y[2].
        if (pos < 0) continue;
        if (pos >= y_length) break;
        y->_data[pos] = overlap ? y->_data[pos] + x->_data[k] : x->_data[k];
        if (imag) y->_imag[pos] = overlap ? y->_imag[pos] + x->_imag[k] : x->_imag[k];
    }
    time_module_end(g_time_used, TIME_STATIS_dvpaste);
}

DVECTOR xdvcut(DVECTOR x, long offset, long length) {
    if (!x) return nullptr;
    DVECTOR v = new DVectorClass(length);
    if (!v) return nullptr;
    if (v->_length != std::max(0L, length) || (x->_imag && v->_length > 0 && !v->dvialloc())) {
        delete v;
        return nullptr;
    }
    for (long k = 0; k < v->_length; ++k) {
        // Positions outside x read as zero. Cutting 6 values at offset -1 from a vector of 4 gives
        // 0, x[0] to x[3], 0.
        const long pos = offset + k;
        const bool in = pos >= 0 && pos < x->_length;
        v->_data[k] = in ? x->_data[pos] : 0.0f;
        if (v->_imag) v->_imag[k] = in ? x->_imag[pos] : 0.0f;
    }
    return v;
}

}  // namespace VOPERATE

namespace FFTOPE {

// Returns the exponent, not the size, and never less than 1: 5 and 8 both give 3, and 1 gives 1,
// meaning two points.
int nextpow2(long n) {
    int p = 1;
    while (p < 62 && (1L << p) < n) ++p;
    return p;
}

int fft(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp, int inv) {
    const int p = nextpow2(fftp);
    const long n = 1L << p;
    if (!xRe || !xIm) return 0;
    if (n != fftp) {
        ttsLOG("fft error: fft point must be a power of 2\n");
        return 0;
    }
    time_module_begin(g_time_used, TIME_STATIS_FFT);
    // The inverse is the forward transform between two conjugations; the closing loop divides by n
    // and flips the sign back.
    if (inv)
        for (long k = 0; k < n; ++k) xIm[k] = -xIm[k];
    // Bit-reversal reordering, with j counting in reversed order. For n = 8 it runs 0, 4, 2, 6, 1,
    // 5, 3, and the k < j test swaps each pair once: 1 with 4 and 3 with 6.
    for (long k = 0, j = 0; k < n - 1; ++k) {
        if (k < j) {
            std::swap(xRe[k], xRe[j]);
            std::swap(xIm[k], xIm[j]);
        }
        long m = n / 2;
        while (m >= 1 && m <= j) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    for (int stage = 1; stage <= p; ++stage) {
        const long me = 1L << stage, half = me / 2;
        const double theta = kPi / static_cast<double>(half);
        const float wr = static_cast<float>(std::cos(theta));
        const float wi = static_cast<float>(-std::sin(theta));
        // The twiddle factor is advanced by a complex rotation instead of a fresh cosine and sine.
        // In the last stage for n = 8 it steps through 0, -45, -90 and -135 degrees.
        float ur = 1.0f, ui = 0.0f;
        for (long l = 0; l < half; ++l) {
            for (long i = l; i < n; i += me) {
                const long ip = i + half;
                const float tr = xRe[ip] * ur - xIm[ip] * ui;
                const float ti = xRe[ip] * ui + xIm[ip] * ur;
                // The upper element is written first because it needs the old value of the lower
                // one.
                xRe[ip] = xRe[i] - tr;
                xIm[ip] = xIm[i] - ti;
                xRe[i] += tr;
                xIm[i] += ti;
            }
            const float next = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = next;
        }
    }
    if (inv) {
        const float fn = static_cast<float>(n);
        for (long k = 0; k < n; ++k) {
            xRe[k] /= fn;
            xIm[k] /= -fn;
        }
    }
    time_module_end(g_time_used, TIME_STATIS_FFT);
    return 1;
}

namespace {

// Gives a real vector a zero imaginary part, as fft needs both arrays. A length that is not a
// power of two is logged there and the values stay untransformed.
void transform(DVECTOR x, int inv) {
    if (!x || x->_length <= 0) return;
    if (!x->_imag && !x->dvialloc(0.0f)) return;
    fft(x->_data, x->_imag, x->_length, inv);
}

// A zero vector of 2^nextpow2(max(length of x, length)) points with x pasted at its start.
DVECTOR padded(DVECTOR x, long length, long y_length) {
    if (!x) return nullptr;
    // With 300 values in x and a requested length of 256, the larger wins and the result has 512
    // points. y_length then caps how many of them are filled from x.
    const long fftp = 1L << nextpow2(std::max<long>(x->_length, length));
    DVECTOR v = new DVectorClass(fftp, 0.0f);
    if (!v) return nullptr;
    if (v->_length != fftp || !v->dvialloc(0.0f)) {
        delete v;
        return nullptr;
    }
    VOPERATE::dvpaste(v, x, 0, 0, 0, y_length);
    return v;
}

}  // namespace

void dvfft(DVECTOR x) { transform(x, 0); }

void dvifft(DVECTOR x) { transform(x, 1); }

DVECTOR xdvfft(DVECTOR x) {
    if (!x) return nullptr;
    const long n = 1L << nextpow2(x->_length);
    DVECTOR v;
    if (n == x->_length) {
        v = VOPERATE::xdvclone(x);
    } else {
        v = new DVectorClass(n, 0.0f);
        if (v && (v->_length != n || (x->_imag && !v->dvialloc(0.0f)))) {
            delete v;
            v = nullptr;
        }
        if (v) VOPERATE::dvpaste(v, x, 0, 0, 0, n);
    }
    dvfft(v);
    return v;
}

// Nothing is padded here, unlike in xdvfft, so x must already have a power-of-two length to be
// transformed.
DVECTOR xdvifft(DVECTOR x) {
    DVECTOR v = VOPERATE::xdvclone(x);
    dvifft(v);
    return v;
}

DVECTOR xdvfft(DVECTOR x, long length, long y_length) {
    DVECTOR v = padded(x, length, y_length);
    if (v) fft(v->_data, v->_imag, v->_length, 0);
    return v;
}

DVECTOR xdvifft(DVECTOR x, long length, long y_length) {
    DVECTOR v = padded(x, length, y_length);
    if (v) fft(v->_data, v->_imag, v->_length, 1);
    return v;
}

void fftturn(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp) {
    // Mirrors the lower bins as conjugates, the symmetry of a real signal's spectrum. For 8
    // points, bins 1 to 3 go to 7, 6 and 5, while bins 0 and 4 stay as they are.
    for (long i = 1; i <= fftp - fftp / 2 - 1; ++i) {
        if (xRe) xRe[fftp - i] = xRe[i];
        if (xIm) xIm[fftp - i] = -xIm[i];
    }
}

void dvfftturn(DVECTOR x) {
    if (x) fftturn(x->_data, x->_imag, x->_length);
}

// Swaps the halves, so 8 points come out as 4 to 7 then 0 to 3. A second call undoes the first
// only for an even length.
void fftshift(Vocoder_Data_Type* xRe, Vocoder_Data_Type* xIm, long fftp) {
    if (fftp < 2) return;
    for (Vocoder_Data_Type* p : {xRe, xIm})
        if (p) std::rotate(p, p + fftp / 2, p + fftp);
}

void dvfftshift(DVECTOR x) {
    if (x) fftshift(x->_data, x->_imag, x->_length);
}

}  // namespace FFTOPE
