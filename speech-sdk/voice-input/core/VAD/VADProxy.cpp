/*
 * Passes audio packages to one of two speech detectors and returns the stretch found to be speech.
 * A caller starts with init_vad, then for each package sends the samples, asks vad_detect for the
 * status and fetches audio with get_encoded_data. With the model segmenter, sample indices from
 * detection are turned into byte positions in the queue through m_segBase, so that base has to be
 * renewed whenever the segmenter or the queue starts afresh. The DNN detector hands back audio
 * itself, and the queue then serves only the bypass mode. Once the end has been sent, fetches
 * return nothing more from the queue or the detectors until a reset.
 */
#include "core/VAD/VADProxy.h"

#include <cstring>
#include <new>

#include "ASR/Common/OfflineEngine/InterfaceSync.h"
#include "core/utility/log.h"

namespace zqs {

VADProxy VADProxy::_s_instance;

VADProxy::VADProxy() : m_detector(new zq_dnnvad::CMFE), m_queue(PCMQueue::newQueue(kQueueBytes)) {}

VADProxy::~VADProxy() {
    free_pass_copy();
    delete m_detector;
}

void VADProxy::free_pass_copy() {
    delete[] m_passCopy;
    m_passCopy = nullptr;
    m_passSize = 0;
}

void VADProxy::mark_segment_base() {
    m_segBase = m_queue ? m_queue->getStreamPos() + m_queue->getLength() : 0;
}

// Leaves m_segBase alone, so init_vad marks it afterwards. Settings such as engine_kind,
// long_speech and the enabled flag survive.
int VADProxy::reset() {
    m_endSeen = false;
    m_initialised = false;
    free_pass_copy();
    m_readPos = -1;
    m_segStart = m_segEnd = -1;
    if (m_queue) m_queue->reset();
    bypass = false;
    m_samplesSent = 0;
    m_dnnStatus = m_prevDnnStatus = 0;
    return 0;
}

// Lighter than reset for use between sentences: the initialised flag, the pass-through copy and
// the two detector states stay, so vad_detect can still compare with the state before the cut.
int VADProxy::reset_long_speech() {
    m_readPos = -1;
    m_segStart = m_segEnd = -1;
    m_endSeen = false;
    if (m_queue) m_queue->reset();
    bypass = false;
    m_samplesSent = 0;
    // Has to follow the queue reset, because the base is computed from the queue's position and
    // length.
    mark_segment_base();
    return 0;
}

int VADProxy::set_parameter(int id, float value) {
    if (!m_enabled || engine_kind != 0) return 0;
    return m_detector->mfeSetParam(id, value);
}

int VADProxy::set_enable_vad(bool enable) {
    // Set before the call below, since set_parameter ignores everything while the flag is false.
    m_enabled = enable;
    return set_parameter(11, enable ? 1.0f : 0.0f);
}

int VADProxy::init_vad() {
    reset();
    if (!m_enabled) return 0;
    int result;
    if (engine_kind != 0) {
        ZQS_LOG_TRACE("[VADProxy::init_vad]current vad: ModelVAD");
        result = InterfaceSync::AudioSegInitial(model_file.c_str(), 0);
    } else {
        ZQS_LOG_TRACE("[VADProxy::init_vad]current vad: MFE");
        result = m_detector->mfeInit(network_file.c_str(), cmvn_file.c_str());
    }
    mark_segment_base();
    if (result == 0) m_initialised = true;
    return result;
}

// reset clears m_initialised, so a second call returns 0 at once and the engine is not released
// twice.
int VADProxy::exit_vad() {
    if (!m_initialised) return 0;
    reset();
    if (!m_enabled) return 0;
    return engine_kind != 0 ? InterfaceSync::AudioSegFree() : m_detector->mfeExit();
}

int VADProxy::send_pcm_data(const short* samples, unsigned count) {
    m_samplesSent += count;
    const bool empty = count == 0 || !samples;
    // At most 524288 samples, which also keeps the byte count below within int.
    if (!empty && count > static_cast<unsigned>(kQueueBytes / 2)) {
        ZQS_LOG_ERROR("[VADProxy::send_pcm_data] %u samples exceed the queue", count);
        return -1;
    }
    const int bytes = empty ? 0 : static_cast<int>(2 * count);
    if (!m_enabled) {
        if (empty) {
            m_endSeen = true;
            free_pass_copy();
            return 0;
        }
        // Appended to what was not fetched yet, up to the queue's size; nothing is dropped.
        if (m_passSize + bytes > kQueueBytes) {
            ZQS_LOG_ERROR("[VADProxy::send_pcm_data] pass-through copy full: %d + %d bytes", m_passSize, bytes);
            return -1;
        }
        char* copy = new (std::nothrow) char[static_cast<size_t>(m_passSize + bytes)];
        if (!copy) {
            ZQS_LOG_ERROR("[VADProxy::send_pcm_data] malloc failed");
            return -1;
        }
        if (m_passSize) std::memcpy(copy, m_passCopy, static_cast<size_t>(m_passSize));
        std::memcpy(copy + m_passSize, samples, static_cast<size_t>(bytes));
        const int size = m_passSize + bytes;
        free_pass_copy();
        m_passCopy = copy;
        m_passSize = size;
        return 0;
    }
    if (empty) {
        m_endSeen = true;
        ZQS_LOG_TRACE("[VADProxy::send_pcm_data]END.");
    }
    if (!m_queue) return -1;
    // Queued before the bypass test, because in bypass mode the queue is the source of the audio
    // that get_encoded_data returns.
    if (!empty) m_queue->queueAudio(samples, bytes);
    if (bypass) {
        ZQS_LOG_TRACE("[VADProxy::send_pcm_data]bypass VAD: long press mode.");
        return 0;
    }
    if (engine_kind == 0) return m_detector->mfeSendData(empty ? nullptr : samples, empty ? 0 : static_cast<int>(count));
    // m_segStart and m_segEnd are filled in here and read by vad_detect and fetch_model; elsewhere
    // they are only put back to -1.
    const int result = InterfaceSync::AudioSegDetect(const_cast<short*>(samples), empty ? 0 : static_cast<int>(count),
                                                     m_endSeen, m_segStart, m_segEnd);
    ZQS_LOG_TRACE("[VADProxy::send_pcm_data] start %d, end %d.", m_segStart, m_segEnd);
    return result;
}

unsigned VADProxy::vad_detect() {
    if (!m_enabled || bypass) return m_endSeen ? VAD_STATUS_END : VAD_STATUS_SPEECH;
    if (m_endSeen) return VAD_STATUS_END;
    if (engine_kind != 0) {
        if (m_segStart == -4) return long_speech ? VAD_STATUS_NONE : VAD_STATUS_NO_SPEECH;
        if (m_segStart < 0) return VAD_STATUS_NONE;
        if (m_segEnd > 0) return VAD_STATUS_END;
        if (m_segEnd == 0) return VAD_STATUS_NONE;
        // Past the limit the segmenter is restarted and its sample 0 moves to the next queued
        // byte. m_samplesSent runs on until reset or reset_long_speech clears it.
        if (engine_kind == 1 && m_samplesSent > kModelSegmentLimit) {
            InterfaceSync::AudioSegReset();
            mark_segment_base();
            return VAD_STATUS_TOO_LONG;
        }
        return VAD_STATUS_SPEECH;
    }
    // Each call moves the state on by one, so the result depends on the call before: 3 straight
    // after 0 means no speech was heard, while 3 after 1 ends a sentence. In long speech the first
    // 6 gives an end and a repeated 6 gives none.
    m_prevDnnStatus = m_dnnStatus;
    m_dnnStatus = m_detector->mfeDNNDetect();
    ZQS_LOG_DEBUG("[QS]pre_state=%d, dnnvad_cur_state=%d", m_prevDnnStatus, m_dnnStatus);
    const int d = m_dnnStatus, p = m_prevDnnStatus;
    if (d < 0) return VAD_STATUS_FAILED;
    switch (d) {
        case 0: return VAD_STATUS_NONE;
        case 3: return p != 0 ? VAD_STATUS_END : (long_speech ? VAD_STATUS_NONE : VAD_STATUS_NO_SPEECH);
        case 5: return VAD_STATUS_TOO_LONG;
        case 6: return long_speech ? (p == 6 ? VAD_STATUS_NONE : VAD_STATUS_END) : VAD_STATUS_NONE;
        default: return VAD_STATUS_SPEECH;
    }
}

int VADProxy::fetch_model(char*& out) {
    ZQS_LOG_TRACE("[VADProxy::get_encoded_data] cur_pos: %lld", static_cast<long long>(m_readPos));
    if (m_segStart < 0 || m_segEnd == 0) return 0;
    const int64_t start = m_segBase + 2 * static_cast<int64_t>(m_segStart);
    // Segment still open: the first fetch skips the queue ahead to the start of speech, later ones
    // continue from m_readPos.
    if (m_segEnd < 0) {
        if (m_readPos < start) {
            m_readPos = start;
            m_queue->shiftToLogicPos(start);
        }
        // Whole samples only; an odd byte waits for its partner.
        const int n = m_queue->getLength() & ~1;
        if (n <= 0) return 0;
        out = new (std::nothrow) char[static_cast<size_t>(n)];
        if (!out) return -1;
        const int got = m_queue->dequeSamples(out, n, true);
        m_readPos = m_queue->getStreamPos();
        return got;
    }
    // Closed: up to and including sample E, from where the last fetch stopped (from the
    // start of the run when nothing was fetched while the segment was open).
    const int64_t end = m_segBase + 2 * (static_cast<int64_t>(m_segEnd) + 1);
    if (m_readPos < m_segBase) m_readPos = m_segBase;
    // The queue has moved past the read position, so part of the sentence is gone and the fetch
    // fails instead of returning audio with a gap.
    if (m_queue->getStreamPos() > m_readPos) {
        ZQS_LOG_ERROR("[VADProxy::get_encoded_data] %lld bytes of the sentence left the queue",
                      static_cast<long long>(m_queue->getStreamPos() - m_readPos));
        return -1;
    }
    m_queue->shiftToLogicPos(m_readPos);
    const int64_t n = end - m_readPos;
    if (n <= 0 || n > m_queue->getLength()) return 0;
    out = new (std::nothrow) char[static_cast<size_t>(n)];
    if (!out) return -1;
    const int got = m_queue->dequeSamples(out, static_cast<int>(n), false);
    m_readPos += got;
    return got;
}

int VADProxy::get_encoded_data(char*& out, unsigned capacity) {
    out = nullptr;
    if (!m_enabled) {
        if (!m_passCopy || m_passSize == 0) return 0;
        // Ownership passes to the caller; clearing the member keeps free_pass_copy from deleting
        // the same buffer.
        out = m_passCopy;
        const int size = m_passSize;
        m_passCopy = nullptr;
        m_passSize = 0;
        return size;
    }
    if (m_endSeen) return 0;  // nothing is flushed after the end
    if (!m_queue) return -1;
    const int cap = capacity > static_cast<unsigned>(kQueueBytes) ? kQueueBytes : static_cast<int>(capacity);
    if (bypass) {
        // What does not fit stays queued for the next fetch.
        int n = m_queue->getLength() & ~1;
        // Rounding the capacity down to an even number avoids splitting a 16-bit sample.
        if (engine_kind == 0 && n > (cap & ~1)) n = cap & ~1;
        if (n <= 0) return 0;
        out = new (std::nothrow) char[static_cast<size_t>(n)];
        if (!out) return -1;
        return m_queue->dequeSamples(out, n, true);
    }
    if (engine_kind == 0) {
        // The detector fills a buffer kept between fetches; the caller gets only what is ready.
        m_fetchBuffer.resize(static_cast<size_t>(cap > 0 ? cap : 1));
        int length = 0;
        const int r = m_detector->mfeGetCallbackData(m_fetchBuffer.data(), &length, cap);
        ZQS_LOG_DEBUG("[QS]mfeGetCallbackData tmp=%d, ret=%d", r, length);
        // 1 says more audio is ready than fitted (it comes with the next fetch): the count
        // is still the length.
        const int result = r < 0 ? r : length;
        if (result <= 0) return result;
        // The detector has supplied the audio, so the queued copy is dropped, but only once
        // something was delivered.
        m_queue->reset();
        out = new (std::nothrow) char[static_cast<size_t>(result)];
        if (!out) return -1;
        std::memcpy(out, m_fetchBuffer.data(), static_cast<size_t>(result));
        return result;
    }
    return fetch_model(out);
}

int VADProxy::set_log_level(int level) {
    if (!m_enabled) return 0;
    if (engine_kind != 0) return InterfaceSync::SetLogLevel(level);
    m_detector->mfeSetLogLevel(level);
    return 0;
}

}  // namespace zqs
