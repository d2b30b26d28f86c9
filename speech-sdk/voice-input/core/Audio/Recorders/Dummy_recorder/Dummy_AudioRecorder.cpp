/*
 * Turns audio pushed by the application into recorder callbacks on the microphone manager, made
 * directly within each call. Two flags hold the state: a start opens the recording, packages are
 * forwarded while it is open, and an empty package or a finish request ends it. The end is a
 * zero-length package followed by the finished callback.
 */
#include "core/Audio/Recorders/Dummy_recorder/Dummy_AudioRecorder.h"

#include "core/Audio/Recorders/EventManagerMic.h"
#include "core/utility/log.h"

namespace zqs {
namespace recorder {

using Memory::zqs_shared_ptr;

Dummy_AudioRecorder::~Dummy_AudioRecorder() = default;

// Clearing m_finished lets a recording that has ended be started again.
void Dummy_AudioRecorder::start_recorder(EventManagerMicWeak& mic, zqs_shared_ptr<ParamMap>&) {
    m_recording = true;
    m_finished = false;
    zqs_shared_ptr<EventManagerMic> callback = mic.lock();
    if (callback) callback->recorder_started(m_self);
}

// A recording that ended by itself still counts as recording here, so a stop after an empty
// package is reported as well.
void Dummy_AudioRecorder::stop_recorder(EventManagerMicWeak& mic) {
    if (!m_recording) return;
    m_recording = false;
    m_finished = false;
    zqs_shared_ptr<EventManagerMic> callback = mic.lock();
    if (callback) callback->recorder_stopped(m_self);
}

void Dummy_AudioRecorder::finish_recorder(EventManagerMicWeak& mic) {
    // If an empty package already ended the recording, the end is not announced twice.
    if (m_finished) return;
    m_finished = true;
    zqs_shared_ptr<EventManagerMic> callback = mic.lock();
    if (!callback) return;
    zqs_shared_ptr<char> empty;
    callback->push_audio_data(m_self, empty, 0);
    callback->recorder_finished(m_self);
}

void Dummy_AudioRecorder::process_user_audio_message(MessagePtr& message, EventManagerMicWeak& mic) {
    if (!message) return;
    if (!m_recording) {
        ZQS_LOG_WARN("Recorder received user audio while in stopped state");
        return;
    }
    if (m_finished) {
        ZQS_LOG_WARN("Recorder received user audio while in finished state");
        return;
    }
    zqs_shared_ptr<EventManagerMic> callback = mic.lock();
    if (!callback) {
        ZQS_LOG_WARN("Recorder no callback");
        return;
    }
    const int length = message->data_chunk_len;
    const char* data = message->data_chunk.getPTR();
    // A length the buffer cannot back would be read past its end (or mistaken for the end of
    // the recording): such a package is not audio.
    if (length < 0 || (length > 0 && !data)) {
        ZQS_LOG_WARN("Recorder dropped user audio of invalid length %d", length);
        return;
    }
    if (length > 0) {
        callback->push_audio_data(m_self, message->data_chunk, length);
        // The level follows its audio. A package of 2 bytes gives level 0, since only every second
        // sample counts, in pairs.
        callback->current_level(static_cast<float>(computePower(data, length)));
        return;
    }
    m_finished = true;
    callback->push_audio_data(m_self, message->data_chunk, 0);
    callback->recorder_finished(m_self);
}

}  // namespace recorder
}  // namespace zqs
