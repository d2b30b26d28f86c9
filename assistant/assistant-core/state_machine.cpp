#include "state_machine.h"

#include <cstring>

#include "lumo_log.h"
#include "zlumo_engine.h"

namespace zlumo {

WakeupASRProvider::WakeupASRProvider(AfterFinishWakeUp after, const std::string& folder)
    : WakeupProvider(folder), ASRProvider(folder) {
    m_callback = nullptr;
    m_state_change = nullptr;
    store_engine_state(SPEECH_ENGINE_WAKEUP);
    m_after = static_cast<unsigned>(after) > 1 ? AFTER_WAKEUP_WAIT : after;
    m_idle = 1;
}

WakeupASRProvider::~WakeupASRProvider() {
    // Neither listener may reach this provider once the first part is gone.
    detach_wakeup_engine();
    detach_asr_engine();
}

void WakeupASRProvider::attach_engines() {
    WakeupProvider::attach_engines();
    ASRProvider::attach_engines();
}

void WakeupASRProvider::retire_engines() {
    // Neither listener may reach this provider once the first part is gone.
    if (m_wakeup_engine) m_wakeup_engine->detach();
    if (m_asr_engine) m_asr_engine->detach();
    ASRProvider::retire_engines();
    WakeupProvider::retire_engines();
}

void WakeupASRProvider::set_engine(SpeechEngineState state) {
    store_engine_state(state);
    change_provider(state);
}

void WakeupASRProvider::change_provider(SpeechEngineState state) {
    switch (state) {
        case SPEECH_ENGINE_WAITING:
            if (m_idle.load() == 0) {
                m_asr_engine->cancel_engine();
                m_asr_engine->stop_engine();
            }
            LumoLog::print_log("curr engine state is SPEECH_ENGINE_WAITING.\n");
            break;
        case SPEECH_ENGINE_WAKEUP:
            // The wake-up engine listens all the time.
            LumoLog::print_log("curr engine state is SPEECH_ENGINE_WAKEUP.\n");
            break;
        case SPEECH_ENGINE_ASR:
            m_cancel_told = false;  // a new recognition: its cancel is told
            if (m_idle.load() == 0) {
                m_asr_engine->cancel_engine();
                m_asr_engine->stop_engine();
            }
            m_asr_engine->start_engine();
            LumoLog::print_log("curr engine state is SPEECH_ENGINE_ASR.\n");
            break;
        default:
            break;
    }
    // The state as it is now: a recognition started above may already have failed and moved
    // back to wake-up listening on its own thread, whose report came first.
    if (StateChange* listener = m_state_change.load()) listener->change_state(engine_state());
}

void WakeupASRProvider::push_pcm_stream(const char* data, int length) {
    switch (engine_state()) {
        case SPEECH_ENGINE_ASR:
            m_asr_engine->receive_pcm(data, length);
            break;
        case SPEECH_ENGINE_WAKEUP:
            m_wakeup_engine->receive_pcm(data, length);
            break;
        default:
            break;  // waiting: neither engine gets audio
    }
}

void WakeupASRProvider::wakeup_trigged(const std::string& result) {
    if (m_after.load() == AFTER_WAKEUP_START_ASR) {
        m_idle = 0;
        set_engine(SPEECH_ENGINE_ASR);  // recognition runs before the wake-up is reported
    } else {
        m_idle = 1;
        set_engine(SPEECH_ENGINE_WAITING);
    }
    WakeupProvider::wakeup_trigged(result);
}

void WakeupASRProvider::cancel_speech_engine() {
    // Waiting is stored and reported before the recognition is cancelled: the recognition's
    // own cancel notice, which then follows, always finds it and moves back to wake-up
    // listening, whichever thread runs first.
    const bool recognising = engine_state() == SPEECH_ENGINE_ASR;
    // The application's own cancel, also of a recognition a bare wake word restarted: the
    // cancel notice that follows is told, whichever request's it is.
    m_wake_word_restart = false;
    m_idle = 1;
    store_engine_state(SPEECH_ENGINE_WAITING);
    if (StateChange* listener = m_state_change.load()) listener->change_state(SPEECH_ENGINE_WAITING);
    if (recognising) {
        m_asr_engine->cancel_engine();
        m_asr_engine->stop_engine();
    }
}

void WakeupASRProvider::start_speech_engine() {
    if (!m_wakeup_engine || !m_asr_engine) return;
    if (engine_state() != SPEECH_ENGINE_WAKEUP) {
        // The detector has heard nothing since the audio stopped coming to it: started again,
        // it drops what it held, so that a word cut off then is not completed by what follows.
        // Posted before the state lets audio through, so no block comes before it.
        m_wakeup_engine->start_engine();
    }
    store_engine_state(SPEECH_ENGINE_WAKEUP);
    m_idle = 0;
}

bool WakeupASRProvider::bare_wake_word(bool at_final_result) {
    // Recognition is restarted (and reported) at the final result; the chunk end of that
    // request has nothing left to switch.
    if (!at_final_result) return true;
    if (engine_state() != SPEECH_ENGINE_ASR) {
        // The application cancelled (or moved the engine) inside the final result's notice:
        // no new recognition and no wake-up. The speech SDK has finished this request and
        // tells no cancel, so the cancel is told here, once (a late one from the SDK is not);
        // the request's chunk end that follows is not taken for a result.
        LumoLog::print_log("bare wake word after the application's cancel: recognition not restarted");
        if (!m_cancel_told.exchange(true)) {
            set_engine(SPEECH_ENGINE_WAKEUP);
            cancel_finished_request();
        }
        return false;
    }
    m_wake_word_restart = true;
    set_engine(SPEECH_ENGINE_ASR);
    return true;
}

void WakeupASRProvider::asr_recording_began() {
    m_wake_word_restart = false;
    m_cancel_told = false;
}

void WakeupASRProvider::asr_start() {
    m_wake_word_restart = false;
    m_cancel_told = false;
    ASRProvider::asr_start();
}

void WakeupASRProvider::asr_finish(const std::string& result, const std::string& request_id) {
    ASRProvider::asr_finish(result, request_id);
}

void WakeupASRProvider::asr_chunk_third_data(const char* data, int length) {
    ASRProvider::asr_chunk_third_data(data, length);
}

void WakeupASRProvider::asr_failed(int code, const std::string& description) {
    set_engine(SPEECH_ENGINE_WAKEUP);
    ASRProvider::asr_failed(code, description);
}

void WakeupASRProvider::asr_cancel() {
    if (m_wake_word_restart.load()) {
        // The cancel of the request this provider replaced itself: the new recognition runs
        // on, and the application is not told of a cancel it never asked for.
        LumoLog::print_log("cancel of the replaced recognition request, not reported");
        return;
    }
    if (m_cancel_told.exchange(true)) {
        // The replaced request's cancel and the application's, with no recognition between:
        // one cancel for the application.
        LumoLog::print_log("second cancel of the same recognition, not reported");
        return;
    }
    set_engine(SPEECH_ENGINE_WAKEUP);
    ASRProvider::asr_cancel();
}

void WakeupASRProvider::asr_chunk_end(const std::string& request_id) {
    if (!m_wake_word_restart.load()) set_engine(SPEECH_ENGINE_WAKEUP);
    ASRProvider::asr_chunk_end(request_id);
}

StateMachine::~StateMachine() { release_provider(); }

void StateMachine::release_provider() {
    std::shared_ptr<SpeechEngineProvider> old = std::atomic_exchange(&m_provider, std::shared_ptr<SpeechEngineProvider>());
    if (!old) return;
    // Quiet and without speech instances at once; the object goes with its last reader.
    old->retire();
}

void StateMachine::init(SpeechEngineSupport support, AfterFinishWakeUp after, const char* folder, int length) {
    // A start that holds the gate keeps it until its command ends (leave_command).
    if (m_work_state.load() != WORK_STATE_BUSY) m_work_state = WORK_STATE_IDLE;
    m_voice_state = 0;
    m_support = support;
    m_after = after;
    m_folder = folder && length > 0 ? std::string(folder, strnlen(folder, static_cast<size_t>(length))) : std::string();
    init_speech_engine();
    if (TTSManager::get_instance) {
        if (TTSManager* tts = TTSManager::get_instance()) tts->set_tts_resource_file_path(m_folder);
    }
}

void StateMachine::init_speech_engine() {
    // The earlier provider goes first, releasing its speech instances before new ones start.
    release_provider();
    std::shared_ptr<SpeechEngineProvider> provider;
    switch (m_support.load()) {
        case SPEECH_ENGINE_SUPPORT_ASR:
            provider = std::make_shared<ASRProvider>(m_folder);
            m_engine_state = SPEECH_ENGINE_ASR;
            break;
        case SPEECH_ENGINE_SUPPORT_WAKEUP:
            provider = std::make_shared<WakeupProvider>(m_folder);
            m_engine_state = SPEECH_ENGINE_WAKEUP;
            break;
        default:
            m_support = SPEECH_ENGINE_SUPPORT_WAKEUP_ASR;
            provider = std::make_shared<WakeupASRProvider>(static_cast<AfterFinishWakeUp>(m_after.load()), m_folder);
            m_engine_state = SPEECH_ENGINE_WAKEUP;
            break;
    }
    provider->set_state_change_callback(this);
    provider->set_callback(m_callback.load());
    std::atomic_store(&m_provider, provider);
}

void StateMachine::set_callback(SpeechProviderCallback* callback) {
    m_callback = callback;
    if (std::shared_ptr<SpeechEngineProvider> provider = current()) {
        provider->set_callback(callback);
    } else {
        init_speech_engine();
    }
}

void StateMachine::push_pcm(const char* data, int length) {
    if (std::shared_ptr<SpeechEngineProvider> provider = current()) provider->push_pcm_stream(data, length);
}

void StateMachine::set_speech_engine_state(SpeechEngineState state) {
    const SpeechEngineState stored = static_cast<unsigned>(state) > 2 ? SPEECH_ENGINE_ASR : state;
    m_engine_state = stored;
    std::shared_ptr<SpeechEngineProvider> provider = current();
    if (m_support.load() == SPEECH_ENGINE_SUPPORT_WAKEUP_ASR && provider) provider->set_engine(stored);
}

void StateMachine::set_after_wakeup(AfterFinishWakeUp after) {
    m_after = static_cast<unsigned>(after) > 1 ? AFTER_WAKEUP_WAIT : after;
    std::shared_ptr<SpeechEngineProvider> provider = current();
    if (m_support.load() == SPEECH_ENGINE_SUPPORT_WAKEUP_ASR && provider) provider->set_after_finish_wakeup(after);
}

void StateMachine::cancel_speech_engine() {
    if (std::shared_ptr<SpeechEngineProvider> provider = current()) provider->cancel_speech_engine();
}

void StateMachine::start_speech_engine() {
    if (std::shared_ptr<SpeechEngineProvider> provider = current()) provider->start_speech_engine();
}

void StateMachine::change_state(SpeechEngineState state) {
    m_engine_state = static_cast<unsigned>(state) > 2 ? SPEECH_ENGINE_ASR : state;
}

bool StateMachine::check_work_state(ZLumoMessage& message, std::string* text) {
    switch (m_work_state.load()) {
        case WORK_STATE_BUSY:
            return is_need_conitnue(message, text);
        case WORK_STATE_READY:
            m_work_state = WORK_STATE_BUSY;
            return true;
        default:
            return true;
    }
}

bool StateMachine::enter_command(ZLumoMessage& message, std::string* text, bool* marked) {
    *marked = false;
    int expected = WORK_STATE_READY;
    if (m_work_state.compare_exchange_strong(expected, WORK_STATE_BUSY)) {
        *marked = true;
        return true;
    }
    const char* name = message.get_name();
    if (name && strcmp(name, ZLUMO_CMD_START) == 0) {
        expected = WORK_STATE_IDLE;
        if (m_work_state.compare_exchange_strong(expected, WORK_STATE_BUSY)) {
            *marked = true;
            return true;
        }
    }
    return check_work_state(message, text);
}

void StateMachine::leave_command() { m_work_state = WORK_STATE_IDLE; }

bool StateMachine::is_need_conitnue(ZLumoMessage& message, std::string* text) {
    const char* name = message.get_name();
    if (name && strcmp(name, ZLUMO_CMD_START) == 0) {
        if (text) *text = "SDK正在执行中...";
        return false;
    }
    return true;
}

}  // namespace zlumo
