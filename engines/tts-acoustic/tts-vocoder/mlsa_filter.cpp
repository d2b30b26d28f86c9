// Mel-cepstral conversions, the two spectral postfilters and the MLSA / MGLSA synthesis
// filters of the vocoders. Float arithmetic; transcendental functions in double.
#include <cmath>
#include <cstring>

#include "hts_vocoder.h"

namespace {


// Grows a float scratch buffer of the record to hold `floats` values (order `order`); a
// smaller old buffer stays in the pool until the pool goes.
float* float_scratch(float*& buf, int& size, int& mem_size, int order, size_t floats) {
    // Comparing orders is enough because each caller's `floats` grows with its order alone. On
    // failure the old buffer and its size stay valid, and the caller gets null. A fresh buffer
    // does not receive the old contents.
    if (!buf || order > size) {
        auto* fresh = static_cast<float*>(HTS_calloc_from_init(floats, sizeof(float)));
        if (!fresh) return nullptr;
        buf = fresh;
        size = order;
        mem_size = static_cast<int>(floats * sizeof(float));
    }
    return buf;
}

}  // namespace

// Order 4 starts at index 10 and order 5 at 15. The filters read r[1] to r[pd], so the leading 1
// of each row is not used by them; orders 1 to 3 hold only zeros after it and pass the input
// through unchanged.
const float kHtsPade[21] = {1.0f,
                            1.0f, 0.0f,
                            1.0f, 0.0f, 0.0f,
                            1.0f, 0.0f, 0.0f, 0.0f,
                            1.0f, 0.4999273f, 0.1067005f, 0.01170221f, 0.0005656279f,
                            1.0f, 0.4999391f, 0.1107098f, 0.01369984f, 0.0009564853f, 0.00003041721f};

void* HTS_calloc_from_init(size_t num, size_t size) {
    // The division catches a num * size that would wrap round to a small request.
    if (num == 0 || size == 0 || num > static_cast<size_t>(-1) / size) return nullptr;
    void* p = mem_stack_request_buf(num * size, MEM_VOCODER_INIT, g_mem_stack_handle);
    if (p) memset(p, 0, num * size);
    return p;
}

void HTS_movem(const float* a, float* b, int nitem) {
    if (nitem > 0 && a != b) memmove(b, a, static_cast<size_t>(nitem) * sizeof(float));
}

void HTS_mc2b(const float* mc, float* b, int m, float a) {
    if (mc != b) HTS_movem(mc, b, m + 1);
    if (a == 0.0f) return;
    // Runs downwards because b[i + 1] must already be the converted value. With a = 0.5, {1, 2, 4}
    // becomes {1, 0, 4}, and HTS_b2mc turns it back.
    for (int i = m - 1; i >= 0; --i) b[i] = b[i] - a * b[i + 1];
}

void HTS_b2mc(const float* b, float* mc, int m, float a) {
    float d = b[m];
    mc[m] = d;
    for (int i = m - 1; i >= 0; --i) {
        const float o = b[i] + a * d;  // d: the input value of b[i + 1]
        d = b[i];
        mc[i] = o;
    }
}

// Warps the frequency axis by feeding c1 from its highest element down through a chain of
// first-order all-pass steps. With a = 0 each pass just shifts g by one, so c2 is c1 cut or
// zero-padded to m2. Without scratch memory c2 is left unwritten.
void HTS_freqt(HTS_Vocoder* v, const float* c1, int m1, float* c2, int m2, float a) {
    float* g = float_scratch(v->freqt_buff, v->freqt_size, v->freqt_mem_size, m2, 2 * static_cast<size_t>(m2 + 1));
    if (!g) return;
    float* d = g + (m2 + 1);
    const float b = 1.0f - a * a;
    memset(g, 0, static_cast<size_t>(m2 + 1) * sizeof(float));
    for (int i = m1; i >= 0; --i) {
        d[0] = g[0];
        g[0] = c1[i] + a * d[0];
        if (m2 >= 1) {
            d[1] = g[1];
            g[1] = b * d[0] + a * d[1];
        }
        for (int j = 2; j <= m2; ++j) {
            d[j] = g[j];
            // d[j] is the previous pass's value, while g[j - 1] already belongs to this pass; the
            // recursion needs both.
            g[j] = d[j - 1] + a * (d[j] - g[j - 1]);
        }
    }
    HTS_movem(g, c2, m2 + 1);
}

