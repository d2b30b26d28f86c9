/*
 * Turns a PCM stream into an utterance status, a list of speech segments and the audio that
 * belongs to them. mfeInit must succeed before detection; after that the caller repeats
 * mfeSendData, mfeDNNDetect and mfeGetCallbackData, draining the last while it returns 1. Sending
 * writes the ring and, at 16 kHz, the 8 kHz copy; detection scores the new frames, and decide
 * moves m_nStatus; fetching reads from m_nReadPos to m_nReadEnd. m_nPrevStatus holds the status
 * from before the latest chunk, so many choices depend on the pair of old and new status. Frames
 * count 10 ms steps, while positions count samples at the input rate.
 */
#include "MFE.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/utility/private_file.h"
#include "core/utility/utilities.h"
#include "dnn/vad_log.h"

namespace zq_dnnvad {

namespace {

// Largest ring in 10 ms blocks whose byte size still fits an int at 16 kHz.
constexpr int kMaxRingBlocks = INT_MAX / (160 * 2);

// Truncates toward zero before clamping, so -32768.9 becomes -32768 without touching the lower
// clamp. Without the clamp, filter overshoot would be cast out of the int16_t range.
int16_t saturate(double y) {
    const double t = std::trunc(y);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return static_cast<int16_t>(t);
}

// The remainder keeps the sign of pos in C++, so a negative result is shifted up by len: pos -3
// with len 8000 gives 7997. The result lies in 0 .. len-1 for any positive len.
int ring_index(long long pos, int len) {
    long long r = pos % len;
    return static_cast<int>(r < 0 ? r + len : r);
}

}  // namespace

CMFE::CMFE() {
    for (int k = 0; k < 20; ++k) {
        m_dFilterA[k] = zqs::kDownSamplingA[k];
        m_dFilterB[k] = zqs::down_sampling_b(k);
    }
    mfeReset();
}

CMFE::~CMFE() {
    mfeExit();
    m_vSegments.clear();
}

// Counts the frames in a sample count given at the input rate. 16 kHz counts are halved first, so
// 360 samples at 8 kHz and 720 at 16 kHz both give (360 - 200) / 80 + 1 = 3.
int CMFE::mfeGetFrame(int samples) const {
    if (m_nSampleRate == 8000) return (samples - 200) / 80 + 1;
    if (m_nSampleRate == 16000) return (samples / 2 - 200) / 80 + 1;
    return 0;
}

// Gives the position just past the last sample of a frame, at the input rate: frame 10 ends at 80
// * 10 + 200 = 1000 at 8 kHz and at 2000 at 16 kHz.
int CMFE::mfeGetSamplespot(int frame) const {
    if (m_nSampleRate == 8000) return 80 * frame + 200;
    if (m_nSampleRate == 16000) return 2 * (80 * frame + 200);
    return 0;
}

// m_pFrameSource and m_pFeatTranslator are aliases of objects freed here, so they are cleared but
// not deleted. Clearing every pointer lets mfeInit and the destructor call this again at no risk
// of a double delete. Parameters set by the caller survive.
int CMFE::mfeExit() {
    delete[] m_pFrameState;
    delete[] m_pData;
    delete[] m_pData8k;
    delete[] m_pDstNN;
    delete[] m_pFrameSamples;
    delete[] m_pDstFeature;
    delete m_pPcm2Featureft;
    delete m_pCMVNft;
    delete m_pConcatft;
    delete m_pDNN;
    delete m_pWindowsDetector;
    delete m_pVadConfiger;
    m_pFrameState = nullptr;
    m_pData = m_pData8k = m_pFrameSource = nullptr;
    m_pDstNN = m_pFrameSamples = m_pDstFeature = nullptr;
    m_pPcm2Featureft = nullptr;
    m_pCMVNft = nullptr;
    m_pConcatft = nullptr;
    m_pFeatTranslator = nullptr;
    m_pDNN = nullptr;
    m_pWindowsDetector = nullptr;
    m_pVadConfiger = nullptr;
    m_bInitDone = false;
    return 0;
}

// Sizes everything from the current parameters, so rate and ring size must be set beforehand. An
// early return leaves the pieces built so far in their members, with m_bInitDone false; the next
// mfeInit or the destructor releases them through mfeExit.
int CMFE::mfeInit(const char* dnnfile, const char* cmvn) {
    if (!dnnfile || !cmvn || !*dnnfile || !*cmvn) {
        ZQ_VAD_ERROR("NULL POINTER: dnnfile=%s,cmvn=%s\n", dnnfile ? dnnfile : "(null)", cmvn ? cmvn : "(null)");
        return MFE_NULL_POINTER;
    }
    mfeExit();  // a second initialisation starts from scratch instead of leaking the first
    const size_t blocks = static_cast<size_t>(m_nRingBlocks);
    m_pFrameState = new (std::nothrow) uint8_t[blocks]();
    if (!m_pFrameState) {
        ZQ_VAD_ERROR("m_pFrameState malloc[%lu] Failed\n", static_cast<unsigned long>(blocks));
        return MFE_MALLOC_FAILED;
    }
    m_pData = new (std::nothrow) short[blocks * m_nSamplesPer10ms]();
    if (!m_pData) {
        ZQ_VAD_ERROR("m_pData malloc[%lu] Failed\n", static_cast<unsigned long>(blocks * m_nSamplesPer10ms * 2));
        return MFE_MALLOC_FAILED;
    }
    m_pData8k = new (std::nothrow) short[blocks * 80]();
    if (!m_pData8k) {
        ZQ_VAD_ERROR("m_pData8k malloc[%lu] Failed\n", static_cast<unsigned long>(blocks * 80 * 2));
        return MFE_MALLOC_FAILED;
    }
    // Frames are cut from 8 kHz audio: at 8 kHz the input ring already is that, at 16 kHz it is
    // the ring filled by down_sample.
    m_pFrameSource = m_nSampleRate == 8000 ? m_pData : m_pData8k;

    m_pVadConfiger = new (std::nothrow) VadConfiger;
    if (!m_pVadConfiger || !m_pVadConfiger->load()) {
        ZQ_VAD_ERROR("m_pVadConfiger Init Failed\n");
        return MFE_INIT_FAILED;
    }
    // These values must be in place before WindowsDetector is built, because its constructor
    // copies them. A threshold changed later through mfeSetParam therefore takes effect with the
    // next mfeInit.
    m_pVadConfiger->m_nWindowLen = 20;
    m_pVadConfiger->m_fStartThreshold = m_fStartThreshold;
    m_pVadConfiger->m_fEndThreshold = m_fEndThreshold;

    m_pWindowsDetector = new (std::nothrow) WindowsDetector(m_pVadConfiger);
    m_pDNN = new (std::nothrow) DNN(m_pVadConfiger, dnnfile);
    if (!m_pWindowsDetector || !m_pDNN || m_pDNN->getState() != DNN_STATE_READY) {
        ZQ_VAD_ERROR("DNN Init Failed\n");
        return MFE_INIT_FAILED;
    }
    // The buffer sizes follow the model: the last layer gives the number of outputs, the first the
    // length of the feature vector. Both are readable only once the network is in the ready state
    // checked above.
    m_nOutDim = m_pDNN->layerSize(m_pDNN->layerNum() - 1);
    m_nFeatDim = m_pDNN->layerSize(0);
    m_pDstNN = new (std::nothrow) float[static_cast<size_t>(m_nOutDim)]();
    if (!m_pDstNN) {
        ZQ_VAD_ERROR("m_pDstNN malloc[%d] Failed\n", m_nOutDim * 4);
        return MFE_MALLOC_FAILED;
    }
    m_pFrameSamples = new (std::nothrow) float[static_cast<size_t>(m_nFrameLen)]();
    if (!m_pFrameSamples) {
        ZQ_VAD_ERROR("m_pFrameSamples malloc[%d] Failed\n", m_nFrameLen * 4);
        return MFE_MALLOC_FAILED;
    }
    m_pDstFeature = new (std::nothrow) float[static_cast<size_t>(m_nFeatDim)]();
    if (!m_pDstFeature) {
        ZQ_VAD_ERROR("m_pDstFeature malloc[%d] Failed\n", m_nFeatDim * 4);
        return MFE_MALLOC_FAILED;
    }
    m_pPcm2Featureft = new (std::nothrow) PCM2FeatureTranslator(m_nFrameLen, m_nChanNum);
    m_pCMVNft = new (std::nothrow) CMVNFeatureTranslator(m_nChanNum, m_nChanNum, cmvn);
    m_pConcatft = new (std::nothrow) ConcatFeatureTranslator(m_nChanNum, m_nFeatDim);
    if (!m_pPcm2Featureft || !m_pCMVNft || !m_pConcatft) {
        ZQ_VAD_ERROR("m_pPcm2Featureft[%p] m_pCMVNft[%p] m_pConcatft[%p] Init Failed\n",
                     static_cast<void*>(m_pPcm2Featureft), static_cast<void*>(m_pCMVNft),
                     static_cast<void*>(m_pConcatft));
        return MFE_INIT_FAILED;
    }
    // Links the stages in the order samples to features, normalisation, concatenation. The first
    // stage serves as the entry point for the whole chain, so detection calls just
    // m_pFeatTranslator.
    m_pPcm2Featureft->setNext(m_pCMVNft);
    m_pCMVNft->setNext(m_pConcatft);
    m_pFeatTranslator = m_pPcm2Featureft;
    if (m_pFeatTranslator->getState() == FT_STATE_ERROR) {
        ZQ_VAD_ERROR("m_pFeatTranslator Init Failed\n");
        return MFE_INIT_FAILED;
    }
    m_nLastSpeechFrame = 0;
    mfeReset();
    m_bInitDone = true;
    return MFE_OK;
}

// Starts a new utterance without freeing buffers or changing parameters. It also runs from the
// constructor, when the pointers are still null, hence the checks. Old samples and frame states
// stay in memory but become unreachable, since the positions return to 0.
int CMFE::mfeReset() {
    // Both limits drift during an utterance: mfeAdjustPauseThreshold shrinks the pause and
    // closeSegment may lengthen the final silence. They are restored from the configured values
    // here.
    m_nMax_Speech_Pause = m_nSpeechPause;
    m_nEndSil = m_nEndSilBase;
    m_vSegments.clear();
    m_nStatus = m_nPrevStatus = 0;
    m_nTotalSamples = m_nSamples8k = m_nEndSample = m_nPendingSamples = 0;
    m_nReadPos = m_nReadEnd = m_nFrameCount = m_nCurFrame = 0;
    m_nLastSpeechFrame = m_nSpeechStartCount = m_nSegStartFrame = m_nSpeechStartFrame = 0;
    m_nUserStop = 0;
    m_bFinished = false;
    m_bCopyPending = false;
    m_nCopyEnd = m_nCopyJump = 0;
    if (m_pFeatTranslator) m_pFeatTranslator->reset();
    if (m_pWindowsDetector) m_pWindowsDetector->reset();
    if (m_pDNN) m_pDNN->reset();
    // The filter remembers past input and output; left as it was, the end of the previous stream
    // would ring into the first samples of the new one.
    std::fill(std::begin(m_dHistX), std::end(m_dHistX), 0.0);
    std::fill(std::begin(m_dHistY), std::end(m_dHistY), 0.0);
    return 0;
}

int CMFE::mfeSetParam(int id, float value) {
    int v = 0;
    // Ids 23 and 24 are fractional thresholds and skip the integer conversion. For the others the
    // negated range test also refuses NaN, for which both comparisons are false.
    if (id != 23 && id != 24) {
        // Truncation toward zero; a value no int can hold is refused.
        if (!(value > -2147483520.0f && value < 2147483520.0f)) return MFE_BAD_PARAM;
        v = static_cast<int>(value);
    }
    switch (id) {
        // Keeps the pause limit below the end limit, as decide tests the end limit first and would
        // otherwise report 3 before a segment could close with 6. With a pause of 90, setting the
        // end to 60 lowers the pause to 59. Case 3 keeps the same rule from the other side.
        case 1:
            m_nEndSil = m_nEndSilBase = v;
            if (v <= m_nSpeechPause) m_nSpeechPause = m_nMax_Speech_Pause = v - 1;
            return 0;
        case 2: m_nMaxSpeechLen = v; return 0;
        case 3:
            m_nSpeechPause = m_nMax_Speech_Pause = v;
            // Also the configured limit, or the next reset would undo the raise.
            if (v >= m_nEndSil) m_nEndSil = m_nEndSilBase = v + 1;
            return 0;
        case 4: m_nMinSpeechLen = v; return 0;
        case 5: m_nNoSpeechTimeout = v; return 0;
        case 6: m_nHeadPad = v; return 0;
        case 7: m_nTailPad = v; return 0;
        case 8: m_nLogLevel = v < 0 ? 0 : v; return 0;
        // Takes a sample count and rounds it to blocks, with 100 as the minimum: 40000 at 8 kHz
        // gives 40000 / 80 + 1 = 501. The division uses the current rate, so set the rate first.
        // After initialisation the buffers are fixed and a change is refused.
        case 9: {
            if (m_bInitDone) return MFE_BAD_PARAM;
            const int blocks = std::max(v / m_nSamplesPer10ms + 1, 100);
            if (blocks > kMaxRingBlocks) return MFE_BAD_PARAM;
            m_nRingBlocks = blocks;
            m_nMaxDataLen = m_nRingBlocks * m_nSamplesPer10ms;
            return 0;
        }
        case 10: m_nSkipFrames = v; return 0;
        case 11: m_bEnableDetect = v != 0; return 0;
        case 12: m_bSpeechOnly = v != 0; return 0;
        case 13:
            // The number of ring blocks stays when the rate changes, so the ring keeps its
            // duration and its sample count doubles or halves. kMaxRingBlocks assumes 16 kHz for
            // this reason, even while the rate is 8000.
            if (m_bInitDone) return MFE_BAD_PARAM;
            if (v != 8000 && v != 16000) {
                ZQ_VAD_ERROR("SampleRate = %d, should be 8000 or 16000\n", v);
                return MFE_BAD_PARAM;
            }
            m_nSampleRate = v;
            m_nSamplesPer10ms = v / 100;
            m_nMaxDataLen = m_nRingBlocks * m_nSamplesPer10ms;
            m_pFrameSource = v == 8000 ? m_pData : m_pData8k;
            return 0;
        // The longer silence allowed after a short first segment is not taken below the normal end
        // limit.
        case 14: m_nEndSilShort = std::max(v, m_nEndSilBase); return 0;
        case 23: m_fStartThreshold = value; return 0;
        case 24: m_fEndThreshold = value; return 0;
        default: return MFE_BAD_PARAM;
    }
}

float CMFE::mfeGetParam(int id) {
    switch (id) {
        case 1: return static_cast<float>(m_nEndSilBase);
        case 2: return static_cast<float>(m_nMaxSpeechLen);
        case 3: return static_cast<float>(m_nSpeechPause);
        case 4: return static_cast<float>(m_nMinSpeechLen);
        case 5: return static_cast<float>(m_nNoSpeechTimeout);
        case 6: return static_cast<float>(m_nHeadPad);
        case 7: return static_cast<float>(m_nTailPad);
        case 8: return static_cast<float>(m_nLogLevel);
        // Reported in bytes, two per sample: the defaults give 500 * 80 * 2 = 80000. The product
        // is formed in float, so it cannot overflow an int.
        case 9: return static_cast<float>(m_nRingBlocks) * static_cast<float>(m_nSamplesPer10ms) * 2.0f;
        case 10: return static_cast<float>(m_nSkipFrames);
        case 12: return m_bSpeechOnly ? 1.0f : 0.0f;
        case 13: return static_cast<float>(m_nSampleRate);
        case 23: return m_fStartThreshold;
        case 24: return m_fEndThreshold;
        // Numerically the same as MFE_BAD_PARAM, returned as a float.
        default: return -109.0f;
    }
}

// Runs a recursive filter over the 16 kHz input and stores every second result, so a block of 80
// samples yields 40. The caller must advance m_nTotalSamples afterwards, since reading starts
// there.
void CMFE::down_sample(const short* in, int blocks, int outPos) {
    (void)in;
    // Input comes from the input-rate ring starting at m_nTotalSamples (whole blocks).
    const int len = ringLen(), len8 = ringLen8k();
    long long src = m_nTotalSamples;
    int out = outPos;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 80; ++i, ++src) {
            for (int k = 19; k > 0; --k) m_dHistX[k] = m_dHistX[k - 1];
            m_dHistX[0] = m_pData[ring_index(src, len)];
            double acc = 0.0;
            for (int k = 0; k < 20; ++k) acc += m_dFilterB[k] * m_dHistX[k];
            // The feedback sum starts at k = 1, which treats coefficient 0 of m_dFilterA as 1.
            // m_dHistY[k - 1] is the output k samples back, so 19 past outputs are enough.
            for (int k = 1; k < 20; ++k) acc -= m_dFilterA[k] * m_dHistY[k - 1];
            for (int k = 18; k > 0; --k) m_dHistY[k] = m_dHistY[k - 1];
            // The history keeps the unrounded, unclamped value; clamping is applied to the stored
            // sample alone, so its error is not fed back into later outputs. All samples pass
            // through the filter, even those whose result is dropped.
            m_dHistY[0] = acc;
            if ((i & 1) == 0) m_pData8k[ring_index(out++, len8)] = saturate(acc);
        }
    }
}

