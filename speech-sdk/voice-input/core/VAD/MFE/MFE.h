#pragma once
// DNN voice-activity detector: 16-bit PCM at 8 or 16 kHz (16 kHz brought down to 8 kHz),
// frames of 200 samples every 80, each scored by the network and smoothed into a frame
// state, the states turned into an utterance status and a list of speech segments. The
// input stays in a ring so the caller can fetch all audio or the speech with margins.
// No thread and no lock: one caller drives one instance.
#include <cstdint>
#include <vector>

#include "dnn/DNN.h"
#include "dnn/FeatureTranslator.h"

namespace zq_dnnvad {

struct _VADINFO_ {
    int start;        // speech start less the head margin
    int end;          // -1 while open
    int speechStart;
    int lastSpeech;   // -1 while open
};

enum {
    MFE_OK = 0,
    MFE_NOT_SIL = -102,
    MFE_NULL_POINTER = -103,
    MFE_MALLOC_FAILED = -107,
    MFE_BAD_PARAM = -109,
    MFE_DATA_TOO_LONG = -118,
    MFE_RING_FULL = -119,
    MFE_INIT_FAILED = -120,
};

class CMFE {
public:
    CMFE();
    ~CMFE();
    CMFE(const CMFE&) = delete;
    CMFE& operator=(const CMFE&) = delete;

    int mfeInit(const char* dnnfile, const char* cmvn);
    int mfeSetParam(int id, float value);
    float mfeGetParam(int id);
    // n samples at the input rate; (NULL, 0) marks the end of the input.
    int mfeSendData(const short* pcm, int n);
    // One pass over the frames that became available: a status 0 .. 6, or -120.
    int mfeDNNDetect();
    // Audio to hand on, at most iMaxLen bytes: 0, 1 when more is ready than fitted, or -103.
    int mfeGetCallbackData(char* pDataOut, int* iLen, int iMaxLen);
    int mfeReset();
    int mfeExit();
    void mfeSetLogLevel(int level) { m_nLogLevel = level ? 7 : 0; }
    long mfeGetHistVolume() { return 0; }
    void mfeSetHistVolume(long) {}
    int mfeIsSil(int from, int to);
    void PrintSegment(const char* path);

    int lastSpeechFrame() const { return m_nLastSpeechFrame; }
    int curFrame() const { return m_nCurFrame; }
    const std::vector<_VADINFO_>& segments() const { return m_vSegments; }

private:
    int mfeGetFrame(int samples) const;
    int mfeGetSamplespot(int frame) const;
    int mfeReturnStatus(int) const { return (m_nStatus >= 0 && m_nStatus <= 6) ? m_nStatus : 0; }
    void mfeAdjustPauseThreshold(int len);
    int mfeVADOneFrame(int frame, bool smooth);
    int mfeVADOneFrame(const short* pcm, int n, int frame, bool smooth);
    int getFrameState(const float* outputs, int n) const;
    int UserStop();
    void MakeSegment();
    void down_sample(const short* in, int blocks, int outPos);
    // Decision for frame f with state s; true when the pass ends at once.
    bool decide(int f, int s);
    void closeSegment(int f);
    // In speech-only mode, whether the current status hands out no audio.
    bool handsOutNothing() const;
    int ringLen() const { return m_nRingBlocks * m_nSamplesPer10ms; }
    int ringLen8k() const { return m_nRingBlocks * 80; }

    PCM2FeatureTranslator* m_pPcm2Featureft = nullptr;
    CMVNFeatureTranslator* m_pCMVNft = nullptr;
    ConcatFeatureTranslator* m_pConcatft = nullptr;
    FeatureTranslator* m_pFeatTranslator = nullptr;
    DNN* m_pDNN = nullptr;
    WindowsDetector* m_pWindowsDetector = nullptr;
    VadConfiger* m_pVadConfiger = nullptr;
    int m_nFeatDim = 0;
    float* m_pFrameSamples = nullptr;
    float* m_pDstFeature = nullptr;
    int m_nOutDim = 0;
    float* m_pDstNN = nullptr;
    int m_nFrameLen = 200;
    int m_nFrameShift = 80;
    int m_nChanNum = 26;
    int m_nMax_Speech_Pause = 90;
    int m_nSpeechPause = 90;
    int m_nEndSil = 110;
    int m_nEndSilBase = 110;
    int m_nEndSilShort = 200;
    int m_nNoSpeechTimeout = 400;
    int m_nMaxSpeechLen = 5000;
    int m_nMinSpeechLen = 25;
    int m_nHeadPad = 40;
    int m_nTailPad = 40;
    int m_nLastSpeechFrame = 0;
    int m_nSpeechStartCount = 0;
    float m_fStartThreshold = 0.2f;
    float m_fEndThreshold = 0.2f;
    int m_nSegStartFrame = 0;
    int m_nRingBlocks = 500;
    std::vector<_VADINFO_> m_vSegments;
    short* m_pFrameSource = nullptr;
    short* m_pData8k = nullptr;
    short* m_pData = nullptr;
    uint8_t* m_pFrameState = nullptr;
    int m_nStatus = 0;
    int m_nPrevStatus = 0;
    int m_nTotalSamples = 0;
    int m_nSamples8k = 0;
    int m_nEndSample = 0;
    int m_nPendingSamples = 0;
    int m_nReadPos = 0;
    int m_nReadEnd = 0;
    int m_nFrameCount = 0;
    int m_nSkipFrames = 0;
    int m_nCurFrame = 0;
    int m_nSpeechStartFrame = 0;
    int m_nUserStop = 0;
    bool m_bEnableDetect = true;
    bool m_bSpeechOnly = true;
    bool m_bFinished = false;
    double m_dFilterA[20];
    double m_dFilterB[20];
    double m_dHistX[20] = {};
    double m_dHistY[19] = {};
    int m_nSampleRate = 8000;
    int m_nSamplesPer10ms = 80;
    int m_nLogLevel = 0;
    int m_nMaxDataLen = 40000;
    // Set by a successful mfeInit: the rings are sized, so rate and ring size stay.
    bool m_bInitDone = false;
    // A fetch that did not fit leaves [m_nReadPos, m_nCopyEnd) for the next fetch, after which
    // the read position moves to m_nCopyJump.
    bool m_bCopyPending = false;
    int m_nCopyEnd = 0;
    int m_nCopyJump = 0;
};

}  // namespace zq_dnnvad
