/*
 * Loads a fully connected network from a model file, runs it on one feature vector at a time and
 * smooths its class outputs into speech and silence states. The constructor does the loading, and
 * forward refuses to work unless it succeeded. Each layer multiplies, adds its biases and applies
 * a sigmoid, or a softmax at the end. WindowsDetector takes those outputs frame by frame, averages
 * them, holds recent peaks and compares one score with two thresholds. Both classes reuse internal
 * buffers or history, so calls on one instance must follow one another.
 */
#include "DNN.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vad_log.h"

namespace zq_dnnvad {

// A bit mask read by DNN::softmax: with the bit of value 4 set it uses the approximate
// exponential. Sigmoid layers use the approximation regardless.
int qn_math = 0;

// Indexed directly by a frame state, so the order here must match the numeric order of the state
// constants.
const char g_AudioState[6][16] = {"SPEECH2SPEECH", "SPEECH2SIL", "SIL2SIL", "SIL2SPEECH", "NOTBEGIN", "INVALID"};

// Approximates the exponential by writing a scaled y into the upper half of a double. The factor
// is 2^20 / ln 2, so whole powers of two land in the exponent bits and the remainder fills the
// mantissa linearly. It is coarse: y = 0 gives about 0.971 instead of 1.
double qn_fast_exp(double y) {
    const int64_t hi = static_cast<int64_t>(static_cast<int>(y * 1512775.3951951857)) + 1072632447;
    const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

namespace {

// Outside this range the shortcut would push the exponent field past its limits, so the library
// function takes over. NaN fails both comparisons and goes there too.
double fe_exp(double y) { return (y > -700.0 && y < 700.0) ? qn_fast_exp(y) : std::exp(y); }

void softmax_with(unsigned n, const float* in, float* out, bool fast) {
    if (n == 0) return;
    float m = in[0];
    for (unsigned i = 1; i < n; ++i)
        if (in[i] > m) m = in[i];
    float sum = 0.0f;
    for (unsigned i = 0; i < n; ++i) {
        // Subtracting the maximum leaves exponents at or below 0, so nothing overflows and the sum
        // cannot vanish. Inputs 1000 and 1001 become -1 and 0, then 0.368 and 1, and finally 0.269
        // and 0.731.
        const double y = static_cast<double>(in[i]) - m;
        out[i] = static_cast<float>(fast ? fe_exp(y) : std::exp(y));
        sum += out[i];
    }
    const float scale = 1.0f / sum;
    for (unsigned i = 0; i < n; ++i) out[i] *= scale;
}

// Builds the value from little-endian bytes, so the result does not depend on the byte order of
// the machine. On a short read v is left unchanged.
bool read_i32(FILE* f, int32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

}  // namespace

void qn_fe_sigmoid_vf_vf(unsigned n, const float* in, float* out) {
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<float>(1.0 / (1.0 + fe_exp(-static_cast<double>(in[i]))));
}

void qn_nv_sigmoid_vf_vf(unsigned n, const float* in, float* out) {
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(in[i]))));
}

void qn_fe_softmax_vf_vf(unsigned n, const float* in, float* out) { softmax_with(n, in, out, true); }
void qn_nv_softmax_vf_vf(unsigned n, const float* in, float* out) { softmax_with(n, in, out, false); }

void qn_nv_muladd_vffvf_vf(unsigned n, const float* a, float s, const float* b, float* out) {
    for (unsigned i = 0; i < n; ++i) out[i] = b[i] + a[i] * s;
}

// Reverses the bytes of each double through a local copy, so input and output may be the same
// array.
void qn_swapb_vd_vd(unsigned n, const double* in, double* out) {
    for (unsigned i = 0; i < n; ++i) {
        unsigned char b[8];
        std::memcpy(b, &in[i], 8);
        for (int k = 0; k < 4; ++k) {
            const unsigned char t = b[k];
            b[k] = b[7 - k];
            b[7 - k] = t;
        }
        std::memcpy(&out[i], b, 8);
    }
}

