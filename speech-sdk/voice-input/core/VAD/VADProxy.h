#pragma once
// One face on the two speech detectors: the DNN voice-activity detector ("MFE") and the
// offline engine's model segmenter ("ModelVAD", through the engine gate). Keeps a copy of
// the audio in a 1 MiB ring, feeds the chosen detector, reduces its report to one status
// per call and hands back the audio to pass on as speech. Switched off, every package is
// speech (pass-through); bypassed (long press), everything queued is speech.
// One process-wide object, used only by the voice-activity manager from one queue at a
// time: no lock of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/VAD/MFE/MFE.h"
#include "core/utility/PCMQueue.h"

namespace zqs {

class VADProxy {
public:
    static VADProxy _s_instance;

    // Status of vad_detect.
    enum : unsigned {
        VAD_STATUS_NONE = 0,
        VAD_STATUS_SPEECH = 1,
        VAD_STATUS_END = 2,
        VAD_STATUS_NO_SPEECH = 3,
        VAD_STATUS_TOO_LONG = 5,
        // The detector failed: not speech; the manager reports it as an unknown error.
        VAD_STATUS_FAILED = 255,
    };
    static constexpr int kQueueBytes = 1048576;
    // Samples sent after which the model segmenter (engine kind 1) is cut: 50 s at 16 kHz.
    static constexpr int64_t kModelSegmentLimit = 799999;

    VADProxy();
    ~VADProxy();
    VADProxy(const VADProxy&) = delete;
    VADProxy& operator=(const VADProxy&) = delete;

    int reset();
    int reset_long_speech();
    int set_parameter(int id, float value);
    int set_enable_vad(bool enable);
    int init_vad();
    int exit_vad();
    // count samples; no samples or count 0 marks the end of the audio. 0, or negative.
    int send_pcm_data(const short* samples, unsigned count);
    // Byte count (or a negative failure); when it allocated a buffer, out receives it and the
    // caller frees it with delete[].
    int get_encoded_data(char*& out, unsigned capacity);
    unsigned vad_detect();
    int set_log_level(int level);

    bool enabled() const { return m_enabled; }
    bool initialised() const { return m_initialised; }
    int64_t samples_sent() const { return m_samplesSent; }
    zq_dnnvad::CMFE& detector() { return *m_detector; }

    // Written by the voice-activity manager.
    int engine_kind = 0;  // 0: DNN detector; other: model segmenter
    std::string network_file;
    std::string cmvn_file;
    std::string model_file;
    bool bypass = false;
    bool long_speech = false;

private:
    void free_pass_copy();
    // Logical byte position the segmenter's sample 0 maps to: the next byte the queue takes.
    void mark_segment_base();
    int fetch_model(char*& out);

    zq_dnnvad::CMFE* m_detector;
    int m_passSize = 0;
    char* m_passCopy = nullptr;
    bool m_enabled = true;
    bool m_endSeen = false;
    bool m_initialised = false;
    int m_dnnStatus = 0;
    int m_prevDnnStatus = 0;
    int m_segStart = -1;
    int m_segEnd = -1;
    int64_t m_readPos = -1;
    Memory::zqs_shared_ptr<PCMQueue> m_queue;
    int64_t m_samplesSent = 0;
    int64_t m_segBase = 0;
    std::vector<char> m_fetchBuffer;
};

}  // namespace zqs
