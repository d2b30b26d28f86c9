/*
 * Declares the string constants without their text and defines the three integer error codes in
 * place. Each array is extern with no bound, so code that includes this header links against one
 * shared definition, cannot take sizeof of a name and has to find its length at run time. Two
 * names are equal when their characters are equal; comparing the arrays with == compares
 * addresses. A changed text takes effect by rebuilding its defining file, while a changed name
 * touches that file and each user.
 */
#pragma once
// Names shared by every speech module, the facade and the application: common commands and
// keys, callback names and keys, and the module vocabulary the facade reads.
#include "zqs/zqs_export.h"

namespace zqs {

extern const char ZQS_COMMAND_GET_EVENT_MANAGER_VERSION[];
extern const char ZQS_CALLBACK_EVENT_MANAGER_VERSION[];
extern const char ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING[];
extern const char ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH[];
extern const char ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH[];
extern const char ZQS_CMD_KEY_CMD_ID_STRING[];
extern const char ZQS_PARAM_KEY_ERROR_CODE[];
extern const char ZQS_PARAM_KEY_ERROR_DESCRIPTION[];
extern const char ZQS_PARAM_KEY_STATUS[];
extern const char ZQS_ERROR_MESSAGE_OK[];
extern const char COMMON_PARAM_KEY_DEBUG_LOG_LEVEL[];
// These three are variables like the rest despite their lower-case names: each stands for an array
// of characters, not for a callback function.
extern const char asr_callback_name[];
extern const char wakeup_callback_name[];
extern const char upload_callback_name[];
extern const char CALLBACK_ASR_STATUS[];
extern const char CALLBACK_ASR_LEVEL[];
extern const char CALLBACK_ASR_RESULT[];
extern const char CALLBACK_WAK_STATUS[];
extern const char CALLBACK_WAK_RESULT[];
extern const char CALLBACK_ERROR_DOMAIN[];
extern const char CALLBACK_ERROR_CODE[];
extern const char CALLBACK_ERROR_DESC[];
extern const char CALLBACK_ERROR_SERIAL_NUM[];
extern const char ZQS_PLATFORM_INFO_PACKAGE[];
extern const char ZQS_PLATFORM_INFO_SDK_VERSION[];
extern const char ZQS_PLATFORM_INFO_APP_NAME[];
extern const char ZQS_PLATFORM_INFO_PACKAGE_NAME[];
extern const char ZQS_PLATFORM_INFO_OPERATING_SYSTEM[];
extern const char ZQS_PLATFORM_INFO_SCREEN_WIDTH[];
extern const char ZQS_PLATFORM_INFO_SCREEN_HEIHT[];
extern const char ZQS_PLATFORM_INFO_SDK_NAME[];
extern const char ZQS_PLATFORM_INFO_NET_TYPE[];
extern const char ZQS_PLATFORM_INFO_DEVICE_MODEL[];
extern const char ZQS_PLATFORM_INFO_SYSTEM_VERSION[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING[];
// Endings such as STRVECT, STRING and BOOL are part of the name only. The constant is a char array
// in each case, so using one directly as a condition tests an address, which is always true.
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_CMD_RECEIVERS_STRVECT[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_EVENT[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_EVENT_NAME_STRING[];
// The codes are distinct and negative, -1 to -3. As constexpr values they need no definition in a
// source file and can serve as case labels, but they are compiled into each user, so a change
// means rebuilding all code that includes them.
constexpr int ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND = -1;
constexpr int ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_RECEIVER = -2;
constexpr int ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_RECEIVER_NOT_AVAILABLE = -3;
// The descriptions follow the order of the codes above and are tied to them by name alone; a new
// code needs its own array here and a definition for it.
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND_DESC[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_RECEIVER_DESC[];
extern const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_RECEIVER_NOT_AVAILABLE_DESC[];

// Recognition and wake-up keys the instances reshape (the modules read the same names).
extern const char ASR_PARAM_KEY_PROPERTY_LIST[];
extern const char ASR_PARAM_KEY_RSV[];
extern const char ASR_PARAM_KEY_API_KEY[];
extern const char ASR_PARAM_KEY_SECRET_KEY[];
extern const char ASR_PARAM_KEY_API_SECRET_KEYS[];
extern const char ASR_PARAM_KEY_NETWORK_STATUS[];
extern const char WP_PARAM_KEY_WAKEUP_WORDS[];

// Synthesis vocabulary the synthesis instance and its observer read.
extern const char ZQS_TTS_CMD_QUEUE_SENTENCE[];
extern const char ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING[];
extern const char ZQS_PLATFORM_EVENT_STOP[];
extern const char ZQS_TTS_EVENT_BEGIN_SYNTHESIS[];
extern const char ZQS_TTS_EVENT_FINISH_SYNTHESIS[];
extern const char ZQS_TTS_EVENT_BEGIN_PLAY[];
extern const char ZQS_TTS_EVENT_PLAY_PROGRESS[];
extern const char ZQS_TTS_EVENT_FINISH_PLAY[];
extern const char ZQS_TTS_EVENT_DID_STOP[];
extern const char ZQS_TTS_EVENT_AUDIO_DATA[];
extern const char ZQS_TTS_EVENT_ERROR[];
extern const char ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING[];
extern const char ZQS_TTS_RESULT_QUEUE_SENTENCE[];
extern const char ZQS_TTS_RESULT_LOAD_CONFIG[];
extern const char ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE[];
extern const char ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION[];

}  // namespace zqs