// Impulse response of exp(C(z)) by the recursion n h[n] = sum of k c[k] h[n - k]. nc is a count,
// not an order. For c = {0, 0.5} the result starts 1, 0.5, 0.125.
void HTS_c2ir(const float* c, int nc, float* h, int leng) {
    h[0] = static_cast<float>(std::exp(static_cast<double>(c[0])));
    for (int n = 1; n < leng; ++n) {
        float d = 0.0f;
        const int upl = n >= nc ? nc - 1 : n;
        for (int k = 1; k <= upl; ++k) d += k * c[k] * h[n - k];
        h[n] = d / n;
    }
}

// Energy of the filter, taken as the sum of squares of its first IRLENG impulse response samples
// after removing the warp with -a. One scratch block holds the cepstrum of order m and both IRLENG
// arrays; HTS_freqt works in its own buffer, so they do not collide. Returns 0 when there is no
// memory.
float HTS_b2en(HTS_Vocoder* v, const float* b, int m, float a) {
    float* mc = float_scratch(v->spectrum2en_buff, v->spectrum2en_size, v->spectrum2en_mem_size, m,
                              static_cast<size_t>(m + 1 + 2 * IRLENG));
    if (!mc) return 0.0f;
    float* cep = mc + m + 1;
    float* ir = cep + IRLENG;
    HTS_b2mc(b, mc, m, a);
    HTS_freqt(v, mc, m, cep, IRLENG - 1, -a);
    HTS_c2ir(cep, IRLENG, ir, IRLENG);
    float en = 0.0f;
    for (int i = 0; i < IRLENG; ++i) en += ir[i] * ir[i];
    return en;
}

void HTS_ignorm(const float* c1, float* c2, int m, float g) {
    if (g != 0.0f) {
        // k is taken before anything is written, so c1 and c2 may be the same array. With g = -0.5
        // and c1[0] = 4, k is 0.5 and c2[0] becomes 1; HTS_gnorm takes that 1 back to 4.
        const float k = static_cast<float>(std::pow(static_cast<double>(c1[0]), static_cast<double>(g)));
        for (int i = m; i >= 1; --i) c2[i] = k * c1[i];
        c2[0] = (k - 1.0f) / g;
    } else {
        HTS_movem(c1 + 1, c2 + 1, m);
        c2[0] = static_cast<float>(std::log(static_cast<double>(c1[0])));
    }
}

void HTS_gnorm(const float* c1, float* c2, int m, float g) {
    if (g != 0.0f) {
        const float k = 1.0f + g * c1[0];
        for (int i = m; i >= 1; --i) c2[i] = c1[i] / k;
        c2[0] = static_cast<float>(std::pow(static_cast<double>(k), 1.0 / static_cast<double>(g)));
    } else {
        HTS_movem(c1 + 1, c2 + 1, m);
        c2[0] = static_cast<float>(std::exp(static_cast<double>(c1[0])));
    }
}

void HTS_gc2gc(HTS_Vocoder* v, const float* c1, int m1, float g1, float* c2, int m2, float g2) {
    float* c = float_scratch(v->gc2gc_buff, v->gc2gc_size, v->gc2gc_mem_size, m1, static_cast<size_t>(m1 + 1));
    if (!c) return;
    // The copy lets c2 be the same array as c1, which HTS_mgc2mgc relies on.
    HTS_movem(c1, c, m1 + 1);
    c2[0] = c[0];
    for (int i = 1; i <= m2; ++i) {
        float ss1 = 0.0f, ss2 = 0.0f;
        // Stops at i - 1 so that c2[0], the gain, stays out of the sums. With g1 = -1, g2 = 0 and
        // c[1] = 0.5 as the single term, c2[2] is (0 + 0.25) / 2 = 0.125.
        const int kmax = m1 < i ? m1 : i - 1;
        for (int k = 1; k <= kmax; ++k) {
            const int mk = i - k;
            const float cc = c[k] * c2[mk];
            ss2 += k * cc;
            ss1 += mk * cc;
        }
        c2[i] = (g2 * ss2 - g1 * ss1) / i;
        if (i <= m1) c2[i] += c[i];
    }
}