// Checks everything before writing, so a refused chunk leaves ring, counters and status as they
// were and can be sent again after a fetch. One call may bring at most half a ring, 20000 samples
// with the defaults.
int CMFE::mfeSendData(const short* pcm, int n) {
    if (!pcm && n == 0) {
        if (m_bEnableDetect) {
            // Just notes the stop; the next mfeDNNDetect carries it out in UserStop, which needs
            // the status from before the stop in m_nPrevStatus.
            m_nUserStop = 1;
            m_nPrevStatus = m_nStatus;
            m_nStatus = 2;
        } else {
            m_bFinished = true;
        }
        return 0;
    }
    if (n > m_nMaxDataLen / 2) {
        ZQ_VAD_ERROR("iLen*2[%d] > MaxDataLenOneTime[%d]\n", n > INT_MAX / 2 ? INT_MAX : 2 * n, m_nMaxDataLen);
        return MFE_DATA_TOO_LONG;
    }
    if (!pcm || n < 0 || !m_pData || !m_pData8k) return MFE_NULL_POINTER;
    const int len = ringLen();
    // At 16 kHz samples that do not fill a block of 80 already sit in the ring beyond
    // m_nTotalSamples. New data goes behind them: with 160 counted and 30 pending, writing starts
    // at 190.
    const long long start = static_cast<long long>(m_nTotalSamples) + (m_bEnableDetect ? m_nPendingSamples : 0);
    const long long t = start + n;
    // The oldest sample still wanted: where the next fetch starts and, while detecting, the
    // first frame not yet scored. Writing past it would overwrite audio nobody has seen.
    // Where the next fetch hands out nothing (no speech, or a closed segment), only the head
    // margin before the next frame can still become speech.
    long long oldest = m_nReadPos;
    // The margin is capped at a quarter of the ring, so a large head margin cannot block all
    // writing. With the defaults and 100 frames counted at 8 kHz, samples from frame 100 - 40 = 60
    // on, position 4800, are kept.
    if (m_bEnableDetect && m_bSpeechOnly && !m_bCopyPending && handsOutNothing()) {
        const int margin = std::min(std::max(m_nHeadPad, 0), m_nRingBlocks / 4);
        oldest = std::max(0, m_nFrameCount - margin) * static_cast<long long>(m_nSamplesPer10ms);
    }
    if (m_bEnableDetect) oldest = std::min<long long>(oldest, static_cast<long long>(m_nFrameCount) * m_nSamplesPer10ms);
    // A chunk that fills the ring exactly is accepted. The second test stops the stream while
    // positions still fit an int with two ring lengths to spare.
    if (t - oldest > len || t > INT_MAX - 2LL * len) {
        ZQ_VAD_ERROR("ring full: %lld samples not yet fetched, ring holds %d\n", start - oldest, len);
        return MFE_RING_FULL;
    }
    for (int k = 0; k < n; ++k) m_pData[ring_index(start + k, len)] = pcm[k];
    if (!m_bEnableDetect) {
        m_nTotalSamples += n;
        m_nReadEnd = m_nTotalSamples;
        m_nPrevStatus = m_nStatus;
        m_nStatus = 1;
        return 0;
    }
    if (m_nSampleRate == 8000) {
        m_nTotalSamples = m_nSamples8k = static_cast<int>(t);
    } else {
        // Cuts the stream to whole blocks for the filter. If the new end is 1000 and nothing was
        // counted before, 40 samples stay pending, 960 are filtered as 12 blocks, and 480 samples
        // reach the 8 kHz ring.
        const int rest = static_cast<int>(t % 80);
        const int whole = static_cast<int>(t) - rest;
        m_nPendingSamples = rest;
        down_sample(m_pData, (whole - m_nTotalSamples) / 80, m_nTotalSamples / 2);
        m_nTotalSamples = whole;
        m_nSamples8k = m_nTotalSamples / 2;
    }
    // Detection compares its result with the status held before this chunk; without this step
    // MakeSegment and the fetch would miss the change from silence to speech.
    m_nPrevStatus = m_nStatus;
    return 0;
}

