#pragma once
// The speech state machine of the engine object: keeps the client's work, voice, TTS and
// speech-engine states, chooses and owns the speech provider, routes the application's PCM
// and speech-engine commands to it, and gates commands while a start is in progress. Also
// the wake-up-and-recognition provider, which hands audio from wake-up listening to
// recognition and back.
#include <atomic>
#include <memory>
#include <string>

#include "ZLumoSDK.h"
#include "asr_provider.h"
#include "speech_provider.h"

namespace zlumo {

enum SpeechEngineSupport : int {
    SPEECH_ENGINE_SUPPORT_ASR = 0,
    SPEECH_ENGINE_SUPPORT_WAKEUP = 1,
    SPEECH_ENGINE_SUPPORT_WAKEUP_ASR = 2,  // also every other value
};

enum WorkState : int {
    WORK_STATE_IDLE = 0,
    // Left by the facade's init: the first gated command passes and marks the client busy
    // while it runs.
    WORK_STATE_READY = 1,
    WORK_STATE_BUSY = 5,
};

// Stored for the engine object, which gives the values their meaning.
typedef int VoiceState;
typedef int TTSState;

// Wake-up listening, then recognition. Listener calls arrive on the pool threads of both
// speech instances, which are not serialised against each other or the application's
// thread; nothing here takes a lock.
class WakeupASRProvider : public WakeupProvider, public ASRProvider {
public:
    WakeupASRProvider(AfterFinishWakeUp after, const std::string& folder);
    ~WakeupASRProvider() override;

    void push_pcm_stream(const char* data, int length) override;
    void cancel_speech_engine() override;
    void start_speech_engine() override;
    // Stores the state, switches the engines to it and reports it to the state machine.
    void set_engine(SpeechEngineState state) override;

protected:
    void wakeup_trigged(const std::string& result) override;
    void asr_recording_began() override;
    void asr_start() override;
    void asr_finish(const std::string& result, const std::string& request_id) override;
    void asr_failed(int code, const std::string& description) override;
    void asr_cancel() override;
    void asr_chunk_third_data(const char* data, int length) override;
    void asr_chunk_end(const std::string& request_id) override;
    bool bare_wake_word(bool at_final_result) override;

private:
    void change_provider(SpeechEngineState state);
    void attach_engines() override;
    void retire_engines() override;

    // Set when a bare wake word restarted recognition: the rest of that request (its
    // cancel and chunk end) does not send audio back to wake-up listening. Cleared by the
    // new recognition's first notice, its recording's begin (nothing of the replaced request
    // follows it), or when it hears speech: a new recognition that ends without speech
    // still returns to wake-up listening.
    std::atomic<bool> m_wake_word_restart{false};
    // Set when a cancel was told; cleared when a recognition starts. A bare wake word's
    // replaced request and the application's own cancel may both answer with a cancel.
    std::atomic<bool> m_cancel_told{false};
};

class StateMachine : public StateChange {
public:
    StateMachine() = default;
    ~StateMachine();
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // On the start command: a new provider (the earlier one is retired first) for the support.
    void init(SpeechEngineSupport support, AfterFinishWakeUp after, const char* folder, int length);
    void set_callback(SpeechProviderCallback* callback);
    void push_pcm(const char* data, int length);
    void set_speech_engine_state(SpeechEngineState state);
    void set_after_wakeup(AfterFinishWakeUp after);
    void cancel_speech_engine();
    void start_speech_engine();
    // Retires the provider (its adaptors release their speech instances at once) and drops
    // it; speech commands do nothing until the next init. Not called inside a speech SDK
    // delivery: the engine object defers its start and cleanup from there.
    void release_provider();

    // From the provider, on whichever thread switched the engines.
    void change_state(SpeechEngineState state) override;

    // The command gate: true when the command may go on; otherwise *text says why.
    bool check_work_state(ZLumoMessage& message, std::string* text);
    bool is_need_conitnue(ZLumoMessage& message, std::string* text);
    // The gate as the engine object uses it: the first command after the facade's init, and
    // every start, hold the busy state until leave_command, so a start that comes meanwhile
    // (from a callback or another thread) is refused; *marked tells the caller to leave.
    bool enter_command(ZLumoMessage& message, std::string* text, bool* marked);
    void leave_command();

    void set_work_state(WorkState state) { m_work_state = state; }
    void set_voice_state(VoiceState state) { m_voice_state = state; }
    void set_tts_state(TTSState state) { m_tts_state = state; }
    void set_speech_engine_support(SpeechEngineSupport support) { m_support = support; }
    WorkState get_work_state() const { return static_cast<WorkState>(m_work_state.load()); }
    VoiceState get_voice_state() const { return m_voice_state.load(); }
    TTSState get_tts_state() const { return m_tts_state.load(); }
    SpeechEngineSupport get_speech_engine_support() const { return static_cast<SpeechEngineSupport>(m_support.load()); }
    AfterFinishWakeUp get_after_finish_wakeup() const { return static_cast<AfterFinishWakeUp>(m_after.load()); }
    SpeechEngineState get_speech_engine_state() const { return static_cast<SpeechEngineState>(m_engine_state.load()); }

    // The current provider (owned), or null.
    SpeechEngineProvider* provider() const { return current().get(); }

private:
    void init_speech_engine();
    std::shared_ptr<SpeechEngineProvider> current() const { return std::atomic_load(&m_provider); }

    std::atomic<int> m_work_state{WORK_STATE_IDLE};
    std::atomic<int> m_engine_state{SPEECH_ENGINE_ASR};
    std::atomic<int> m_voice_state{0};
    std::atomic<int> m_tts_state{3};
    std::atomic<int> m_support{SPEECH_ENGINE_SUPPORT_ASR};
    std::atomic<int> m_after{AFTER_WAKEUP_WAIT};
    std::string m_folder;
    // Read by the application's and the listeners' threads while a command replaces it: a
    // reader keeps the provider it took alive.
    std::shared_ptr<SpeechEngineProvider> m_provider;
    std::atomic<SpeechProviderCallback*> m_callback{nullptr};
};

}  // namespace zlumo
