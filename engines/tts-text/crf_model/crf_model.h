#pragma once
// The linear-chain CRF that every sequence labeller of the text front ends shares: the model
// file, template expansion over a caller's feature table, integer Viterbi labelling and a
// forward-backward pass for per-position label probabilities. One labelling at a time.
#include <cstdint>

#include "istring.h"
#include "mem_stack.h"

namespace etts {

enum _TAG_CRF_MODEL_TYPE { CRF_MODEL_CUTOFF_VISION = 0, CRF_MODEL_ORIGIN_VISION = 1 };

bool check_crf_model_mode(int mode);
// A stored 16-bit weight as an integer weight in units of 1/8000.
int crf_decode_weight(int16_t stored);

extern const double logsumexp_array_2_13_step01[110];
extern const double logsumexp_array_0_2_step001[200];
// One step of the running log-sum-exp fold; the first term is returned unchanged.
double logsumexp(double x, double y, bool first);

class CrfModel {
public:
    struct TagNode {
        double alpha;
        double beta;
        int32_t score;
        int32_t bestScore;
        int32_t bestPreClassify;
    };
    struct TemplsInfo {
        char* name;
        char* templs;
        iVector info;  // feature records of the template, ascending by bytes
    };

    static const int kMaxClassify = 10;
    static const int kMaxTempls = 100;
    static const int kExpandSize = 256;

    CrfModel();
    ~CrfModel() {}
    CrfModel(const CrfModel&) = delete;
    CrfModel& operator=(const CrfModel&) = delete;

    int crf_model_initial(tag_mem_type mem_type);
    // Loads the model (container:member or a plain path) in the layout of MODE; false, with
    // the model emptied, for a damaged or mismatched file.
    bool Read(const char* file, int MODE);
    bool ViterbiClassify(const char*** input_feature, int word_num, int feature_dim);
    // Label chosen for a position by the last labelling; null outside it.
    char* GetResultClassify(int wdIdx);
    double ForwardAndBackward();
    double GetProb(int wdIdx, int clsIdx);
    int ClearCrfAllMem();
    bool Free();
    int GetClassifyIdx(const char* name);
    bool CanTrans(int, int) { return true; }
    // Expands a template at position p into out (kExpandSize bytes); false when the template
    // is malformed, names a row or column outside the table, or the text does not fit.
    bool TemplsMatch(int p, const char* templs, char* out);

    int32_t featureDim;
    int32_t classifyNum;
    char* classify[kMaxClassify];
    TemplsInfo unigram[kMaxTempls];
    TemplsInfo bigram[kMaxTempls];
    double cost_factor;
    int32_t mWordNum;
    double zProb;
    const char*** feature;
    int32_t* bestResult;
    TagNode** nodeArr;
    tag_mem_type _mem_type;

private:
    char* crf_add_string(const char* s, int len);
    void CalcFeatureCrfScore();
    const int32_t* trans() { return *static_cast<int32_t**>(bigram[0].info.Get(0)); }
    bool load(const unsigned char* data, long length, int MODE);
};

}  // namespace etts
