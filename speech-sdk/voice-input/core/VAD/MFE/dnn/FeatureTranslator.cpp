/*
 * Carries one audio frame at a time down a chain of linked stages until it becomes network input.
 * Each stage writes its result into a buffer of its own and passes that pointer on, so the result
 * lasts only until the next frame overwrites it. A stage begins in the error state and turns ready
 * only at the end of a successful constructor, so an early return there is enough to fail the
 * whole chain. Once a frame has gone through translate, read copies out the stacked frames, and
 * reset prepares the chain for a new stream.
 */
#include "FeatureTranslator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vad_log.h"

namespace zq_dnnvad {

// Recurses to the end of the chain, so asking the head covers the stages after it; a stage in the
// middle says nothing about those before it.
int FeatureTranslator::getState() {
    if (!m_pNext) return m_nState;
    if (m_pNext->getState() == FT_STATE_ERROR || m_nState == FT_STATE_ERROR) return FT_STATE_ERROR;
    return FT_STATE_READY;
}

// Overrides call this last to pass their result on. The final stage has no successor and ends the
// chain with 0, and a negative result from a later stage travels back unchanged.
int FeatureTranslator::translate(float* data, int dim, int frame) {
    return m_pNext ? m_pNext->translate(data, dim, frame) : 0;
}

// Falls through to the first stage that overrides it; a chain without one gives -1.
int FeatureTranslator::read(float* out, int dim) { return m_pNext ? m_pNext->read(out, dim) : -1; }

void FeatureTranslator::reset() {
    if (m_pNext) m_pNext->reset();
}

PCM2FeatureTranslator::PCM2FeatureTranslator(int srcDim, int dstDim) : FeatureTranslator(srcDim, dstDim) {
    m_pFeature = dstDim > 0 ? new (std::nothrow) float[static_cast<size_t>(dstDim)]() : nullptr;
    if (!m_pFeature) {
        ZQ_VAD_ERROR("init pcm2featuretranslator malloc failure! dstDim:%d\n", dstDim);
        return;
    }
    m_pOption = InitFEVad();
    // The option record's settings are fixed; a chain whose sizes disagree with them fails.
    if (m_pOption && dstDim == m_pOption->numChans && srcDim == m_pOption->frameLen) m_nState = FT_STATE_READY;
}

PCM2FeatureTranslator::~PCM2FeatureTranslator() {
    KillFEVad(m_pOption);
    delete[] m_pFeature;
}

int PCM2FeatureTranslator::translate(float* data, int dim, int frame) {
    (void)dim;
    // The dim argument is not consulted: m_nSrcDim samples are read, so data must hold at least
    // that many.
    if (m_nState != FT_STATE_READY || !data) return -1;
    int outDim = m_nDstDim;
    if (Wav2CepOneFrame(data, m_nSrcDim, m_pFeature, outDim, m_pOption) != 0) return -1;
    return FeatureTranslator::translate(m_pFeature, m_nDstDim, frame);
}

CMVNFeatureTranslator::CMVNFeatureTranslator(int srcDim, int dstDim, const char* path)
    : FeatureTranslator(srcDim, dstDim) {
    if (srcDim != dstDim) {
        ZQ_VAD_ERROR("CMVNFeatureTranslator init srcDim:%d dstDim:%d not equal!\n\n", srcDim, dstDim);
        return;
    }
    if (srcDim > 0) {
        m_pMean = new (std::nothrow) float[static_cast<size_t>(srcDim)]();
        m_pScale = new (std::nothrow) float[static_cast<size_t>(srcDim)]();
        m_pOut = new (std::nothrow) float[static_cast<size_t>(srcDim)]();
    }
    if (!m_pMean || !m_pScale || !m_pOut) {
        ZQ_VAD_ERROR("CMVNFeatureTranslator init srcDim:%d. memory new error!\n\n", srcDim);
        return;
    }
    if (load(path)) m_nState = FT_STATE_READY;
}

// Expects a text file with one number per line, in sections opened by a line starting with "vec"
// and the dimension, such as "vec 26". The first section fills the means and the second the
// scales. Both must hold exactly m_nSrcDim values, otherwise the stage stays in the error state.
bool CMVNFeatureTranslator::load(const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) {
        ZQ_VAD_ERROR("failed to open dnn model file\n\n");
        return false;
    }
    int section = 0, meanLen = 0, varLen = 0;
    bool ok = true;
    std::string line;
    int c = 0;
    while (ok && c != EOF) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        // Stops only when nothing was read, so a last line without a newline is still parsed.
        if (c == EOF && line.empty()) break;
        while (!line.empty() && std::strchr(" \t\f\v\b\r", line.back()) && line.back() != '\0') line.pop_back();
        if (line.empty()) continue;
        if (line.compare(0, 3, "vec") == 0) {
            // The count in each header is checked, even in a header after the second section.
            const long count = std::strtol(line.c_str() + 3, nullptr, 10);
            if (count != m_nSrcDim) {
                ZQ_VAD_ERROR("error:CMVNFeatureTranslator init curVecLen:%ld srcDim:%d not equal\n\n", count,
                             m_nSrcDim);
                ok = false;
            }
            ++section;
            continue;
        }
        // Values before the first header or after the second section are skipped, not rejected.
        if (section != 1 && section != 2) continue;
        char* end = nullptr;
        const float v = std::strtof(line.c_str(), &end);
        if (end == line.c_str()) {
            ZQ_VAD_ERROR("CMVNFeatureTranslator init section:%d holds a line without a number\n\n", section);
            ok = false;
            break;
        }
        int& len = section == 1 ? meanLen : varLen;
        float* vec = section == 1 ? m_pMean : m_pScale;
        // With a dimension of 26, a 27th value is not stored but raises the length to 27, so the
        // equality checks after the loop reject the file.
        if (len < m_nSrcDim) vec[len] = v;
        if (len < m_nSrcDim + 1) ++len;  // one past is enough to know the section is too long
    }
    std::fclose(f);
    if (!ok) return false;
    if (varLen != m_nSrcDim) {
        ZQ_VAD_ERROR("CMVNFeatureTranslator init varVecLen:%d srcDim:%d not equal\n\n", varLen, m_nSrcDim);
        return false;
    }
    if (meanLen != m_nSrcDim) {
        ZQ_VAD_ERROR("CMVNFeatureTranslator init meanVecLen:%d srcDim:%d not equal\n\n", meanLen, m_nSrcDim);
        return false;
    }
    return true;
}

