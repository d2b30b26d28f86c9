/*
 * Defines the texts that name messages and their parameters, plus a few fixed error texts. A
 * parameter's last part, such as ".string" or ".int32_t", is more than a label:
 * ZQSSDKMessageImpl::fromInternal picks the accessor and the public map by it. Changing a suffix
 * therefore changes how a value reaches the application, and changing any other part breaks every
 * lookup that still uses the old text.
 */
#include "core/CommonKeys.h"

namespace zqs {

// A const array at namespace scope is private to its source file unless an extern declaration
// comes before it, so a new constant needs one in the header as well as its definition here.
const char ZQS_COMMAND_GET_EVENT_MANAGER_VERSION[] = "zqs.cmd.get_event_manager_version";
const char ZQS_CALLBACK_EVENT_MANAGER_VERSION[] = "zqs.return.get_event_manager_version";
const char ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING[] = "zqs.event_manager_version_info.string";
const char ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH[] = "zqs.cmd.set_writable_library_data_path";
// Has no type suffix. Towards the modules that does not matter, since the public map gives the
// kind; towards the application the default conversion would log the key and leave it out.
const char ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH[] = "zqs.writable_library_data_path";
const char ZQS_CMD_KEY_CMD_ID_STRING[] = "zqs.command.param.command_id.string";
const char ZQS_PARAM_KEY_ERROR_CODE[] = "zqs.error_code.int32_t";
const char ZQS_PARAM_KEY_ERROR_DESCRIPTION[] = "zqs.error_message.string";
const char ZQS_PARAM_KEY_STATUS[] = "zqs.status.int32_t";
const char ZQS_ERROR_MESSAGE_OK[] = "OK";
const char COMMON_PARAM_KEY_DEBUG_LOG_LEVEL[] = "common_param_key_debug_log_level.int";
// Message names carry no type suffix; only parameter keys are sorted by one.
const char asr_callback_name[] = "ASR.callback";
const char wakeup_callback_name[] = "WAKEUP.callback";
const char upload_callback_name[] = "UPLOAD.callback";
const char CALLBACK_ASR_STATUS[] = "cb.asr.status.int";
const char CALLBACK_ASR_LEVEL[] = "cb.asr.level.int";
const char CALLBACK_ASR_RESULT[] = "cb.asr.result.string";
const char CALLBACK_WAK_STATUS[] = "cb.wak.status.int";
const char CALLBACK_WAK_RESULT[] = "cb.wak.result.string";
// Stored as 16 bits but handed to the application as an int, still under the full key with
// ".int16_t" at its end.
const char CALLBACK_ERROR_DOMAIN[] = "cb.error.domain.int16_t";
const char CALLBACK_ERROR_CODE[] = "cb.error.code.int16_t";
const char CALLBACK_ERROR_DESC[] = "cb.error.desc.string";
const char CALLBACK_ERROR_SERIAL_NUM[] = "cb.error.sn.string";
const char ZQS_PLATFORM_INFO_PACKAGE[] = "zqs.custom.subcommand.plat_info.string";
const char ZQS_PLATFORM_INFO_SDK_VERSION[] = "zqs.plat_info.sdk_version.string";
const char ZQS_PLATFORM_INFO_APP_NAME[] = "zqs.plat_info.app_name.string";
const char ZQS_PLATFORM_INFO_PACKAGE_NAME[] = "zqs.plat_info.package_name.string";
const char ZQS_PLATFORM_INFO_OPERATING_SYSTEM[] = "zqs.plat_info.operating_system.string";
// Width and height are marked as text, so fromInternal reads them with valueString and they land
// in the string map, not the int map.
const char ZQS_PLATFORM_INFO_SCREEN_WIDTH[] = "zqs.plat_info.screen_width.string";
const char ZQS_PLATFORM_INFO_SCREEN_HEIHT[] = "zqs.plat_info.screen_height.string";
const char ZQS_PLATFORM_INFO_SDK_NAME[] = "zqs.plat_info.sdk_name.string";
const char ZQS_PLATFORM_INFO_NET_TYPE[] = "zqs.plat_info.net_type.string";
const char ZQS_PLATFORM_INFO_DEVICE_MODEL[] = "zqs.plat_info.device_model.string";
const char ZQS_PLATFORM_INFO_SYSTEM_VERSION[] = "zqs.plat_info.system_version.string";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND[] = "zqs.cmd.platform.custom.command";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING[] = "zqs.platform.custom.command.name.string";
// This suffix sends the value to the public list map, where makeCallback checks each text for
// valid UTF-8.
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_CMD_RECEIVERS_STRVECT[] = "zqs.platform.custom.command.receivers.vector<string>";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING[] = "zqs.platform.custom.command.target.string";
// Reaches the application as the int 1 or 0, because public messages have no bool.
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL[] = "zqs.platform.custom.command.do_not_reply.bool";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT[] = "zqs.return.platform.custom.command";
const char ZQS_CORE_PLATFORM_CUSTOM_EVENT[] = "zqs.cmd.platform.custom.event";
const char ZQS_CORE_PLATFORM_CUSTOM_EVENT_NAME_STRING[] = "zqs.platform.custom.event.name.string";
// These three are texts, not keys. Each ends in a colon and a space, ready for a name to be
// appended.
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND_DESC[] = "This module does not support command: ";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_RECEIVER_DESC[] = "Receiver module is unknown: ";
const char ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_RECEIVER_NOT_AVAILABLE_DESC[] = "Receiver module is not loaded: ";

// fromInternal has no branch for ".vector<int>" or for the map suffix of the next key, so without
// a converter such values are logged and do not reach the application.
const char ASR_PARAM_KEY_PROPERTY_LIST[] = "asr_param_key_property_list.vector<int>";
const char ASR_PARAM_KEY_RSV[] = "asr_param_key_rsv.map<string,string>";
const char ASR_PARAM_KEY_API_KEY[] = "asr.param.api_key.string";
const char ASR_PARAM_KEY_SECRET_KEY[] = "asr.param.secret_key.string";
const char ASR_PARAM_KEY_API_SECRET_KEYS[] = "asr_param_key_api_secret_key.vector<string>";
const char ASR_PARAM_KEY_NETWORK_STATUS[] = "asr_param_key_network_status.int";
const char WP_PARAM_KEY_WAKEUP_WORDS[] = "wakeup_param_key_words.vector<string>";

// postConverted asks the main event manager whether it handles a message's name before queueing
// it, so a name no module knows is refused at once.
const char ZQS_TTS_CMD_QUEUE_SENTENCE[] = "tts.cmd.queue_sentence";
// Not interchangeable with "tts.synth_id.string" below: a lookup under one does not find a value
// stored under the other.
const char ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING[] = "tts.sentence_id.string";
const char ZQS_PLATFORM_EVENT_STOP[] = "zqs.cmd.stop";
const char ZQS_TTS_EVENT_BEGIN_SYNTHESIS[] = "tts.event.synth_start";
const char ZQS_TTS_EVENT_FINISH_SYNTHESIS[] = "tts.event.synth_finish";
const char ZQS_TTS_EVENT_BEGIN_PLAY[] = "tts.event.play_start";
const char ZQS_TTS_EVENT_PLAY_PROGRESS[] = "tts.event.play_progress";
const char ZQS_TTS_EVENT_FINISH_PLAY[] = "tts.event.play_finish";
const char ZQS_TTS_EVENT_DID_STOP[] = "tts.event.stop";
const char ZQS_TTS_EVENT_AUDIO_DATA[] = "tts.event.data";
const char ZQS_TTS_EVENT_ERROR[] = "tts.event.error";
const char ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING[] = "tts.synth_id.string";
const char ZQS_TTS_RESULT_QUEUE_SENTENCE[] = "tts.return.queue_sentence";
const char ZQS_TTS_RESULT_LOAD_CONFIG[] = "tts.return.config_load";
const char ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE[] = "tts.return.offline_engine_load";
const char ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION[] = "tts.return.get_offline_engine_version";

}  // namespace zqs
