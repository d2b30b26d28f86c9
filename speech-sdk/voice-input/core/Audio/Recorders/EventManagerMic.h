#pragma once
// The audio-input event manager. There is no capture device: the owner pushes 16 kHz mono
// PCM as "mic.user_audio", the manager's recorder hands it back, and the manager reports
// begin, audio, level, end, cancel and errors to its owner as messages, halving the audio to
// 8 kHz when the owner asked for that rate. Runs on the owner's context; no thread or lock.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Audio/Recorders/AudioRecorder.h"
#include "core/EventManager.h"

namespace zqs {

extern const char MIC_CMD_START[];
extern const char MIC_CMD_STOP[];
extern const char MIC_CMD_CANCEL[];
extern const char MIC_CMD_PUSH_USER_AUDIO[];
extern const char MIC_CALLBACK_BEGIN[];
extern const char MIC_CALLBACK_END[];
extern const char MIC_CALLBACK_CANCEL[];
extern const char MIC_CALLBACK_DATA[];
extern const char MIC_CALLBACK_LEVEL[];
extern const char MIC_CALLBACK_FINISH[];
// Sent to the owner at every accepted start.
extern const char MIC_CALLBACK_START_CALLED[];

extern const char MIC_PARAM_KEY_SAMPLE_RATE[];
extern const char MIC_PARAM_KEY_PACKAGE_DURATION[];
extern const char MIC_PARAM_KEY_AUDIO_FILE_PATH[];
extern const char MIC_PARAM_KEY_NEED_CACHE[];
extern const char MIC_PARAM_KEY_DISABLE_AUDIO_OPERATION[];
// The owner's name for the recording a start begins. Every callback message of that
// recording carries it under the same key, so that what an earlier recording left queued
// can be told from the new one's; without it the messages carry none.
extern const char MIC_PARAM_KEY_SESSION[];

// Keys of the callback messages.
extern const char MIC_CALLBACK_KEY_MILLS[];
extern const char MIC_CALLBACK_KEY_LAST[];
extern const char MIC_CALLBACK_KEY_LEVEL[];
extern const char MIC_CALLBACK_KEY_ERROR[];
extern const char MIC_CALLBACK_KEY_DESC[];

constexpr int16_t MIC_ERROR_CODE_CLASS = 10;
constexpr int16_t MIC_ERROR_CODE_EXCEPTION = 1;
constexpr int16_t MIC_ERROR_CODE_NOPERMISSION = 2;
constexpr int16_t MIC_ERROR_CODE_UNAVAILABLE = 3;
constexpr int16_t MIC_ERROR_CODE_INTERRUPTION = 4;

class EventManagerMic;
typedef Memory::zqs_shared_ptr<EventManagerMic> EventManagerMicPtr;

// EventManager comes first: shared pointers of the base share the object's start.
class EventManagerMic : public EventManager, public recorder::AudioRecorderCallback {
public:
    // Every callback message goes to owner, through context.
    static EventManagerMicPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    ~EventManagerMic() override;

    void send(MessagePtr& message) override;

    void recorder_started(recorder::AudioRecorderWeak& recorder) override;
    void recorder_finished(recorder::AudioRecorderWeak& recorder) override;
    void recorder_stopped(recorder::AudioRecorderWeak& recorder) override;
    void recorder_error(recorder::AudioRecorderWeak& recorder, int16_t code, std::string& description) override;
    void push_audio_data(recorder::AudioRecorderWeak& recorder, Memory::zqs_shared_ptr<char>& data,
                         int length) override;
    void current_level(float level) override;

private:
    EventManagerMic(ContextWeak& context, EventManagerWeak& owner);

    void start(MessagePtr& message);
    void stop();
    void cancel();
    // Posts name to the owner, stamped with the wall-clock time, unless an error was reported.
    void postTimed(const char* name);
    void postData(Memory::zqs_shared_ptr<char>& data, int length, bool last);
    // Every message to the owner goes here: stamped with the recording's session, if any.
    void postToOwner(MessagePtr& message, uint8_t priority);
    // The halving road: whole 160-byte frames leave at once, the rest waits for the next
    // package; at the end the rest leaves, zero-filled for the filter, as its own half only.
    void pushHalved(Memory::zqs_shared_ptr<char>& data, int length);

    recorder::AudioRecorderPtr m_recorder;
    EventManagerWeak m_owner;
    Memory::zqs_weak_ptr<EventManagerMic> m_self;
    bool m_started = false;
    bool m_error = false;
    bool m_first_buffer = false;
    bool m_halve = false;
    // Bytes (fewer than one down-sampler frame) that wait for the next package.
    std::vector<char> m_pending;
    // The session of the last start, stamped on every callback message.
    std::string m_session;
};

}  // namespace zqs