// Returns the smallest e with |x| <= 2^e: 5 gives 3, 8 gives 3 and 9 gives 4. An exact power of
// two has m = 0.5 and needs the correction by one. Zero, infinity and NaN give 0.
int qn_findexp_f_i(float x) {
    if (x == 0.0f || !std::isfinite(x)) return 0;
    int e = 0;
    const float m = std::frexp(std::fabs(x), &e);  // |x| = m 2^e, m in [0.5, 1)
    return m == 0.5f ? e - 1 : e;
}

// All matrices are stored row by row. C is written while A and B are still being read, so it must
// not overlap them. If the inner sizes differ, C stays untouched.
int nativeMatrixProduct(const float* A, int m, int n, const float* B, int nB, int p, float* C) {
    if (n != nB) return -1;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < p; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k) sum += A[i * n + k] * B[k * p + j];
            C[i * p + j] = sum;
        }
    }
    return 0;
}

void nativeSigmod(const float* in, float* out, int n) {
    for (int i = n - 1; i >= 0; --i) out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(in[i]))));
}

int nativeSoftmax(float) { return 0; }

int DNN::matrixProduct(const float* A, int m, int n, const float* B, int nB, int p, float* C) {
    return nativeMatrixProduct(A, m, n, B, nB, p, C);
}

void DNN::vectorAdd(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] + b[i];
}