// Compares the summed outputs 0 to 2 with the sum of outputs 3 to 8; a tie counts as speech. It
// looks at one frame alone, without the history used by the smoothed path.
int CMFE::getFrameState(const float* outputs, int n) const {
    if (n < 9) return 0;
    const float sil = outputs[0] + outputs[1] + outputs[2];
    float speech = 0.0f;
    for (int c = 3; c < 9; ++c) speech += outputs[c];
    return sil <= speech ? 1 : 0;
}

// Passes m_pFrameSamples through features and network to a state. A read result of -2 becomes
// NOTBEGIN, which decide lets pass without a change, while other negative results are failures.
// The smoothing detector keeps history, so frames must come once each and in order.
int CMFE::mfeVADOneFrame(int frame, bool smooth) {
    if (!m_pFeatTranslator || !m_pDNN || !m_pWindowsDetector) return -1;
    if (m_pFeatTranslator->translate(m_pFrameSamples, m_nFrameLen, frame) < 0) return -1;
    const int got = m_pFeatTranslator->read(m_pDstFeature, m_nFeatDim);
    if (got == -2) return NOTBEGIN;
    if (got < 0) return -1;
    if (m_pDNN->forward(m_pDstFeature, m_nFeatDim, m_pDstNN) != 0) return -1;
    if (!smooth) return getFrameState(m_pDstNN, m_nOutDim);
    return m_pWindowsDetector->SmoothDetectorOneFrame(m_pDstNN, m_nOutDim, frame);
}

