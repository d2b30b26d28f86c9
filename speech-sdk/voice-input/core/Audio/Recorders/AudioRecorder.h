#pragma once
// A source of audio for one microphone manager, and the callbacks through which it reports.
// The recorder holds its manager weakly: once the manager is gone no callback is made.
#include <cstdint>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Message/Message.h"

namespace zqs {

class EventManagerMic;
typedef Memory::zqs_weak_ptr<EventManagerMic> EventManagerMicWeak;

namespace recorder {

class AudioRecorder;
typedef Memory::zqs_shared_ptr<AudioRecorder> AudioRecorderPtr;
typedef Memory::zqs_weak_ptr<AudioRecorder> AudioRecorderWeak;

// What a recorder reports; the recorder passes its own weak reference as first argument.
class AudioRecorderCallback {
public:
    virtual void recorder_started(AudioRecorderWeak& recorder) = 0;
    virtual void recorder_finished(AudioRecorderWeak& recorder) = 0;
    virtual void recorder_stopped(AudioRecorderWeak& recorder) = 0;
    virtual void recorder_error(AudioRecorderWeak& recorder, int16_t code, std::string& description) = 0;
    // length in bytes of 16-bit mono PCM; 0 marks the end of the recording.
    virtual void push_audio_data(AudioRecorderWeak& recorder, Memory::zqs_shared_ptr<char>& data, int length) = 0;
    virtual void current_level(float level) = 0;

protected:
    ~AudioRecorderCallback() = default;
};

class AudioRecorder {
public:
    // A new recorder for every caller: recorders are never shared between managers.
    static AudioRecorderPtr get_instance();
    virtual ~AudioRecorder();

    virtual void prepare_recorder() {}
    // Audio the application pushed, in the message's data chunk.
    virtual void process_user_audio_message(MessagePtr& message, EventManagerMicWeak& mic);
    // params: the start message's parameter map.
    virtual void start_recorder(EventManagerMicWeak& mic, Memory::zqs_shared_ptr<ParamMap>& params) = 0;
    virtual void stop_recorder(EventManagerMicWeak& mic) = 0;
    virtual void finish_recorder(EventManagerMicWeak& mic) = 0;
    virtual bool is_recording() = 0;

protected:
    AudioRecorder() = default;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    AudioRecorderWeak m_self;
};

// Level of a package: the integer RMS of every second sample of its first 1024 samples
// (0 to 32768).
int computePower(const char* data, int length);

}  // namespace recorder
}  // namespace zqs
