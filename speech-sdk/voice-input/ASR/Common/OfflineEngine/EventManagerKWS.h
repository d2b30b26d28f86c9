#pragma once
// The keyword manager: the classic engine's keyword spotting for the recognition manager,
// in grammar mode (keyword type 2, scenes marked "_SCENE_ID_" in the grammar text) or
// dictation mode (any other type). Driven by "engine.*" commands; reports "kws.callback.*"
// events to its owner, each result as a document of the recognised items and the engine's
// own JSON. Runs on the recognition instance's context; no lock of its own.
#include <cstdint>
#include <string>

#include "ASR/Common/OfflineEngine/EMOfflineEngineBase.h"
#include "ASR/Common/OfflineEngine/InterfaceSync.h"

namespace zqs {

extern const char KWS_CMD_START[];
extern const char KWS_CMD_DATA[];
extern const char KWS_CMD_STOP[];
extern const char KWS_CMD_LOAD_ENGINE[];
extern const char KWS_CMD_UNLOAD_ENGINE[];
extern const char KWS_CALLBACK_LOADED[];
extern const char KWS_CALLBACK_UNLOADED[];
extern const char KWS_CALLBACK_BEGIN[];
extern const char KWS_CALLBACK_DATA[];
extern const char KWS_CALLBACK_FINISH[];
extern const char KWS_CALLBACK_END[];

// The recognition module's keys that this manager reads (it does not link that module).
extern const char KWS_PARAM_KEY_TYPE[];
extern const char KWS_PARAM_KEY_DAT_FILE_PATH[];
extern const char KWS_PARAM_KEY_GRAMMAR_RULES[];
extern const char KWS_PARAM_KEY_PUNCTUATION_EXT_MODE[];
extern const char KWS_PARAM_KEY_DISABLE_PUNCTUATION[];
extern const char KWS_PARAM_KEY_PROTOCOL[];
extern const char KWS_PARAM_KEY_LAST[];
extern const char KWS_PARAM_KEY_AUDIO_PACKAGE_SIZE[];
extern const char KWS_PARAM_KEY_ENCODER_FRAME_SIZE[];
extern const char KWS_PARAM_KEY_CONTENT[];
extern const char KWS_PARAM_KEY_RESULT_TYPE[];
extern const char KWS_PARAM_KEY_ERROR[];
extern const char KWS_PARAM_KEY_DESC[];

constexpr int16_t KWS_ERROR_CODE_CLASS = 34;
constexpr int16_t KWS_ERROR_CODE_SET_PARAMS_FAILED = 4;
constexpr int16_t KWS_ERROR_CODE_NOT_INITIALIZED = 5;
constexpr int16_t KWS_ERROR_CODE_DAT_FILE_INVALID = 6;
constexpr int16_t KWS_ERROR_CODE_GRAMMER_FILE_INVALID = 7;
constexpr int16_t KWS_ERROR_CODE_ENGINE_RESET_FAILED = 8;
constexpr int16_t KWS_ERROR_CODE_ENGINE_INITIALIZE_FAILED = 9;
constexpr int16_t KWS_ERROR_CODE_ENGINE_FREE_FAILED = 10;
constexpr int16_t KWS_ERROR_CODE_RECOG_FAILED = 12;
extern const char KWS_ERROR_DESC_SET_PARAMS_FAILED[];
extern const char KWS_ERROR_DESC_NOT_INITIALIZED[];
extern const char KWS_ERROR_DESC_DAT_FILE_INVALID[];
extern const char KWS_ERROR_DESC_GRAMMER_FILE_INVALID[];
extern const char KWS_ERROR_DESC_ENGINE_RESET_FAILED[];
extern const char KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED[];
extern const char KWS_ERROR_DESC_ENGINE_FREE_FAILED[];
extern const char KWS_ERROR_DESC_RECOG_FAILED[];

// The keyword type of grammar mode.
constexpr int KWS_TYPE_GRAMMAR = 2;

class EventManagerKWS;
typedef Memory::zqs_shared_ptr<EventManagerKWS> EventManagerKWSPtr;

class EventManagerKWS : public EMOfflineEngineBase {
public:
    static EventManagerKWSPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    // Frees an engine it still owns, so that the engine never stays held by nobody.
    ~EventManagerKWS() override;

    void send(MessagePtr& message) override;
    void load_engine(MessagePtr& message) override;
    void unload_engine(MessagePtr& message) override;

private:
    EventManagerKWS(ContextWeak& context, EventManagerWeak& owner);

    void start(MessagePtr& message);
    void stop(MessagePtr& message);
    void data(MessagePtr& message);
    void reset();
    void config_params(MessagePtr& message);
    bool check_params(MessagePtr& message);
    bool reset_kws_engine();
    int calculate_scences() const;
    void parse_result(const char* text);
    void post_error_message(int16_t code, const std::string& description);
    void postEvent(MessagePtr& message);
    // Frees the engine if this manager owns it and gives it up; the engine's result, 0 otherwise.
    int free_owned_engine();

    int m_engine_type = KWS_TYPE_GRAMMAR;
    bool m_punctuation = true;
    std::string m_grammar;
    std::string m_result;
};

}  // namespace zqs
