/*
 * Feeds PCM to the wake-up engine and passes its detections and errors back to the stored
 * callback. Engine notices arrive only once set_callback has attached the provider as listener.
 * Commands and engine notices share one idle mark, which decides whether a start does anything.
 */
#include "speech_provider.h"

#include "lumo_log.h"

namespace zlumo {

void SpeechEngineProvider::set_engine(SpeechEngineState state) { store_engine_state(state); }

void SpeechEngineProvider::retire() {
    // Both listeners are cleared before the engines are released, so a notice raised meanwhile
    // finds null and goes nowhere.
    m_callback = nullptr;
    m_state_change = nullptr;
    retire_engines();
}

WakeupProvider::WakeupProvider(const std::string& folder)
    : m_wakeup_engine(folder.empty() ? new WakeupEngine() : new WakeupEngine(folder)) {
    m_callback = nullptr;
    m_idle = 0;
}

WakeupProvider::~WakeupProvider() {
    // Detached before the delete, so no notice reaches a provider being destroyed.
    detach_wakeup_engine();
    delete m_wakeup_engine;
}

void WakeupProvider::detach_wakeup_engine() {
    if (m_wakeup_engine) m_wakeup_engine->set_callback(nullptr);
}

void WakeupProvider::attach_engines() {
    if (!m_wakeup_engine) return;
    m_wakeup_engine->set_callback(this);
    // A model that does not load is told before the start returns, so that a device does not
    // take itself for listening.
    m_wakeup_engine->wait_for_load();
}

void WakeupProvider::retire_engines() {
    if (!m_wakeup_engine) return;
    m_wakeup_engine->detach();
    m_wakeup_engine->release_speech();
}

void WakeupProvider::push_pcm_stream(const char* data, int length) { m_wakeup_engine->receive_pcm(data, length); }

void WakeupProvider::cancel_speech_engine() {
    m_wakeup_engine->stop_engine();
    // Stopped by the application: the next start listens again.
    m_idle = 1;
}

void WakeupProvider::start_speech_engine() {
    // A new provider holds 1, so the first start passes and stores 0; another returns here until a
    // cancel or wakeup_stop restores 1.
    if (m_idle.load() != 1) return;
    m_wakeup_engine->start_engine();
    m_idle = 0;
}

void WakeupProvider::wakeup_start() { m_idle = 0; }

void WakeupProvider::wakeup_stop() { m_idle = 1; }

void WakeupProvider::wakeup_trigged(const std::string& result) {
    LumoLog::print_log("wakeup_trigged()");
    // Loaded once into a local: retire may null the field between the test and the call.
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_wake_up_success(result);
}

void WakeupProvider::wakeup_error() {
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_wake_up_failed();
    LumoLog::print_log("wakeup_error()");
}

void WakeupProvider::wakeup_failed(int code, const std::string& description) {
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_wake_up_failed_with(code, description);
    LumoLog::print_log("wakeup_error(): " + description);
}

}  // namespace zlumo
