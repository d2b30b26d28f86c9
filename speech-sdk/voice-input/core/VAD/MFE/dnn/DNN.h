#pragma once
// From one frame's feature vector to a frame state: a fully connected network read from a
// model file (9 class posteriors), and a smoother that averages the posteriors, keeps each
// class's maximum over a window and applies start and end thresholds with hysteresis.
#include <cstdint>
#include <vector>

namespace zq_dnnvad {

// Settings handed from the detector to the smoothing stage.
class VadConfiger {
public:
    int load() {
        m_nWindowLen = 20;
        return 1;
    }
    int m_nWindowLen = 20;
    float m_fStartThreshold = 0.2f;
    float m_fEndThreshold = 0.2f;
};

enum { DNN_STATE_ERROR = 1, DNN_STATE_READY = 2 };
// Input size must be whole 26-value frames, output the smoother's 9 classes.
constexpr int kDnnFrameDim = 26;
constexpr int kDnnClassNum = 9;

class DNN {
public:
    DNN(VadConfiger* config, const char* path);
    ~DNN();
    DNN(const DNN&) = delete;
    DNN& operator=(const DNN&) = delete;

    int getState() const { return m_nState; }
    // Posteriors of one input vector (layer 0 size values) into out (last layer size); 0.
    int forward(const float* in, int n, float* out);
    int reset() { return 0; }
    int layerNum() const { return m_nLayerNum; }
    int layerSize(int l) const { return m_pLayerSize[l]; }

    // Copies the parameter block into the weights and biases; the number of values used.
    int set_network(const float* params, int flt_number);
    int set_topology(int layer_num, const int* layer_size);

    int matrixProduct(const float* A, int m, int n, const float* B, int nB, int p, float* C);
    void vectorAdd(const float* a, const float* b, float* c, int n);
    float dotProduct(const float* a, const float* b, int n);
    void sigmod(const float* in, float* out, int n);
    void softmax(const float* in, float* out, int n);

private:
    bool load(const char* path);

    int m_nLayerNum = 0;
    int* m_pLayerSize = nullptr;
    float** m_ppWeights = nullptr;
    float** m_ppBiases = nullptr;
    int m_nMaxLayerSize = 0;
    float* m_pActivations = nullptr;
    float* m_pWork = nullptr;
    int m_nState = DNN_STATE_ERROR;
};

int nativeMatrixProduct(const float* A, int m, int n, const float* B, int nB, int p, float* C);
void nativeSigmod(const float* in, float* out, int n);
int nativeSoftmax(float x);

// Float-vector routines; `fe` forms use the fast exponential, `nv` forms the exact one.
void qn_fe_sigmoid_vf_vf(unsigned n, const float* in, float* out);
void qn_nv_sigmoid_vf_vf(unsigned n, const float* in, float* out);
void qn_fe_softmax_vf_vf(unsigned n, const float* in, float* out);
void qn_nv_softmax_vf_vf(unsigned n, const float* in, float* out);
void qn_nv_muladd_vffvf_vf(unsigned n, const float* a, float s, const float* b, float* out);
void qn_swapb_vd_vd(unsigned n, const double* in, double* out);
int qn_findexp_f_i(float x);
// Schraudolph's approximation of e^y (valid for -700 < y < 700).
double qn_fast_exp(double y);
// Bit 2 (value 4) makes DNN::softmax take the fast form.
extern int qn_math;

// Frame states of the smoother (names in g_AudioState).
enum AudioState { SPEECH2SPEECH = 0, SPEECH2SIL = 1, SIL2SIL = 2, SIL2SPEECH = 3, NOTBEGIN = 4, INVALID = 5 };
extern const char g_AudioState[6][16];

class WindowsDetector {
public:
    explicit WindowsDetector(const VadConfiger* config);
    // Frame state for one posterior vector of n values; INVALID when n is not 9.
    int SmoothDetectorOneFrame(const float* post, int n, int frame);
    void reset();
    // The last score computed (for tests and debugging).
    float lastScore() const { return m_fLastScore; }

private:
    static constexpr int kAvgLen = 3;
    int m_nAvgLen = kAvgLen;
    int m_nAvgIndex = 0;
    float m_fHistory[kDnnClassNum][kAvgLen] = {};
    std::vector<double> m_vWindow;  // kDnnClassNum rows of m_nWindowLen
    float m_fSums[kDnnClassNum] = {};
    double m_dMax[kDnnClassNum] = {};
    int m_nAveraged = 0;
    float m_fStartThreshold;
    float m_fEndThreshold;
    int m_nWindowIndex = 0;
    int m_nWindowLen;
    int m_nState = 0;
    float m_fLastScore = 0.0f;
};

}  // namespace zq_dnnvad
