#pragma once
// The synthesis side's vocabulary: commands, parameter keys, events, replies, the engine
// protocol, the player's names and the synthesis core's error table. Names the facade also
// reads live in core/CommonKeys.h and are not repeated here.
#include <string>

#include "core/CommonKeys.h"
#include "core/utility/Message/param.h"

namespace zqs {

// Version of the synthesis modules; default and suffix of the SDK version setting.
extern const char _RadeVIZVersion[];

// Commands.
extern const char ZQS_TTS_CMD_FILTER[];
extern const char ZQS_TTS_CMD_LOAD_CONFIG[];
extern const char ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE[];
extern const char ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA[];
extern const char ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA[];
extern const char ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE[];
extern const char ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE[];
extern const char ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS[];
extern const char ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION[];

// Keys of the queue command.
extern const char ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8[];
extern const char ZQS_TTS_QUEUE_SENTENCE_PARAM_ENABLE_SPEAK_INT[];

// Platform command names (values of the custom command's name key) and their keys.
extern const char ZQS_PLATFORM_EVENT_PAUSE[];
extern const char ZQS_PLATFORM_EVENT_RESUME[];
extern const char ZQS_PLATFORM_EVENT_VOLUME[];
extern const char ZQS_PLATFORM_EVENT_VOLUME_PARAM_VOLUME_INT[];
extern const char ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED[];
extern const char ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT[];
extern const char ZQS_PLATFORM_EVENT_STREAM_TYPE[];
extern const char ZQS_PLATFORM_PARAM_STREAM_TYPE[];

// Parameter keys.
extern const char ZQS_TTS_PARAM_KEY_STRATEGY_INT[];
extern const char ZQS_TTS_PARAM_KEY_BEGIN_SPEAK_TIMEOUT_INT[];
extern const char ZQS_TTS_PARAM_KEY_SPEED_INT[];
extern const char ZQS_TTS_PARAM_KEY_PITCH_INT[];
extern const char ZQS_TTS_PARAM_KEY_VOLUME_INT[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_API_KEYS_VECTOR[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING[];
extern const char ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_PID_STRING[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_ENABLE_XML_INT[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_SPEAKER_INT[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_USER_AGENT_STRING[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT[];
extern const char ZQS_TTS_PARAM_KEY_ONLINE_REPORT_PLATFORM_STRING[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_XML_INT[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_DOMAIN_SYNTH_INT[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_OPTIMIZATION_LEVEL_INT[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_DOMAIN_DATA_FILE_PATH_STRING[];
extern const char ZQS_FILE_PATH[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH[];
extern const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH[];
extern const char ZQS_PARAM_API_KEY[];
extern const char ZQS_PARAM_SECRET_KEY[];
// The same two keys as the synthesis instance's settings spell them; both spellings are
// secrets and go only to the access token.
extern const char ZQS_TTS_PARAM_KEY_API_KEY_STRING[];
extern const char ZQS_TTS_PARAM_KEY_SECRET_KEY_STRING[];

// Events and their keys (the event names themselves are in core/CommonKeys.h).
extern const char ZQS_TTS_EVENT_FILTER[];
extern const char ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING[];
extern const char ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT[];
extern const char ZQS_TTS_EVENT_PARAM_AUDIO_FMT_INT[];

// Replies.
extern const char ZQS_TTS_RESULT_FILTER[];
extern const char ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE_ENGLISH_DATA[];
extern const char ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA[];
extern const char ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE[];
extern const char ZQS_TTS_RESULT_VERIFY_OFFLINE_DATA_FILE[];
extern const char ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL[];
extern const char ZQS_TTS_RESULT_GET_OFFLINE_DATA_FILE_PARAMS[];
extern const char ZQS_TTS_OFFLINE_DATA_FILE_INFO_JSON[];
extern const char ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON[];
extern const char ZQS_TTS_RESULT_NET_CONNECTIVITY_CHANGED[];

// Engine commands, events and their keys.
extern const char ZQS_TTS_ENGINE_START[];
extern const char ZQS_TTS_ENGINE_SYNTHESIZE[];
extern const char ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY[];
extern const char ZQS_TTS_ENGINE_TRIGGER_TIMED_OUT[];
extern const char ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP[];
extern const char ZQS_TTS_ENGINE_START_PARAM_ACCESS_TOKEN[];
extern const char ZQS_TTS_AUDIO_PKG_IDX_INT[];
extern const char ZQS_TTS_TEXT_OFFSET_INT[];
extern const char ZQS_START_IN_PAUSED_STATE_BOOL[];
extern const char ZQS_EVENT_FILTER_ENGINE[];
extern const char ZQS_TTS_ENGINE_DATA[];
extern const char ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER[];
extern const char ZQS_TTS_AUDIO_PKG_FMT_INT[];
extern const char ZQS_TTS_AUDIO_PKG_BITRATE_UINT32[];
extern const char ZQS_TTS_AUDIO_PKG_IS_LAST_INT[];
extern const char ZQS_TTS_REQUEST_TIME[];

// Module names.
extern const char ZQS_TTS_CORE_MODULE_NAME[];
extern const char ZQS_TTS_ONLINE_ENGINE_NAME[];
extern const char ZQS_TTS_OFFLINE_ENGINE_NAME[];
extern const char ZQS_AUDIO_PLAYER_MODULE_NAME[];

namespace Audio {
extern const char ZQS_PLAYER_CMD_START[];
extern const char ZQS_PLAYER_CMD_DATA[];
extern const char ZQS_EVENT_FILTER_PLAYER[];
extern const char ZQS_PLAYER_PKG_IDX_INT[];
extern const char ZQS_PLAYER_PLAY_TASK_ID_STRING[];
extern const char ZQS_PLAYER_PKG_IS_LAST_INT[];
extern const char ZQS_PLAYER_PKG_FMT_INT[];
extern const char ZQS_PLAYER_PKG_BITRATE_UINT32[];
extern const char ZQS_PLAYER_EVENT_DID_START[];
extern const char ZQS_PLAYER_EVENT_PLAY_PROGRESS[];
extern const char ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA[];
extern const char ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK[];
extern const char ZQS_PLAYER_EVENT_ERROR[];
extern const char ZQS_PLAYER_EVENT_QUEUE_STATUS[];
extern const char ZQS_PLAYER_QUEUE_STATUS_BYTE_COUNT_UINT32[];
extern const char ZQS_PLAYER_PLAY_PROGRESS_FLOAT[];
extern const char ZQS_PLAYER_COMMAND_PAUSE[];
extern const char ZQS_PLAYER_COMMAND_RESUME[];
extern const char ZQS_PLAYER_COMMAND_STOP[];
extern const char ZQS_PLAYER_COMMAND_VOLUME[];
extern const char ZQS_PLAYER_COMMAND_VOLUME_PARAM_VOLUME_INT[];
}  // namespace Audio

// Error table.
constexpr short ERROR_DOMAIN_OK = 0;
constexpr short ERROR_OK = 0;
extern const char ERROR_OK_DESC[];
constexpr short ERROR_DOMAIN_TTS = 200;
constexpr short ERROR_DOMAIN_TTS_CORE_INTERNAL = 201;
constexpr short ERROR_DOMAIN_TTS_OFFLINE_ENGINE = 210;

constexpr short TTS_ERROR_TEXT_TOO_SHORT = -1;
constexpr short TTS_ERROR_TEXT_TOO_LONG = -2;
constexpr short TTS_ERROR_ENGINE_BUSY = -3;
constexpr short TTS_ERROR_NO_INTERNET = -4;
constexpr short TTS_ERROR_AUTH_CREDENTIALS_NOT_SET = -6;
extern const char TTS_ERROR_TEXT_TOO_SHORT_DESC[];
extern const char TTS_ERROR_TEXT_TOO_LONG_DESC[];
extern const char TTS_ERROR_ENGINE_BUSY_DESC[];
extern const char TTS_ERROR_NO_INTERNET_DESC[];
extern const char TTS_ERROR_AUTH_CREDENTIALS_NOT_SET_DESC[];

constexpr short TTS_CORE_ERROR_CODE_CMD_MISSING_PARAM = -1;
constexpr short TTS_CORE_ERROR_CMD_IGNORED = -2;
constexpr short TTS_CORE_ERROR_INCOMPATIBLE_ENGINE = -3;
constexpr short TTS_CORE_ERROR_INCOMPATIBLE_PLAYER = -4;
constexpr short TTS_CORE_ERROR_FAILED_TO_LOAD_MODULE = -5;
constexpr short TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE = -6;
constexpr short TTS_CORE_ERROR_INTERNAL = -7;
extern const char TTS_CORE_CMD_ERROR_MISSING_PARAM[];
extern const char TTS_CORE_ERROR_CMD_IGNORED_DESC[];
extern const char TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM[];
extern const char TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_ERROR_PARAM[];
extern const char TTS_CORE_ERROR_INCOMPATIBLE_PLAYER_DESC[];
extern const char TTS_ONLINE_ENGINE_NOT_FOUND[];
extern const char TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE_DESC[];
// Followed by what the failed step reported.
extern const char TTS_CORE_ERROR_INTERNAL_DESC[];
extern const char TTS_OFFLINE_ENGINE_LOAD_ERROR_INVALID_PARAM[];

// The offline engine's "not initialised" error, which the core raises itself.
constexpr short TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED = -2;
extern const char TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC[];

// Replaces each "[%s]", first to last, by the next value (brackets and all); later markers
// stay when the values run out.
std::string fillErrorTemplate(const char* text, const std::string& first, const std::string& second = std::string());

// The entry of a key in a parameter map, or none when the map or the key is missing.
const paramBase* findParam(const ParamMap* map, const char* key);

}  // namespace zqs