CMVNFeatureTranslator::~CMVNFeatureTranslator() {
    delete[] m_pMean;
    delete[] m_pScale;
    delete[] m_pOut;
}

int CMVNFeatureTranslator::translate(float* data, int dim, int frame) {
    if (dim != m_nSrcDim || m_nSrcDim != m_nDstDim || m_nState == FT_STATE_ERROR || !data) return -1;
    // The second vector multiplies, so the file must hold factors, not deviations to divide by: an
    // input of 5 with mean 3 and scale 0.5 gives 1.
    for (int i = 0; i < m_nSrcDim; ++i) m_pOut[i] = (data[i] - m_pMean[i]) * m_pScale[i];
    return FeatureTranslator::translate(m_pOut, m_nSrcDim, frame);
}

ConcatFeatureTranslator::ConcatFeatureTranslator(int srcDim, int dstDim) : FeatureTranslator(srcDim, dstDim) {
    // The sign checks come first so that the remainder is never taken with a zero divisor.
    if (srcDim < 1 || dstDim < 1 || dstDim % srcDim != 0) {
        ZQ_VAD_ERROR("ConcatFeatureTranslator init dstDim:%d srcDim:%d not exact division\n\n", dstDim, srcDim);
        return;
    }
    m_nContext = dstDim / srcDim;
    m_pStacked = new (std::nothrow) float[static_cast<size_t>(dstDim)]();
    if (!m_pStacked) {
        ZQ_VAD_ERROR("ConcatFeatureTranslator init srcDim:%d feature memory new failure\n\n", srcDim);
        return;
    }
    m_nState = FT_STATE_READY;
}

ConcatFeatureTranslator::~ConcatFeatureTranslator() { delete[] m_pStacked; }

int ConcatFeatureTranslator::translate(float* data, int dim, int frame) {
    if (m_nState == FT_STATE_ERROR || dim != m_nSrcDim || !data) return -1;
    const size_t bytes = sizeof(float) * static_cast<size_t>(m_nSrcDim);
    if (m_nFramesSeen == 0) {
        // The first frame of a stream fills every slot, so the network gets a full context at
        // once. With three slots, frames a, b, c produce aaa, aab, abc.
        for (int k = 0; k < m_nContext; ++k) std::memcpy(m_pStacked + k * m_nSrcDim, data, bytes);
    } else {
        // Drops the oldest frame and leaves the newest slot free at the end; source and
        // destination overlap, hence memmove.
        std::memmove(m_pStacked, m_pStacked + m_nSrcDim, bytes * static_cast<size_t>(m_nContext - 1));
        std::memcpy(m_pStacked + (m_nContext - 1) * m_nSrcDim, data, bytes);
    }
    // Stops at 1, since only the difference between the first frame and later ones matters.
    if (m_nFramesSeen < 1) ++m_nFramesSeen;
    return FeatureTranslator::translate(m_pStacked, m_nDstDim, frame);
}

int ConcatFeatureTranslator::read(float* out, int dim) {
    if (dim != m_nDstDim || !out || !m_pStacked) return -1;
    std::memcpy(out, m_pStacked, sizeof(float) * static_cast<size_t>(m_nDstDim));
    return m_nDstDim;
}

void ConcatFeatureTranslator::reset() {
    if (m_pStacked) std::memset(m_pStacked, 0, sizeof(float) * static_cast<size_t>(m_nDstDim));
    // Makes the next frame fill all slots again, so nothing from the previous stream leaks in;
    // until then read returns zeros.
    m_nFramesSeen = 0;
    FeatureTranslator::reset();
}

}  // namespace zq_dnnvad