float DNN::dotProduct(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void DNN::sigmod(const float* in, float* out, int n) {
    // A negative n would turn into a huge unsigned count, so it is stopped here.
    if (n > 0) qn_fe_sigmoid_vf_vf(static_cast<unsigned>(n), in, out);
}

void DNN::softmax(const float* in, float* out, int n) {
    if (n <= 0) return;
    if (qn_math & 4)
        qn_fe_softmax_vf_vf(static_cast<unsigned>(n), in, out);
    else
        qn_nv_softmax_vf_vf(static_cast<unsigned>(n), in, out);
}

// A constructor cannot return an error, so failure shows in the state, which callers must check
// before use.
DNN::DNN(VadConfiger*, const char* path) {
    if (load(path)) m_nState = DNN_STATE_READY;
}

// Also cleans up after a load that stopped halfway: the pointer arrays start out zeroed, so layers
// that were never allocated are null and deleting them does nothing.
DNN::~DNN() {
    for (int l = 0; l + 1 < m_nLayerNum; ++l) {
        if (m_ppWeights) delete[] m_ppWeights[l];
        if (m_ppBiases) delete[] m_ppBiases[l];
    }
    delete[] m_ppWeights;
    delete[] m_ppBiases;
    delete[] m_pLayerSize;
    delete[] m_pActivations;
    delete[] m_pWork;
}

// m_pLayerSize must already have room for layer_num entries; this function copies into it and does
// not allocate.
int DNN::set_topology(int layer_num, const int* layer_size) {
    if (layer_num <= 0 || !layer_size || !m_pLayerSize) return -1;
    m_nLayerNum = layer_num;
    std::memcpy(m_pLayerSize, layer_size, sizeof(int) * static_cast<size_t>(layer_num));
    return 0;
}

// The block holds, layer by layer, the weights and then the biases. Sizes 2 and 3 take 2 * 3 = 6
// weights followed by 3 biases. The return value is the number consumed, which load compares with
// the declared count.
int DNN::set_network(const float* params, int flt_number) {
    int used = 0;
    for (int l = 0; l + 1 < m_nLayerNum; ++l) {
        const int w = m_pLayerSize[l] * m_pLayerSize[l + 1], b = m_pLayerSize[l + 1];
        // Never read past the block; the loader refuses a file whose sizes ask for more.
        if (used + w + b > flt_number) break;
        std::memcpy(m_ppWeights[l], params + used, sizeof(float) * static_cast<size_t>(w));
        used += w;
        std::memcpy(m_ppBiases[l], params + used, sizeof(float) * static_cast<size_t>(b));
        used += b;
    }
    if (used != flt_number) ZQ_VAD_ERROR("read_param_num[%d] != param_num[%d]\n", used, flt_number);
    return used;
}

// The file has three text lines, the third giving the parameter count, then the layer count, the
// layer sizes and the parameters as 32-bit little-endian values. Sizes are checked against each
// other and the file length before the parameter memory is allocated, so a damaged header cannot
// cause a huge request. On failure, layer memory already allocated is left to the destructor.
bool DNN::load(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        ZQ_VAD_ERROR("failed to open dnn model file[%s]\n", path ? path : "(null)");
        return false;
    }
    // Closes the file on each of the many return paths below.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    char line[1024];
    if (!std::fgets(line, sizeof line, f) || !std::fgets(line, sizeof line, f)) {
        ZQ_VAD_ERROR("failed to read header of model file[%s]\n", path);
        return false;
    }
    if (!std::fgets(line, sizeof line, f)) {
        ZQ_VAD_ERROR("failed to read data offeset of model file[%s]\n", path);
        return false;
    }
    errno = 0;
    const long long declared = std::strtoll(line, nullptr, 10);
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return false;
    const long long remaining = static_cast<long long>(std::ftell(f)) - here;
    std::fseek(f, here, SEEK_SET);
    // The upper bound keeps the size in bytes, four per parameter, within an int.
    if (declared <= 0 || declared > INT_MAX / 4) {
        ZQ_VAD_ERROR("model file[%s] declares param_num[%lld]\n", path, declared);
        return false;
    }
    const int N = static_cast<int>(declared);
    int32_t L = 0;
    if (!read_i32(f, L)) {
        ZQ_VAD_ERROR("corrupted net model file[%s]\n", path);
        return false;
    }
    // The sizes and the parameters must both fit in what the file holds.
    if (L < 2 || static_cast<long long>(L) * 4 > remaining - 4) {
        ZQ_VAD_ERROR("model file[%s] has layerNumber:%d\n", path, L);
        return false;
    }
    std::vector<int> sizes(static_cast<size_t>(L));
    long long expected = 0;
    for (int l = 0; l < L; ++l) {
        int32_t s = 0;
        if (!read_i32(f, s)) {
            ZQ_VAD_ERROR("corrupted net model file[%s]\n", path);
            return false;
        }
        if (s <= 0) {
            ZQ_VAD_ERROR("model file[%s] layer:%d size:%d\n", path, l, s);
            return false;
        }
        sizes[static_cast<size_t>(l)] = s;
        if (l > 0) {
            // Weights plus biases of one step: sizes 2, 3 and 4 add up to (6 + 3) + (12 + 4) = 25.
            // The sum is checked after each layer, so the 64-bit total itself cannot overflow, and
            // later int products stay in range.
            expected += static_cast<long long>(sizes[static_cast<size_t>(l) - 1]) * s + s;
            if (expected > INT_MAX) {
                ZQ_VAD_ERROR("model file[%s] layer sizes overflow at layer:%d\n", path, l);
                return false;
            }
        }
    }
    if (expected != N) {
        ZQ_VAD_ERROR("read_param_num[%lld] != param_num[%d]\n", expected, N);
        return false;
    }
    // SmoothDetectorOneFrame accepts exactly kDnnClassNum outputs, so a model with another output
    // size is rejected at load time.
    if (sizes[0] % kDnnFrameDim != 0 || sizes[static_cast<size_t>(L) - 1] != kDnnClassNum) {
        ZQ_VAD_ERROR("model file[%s] input:%d output:%d, need a multiple of %d and %d\n", path, sizes[0],
                     sizes[static_cast<size_t>(L) - 1], kDnnFrameDim, kDnnClassNum);
        return false;
    }
    // From the bytes after the text lines, 4 for the layer count and 4 per layer size are already
    // used. Extra bytes after the parameters are tolerated.
    if (static_cast<long long>(N) * 4 > remaining - 4 - 4LL * L) {
        ZQ_VAD_ERROR("corrupted net model file[%s]\n", path);
        return false;
    }
    float* params = new (std::nothrow) float[static_cast<size_t>(N)];
    if (!params) {
        ZQ_VAD_ERROR("allocate memory[%d] for net_buf\n", N);
        return false;
    }
    std::vector<unsigned char> raw(static_cast<size_t>(N) * 4);
    if (std::fread(raw.data(), 1, raw.size(), f) != raw.size()) {
        ZQ_VAD_ERROR("corrupted net model file[%s]\n", path);
        delete[] params;
        return false;
    }
    for (size_t i = 0; i < static_cast<size_t>(N); ++i) {
        const uint32_t u = static_cast<uint32_t>(raw[4 * i]) | static_cast<uint32_t>(raw[4 * i + 1]) << 8 |
                           static_cast<uint32_t>(raw[4 * i + 2]) << 16 | static_cast<uint32_t>(raw[4 * i + 3]) << 24;
        std::memcpy(&params[i], &u, 4);
    }
    m_pLayerSize = new (std::nothrow) int[static_cast<size_t>(L)];
    m_ppWeights = new (std::nothrow) float*[static_cast<size_t>(L) - 1]();
    m_ppBiases = new (std::nothrow) float*[static_cast<size_t>(L) - 1]();
    if (!m_pLayerSize || !m_ppWeights || !m_ppBiases || set_topology(L, sizes.data()) != 0) {
        ZQ_VAD_ERROR("DNN init memory new failure layerNumber:%d!\n\n", L);
        delete[] params;
        return false;
    }
    for (int l = 0; l + 1 < L; ++l) {
        m_ppWeights[l] = new (std::nothrow) float[static_cast<size_t>(sizes[l]) * sizes[l + 1]];
        m_ppBiases[l] = new (std::nothrow) float[static_cast<size_t>(sizes[l + 1])];
        if (!m_ppWeights[l] || !m_ppBiases[l]) {
            ZQ_VAD_ERROR("DNN init memory new failure curLayer:%d matrixSize:%d baseSize:%d!\n\n", l, l, l);
            delete[] params;
            return false;
        }
        // The input layer is left out of the maximum, because the two shared buffers hold layer
        // outputs and never the input.
        if (sizes[l + 1] > m_nMaxLayerSize) m_nMaxLayerSize = sizes[l + 1];
    }
    m_pActivations = new (std::nothrow) float[static_cast<size_t>(m_nMaxLayerSize)];
    m_pWork = new (std::nothrow) float[static_cast<size_t>(m_nMaxLayerSize)];
    if (!m_pActivations || !m_pWork) {
        ZQ_VAD_ERROR("DNN init memory new failure maxlayerSize:%d!\n\n", m_nMaxLayerSize);
        delete[] params;
        return false;
    }
    const int used = set_network(params, N);
    delete[] params;
    return used == N;
}