int CMFE::mfeVADOneFrame(const short* pcm, int n, int frame, bool smooth) {
    if (!pcm || !m_pFrameSamples) return -1;
    // A short input is padded with zeros to a full frame, and samples past the frame length are
    // ignored.
    for (int i = 0; i < m_nFrameLen; ++i) m_pFrameSamples[i] = i < n ? static_cast<float>(pcm[i]) : 0.0f;
    return mfeVADOneFrame(frame, smooth);
}

// Shortens the allowed pause as a segment grows, so long speech is split at ever smaller gaps.
// With the defaults nothing changes up to 1000 frames; at 2500 of 5000 the factor is about 0.5 and
// the pause falls from 90 to 45. Past the maximum it turns negative, and the first silent frame
// can close the segment. The 0.01 prevents division by zero.
void CMFE::mfeAdjustPauseThreshold(int len) {
    const int limit = m_nMaxSpeechLen < 2000 ? m_nMaxSpeechLen / 2 : 1000;
    if (len > limit) {
        const float r = 1.0f - static_cast<float>(len) / (static_cast<float>(m_nMaxSpeechLen) + 0.01f);
        const float p = r * static_cast<float>(m_nSpeechPause);
        m_nMax_Speech_Pause = (p > -2147483520.0f && p < 2147483520.0f) ? static_cast<int>(p) : 0;
    }
    if (m_nLogLevel) ZQ_VAD_DEBUG("m_nMax_Speech_Pause = %d\n\n", m_nMax_Speech_Pause);
}

