#pragma once
// What every speech provider shares: the base that receives the application's PCM and the
// open, start and cancel commands, the engine object's listener, the state-change report to
// the state machine, and the wake-up-only provider.
#include <atomic>
#include <string>

#include "wakeup_engine.h"

namespace zlumo {

// Where the provider sends audio.
enum SpeechEngineState : int {
    SPEECH_ENGINE_ASR = 0,
    SPEECH_ENGINE_WAITING = 1,  // neither engine gets audio
    SPEECH_ENGINE_WAKEUP = 2,
};

// What follows a wake-up.
enum AfterFinishWakeUp : int {
    AFTER_WAKEUP_WAIT = 0,       // wait for the application to open the speech engine
    AFTER_WAKEUP_START_ASR = 1,  // start recognising at once
};

// Implemented by the state machine; called by the wake-up-and-recognition provider on the
// thread that changed the state (a pool thread, or the application's inside post).
class StateChange {
public:
    virtual void change_state(SpeechEngineState state) = 0;

protected:
    ~StateChange() = default;
};

// The engine object's listener. Called on the speech SDK's pool threads (the wake-up and
// the recognition instance each deliver one message at a time), except voice_engine_start,
// which runs on the thread that started the recognition.
class SpeechProviderCallback {
public:
    virtual void voice_wake_up_start() = 0;
    virtual void voice_wake_up_success(const std::string& result) = 0;
    virtual void voice_wake_up_failed() = 0;
    // The same with the wake-up instance's code and text (the model file and the cause); a
    // callback that does not take them hears voice_wake_up_failed().
    virtual void voice_wake_up_failed_with(int code, const std::string& description) {
        (void)code;
        (void)description;
        voice_wake_up_failed();
    }
    // The final recognised text. With send true no usable answer came in the recognition
    // stream: the text is to go to the assistant service as a text query.
    virtual void voice_recognize_result_finish(const std::string& text, const std::string& corpus_no,
                                               const std::string& request_id, bool send) = 0;
    // Every final result as the raw JSON text.
    virtual void voice_recognize_result_finish(const std::string& result) = 0;
    virtual void voice_lumo_service_result_finish(const std::string& answer, const std::string& voice_sn,
                                                  bool prefetched) = 0;
    virtual void voice_recongize_result_start() = 0;
    virtual void voice_recognize_result_vad_end() = 0;
    virtual void voice_engine_start(std::string request_id) = 0;
    virtual void voice_recongize_result_flush_data(const std::string& text) = 0;
    virtual void voice_recongize_result_meter_level(int level) = 0;
    virtual void voice_recongize_result_cancel() = 0;
    virtual void voice_recongize_result_error(int code, const std::string& description) = 0;

protected:
    ~SpeechProviderCallback() = default;
};

// The fields are written from the application's thread and the pool threads; each is read
// and written whole, and no order between two of them is relied on.
class SpeechEngineProvider {
public:
    SpeechEngineProvider() = default;
    SpeechEngineProvider(const SpeechEngineProvider&) = delete;
    SpeechEngineProvider& operator=(const SpeechEngineProvider&) = delete;
    virtual ~SpeechEngineProvider() = default;

    virtual void push_pcm_stream(const char* data, int length) = 0;
    // Stores the engine state.
    virtual void set_engine(SpeechEngineState state);
    virtual void cancel_speech_engine() {}
    virtual void start_speech_engine() {}
    // Taken out of service, also from inside one of its own listener calls: nothing reaches
    // the application or the state machine any more and the speech instances are released;
    // the object itself may be deleted only once that call has returned.
    void retire();

    // The first call with a listener also attaches the provider to its adaptors: only a
    // whole object with someone to tell takes their listener calls (a load failure that came
    // before is then delivered again).
    void set_callback(SpeechProviderCallback* callback) {
        m_callback = callback;
        if (callback && !m_attached.exchange(true)) attach_engines();
    }
    void set_after_finish_wakeup(AfterFinishWakeUp after) { m_after = after; }
    void set_state_change_callback(StateChange* listener) { m_state_change = listener; }

    SpeechEngineState engine_state() const { return static_cast<SpeechEngineState>(m_engine_state.load()); }
    int idle_mark() const { return m_idle.load(); }

protected:
    // Attaches the provider to the adaptors it owns as their listener.
    virtual void attach_engines() {}
    // Detaches and releases the adaptors a provider owns.
    virtual void retire_engines() {}
    // The base's own store, whatever a derived provider makes of set_engine.
    void store_engine_state(SpeechEngineState state) { m_engine_state = state; }

    std::atomic<SpeechProviderCallback*> m_callback{nullptr};
    std::atomic<int> m_engine_state{SPEECH_ENGINE_WAKEUP};
    std::atomic<int> m_after{AFTER_WAKEUP_WAIT};
    std::atomic<StateChange*> m_state_change{nullptr};
    std::atomic<int> m_idle{1};  // 1: the provider's engine is idle; 0: it may be running
    std::atomic<bool> m_attached{false};
};

// Wake-up only: always listens for the wake word and reports detections and errors.
class WakeupProvider : public virtual SpeechEngineProvider, private WakeupEngineCallback {
public:
    // An empty folder gives the adaptor's default folder.
    explicit WakeupProvider(const std::string& folder = std::string());
    ~WakeupProvider() override;

    void push_pcm_stream(const char* data, int length) override;
    // Stops listening; a later start listens again.
    void cancel_speech_engine() override;
    // Starts listening when it is stopped.
    void start_speech_engine() override;
    WakeupEngine* wakeup_engine() const { return m_wakeup_engine; }

protected:
    void wakeup_start() override;
    void wakeup_trigged(const std::string& result) override;
    void wakeup_error() override;
    void wakeup_failed(int code, const std::string& description) override;
    void wakeup_stop() override;
    // Stops listener calls into this provider (waits for one in progress).
    void detach_wakeup_engine();
    void attach_engines() override;
    void retire_engines() override;

    WakeupEngine* m_wakeup_engine = nullptr;
};

}  // namespace zlumo