// The caller must supply as many inputs as the first layer has and room for the last layer's
// outputs; n is not checked against them.
int DNN::forward(const float* in, int n, float* out) {
    (void)n;
    if (m_nState != DNN_STATE_READY || !in || !out) return -1;
    const float* x = in;
    for (int l = 0; l + 1 < m_nLayerNum; ++l) {
        const int rows = m_pLayerSize[l + 1], cols = m_pLayerSize[l];
        // From the second layer on, x points to m_pActivations. The product therefore goes to
        // m_pWork, as writing it over x would destroy inputs that later rows still need.
        matrixProduct(m_ppWeights[l], rows, cols, x, cols, 1, m_pWork);
        vectorAdd(m_pWork, m_ppBiases[l], m_pWork, rows);
        if (l + 2 == m_nLayerNum)
            softmax(m_pWork, m_pActivations, rows);
        else
            sigmod(m_pWork, m_pActivations, rows);
        x = m_pActivations;
    }
    std::memcpy(out, m_pActivations, sizeof(float) * static_cast<size_t>(m_pLayerSize[m_nLayerNum - 1]));
    return 0;
}

WindowsDetector::WindowsDetector(const VadConfiger* config)
    : m_fStartThreshold(config ? config->m_fStartThreshold : 0.2f),
      m_fEndThreshold(config ? config->m_fEndThreshold : 0.2f),
      m_nWindowLen(config && config->m_nWindowLen > 0 ? config->m_nWindowLen : 20) {
    // One row per class with m_nWindowLen averages each; a missing or non-positive window length
    // falls back to 20.
    m_vWindow.assign(static_cast<size_t>(kDnnClassNum) * m_nWindowLen, 0.0);
}

