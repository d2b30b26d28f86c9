#pragma once
// The voice-activity detector's feature chain: PCM frame -> 26 log mel energies -> CMVN
// -> the latest K frames stacked into the network's input. Each stage hands its output to
// the next; the head reports the error state if any stage failed.
#include "wav2feat.h"

namespace zq_dnnvad {

enum { FT_STATE_ERROR = 1, FT_STATE_READY = 2 };

class FeatureTranslator {
public:
    FeatureTranslator(int srcDim, int dstDim) : m_nSrcDim(srcDim), m_nDstDim(dstDim) {}
    virtual ~FeatureTranslator() = default;
    FeatureTranslator(const FeatureTranslator&) = delete;
    FeatureTranslator& operator=(const FeatureTranslator&) = delete;

    // 1 if this or any later stage failed, else 2.
    virtual int getState();
    // Processes one frame and hands the result on; negative on failure.
    virtual int translate(float* data, int dim, int frame);
    // Copies the chain's final output; its dimension, or -1.
    virtual int read(float* out, int dim);
    virtual void reset();

    void setNext(FeatureTranslator* next) { m_pNext = next; }
    int srcDim() const { return m_nSrcDim; }
    int dstDim() const { return m_nDstDim; }

protected:
    int m_nSrcDim;
    int m_nDstDim;
    int m_nState = FT_STATE_ERROR;
    FeatureTranslator* m_pNext = nullptr;
};

class PCM2FeatureTranslator : public FeatureTranslator {
public:
    PCM2FeatureTranslator(int srcDim, int dstDim);
    ~PCM2FeatureTranslator() override;
    int translate(float* data, int dim, int frame) override;

private:
    FeOption* m_pOption = nullptr;
    float* m_pFeature = nullptr;
};

class CMVNFeatureTranslator : public FeatureTranslator {
public:
    CMVNFeatureTranslator(int srcDim, int dstDim, const char* path);
    ~CMVNFeatureTranslator() override;
    int translate(float* data, int dim, int frame) override;

private:
    bool load(const char* path);
    float* m_pMean = nullptr;
    float* m_pScale = nullptr;
    float* m_pOut = nullptr;
};

class ConcatFeatureTranslator : public FeatureTranslator {
public:
    ConcatFeatureTranslator(int srcDim, int dstDim);
    ~ConcatFeatureTranslator() override;
    int translate(float* data, int dim, int frame) override;
    int read(float* out, int dim) override;
    void reset() override;

private:
    float* m_pStacked = nullptr;
    int m_nContext = 0;
    int m_nFramesSeen = 0;
};

}  // namespace zq_dnnvad