// Ends the open segment at frame f with status 6. The end keeps at most the tail margin: f = 300,
// last speech 209 and a margin of 40 give 249. The audio to hand out stops there, while
// m_nEndSample marks where reading resumes.
void CMFE::closeSegment(int f) {
    // The list is still empty when speech began and ended within one pass, because MakeSegment
    // runs at the end of a pass and has not added the entry yet.
    if (m_vSegments.empty())
        m_vSegments.push_back({std::max(m_nSegStartFrame - m_nHeadPad, m_nSkipFrames), -1, m_nSegStartFrame, -1});
    _VADINFO_& last = m_vSegments.back();
    last.end = std::min(f, m_nLastSpeechFrame + m_nTailPad);
    last.lastSpeech = m_nLastSpeechFrame;
    m_nMax_Speech_Pause = m_nSpeechPause;
    m_nStatus = 6;
    m_nEndSample = mfeGetSamplespot(f);
    m_nReadEnd = std::min(mfeGetSamplespot(m_nLastSpeechFrame + m_nTailPad), m_nEndSample);
    m_nSpeechStartCount = 0;
    // The pass stops here with later frames possibly unscored. Moving the count back makes the
    // next pass pick them up; left at the full count, they would be skipped.
    m_nFrameCount = f;
    m_nCurFrame = f + 1;
    // The first segment gets special treatment by length. Up to 9 frames it counts as no speech,
    // and the value 0 puts the no-speech timeout back in force. From 10 up to the minimum, 24 by
    // default, the speaker gets the longer end silence. This must follow the lines above, which
    // still need the real last speech frame.
    if (m_vSegments.size() == 1) {
        const int len = m_nLastSpeechFrame - m_vSegments.front().speechStart;
        if (len <= 9)
            m_nLastSpeechFrame = 0;
        else if (len < m_nMinSpeechLen)
            m_nEndSil = m_nEndSilShort;
    }
}

