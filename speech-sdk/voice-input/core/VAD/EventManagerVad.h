#pragma once
// The voice-activity manager: runs a recognition's audio packages through the proxy, tells
// its owner when speech begins, passes the speech audio on and tells when speech ends or
// that none was found ("vad.*" in, "vad.callback.*" out). Single- or multi-sentence
// configuration, and long speech (after a sentence end, listening goes on).
// One per process, bound to one owner at a time: binding goes through bind() or start(),
// which refuse while another owner's detection is open, and every message is handled under
// the manager's (recursive) mutex, so two owners' contexts never run it at once. Lock order:
// this mutex, then the engine gate's.
#include <string>

#include "core/EventManager.h"
#include "core/utility/Memory/Singleton.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

extern const char VAD_CMD_START[];
extern const char VAD_CMD_CONFIG[];
extern const char VAD_CMD_DATA[];
extern const char VAD_CMD_STOP[];
extern const char VAD_CMD_CANCEL[];
extern const char VAD_CALLBACK_BEGIN[];
extern const char VAD_CALLBACK_END[];
extern const char VAD_CALLBACK_DATA[];
extern const char VAD_CALLBACK_FINISH[];

extern const char VAD_PARAM_KEY_LIB_TYPE_INT[];
extern const char VAD_PARAM_KEY_ENABLE_VAD_BOOL[];
extern const char VAD_PARAM_KEY_RECORD_BUFF_LEN_INT[];
extern const char VAD_PARAM_KEY_CONFIG_STRATEGY_INT[];
extern const char VAD_PARAM_KEY_ENABLE_VELOMIX_BOOL[];
extern const char VAD_PARAM_KEY_PLAY_START_TONE_BOOL[];
extern const char VAD_PARAM_KEY_MAX_WAIT_SPEECH_DURATION_FLOAT[];
extern const char VAD_PARAM_KEY_ENABLE_SERVER_VAD_BOOL[];
extern const char VAD_PARAM_KEY_SAMPLE_RATE_INT[];
extern const char VAD_PARAM_KEY_MODEL_VAD_DAT_STRING[];
extern const char VAD_PARAM_KEY_MFE_DNN_DAT_STRING[];
extern const char VAD_PARAM_KEY_MFE_CMVN_DAT_STRING[];
extern const char VAD_PARAM_KEY_ENABLE_LONG_SPEECH[];
extern const char VAD_PARAM_KEY_MAX_SPEECH_PAUSE_FLOAT[];
extern const char VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE[];
extern const char VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING[];
// The owner's name for the detection a start opens. Every callback message of that
// detection carries it under the same key, so that what an earlier detection left queued can
// be told from the new one's; without it the messages carry none.
extern const char VAD_PARAM_KEY_SESSION_STRING[];

constexpr short VAD_ERROR_CODE_CLASS = 20;
constexpr short VAD_ERROR_CODE_EXCEPTION = 1;
constexpr short VAD_ERROR_CODE_NO_SPEECH = 2;
constexpr short VAD_ERROR_CODE_TOO_SHORT = 3;
extern const char VAD_START_ERROR[];
extern const char VAD_STOP_ERROR[];
extern const char VAD_SEND_PCM_ERROR_ERROR[];
extern const char VAD_GET_PROCESSED_DATA_ERROR[];
extern const char VAD_DETECT_NO_SPEECH_ERROR[];
extern const char VAD_DETECT_TOO_SHORT_ERROR[];
extern const char VAD_DETECT_UNKOWN_ERROR[];
extern const char VAD_GET_MISSING_PARAMS[];

class EventManagerVad : public EventManager, public Memory::Singleton<EventManagerVad> {
public:
    ~EventManagerVad() override;
    // Called on the delivering context's thread.
    void send(MessagePtr& message) override;
    void childInit() override;

    // Binds the context and owner; false (and nothing changes) while another live owner's
    // detection is open.
    bool bind(ContextWeak context, EventManagerWeak owner);
    // Binds and posts the start message to this manager on that context. Refused as bind()
    // is: then the owner gets "vad.callback.finish" with the start error on its own context.
    bool start(ContextWeak context, EventManagerWeak owner, MessagePtr& message);
    EventManagerWeak owner();
    // Whether a detection is open.
    bool detecting();

private:
    friend class Memory::Singleton<EventManagerVad>;
    EventManagerVad();

    bool bindLocked(ContextWeak& context, EventManagerWeak& owner);
    void on_start(MessagePtr& message);
    void on_data(MessagePtr& message);
    void on_stop();
    void on_config(MessagePtr& message);
    void sentence(MessagePtr& message);
    void plain(MessagePtr& message);
    void configure_detector();
    void record_last_speech();
    // Fetches from the proxy; the count (negative on failure) and the audio in data.
    int fetch(Memory::zqs_shared_ptr<char>& data);
    void post_begin();
    void post_end();
    void post_data(Memory::zqs_shared_ptr<char>& data, int length, bool last);
    void post_error(short code, const char* description);
    void internal_stop();
    // Every message to the owner goes here: stamped with the detection's session, if any.
    void post_to_owner(MessagePtr& message);

    Threads::Synchronization::AppMutex m_mutex{true};
    EventManagerWeak m_owner;
    int m_capacity = 163840;
    int m_prevStatus = 0;
    bool m_stopped = true;
    // Set by start() until its message is delivered: packages queued before it belong to an
    // earlier detection and never reach the detector, which that one already closed.
    bool m_startPending = false;
    std::string m_session;
    bool m_beginPosted = false;
    bool m_longSpeech = false;
    bool m_longPress = false;
    float m_maxSpeechPause = 0;
    float m_maxWaitSpeechDuration = 0;
    int m_sampleRate = 16000;
    int m_strategy = 1;
    std::string m_lastSpeechTime;
    int m_lastSpeechFrame = -1;
};

}  // namespace zqs