void HTS_mgc2mgc(HTS_Vocoder* v, float* c1, int m1, float a1, float g1, float* c2, int m2, float a2, float g2) {
    if (a1 == a2) {
        // In this branch c1 itself is normalised and so overwritten, even when c2 is another
        // array.
        HTS_gnorm(c1, c1, m1, g1);
        HTS_gc2gc(v, c1, m1, g1, c2, m2, g2);
        HTS_ignorm(c2, c2, m2, g2);
    } else {
        // The single warp that takes a1 to a2 directly: a1 = 0.42 and a2 = 0 give -0.42.
        const float a = (a2 - a1) / (1.0f - a1 * a2);
        HTS_freqt(v, c1, m1, c2, m2, a);
        HTS_gnorm(c2, c2, m2, g1);
        HTS_gc2gc(v, c2, m2, g1, c2, m2, g2);
        HTS_ignorm(c2, c2, m2, g2);
    }
}

// Rebuilds the predictor polynomial from line spectral frequencies in radians. The even- and
// odd-indexed ones form two polynomials, each a cascade of second-order sections, and half the sum
// of their impulse responses gives the coefficients. For m = 2 with pi/3 and 2pi/3 both
// coefficients come out as 0, a flat spectrum.
void HTS_lsp2lpc(HTS_Vocoder* v, const float* lsp, float* a, int m) {
    if (m < 1) {
        a[0] = 1.0f;
        return;
    }
    const int mh1 = (m + 1) / 2, mh2 = m / 2;
    const bool odd = (m % 2) != 0;
    if (!v->lsp2lpc_buff || m > v->lsp2lpc_size) {
        // m frequencies, m cosine terms and three delay rows for each cascade: for m = 5 that is 5
        // + 5 + 12 + 9 = 31.
        const size_t n = 5 * static_cast<size_t>(m) + 6;
        auto* fresh = static_cast<double*>(HTS_calloc_from_init(n, sizeof(double)));
        if (!fresh) return;
        v->lsp2lpc_buff = fresh;
        v->lsp2lpc_size = m;
        v->lsp2lpc_mem_size = static_cast<int>(n * sizeof(double));
    }
    double* flsp = v->lsp2lpc_buff;
    double* p = flsp + m;
    double* q = p + mh1;
    double* a0 = q + mh2;
    double* a1 = a0 + (mh1 + 1);
    double* a2 = a1 + (mh1 + 1);
    double* b0 = a2 + (mh1 + 1);
    double* b1 = b0 + (mh2 + 1);
    double* b2 = b1 + (mh2 + 1);
    memset(a0, 0, 3 * static_cast<size_t>(mh1 + 1) * sizeof(double));
    memset(b0, 0, 3 * static_cast<size_t>(mh2 + 1) * sizeof(double));
    // Copied first because HTS_lsp2mgc may pass overlapping arrays, where writing a[] would
    // overwrite frequencies still to be read.
    for (int i = 0; i < m; ++i) flsp[i] = lsp[i];
    for (int i = 0; i < mh1; ++i) p[i] = -2.0 * std::cos(flsp[2 * i]);
    for (int i = 0; i < mh2; ++i) q[i] = -2.0 * std::cos(flsp[2 * i + 1]);
    double xx = 1.0, xf = 0.0, xff = 0.0;
    for (int k = 0; k <= m; ++k) {
        // The cascades lack the fixed roots of the two polynomials, so the input supplies them: 1
        // - z^-2 on the second for odd m, 1 + z^-1 and 1 - z^-1 for even m.
        if (odd) {
            a0[0] = xx;
            b0[0] = xx - xff;
            xff = xf;
            xf = xx;
        } else {
            a0[0] = xx + xf;
            b0[0] = xx - xf;
            xf = xx;
        }
        for (int i = 0; i < mh1; ++i) {
            a0[i + 1] = a0[i] + p[i] * a1[i] + a2[i];
            // The older delay must be saved before the newer one is replaced.
            a2[i] = a1[i];
            a1[i] = a0[i];
        }
        for (int i = 0; i < mh2; ++i) {
            b0[i + 1] = b0[i] + q[i] * b1[i] + b2[i];
            b2[i] = b1[i];
            b1[i] = b0[i];
        }
        // Step 0 yields the leading 1, which is set separately after the loop; the values are
        // stored negated and one place low until then.
        if (k != 0) a[k - 1] = static_cast<float>(-0.5 * (a0[mh1] + b0[mh2]));
        xx = 0.0;
    }
    for (int i = m - 1; i >= 0; --i) a[i + 1] = -a[i];
    a[0] = 1.0f;
}