// Suppose speech from frame 100 to 200 and default limits. Silent frames 201 to 290 give status 2,
// frame 291 exceeds the pause of 90 and closes the segment with 6, and frame 311 exceeds the end
// limit of 110 and gives 3.
bool CMFE::decide(int f, int s) {
    switch (s) {
        case SIL2SIL: {
            // A last speech frame of 0 stands for no speech so far; then the timeout counts from
            // the start of the stream.
            if (m_nLastSpeechFrame == 0) {
                if (f > m_nNoSpeechTimeout) {
                    m_nStatus = 3;
                    m_nMax_Speech_Pause = m_nSpeechPause;
                    return true;
                }
                m_nStatus = 0;
                return false;
            }
            const int silence = f - m_nLastSpeechFrame;
            if (silence > m_nEndSil) {
                m_nStatus = 3;
                m_nMax_Speech_Pause = m_nSpeechPause;
                return true;
            }
            // The segment is already closed, so the status stays 6 until speech returns or the end
            // limit is passed; closing it again would move its end.
            if (m_nPrevStatus == 6) {
                m_nStatus = 6;
            } else if (silence > m_nMax_Speech_Pause) {
                closeSegment(f);
                return true;
            } else if (silence > m_nTailPad) {
                m_nStatus = 2;
                // Holds silence beyond the tail margin back from the fetch, as it is not yet known
                // whether speech will resume.
                m_nReadEnd = mfeGetSamplespot(m_nLastSpeechFrame + m_nTailPad);
            } else {
                m_nStatus = m_nSpeechStartCount ? 2 : m_nPrevStatus;
            }
            return false;
        }
        case SIL2SPEECH:
            // m_nSegStartFrame was set past the last frame of the pass, so the minimum takes the
            // first onset and later onsets in the same segment do not move it. m_nSpeechStartFrame
            // follows the latest onset.
            m_nSegStartFrame = std::min(f, m_nSegStartFrame);
            m_nStatus = 1;
            m_nSpeechStartFrame = f;
            m_nLastSpeechFrame = f;
            ++m_nSpeechStartCount;
            return false;
        case SPEECH2SPEECH:
            m_nLastSpeechFrame = f;
            m_nStatus = f - m_nSegStartFrame > m_nMaxSpeechLen ? 5 : 1;
            return false;
        case SPEECH2SIL:
            m_nStatus = 1;
            m_nLastSpeechFrame = f;
            // Speech that has just ended brings back the normal end limit, cancelling the longer
            // one granted after a short first segment.
            m_nEndSil = m_nEndSilBase;
            return false;
        default:
            return false;
    }
}

// Extends the open segment and adds a new one when the status pair shows that speech began. It
// runs at the normal end of a pass; passes that decide cuts short do not reach it.
void CMFE::MakeSegment() {
    if (!m_vSegments.empty() && m_nPrevStatus != 6) {
        m_vSegments.back().end = m_nCurFrame;
        m_vSegments.back().lastSpeech = m_nLastSpeechFrame;
    }
    if (m_nStatus == 1 && m_nPrevStatus == 0) {
        m_vSegments.push_back({std::max(m_nSegStartFrame - m_nHeadPad, m_nSkipFrames), -1, m_nSegStartFrame, -1});
    } else if (m_nPrevStatus == 6 &&
               (m_nStatus == 1 || m_nStatus == 5 || (m_nStatus == 2 && m_nSpeechStartCount == 1))) {
        int s = m_nSegStartFrame - m_nHeadPad;
        int prevEnd = 0, prevLast = 0;
        if (!m_vSegments.empty()) {
            prevEnd = m_vSegments.back().end;
            prevLast = m_vSegments.back().lastSpeech;
        }
        // The head margin may not reach into the previous segment unless fewer than 10 frames
        // would be left. With a previous end of 2031, last speech at 2000 and a new onset at 2036,
        // the start moves from 1996 to 2031, leaving 5 frames, and so becomes max(2026, 2000) =
        // 2026.
        s = std::max(s, prevEnd);
        if (m_nSegStartFrame - s <= 9) s = std::max(m_nSegStartFrame - 10, prevLast);
        m_vSegments.push_back({s, -1, m_nSegStartFrame, -1});
    }
}

