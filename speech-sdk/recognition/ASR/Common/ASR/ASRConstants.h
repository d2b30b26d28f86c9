#pragma once
// Vocabulary of the "ASRCore" module: parameter keys (the suffix names the value's type),
// commands, fixed texts and the recognition manager's own errors. The keys that the speech
// instance reshapes (property list, reserved map, API and secret keys, network status) are
// the runtime's, and the endpoints, product ids and core version are the online library's.
#include <cstdint>

#include "ASR/Common/Decoder/ASRServerIP.h"
#include "core/CommonKeys.h"

namespace zqs {

extern const char ASR_PARAM_KEY_ENABLE_LONG_SPEECH[];
extern const char ASR_PARAM_KEY_ENABLE_FEEDBACK[];
extern const char ASR_PARAM_KEY_CHUNK_KEY[];
extern const char ASR_PARAM_KEY_CHUNK_PARAM[];
extern const char ASR_PARAM_KEY_CHUNK_ENABLE[];
extern const char ASR_PARAM_KEY_REALTIME_DATA[];
extern const char ASR_PARAM_KEY_SDK_VERSION[];
extern const char ASR_PARAM_KEY_START_TONE[];
extern const char ASR_PARAM_KEY_STRATEGY[];
extern const char ASR_PARAM_KEY_SAMPLE_RATE[];
extern const char ASR_PARAM_KEY_MAX_SPEECH_PAUSE[];
extern const char ASR_PARAM_KEY_MAX_WAIT_DURATION[];
extern const char ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS[];
extern const char ASR_PARAM_KEY_MFE_DNN_DAT_FILE[];
extern const char ASR_PARAM_KEY_MFE_CMVN_DAT_FILE[];
extern const char ASR_PARAM_KEY_DISABLE_PUNCTUATION[];
extern const char ASR_PARAM_KEY_PUNCTUATION_EXT_MODE[];
extern const char ASR_PARAM_KEY_ENABLE_SERVER_VAD[];
extern const char ASR_PARAM_KEY_ENABLE_CONTACTS[];
extern const char ASR_PARAM_KEY_ENABLE_EARLY_RETURN[];
extern const char ASR_PARAM_KEY_SERVER_URL[];
// Settings of the online services' HTTPS layer, taken from "asr.config" for the whole process,
// so that an application that uses only the speech facade can set them:
extern const char ASR_PARAM_KEY_CA_BUNDLE[];         // "asr_param_key_ca_bundle.string": PEM file of trusted CAs
extern const char ASR_PARAM_KEY_TOKEN_URL[];         // "asr_param_key_access_token_url.string": token service base URL
extern const char ASR_PARAM_KEY_LOW_SPEED_LIMIT[];   // "asr_param_key_low_speed_limit.int": bytes per second
extern const char ASR_PARAM_KEY_LOW_SPEED_TIME[];    // "asr_param_key_low_speed_time.int": seconds below it that end a transfer
extern const char ASR_PARAM_KEY_CONNECT_TIMEOUT[];   // "asr_param_key_connect_timeout.int": ms
extern const char ASR_PARAM_KEY_STREAM_IDLE_TIME[];  // "asr_param_key_stream_idle_timeout.int": ms a recognition stream may stay silent
// "asr_param_key_allow_plain_http_loopback.bool": requests that carry keys, cookies or tokens
// may go to an http:// loopback address (a development service on the device); default false.
extern const char ASR_PARAM_KEY_ALLOW_PLAIN_HTTP_LOOPBACK[];
extern const char ASR_PARAM_KEY_BROWSER_USER_AGENT[];
extern const char ASR_PARAM_KEY_PRODUCT_ID[];
extern const char ASR_PARAM_KEY_CITY_ID[];
extern const char ASR_PARAM_KEY_PROTOCOL[];
extern const char ASR_PARAM_KEY_LANGUAGE[];
extern const char ASR_PARAM_KEY_ENABLE_NLU[];
extern const char ASR_PARAM_KEY_ENABLE_LOCAL_VAD[];
extern const char ASR_PARAM_KEY_ENABLE_MODEL_VAD[];
extern const char ASR_PARAM_KEY_MODEL_VAD_DAT_FILE[];
extern const char ASR_PARAM_KEY_COMPRESSION_TYPE[];
extern const char ASR_PARAM_KEY_ENABLE_DRC[];
extern const char ASR_PARAM_KEY_PAM[];
extern const char ASR_PARAM_KEY_STC[];
extern const char ASR_PARAM_KEY_LTP[];
extern const char ASR_PARAM_KEY_TXT[];
extern const char ASR_PARAM_KEY_SAVE_AUDIO_ENABLE[];
extern const char ASR_PARAM_KEY_APP[];
extern const char ASR_PARAM_KEY_PLATFORM[];
extern const char ASR_PARAM_KEY_BUA[];
extern const char ASR_PARAM_KEY_COK[];
extern const char ASR_PARAM_KEY_PU[];
extern const char ASR_PARAM_KEY_FRM[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH[];
extern const char ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD[];

extern const char ASR_CMD_CONFIG[];
extern const char ASR_CMD_START[];
extern const char ASR_CMD_PUSH_AUDIO[];
extern const char ASR_CMD_STOP[];
extern const char ASR_CMD_CANCEL[];
extern const char ASR_CMD_KWS_LOAD[];
extern const char ASR_CMD_KWS_UNLOAD[];
// Name of the internal messages that drive stop, loop and cancel.
extern const char ASR_STUB_MSG_NAME[];
// Result value of callbacks without data, error description of callbacks without error.
extern const char EMPTY_WORK_INFO[];
extern const char EMPTY_ERR_STR[];

// The recognition manager's own errors, packed with encode_error in this domain.
constexpr int16_t ASR_ERROR_CODE_CLASS = 40;
constexpr int16_t ASR_ERROR_CODE_ENGINE_BUSY = 4095;
constexpr int16_t ASR_ERROR_CODE_PROPERTY_LIST_INVALID = 2;
constexpr int16_t ASR_ERROR_CODE_QUEUE_AUDIO_FAILED = 3;
constexpr int16_t ASR_ERROR_CODE_PLAIN_HTTP_REFUSED = 4;
constexpr int16_t ASR_ERROR_CODE_INTERNAL = 5;
extern const char ASR_ERROR_DESC_ENGINE_BUSY[];
extern const char ASR_ERROR_DESC_PROPERTY_LIST_INVALID[];
extern const char ASR_ERROR_DESC_PLAIN_HTTP_REFUSED[];
// Followed by what the failed step reported.
extern const char ASR_ERROR_DESC_INTERNAL[];
// Followed by the queue's negative result in decimal.
extern const char ASR_ERROR_DESC_QUEUE_AUDIO_FAILED[];

// The property a new manager's property list holds.
constexpr int ASR_DEFAULT_PROPERTY = 10005;

}  // namespace zqs
