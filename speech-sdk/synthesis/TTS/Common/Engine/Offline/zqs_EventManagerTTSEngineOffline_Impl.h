#pragma once
// The offline engine module ("OfflineTTS"): drives the process-wide offline synthesis engine
// for the synthesis core. Commands arrive on the core's thread (posted or called directly);
// each sentence runs on a serial queue of its own, and the engine's output callback turns
// its PCM into engine events. Pause holds the engine inside the callback; stop ends the run
// there and waits for it.
#include <cstdint>
#include <string>

#include "core/EventManager.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "zq_etts.h"

namespace zqs {

class EventManagerTTSEngineOffline_Impl : public EventManager {
public:
    // Bits of the synthesis state.
    enum : int32_t { kRunning = 1, kPaused = 2, kStopRequested = 4 };

    static EventManagerPtr alloc(ContextWeak context, EventManagerWeak eventReceiver);
    EventManagerTTSEngineOffline_Impl(ContextWeak& context, EventManagerWeak eventReceiver);
    ~EventManagerTTSEngineOffline_Impl() override;

    void send(MessagePtr& message) override;
    // Applies the present settings in a fixed order; false with the outputs set at the first
    // that fails.
    virtual bool loadEngineConfig(Memory::zqs_shared_ptr<ParamMap>& settings, std::string& description,
                                  short& domain, short& code);

    // The engine's output callback.
    static int recv_audio_cb(char* pcm, unsigned int samples, int wordsSpoken, void* user);

    // A run whose task never started (its launch refused or dropped) is no longer running.
    void runNeverStarted();

private:
    void process_START(MessagePtr& message);
    void process_STOP(MessagePtr& message);
    void process_PAUSE(MessagePtr& message);
    void process_RESUME(MessagePtr& message);
    void process_SYNTHESIZE(MessagePtr& message);
    void processCustomPlatformCommand(MessagePtr& message);
    void process_LOAD_OFFLINE_ENGINE(MessagePtr& message);
    void process_LOAD_OFFLINE_ENGINE_ENGLISH_DATA(MessagePtr& message);
    void process_RELOAD_OFFLINE_ENGINE_DATA(MessagePtr& message);
    void process_UNLOAD_ENGINE(MessagePtr& message);
    void process_GET_ENGINE_VERSION(MessagePtr& message);
    void process_GET_DATA_FILE_PARAMS(MessagePtr& message);
    void process_VERIFY_DATA_FILE(MessagePtr& message);
    bool runFlagSet();
    bool refusedWhileRunning(std::string& description, short& domain, short& code);
    char* dataFilePath(MessagePtr& message, bool hadParams, bool& busy);

    void stopAndWait();
    void synthesis_main(Memory::zqs_shared_ptr_base* resource);
    bool doSynthesis(MessagePtr& message, std::string& description, short& domain, short& code);
    int recv_audio_cb_non_static(char* data, unsigned int bytes, int wordsSpoken);
    // The last package of a sentence: 4 zero bytes at the given offset.
    void postPackage(const char* data, unsigned int bytes, int offset, bool last);
    void notifyError(int code, const std::string& description, const std::string& sentenceId);
    t_handle engineHandle();
    void setEngineHandle(t_handle handle);

    Memory::zqs_shared_ptr<Threads::DispatchQueue> _synthesisQueue;
    Threads::Synchronization::AppConditionMutex* _stateCondition;
    EventManagerWeak _eventReceiver;
    t_handle _engineHandle = 0;  // guarded by _stateCondition
    int32_t _sampleRate = 16000;
    Memory::zqs_shared_ptr<uint8_t> _sentenceText;
    std::string _sentenceId;
    int32_t _packageIndex = 0;
    int32_t _textOffset = 0;
    // The typed self the synthesis task holds while it is queued or running.
    Memory::zqs_weak_ptr<EventManagerTTSEngineOffline_Impl> _typedSelf;
};

}  // namespace zqs

extern "C" __attribute__((visibility("default"))) void TarvenSpeechOfflineTTS_INIT();