void HTS_lsp2mgc(HTS_Vocoder* v, const float* lsp, float* mgc, int m, float alpha) {
    // Element 0 is the gain, so the frequencies start at element 1.
    HTS_lsp2lpc(v, lsp + 1, mgc, m);
    // In place (lsp == mgc) the gain reads the converted element 0, as the filter set-up expects.
    if (v->use_log_gain) mgc[0] = static_cast<float>(std::exp(static_cast<double>(lsp[0])));
    else mgc[0] = lsp[0];
    HTS_ignorm(mgc, mgc, m, v->gamma);
    for (int i = m; i >= 1; --i) mgc[i] *= -static_cast<float>(v->stage);
    HTS_mgc2mgc(v, mgc, m, alpha, v->gamma, mgc, m, alpha, v->gamma);
}

void HTS_Vocoder_postfilter_mcp(HTS_Vocoder* v, float* mcp, int m, float alpha, float beta) {
    if (!(beta > 0.0f) || m <= 1) return;
    float* b = float_scratch(v->postfilter_buff, v->postfilter_size, v->postfilter_mem_size, m,
                             static_cast<size_t>(m + 1));
    if (!b) return;
    HTS_mc2b(mcp, b, m, alpha);
    // Measured before sharpening. The scratch of HTS_b2en is separate from b, so b survives both
    // energy calls.
    const float e1 = HTS_b2en(v, b, m, alpha);
    b[1] -= beta * alpha * mcp[2];
    for (int k = 2; k <= m; ++k) b[k] *= 1.0f + beta;
    const float e2 = HTS_b2en(v, b, m, alpha);
    // Raising b[0] by t multiplies energy by e^(2t), so half the log ratio restores the old level:
    // e1 = 1 and e2 = 4 add about -0.69, halving the amplitude.
    b[0] += static_cast<float>(std::log(static_cast<double>(e1) / static_cast<double>(e2)) / 2.0);
    HTS_b2mc(b, mcp, m, alpha);
}

void lsppost(float* l, float* d, float* ll, int m, int, int ptype, float f1, float) {
    if (ptype != 3 || m < 3) return;
    for (int i = 0; i <= m; ++i) ll[i] = l[i];
    for (int j = 1; j <= m - 1; ++j) d[j] = (l[j + 1] - l[j]) * f1;
    for (int j = 2; j <= m - 1; ++j) {
        const float d1 = d[j - 1] * d[j - 1], d2 = d[j] * d[j];
        // Two coinciding neighbours leave nothing to sharpen (and no ratio to take).
        if (d1 + d2 == 0.0f) continue;
        // Moves each inner frequency towards its closer neighbour. With neighbours at 0 and 0.4, a
        // value of 0.1 and f1 = 0.5, the gaps shrink to 0.05 and 0.15, and a tenth of the
        // remaining 0.2 goes to the left: 0.07. f1 = 1 moves nothing. Gaps and ll hold the old
        // positions, so earlier moves do not affect later ones.
        l[j] = ll[j - 1] + d[j - 1] + (ll[j + 1] - ll[j - 1] - d[j] - d[j - 1]) * d1 / (d1 + d2);
    }
}