// Releases the remaining audio if speech was open, and nothing new if not. The return value
// refines the status 2 kept in m_nStatus: 3 without speech, 4 for speech under the minimum, 5 near
// the maximum. An onset at frame 100 with 120 frames in total is 20 long, below 25, and gives 4.
int CMFE::UserStop() {
    m_nReadPos = m_nReadEnd;
    if (m_nPrevStatus != 0 && m_nPrevStatus != 6) m_nReadEnd = m_nTotalSamples;
    m_nEndSample = m_nReadEnd;
    m_nUserStop = 0;
    const int frames = mfeGetFrame(m_nReadEnd);
    m_nStatus = 2;
    if (m_nPrevStatus == 0) return 3;
    if (m_nPrevStatus == 1) {
        if (frames - m_nSpeechStartFrame < m_nMinSpeechLen) return 4;
        if (frames - m_nSpeechStartFrame >= m_nMaxSpeechLen - 9) return 5;
    }
    return 2;
}

int CMFE::mfeDNNDetect() {
    if (!m_bEnableDetect) {
        m_nEndSample = m_nTotalSamples;
        const int F = mfeGetFrame(m_nTotalSamples);
        if (m_vSegments.empty()) {
            m_vSegments.push_back({0, F, 0, F});
        } else {
            m_vSegments.back().end = F;
            m_vSegments.back().lastSpeech = F;
        }
        return m_bFinished ? 2 : 1;
    }
    if (m_nUserStop == 1) return UserStop();
    if (!m_bInitDone) return MFE_INIT_FAILED;
    // Counts complete frames: 199 samples give 0, 200 give 1 and 280 give 2.
    const int newCount = m_nSamples8k < m_nFrameLen ? 0 : (m_nSamples8k - m_nFrameLen) / m_nFrameShift + 1;
    const int prev = m_nFrameCount;
    m_nFrameCount = newCount;
    m_nCurFrame = prev;
    // A pass that stays within the skipped frames still moves m_nFrameCount, so its frames are
    // never scored. With 10 to skip and counts of 8 and then 16, scoring starts at frame 8.
    if (prev < m_nSkipFrames && newCount <= m_nSkipFrames) return mfeReturnStatus(0);
    if (newCount == std::max(prev, m_nSkipFrames)) return mfeReturnStatus(0);
    // Placed past all frames of this pass until decide finds an onset. Until then the segment
    // length is not positive, and the pause limit is left alone.
    if (m_nPrevStatus == 0 || m_nPrevStatus == 6) m_nSegStartFrame = newCount;
    m_nStatus = m_nPrevStatus;
    m_nReadEnd = m_nEndSample;
    m_nEndSample = m_nTotalSamples;
    const int len8 = ringLen8k();
    while (m_nCurFrame < m_nFrameCount) {
        const int f = m_nCurFrame;
        const long long base = static_cast<long long>(m_nFrameShift) * f;
        // Successive frames share 120 of their 200 samples. The 8 kHz ring length fits both
        // sources, because the input ring also has 80 samples per block when the rate is 8000.
        for (int i = 0; i < m_nFrameLen; ++i) m_pFrameSamples[i] = m_pFrameSource[ring_index(base + i, len8)];
        const int state = mfeVADOneFrame(f, true);
        if (state < 0) return MFE_INIT_FAILED;
        if (m_nLogLevel > 0) ZQ_VAD_DEBUG("frame:%d, vadstate:%s\n", f, g_AudioState[state]);
        m_pFrameState[f % m_nRingBlocks] = static_cast<uint8_t>(state);
        if (decide(f, state)) return m_nStatus;
        mfeAdjustPauseThreshold(f - m_nSegStartFrame);
        ++m_nCurFrame;
    }
    if (m_nStatus == 2 && m_nCurFrame - m_nLastSpeechFrame > m_nTailPad)
        m_nReadEnd = mfeGetSamplespot(m_nLastSpeechFrame + m_nTailPad);
    else
        m_nReadEnd = m_nEndSample;
    MakeSegment();
    return m_nStatus;
}