// Clears sums, history and peaks together: the running sums are valid only as long as they match
// the history they were built from.
void WindowsDetector::reset() {
    m_nAvgIndex = 0;
    m_nAveraged = 0;
    m_nWindowIndex = 0;
    m_nState = 0;
    std::memset(m_fSums, 0, sizeof m_fSums);
    std::memset(m_fHistory, 0, sizeof m_fHistory);
    std::memset(m_dMax, 0, sizeof m_dMax);
    std::fill(m_vWindow.begin(), m_vWindow.end(), 0.0);
}

// Call once per frame, in order. Each class is averaged over the last m_nAvgLen frames, the
// largest recent average is kept, and the peaks of the classes from 3 on form the score.
int WindowsDetector::SmoothDetectorOneFrame(const float* post, int n, int frame) {
    (void)frame;
    if (n != kDnnClassNum || !post) return INVALID;
    int d;
    // Until the history is full, the divisor grows with the frames seen; dividing by the full
    // length would make the first averages too small.
    if (m_nAveraged != m_nAvgLen) {
        m_nAveraged = m_nAvgIndex + 1;
        d = m_nAveraged;
    } else {
        d = m_nAvgLen;
    }
    for (int c = 0; c < kDnnClassNum; ++c) {
        // Replaces the oldest value in the running sum instead of adding up the whole history.
        // Slots not yet used hold 0.
        m_fSums[c] = m_fSums[c] - m_fHistory[c][m_nAvgIndex] + post[c];
        m_fHistory[c][m_nAvgIndex] = post[c];
        double* row = &m_vWindow[static_cast<size_t>(c) * m_nWindowLen];
        // Posteriors are never negative, but the running sum keeps the rounding of what left
        // it: back at zero it can be a hair below, and the logarithm of a negative maximum
        // would make the score NaN, a speech that never ends. A NaN average counts as 0 too.
        const float average = m_fSums[c] / static_cast<float>(d);
        row[m_nWindowIndex] = average > 0.0f ? static_cast<double>(average) : 0.0;
        double mx = row[0];
        for (int w = 1; w < m_nWindowLen; ++w)
            if (row[w] > mx) mx = row[w];
        m_dMax[c] = mx;
    }
    m_nAvgIndex = (m_nAvgIndex + 1) % m_nAvgLen;
    float h = 1.0f;
    // Adds logarithms, so the score is a geometric mean times e^(1/6). Six peaks of 0.2 give h = 1
    // - 9.657 and a score near 0.236, just above a threshold of 0.2. A single peak of 0 has
    // logarithm minus infinity and pulls the score to 0.
    for (int c = 3; c < kDnnClassNum; ++c) h += static_cast<float>(std::log(m_dMax[c]));
    const float score = static_cast<float>(std::exp(h / 6.0f));
    m_fLastScore = score;
    m_nWindowIndex = (m_nWindowIndex + 1) % m_nWindowLen;
    // The state changes on one frame and that frame reports the change, SIL2SPEECH or SPEECH2SIL.
    // An end threshold below the start threshold keeps a score between them from switching the
    // state back and forth.
    if (m_nState == 0) {
        if (score >= m_fStartThreshold) {
            m_nState = 1;
            return SIL2SPEECH;
        }
        return SIL2SIL;
    }
    if (score <= m_fEndThreshold) {
        m_nState = 0;
        return SPEECH2SIL;
    }
    return SPEECH2SPEECH;
}

}  // namespace zq_dnnvad
