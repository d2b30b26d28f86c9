/*
 * Holds numeric routines that work on plain float arrays, mostly in place. The transform keeps its
 * sine and bit-reversal tables in globals shared by all calls; they are rebuilt when the size
 * changes and stay allocated until a call with size 0. The delta, liftering and linear-prediction
 * helpers do not use those tables. The prediction set-up returns a heap record that the caller
 * releases with its matching clear function.
 */
#include "signal_process.h"

#include <cmath>
#include <new>
#include <utility>

namespace zq_dnnvad {

namespace {

float* g_sintbl = nullptr;
int* g_bitrev = nullptr;
int g_tblsize = 0;

void free_tables() {
    delete[] g_sintbl;
    delete[] g_bitrev;
    g_sintbl = nullptr;
    g_bitrev = nullptr;
    g_tblsize = 0;
}

// Sine of 2 pi i / n for i = 0 .. n + n/4 - 1 (the cosine is the entry n/4 later).
bool make_sintbl(int n, float* tbl) {
    for (int i = 0; i < n + n / 4; ++i) tbl[i] = static_cast<float>(std::sin(2.0 * M_PI * i / n));
    return true;
}

// Reverses the low bits of each index: for n = 8, 1 (001) maps to 4 (100) and 3 (011) to 6 (110).
void make_bitrev(int n, int* tbl) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        tbl[i] = r;
    }
}

}  // namespace

int fft(int n, float* x, float* y) {
    if (n == 0) {
        free_tables();
        return 0;
    }
    const bool inverse = n < 0;
    if (inverse) n = -n;
    if ((n & (n - 1)) != 0 || n > (1 << 24) || !x || !y) return -1;
    if (n != g_tblsize) {
        free_tables();
        g_sintbl = new (std::nothrow) float[static_cast<size_t>(n + n / 4)];
        g_bitrev = new (std::nothrow) int[static_cast<size_t>(n)];
        if (!g_sintbl || !g_bitrev) {
            // Releases whichever table was made and leaves the cached size at 0, so the next call
            // tries again.
            free_tables();
            return -1;
        }
        make_sintbl(n, g_sintbl);
        make_bitrev(n, g_bitrev);
        g_tblsize = n;
    }
    for (int i = 0; i < n; ++i) {
        const int j = g_bitrev[i];
        // Each pair is met twice, so swapping only when i < j keeps the second visit from undoing
        // the first.
        if (i < j) {
            std::swap(x[i], x[j]);
            std::swap(y[i], y[j]);
        }
    }
    const int n4 = n / 4;
    for (int len = 2; len <= n; len <<= 1) {
        // One table serves every pass by striding through it. For n = 8 and len = 4 the step is 2,
        // so j = 1 reads the sine at entry 2 and the cosine at entry 4.
        const int step = n / len;
        for (int j = 0; j < len / 2; ++j) {
            const float c = g_sintbl[j * step + n4];
            const float s = inverse ? g_sintbl[j * step] : -g_sintbl[j * step];
            for (int i = j; i < n; i += len) {
                const int k = i + len / 2;
                const float tr = x[k] * c - y[k] * s, ti = x[k] * s + y[k] * c;
                // The lower half is written first because it needs x[i] and y[i] before the sums
                // below change them.
                x[k] = x[i] - tr;
                y[k] = y[i] - ti;
                x[i] += tr;
                y[i] += ti;
            }
        }
    }
    if (inverse) {
        for (int i = 0; i < n; ++i) {
            x[i] /= static_cast<float>(n);
            y[i] /= static_cast<float>(n);
        }
    }
    return 0;
}

// Divides the weighted differences by twice the sum of t squared, 10 for delwin = 2. Values rising
// by 1 per frame give (1*2 + 2*4) / 10 = 1 in the middle, but 0.5 at the first frame, where the
// backward side is clamped. The step must be at least offset + 2 * vSize, or the deltas overwrite
// the next frame's inputs.
void Regress(float* data, int vSize, int n, int step, int offset, int delwin) {
    if (!data || vSize < 1 || n < 1 || step < 1 || delwin < 1) return;
    float sigma = 0.0f;
    for (int t = 1; t <= delwin; ++t) sigma += static_cast<float>(t * t);
    sigma *= 2.0f;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < vSize; ++j) {
            float sum = 0.0f;
            for (int t = 1; t <= delwin; ++t) {
                const int fwd = i + t < n ? i + t : n - 1;
                const int back = i - t >= 0 ? i - t : 0;
                sum += static_cast<float>(t) * (data[fwd * step + offset + j] - data[back * step + offset + j]);
            }
            data[i * step + offset + vSize + j] = sum / sigma;
        }
    }
}

void AddRegress(float* data, int n, int stride) {
    // 13 static values plus 13 deltas must fit in one frame.
    if (stride < 26) return;
    Regress(data, 13, n, stride, 0, 2);
}

// c[0] is left alone, so the array needs n + 1 entries. With L = 22 the factor peaks at 12 for j =
// 11.
void WeightCepstrum(float* c, int n, int L) {
    if (!c || L < 1) return;
    const float a = static_cast<float>(M_PI) / static_cast<float>(L);
    const float l2 = static_cast<float>(L) / 2.0f;
    for (int j = 1; j <= n; ++j) c[j] *= 1.0f + l2 * std::sin(a * static_cast<float>(j));
}

void ClearPLPInfo(PLPInfo* info) {
    if (!info) return;
    FreeVector(info->eql);
    delete[] info->cm;
    delete info;
}

PLPInfo* InitPLP(const FBankInfo* fbinfo, int order) {
    if (!fbinfo || !fbinfo->cf || order < 1 || order > 1024) return nullptr;
    PLPInfo* p = new (std::nothrow) PLPInfo;
    if (!p) return nullptr;
    p->order = order;
    p->numChans = fbinfo->numChans;
    p->eql = CreateVector(p->numChans);
    const int nFreq = p->numChans + 2;
    p->cm = new (std::nothrow) double[static_cast<size_t>(order + 1) * nFreq];
    if (!p->eql || !p->cm) {
        // Works on a half-built record because its pointers start out null.
        ClearPLPInfo(p);
        return nullptr;
    }
    for (int i = 1; i <= p->numChans; ++i) {
        // Undoes the mel mapping 1127 ln(1 + f / 700): a centre of 1000 mel comes back as about
        // 1000 Hz.
        const float f = 700.0f * (std::exp(fbinfo->cf[i] / 1127.0f) - 1.0f);
        const float fsq = f * f;
        const float fsub = fsq / (fsq + 1.6e5f);
        p->eql[i] = fsub * fsub * ((fsq + 1.44e6f) / (fsq + 9.61e6f));
    }
    // The columns are the channels plus one point at each end of the band. Interior points count
    // twice, as they also stand for their mirror image in a symmetric spectrum, so row 0 reads 1,
    // 2, ..., 2, 1.
    const double base = M_PI / static_cast<double>(nFreq - 1);
    for (int i = 0; i <= order; ++i) {
        double* row = p->cm + static_cast<size_t>(i) * nFreq;
        row[0] = 1.0;
        for (int j = 1; j < nFreq - 1; ++j) row[j] = 2.0 * std::cos(base * i * j);
        row[nFreq - 1] = std::cos(base * i * (nFreq - 1));
    }
    return p;
}

}  // namespace zq_dnnvad
