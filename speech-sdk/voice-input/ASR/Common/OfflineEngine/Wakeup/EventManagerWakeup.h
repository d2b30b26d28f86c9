#pragma once
// The wake-up manager, main event manager of the "WakeupCore" module. It takes the "wak.*"
// commands of the wake-up speech instance, carries the pushed PCM through a microphone
// manager of its own, feeds it to the classic or the DNN wake-up engine through the engine
// gate and reports loads, listening, stops, detections and errors to its owner as
// "WAKEUP.callback" (handed over synchronously). Runs on the instance's context; no lock.
#include <cstdint>
#include <string>
#include <vector>

#include "ASR/Common/OfflineEngine/EMOfflineEngineBase.h"
#include "ASR/Common/OfflineEngine/InterfaceSync.h"
#include "core/Audio/Recorders/EventManagerMic.h"

namespace zqs {

extern const char _CoreWeakUpVersion[];

extern const char WAK_CMD_CONFIG[];
extern const char WAK_CMD_START[];
extern const char WAK_CMD_DATA[];
extern const char WAK_CMD_PUSH_AUDIO[];
extern const char WAK_CMD_STOP[];
extern const char WAK_CMD_LOAD_ENGINE[];
extern const char WAK_CMD_UNLOAD_ENGINE[];

extern const char WP_PARAM_KEY_ENABLE_DNN_WAKEUP[];
extern const char WP_PARAM_KEY_WAKEUP_DAT_FILE_PATH[];
extern const char WP_PARAM_KEY_WAKEUP_WORDS_FILE_PATH[];
// WP_PARAM_KEY_WAKEUP_WORDS is the runtime's (the instance reshapes it).

constexpr int16_t WAK_ERROR_CODE_CLASS = 38;
constexpr int16_t WAK_ERROR_CODE_WAKEUP_WORDS_INVALID = 4;
constexpr int16_t WAK_ERROR_CODE_DAT_FILE_INVALID = 5;
constexpr int16_t WAK_ERROR_CODE_ENGINE_INITIALIZE_FAILED = 6;
constexpr int16_t WAK_ERROR_CODE_ALLOC_MEM_FAILED = 7;
constexpr int16_t WAK_ERROR_CODE_ENGINE_RESET_FAILED = 8;
constexpr int16_t WAK_ERROR_CODE_ENGINE_FREE_FAILED = 9;
constexpr int16_t WAK_ERROR_CODE_INTERNAL = 12;
extern const char WAK_ERROR_DESC_WAKEUP_WORDS_INVALID[];
extern const char WAK_ERROR_DESC_DAT_FILE_INVALID[];
extern const char WAK_ERROR_DESC_ENGINE_INITIALIZE_FAILED[];
extern const char WAK_ERROR_DESC_ALLOC_MEM_FAILED[];
extern const char WAK_ERROR_DESC_ENGINE_RESET_FAILED[];
extern const char WAK_ERROR_DESC_ENGINE_FREE_FAILED[];
// Followed by what the failed step reported.
extern const char WAK_ERROR_DESC_INTERNAL[];
extern const char WAK_ERROR_DESC_NO_MORE_DATA[];
extern const char WAK_ERROR_DESC_ENGINE_BUSY[];
extern const char WAK_ERROR_DESC_ENGINE_NO_INITIALIZE[];

// Statuses of "cb.wak.status.int".
enum WakeupStatus {
    WAKEUP_STATUS_LISTENING = 0,
    WAKEUP_STATUS_STOPPED = 1,
    WAKEUP_STATUS_LOADED = 2,
    WAKEUP_STATUS_UNLOADED = 3,
    WAKEUP_STATUS_TRIGGERED = 4,
    WAKEUP_STATUS_ERROR = 5,
};

class EventManagerWakeup;
typedef Memory::zqs_shared_ptr<EventManagerWakeup> EventManagerWakeupPtr;

class EventManagerWakeup : public EMOfflineEngineBase {
public:
    static EventManagerWakeupPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    // Frees an engine it still owns, so that the engine never stays held by nobody.
    ~EventManagerWakeup() override;

    void send(MessagePtr& message) override;
    bool handlesName(const std::string& name) const override;
    void load_engine(MessagePtr& message) override;
    void unload_engine(MessagePtr& message) override;

private:
    EventManagerWakeup(ContextWeak& context, EventManagerWeak& owner);

    void config(MessagePtr& message);
    void start(MessagePtr& message);
    void stop(MessagePtr& message);
    void data(MessagePtr& message);
    void process_mic_event(MessagePtr& message);
    void finish_callback_handler(MessagePtr& message);
    void process_get_version(MessagePtr& message);

    void config_params();
    bool check_params();
    bool alloc_detect_array();
    void release_detect_array();
    void start_mic();
    void stop_mic();
    void close();
    void dispatch(MessagePtr& message);
    // A message whose handling threw: a running listening or a load or start waiting for its
    // answer ends with one error notice, which closes the manager as every error does.
    void closeAfterException(const std::string& name, const std::string& cause);
    // Frees the selected engine if this manager owns it; the engine's result, 0 otherwise.
    int free_owned_engine();
    OfflineEngine selected_engine() const;
    void wakeup_handler(int status, const std::string& result, int error, const std::string& description);
    void post_error_message(int16_t code, const std::string& description);

    bool m_use_dnn = false;
    bool m_stop_notice_due = false;
    // A start while listening: the detector is reset when the microphone's begin answers it,
    // after the audio pushed before that start.
    bool m_reset_due = false;
    char** m_detect_buffer = nullptr;
    std::vector<std::string> m_wakeup_words;
    Memory::zqs_shared_ptr<EventManagerMic> m_mic;
    EventManagerWeak m_mic_ref;
    Memory::zqs_shared_ptr<ParamMap> m_params;
};

EventManagerPtr libTarvenWakeup_CORE_LOADER(ContextWeak context, EventManagerWeak owner);

}  // namespace zqs