namespace {

float mlsafir(float x, const float* b, int m, float a, float aa, float* d) {
    d[0] = x;
    d[1] = aa * d[0] + a * d[1];
    // d[i - 1] is already updated and d[i + 1] is still the old value, which makes this a chain of
    // all-pass sections. It reads d[m + 1], so each state row needs m + 2 elements.
    for (int i = 2; i <= m; ++i) d[i] += a * (d[i + 1] - d[i - 1]);
    float y = 0.0f;
    // Starts at 2 because mlsadf1 handles b[1]; b[0] is not applied by these filters and is left
    // to the caller.
    for (int i = 2; i <= m; ++i) y += d[i] * b[i];
    for (int i = m + 1; i > 1; --i) d[i] = d[i - 1];
    return y;
}

float mlsadf1(float x, const float* b, float a, float aa, int pd, float* d, const float* r) {
    float out = 0.0f;
    float* pt = d + pd + 1;
    // Going downwards, pt[i - 1] is still the previous sample's value, which gives each section
    // its one-sample delay. Odd terms are fed back with plus and even ones with minus, while `out`
    // sums them all with plus, forming the ratio that approximates an exponential.
    for (int i = pd; i >= 1; --i) {
        d[i] = aa * pt[i - 1] + a * d[i];
        pt[i] = d[i] * b[1];
        const float v = pt[i] * r[i];
        x += (i & 1) ? v : -v;
        out += v;
    }
    pt[0] = x;
    return out + x;
}

float mlsadf2(float x, const float* b, int m, float a, float aa, int pd, float* d, const float* r) {
    float out = 0.0f;
    float* pt = d + pd * (m + 2);
    for (int i = pd; i >= 1; --i) {
        pt[i] = mlsafir(pt[i - 1], b, m, a, aa, d + (i - 1) * (m + 2));
        const float v = pt[i] * r[i];
        x += (i & 1) ? v : -v;
        out += v;
    }
    pt[0] = x;
    return out + x;
}

}  // namespace

// The state in d must persist between samples. It takes 2(pd + 1) floats for the first part and
// pd(m + 2) + pd + 1 for the second, 148 in all for pd = 5 and m = 24.
float HTS_mlsadf(float x, const float* b, int m, float a, int pd, float* d, const float* pade) {
    const float aa = 1.0f - a * a;
    const float* r = pade + pd * (pd + 1) / 2;
    x = mlsadf1(x, b, a, aa, pd, d, r);
    return mlsadf2(x, b, m, a, aa, pd, d + 2 * (pd + 1), r);
}

float HTS_mglsadf(float x, const float* b, int m, float a, int n, float* d) {
    for (int s = 0; s < n; ++s) {
        float* ds = d + s * (m + 1);
        // Each stage has its own m + 1 state elements and feeds its output to the next. With a = 0
        // they are a plain delay line of past outputs, so a stage subtracts b[1] to b[m] times
        // those outputs.
        float y = ds[0] * b[1];
        for (int i = 1; i < m; ++i) {
            ds[i] += a * (ds[i + 1] - ds[i - 1]);
            y += ds[i] * b[i + 1];
        }
        x -= y;
        for (int i = m; i > 0; --i) ds[i] = ds[i - 1];
        ds[0] = a * ds[0] + (1.0f - a * a) * x;
    }
    return x;
}

// For stage 0 this equals three vectors of m + 1 plus the HTS_mlsadf state at order 5: with m =
// 24, 75 + 148 = 223. Otherwise it is three vectors plus m + 1 state floats per stage.
int hts_coefficient_floats(int m, int stage) { return stage > 0 ? (stage + 3) * (m + 1) : 8 * m + 31; }