// Copies the audio released by the last pass. If it exceeds the buffer, the rest is remembered and
// handed out by further calls, which return 1 until it is gone. Lengths in the interface are
// bytes, positions inside are samples.
int CMFE::mfeGetCallbackData(char* pDataOut, int* iLen, int iMaxLen) {
    if (!pDataOut || !iLen) {
        ZQ_VAD_ERROR("NULL POINTER: pDataOut=%p,iLen=%p\n", static_cast<void*>(pDataOut), static_cast<void*>(iLen));
        return MFE_NULL_POINTER;
    }
    *iLen = 0;
    if (!m_pData) return 0;
    const int len = ringLen();
    // Pending samples count as written, since they too have replaced old ring content.
    const int written = m_nTotalSamples + (m_bEnableDetect ? m_nPendingSamples : 0);
    const int maxSamples = iMaxLen > 0 ? iMaxLen / 2 : 0;
    auto copy = [&](int end) {
        // Samples older than one ring have been overwritten; never hand them out.
        m_nReadPos = std::max(m_nReadPos, written - len);
        const int n = std::max(0, std::min(end - m_nReadPos, maxSamples));
        short* out = reinterpret_cast<short*>(pDataOut);
        for (int k = 0; k < n; ++k) {
            const short s = m_pData[ring_index(static_cast<long long>(m_nReadPos) + k, len)];
            // The caller's buffer is a char array and need not be aligned for short, so the sample
            // is copied bytewise.
            std::memcpy(out + k, &s, sizeof s);
        }
        m_nReadPos += n;
        *iLen = 2 * n;
        return m_nReadPos < end;
    };
    if (m_bCopyPending) {
        if (copy(m_nCopyEnd)) return 1;
        m_bCopyPending = false;
        m_nReadPos = m_nCopyJump;
        m_nReadEnd = std::max(m_nReadEnd, m_nReadPos);
        return 0;
    }
    const bool passAll = !m_bEnableDetect || !m_bSpeechOnly;
    if (passAll) {
        m_nReadEnd = m_nTotalSamples;
    } else {
        const bool fromSilence = m_nPrevStatus == 0 || m_nPrevStatus == 6;
        if (handsOutNothing()) {
            m_nReadPos = m_nReadEnd;
            return 0;
        }
        // Speech has just begun, so reading goes back to the segment start to include the head
        // margin: start frame 60 means sample 4800 at 8 kHz. MakeSegment must have added the
        // segment first.
        if (m_nStatus == 1 && fromSilence && !m_vSegments.empty()) {
            m_nReadPos = m_vSegments.back().start * m_nSamplesPer10ms;
            m_nReadEnd = m_nEndSample;
        }
    }
    const int end = m_nReadEnd;
    // At the close of a segment the audio ends with the tail margin, and reading then jumps over
    // the silence behind it.
    const int jump = (!passAll && m_nStatus == 6) ? m_nEndSample : end;
    // Computed before copy moves m_nReadPos; afterwards the amount for the message would be lost.
    const int ready = end - std::max(m_nReadPos, written - len);
    if (copy(end)) {
        // Too much for the buffer: the oldest part goes out now, the rest with the next fetch.
        ZQ_VAD_ERROR("iLen[%d] > iMaxLen[%d]\n", ready > INT_MAX / 2 ? INT_MAX : 2 * ready, iMaxLen);
        m_bCopyPending = true;
        m_nCopyEnd = end;
        m_nCopyJump = jump;
        return 1;
    }
    m_nReadPos = jump;
    if (!passAll && m_nStatus == 6) m_nReadEnd = m_nEndSample;
    return 0;
}

bool CMFE::handsOutNothing() const {
    const bool fromSilence = m_nPrevStatus == 0 || m_nPrevStatus == 6;
    // Status 6 is silent on its second appearance; on the first, coming from speech, the tail of
    // the segment still has to go out.
    return m_nStatus == 0 || m_nStatus == 3 || (m_nStatus == 6 && m_nPrevStatus == 6) ||
           (m_nStatus == 2 && fromSilence);
}

// States live in a ring, so the range must be scored already and still held: at current frame 700
// with 500 blocks, a start of 200 or below is refused. Anything other than SIL2SIL, NOTBEGIN
// included, counts as not silent. An empty range gives 0.
int CMFE::mfeIsSil(int from, int to) {
    if (to <= from) return 0;
    if (m_nCurFrame < to || from < 0 || from <= m_nCurFrame - m_nRingBlocks || !m_pFrameState) return MFE_BAD_PARAM;
    for (int f = from; f < to; ++f)
        if (m_pFrameState[f % m_nRingBlocks] != SIL2SIL) return MFE_NOT_SIL;
    return 0;
}

// Logs the segments in seconds, 0.01 per frame. Above log level 8 it also writes them as a Praat
// TextGrid, replacing earlier content; mfeSetLogLevel sets at most 7, so this needs parameter 8.
void CMFE::PrintSegment(const char* path) {
    for (const _VADINFO_& s : m_vSegments)
        ZQS_LOG_DEBUG("<%.2f %.2f> <%.2f %.2f>\n", s.start * 0.01, s.end * 0.01, s.speechStart * 0.01, s.lastSpeech * 0.01);
    if (!m_vSegments.empty()) {
        const _VADINFO_& first = m_vSegments.front();
        const _VADINFO_& last = m_vSegments.back();
        if (first.speechStart - first.start < 20) ZQS_LOG_DEBUG("head sil is %d ms\n", (first.speechStart - first.start) * 10);
        if (last.end - last.lastSpeech < 20) ZQS_LOG_DEBUG("tail sil is %d ms\n", (last.end - last.lastSpeech) * 10);
        ZQS_LOG_DEBUG(".\n");
    }
    if (m_nLogLevel <= 8) return;
    FILE* f = path ? zqs::open_private_file(path, zqs::PrivateOpen::kTruncate) : nullptr;
    if (!f) {
        ZQ_VAD_ERROR("open %s failed\n", path ? path : "(null)");
        return;
    }
    const double xmax = m_nCurFrame * 0.01;
    std::fprintf(f, "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0\nxmax = %.02f\n", xmax);
    std::fprintf(f, "tiers? <exists>\nsize = 1\nitem []:\n    item [1]:\n        class = \"IntervalTier\"\n");
    std::fprintf(f, "        name = \"1\"\n        xmin = 0\n        xmax = %.02f\n", xmax);
    std::fprintf(f, "        intervals: size = %d\n", static_cast<int>(m_vSegments.size()));
    int i = 0;
    for (const _VADINFO_& s : m_vSegments) {
        std::fprintf(f, "        intervals [%d]\n            xmin = %.02f\n            xmax = %.02f\n", ++i,
                     s.start * 0.01, s.end * 0.01);
        std::fprintf(f, "            text = \"speech\"\n");
    }
    std::fclose(f);
}

}  // namespace zq_dnnvad
