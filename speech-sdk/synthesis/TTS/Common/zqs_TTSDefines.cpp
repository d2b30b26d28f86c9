/*
 * Holds the text of the names and keys that the core, its engines, the player and the listener
 * exchange in messages, the wording of the synthesis errors, and two helpers that work on them.
 * Messages are told apart by text: a dotted prefix gives the family, the rest the message, and
 * values travel in a map under further texts from here. Both ends must therefore use the same
 * characters, and changing one changes the protocol. The helpers keep no changing state: one fills
 * the marked places of an error text, the other looks a key up without inserting it.
 */
#include "TTS/Common/zqs_TTSDefines.h"

namespace zqs {

const char _RadeVIZVersion[] = "RadeVIZ_1.1.0";

// A family prefix, not a command in itself. The final dot matters: it keeps "tts.cmd." from
// matching a longer word that merely begins with "cmd".
const char ZQS_TTS_CMD_FILTER[] = "tts.cmd.";
const char ZQS_TTS_CMD_LOAD_CONFIG[] = "tts.cmd.load_config";
const char ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE[] = "tts.cmd.load_offline_engine";
const char ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA[] = "tts.cmd.load_offline_engine_english_data";
const char ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA[] = "tts.cmd.reload_offline_engine_data";
const char ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE[] = "tts.cmd.unload_offline_engine";
const char ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE[] = "tts.cmd.verify_offline_data_file";
const char ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS[] = "tts.cmd.get_offline_datafile_params";
const char ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION[] = "tts.cmd.get_offline_engine_version";

// The type at the end of a key is only part of its characters. Nothing in the text enforces it, so
// writer and reader must agree on the stored type themselves.
const char ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8[] = "tts.text.zqs_shared_ptr<uint8_t>";
const char ZQS_TTS_QUEUE_SENTENCE_PARAM_ENABLE_SPEAK_INT[] = "tts.param.speak.int";

// Pause, resume and volume have the same text as the player's own commands further down, so a
// comparison by name cannot tell the platform's message from the player's.
const char ZQS_PLATFORM_EVENT_PAUSE[] = "zqs.cmd.pause";
const char ZQS_PLATFORM_EVENT_RESUME[] = "zqs.cmd.resume";
const char ZQS_PLATFORM_EVENT_VOLUME[] = "zqs.cmd.volume";
const char ZQS_PLATFORM_EVENT_VOLUME_PARAM_VOLUME_INT[] = "zqs.volume.int";
// Unlike pause and resume, this one begins with "tts.cmd.", as does the stream type below. A
// prefix test for synthesizer commands matches both, so code that routes by prefix has to allow
// for them.
const char ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED[] = "tts.cmd.connectivity_change";
const char ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT[] = "tts.net.connectivity.int";
const char ZQS_PLATFORM_EVENT_STREAM_TYPE[] = "tts.cmd.stream_type";
const char ZQS_PLATFORM_PARAM_STREAM_TYPE[] = "tts.stream_type.int";

const char ZQS_TTS_PARAM_KEY_STRATEGY_INT[] = "tts.param.strategy.int";
const char ZQS_TTS_PARAM_KEY_BEGIN_SPEAK_TIMEOUT_INT[] = "tts.param.begin.speak.timeout.int";
const char ZQS_TTS_PARAM_KEY_SPEED_INT[] = "tts.param.speed.int";
const char ZQS_TTS_PARAM_KEY_PITCH_INT[] = "tts.param.pitch.int";
const char ZQS_TTS_PARAM_KEY_VOLUME_INT[] = "tts.param.volume.int";
const char ZQS_TTS_PARAM_KEY_ONLINE_API_KEYS_VECTOR[] = "tts.param.api_keys.vector<string>";
const char ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING[] = "tts.param.online_language.string";
const char ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING[] = "tts.param.sdk_version.string";
const char ZQS_TTS_PARAM_KEY_ONLINE_PID_STRING[] = "tts.param.pid.string";
const char ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT[] = "tts.param.aue.int";
const char ZQS_TTS_PARAM_KEY_ONLINE_ENABLE_XML_INT[] = "tts.param.online_enabe_xml.int";
const char ZQS_TTS_PARAM_KEY_ONLINE_SPEAKER_INT[] = "tts.param.speaker.int";
const char ZQS_TTS_PARAM_KEY_ONLINE_USER_AGENT_STRING[] = "tts.param.ua.string";
const char ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING[] = "tts.param.server_url.string";
const char ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT[] = "tts.param.online_to.int";
const char ZQS_TTS_PARAM_KEY_ONLINE_REPORT_PLATFORM_STRING[] = "tts.param.sdk_report_platform.string";
const char ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_XML_INT[] = "tts.param.enabe_xml.int";
const char ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_DOMAIN_SYNTH_INT[] = "tts.param.enable_domain.int";
const char ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT[] = "tts.param.ofl_afmt.int";
const char ZQS_TTS_PARAM_KEY_OFFLINE_OPTIMIZATION_LEVEL_INT[] = "tts.param.vo_optim_lvl.int";
const char ZQS_TTS_PARAM_KEY_OFFLINE_DOMAIN_DATA_FILE_PATH_STRING[] = "tts.param.domain_data_path.string";
const char ZQS_FILE_PATH[] = "tts.param.path_generic.string";
const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH[] = "tts.param.chinese_text_data.string";
const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH[] = "tts.param.chinese_speech_data.string";
const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH[] = "tts.param.english_text_data.string";
const char ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH[] = "tts.param.english_speech_data.string";
// This pair and the "tts.param." pair below are different keys. A credential stored under
// "api_key.string" is not found under "tts.param.api_key.string", so code that reads or strips
// credentials has to treat the two pairs separately.
const char ZQS_PARAM_API_KEY[] = "api_key.string";
const char ZQS_PARAM_SECRET_KEY[] = "secret_key.string";
const char ZQS_TTS_PARAM_KEY_API_KEY_STRING[] = "tts.param.api_key.string";
const char ZQS_TTS_PARAM_KEY_SECRET_KEY_STRING[] = "tts.param.secret_key.string";

// Does not match engine events: "tts.engine.event.data" differs right after "tts.e", so the two
// families can be tested in either order.
const char ZQS_TTS_EVENT_FILTER[] = "tts.event.";
const char ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING[] = "tts.speak_id.string";
const char ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT[] = "tts.character_count.int";
const char ZQS_TTS_EVENT_PARAM_AUDIO_FMT_INT[] = "tts.audio_data_format.int";

// Answers to commands have a prefix of their own, so a receiver that filters on "tts.event." alone
// does not see them.
const char ZQS_TTS_RESULT_FILTER[] = "tts.return.";
const char ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE_ENGLISH_DATA[] = "tts.return.offline_engine_load_english_data";
const char ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA[] = "tts.return.offline_engine_reload_data";
const char ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE[] = "tts.return.offline_engine_unload";
const char ZQS_TTS_RESULT_VERIFY_OFFLINE_DATA_FILE[] = "tts.return.verify_offline_data_file";
const char ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL[] = "tts.offline.datafile_verify_result.bool";
const char ZQS_TTS_RESULT_GET_OFFLINE_DATA_FILE_PARAMS[] = "tts.return.get_offline_datafile_params";
const char ZQS_TTS_OFFLINE_DATA_FILE_INFO_JSON[] = "tts.offline.datafile_info_json.string";
const char ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON[] = "tts.offline.engine_version_json.string";
const char ZQS_TTS_RESULT_NET_CONNECTIVITY_CHANGED[] = "tts.return.net_connectivity_changed";

// Commands to an engine begin with "tts.engine.cmd.", which the "tts.cmd." prefix does not match,
// so they are not mistaken for the application's commands.
const char ZQS_TTS_ENGINE_START[] = "tts.engine.cmd.start";
const char ZQS_TTS_ENGINE_SYNTHESIZE[] = "tts.engine.cmd.synthesize";
const char ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY[] = "tts.engine.cmd.query.can.synth";
const char ZQS_TTS_ENGINE_TRIGGER_TIMED_OUT[] = "tts.engine.cmd.timeout";
const char ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP[] = "tts.engine.param.config.map";
const char ZQS_TTS_ENGINE_START_PARAM_ACCESS_TOKEN[] = "tts.engine.param.token.access_token";
// This key and the next carry no type in their text; only the constants' names say int.
const char ZQS_TTS_AUDIO_PKG_IDX_INT[] = "tts.data_pkg_idx";
const char ZQS_TTS_TEXT_OFFSET_INT[] = "tts.text_offset_symbols";
const char ZQS_START_IN_PAUSED_STATE_BOOL[] = "tts.engine.param.start_in_paused_state.bool";
const char ZQS_EVENT_FILTER_ENGINE[] = "tts.engine.event.";
const char ZQS_TTS_ENGINE_DATA[] = "tts.engine.event.data";
// A parameter key, not an event: after "event" comes an underscore where the filter has a dot, so
// "tts.engine.event." does not match it.
const char ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER[] = "tts.engine.event_source";
const char ZQS_TTS_AUDIO_PKG_FMT_INT[] = "tts.audio_pkg_fmt";
const char ZQS_TTS_AUDIO_PKG_BITRATE_UINT32[] = "tts.audio_bitrate";
const char ZQS_TTS_AUDIO_PKG_IS_LAST_INT[] = "tts.data_is_last";
const char ZQS_TTS_REQUEST_TIME[] = "tts.request_time.string";

// Modules are looked up by these names, so each must equal the text its loader is registered
// under, as "TTSCore" is for the core.
const char ZQS_TTS_CORE_MODULE_NAME[] = "TTSCore";
const char ZQS_TTS_ONLINE_ENGINE_NAME[] = "OnlineTTS";
const char ZQS_TTS_OFFLINE_ENGINE_NAME[] = "OfflineTTS";
const char ZQS_AUDIO_PLAYER_MODULE_NAME[] = "AudioPlayer";

namespace Audio {
const char ZQS_PLAYER_CMD_START[] = "player.cmd.start";
const char ZQS_PLAYER_CMD_DATA[] = "player.cmd.data";
// Matches the six notifications below that start with "player.event.", including
// "player.event.queue.status", but not the key "player.queue.status.key.byte_count".
const char ZQS_EVENT_FILTER_PLAYER[] = "player.event.";
// The player's package keys differ from the engine's, for example "player.pkg.idx" against
// "tts.data_pkg_idx", so audio passed from engine to player needs its values stored again under
// these.
const char ZQS_PLAYER_PKG_IDX_INT[] = "player.pkg.idx";
const char ZQS_PLAYER_PLAY_TASK_ID_STRING[] = "player.audio.id";
const char ZQS_PLAYER_PKG_IS_LAST_INT[] = "player.pkg.is_last";
const char ZQS_PLAYER_PKG_FMT_INT[] = "player.pkg.format";
const char ZQS_PLAYER_PKG_BITRATE_UINT32[] = "player.pkg.bitrate";
const char ZQS_PLAYER_EVENT_DID_START[] = "player.event.did_start";
const char ZQS_PLAYER_EVENT_PLAY_PROGRESS[] = "player.event.progress";
const char ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA[] = "player.event.no_data";
const char ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK[] = "player.event.finished";
const char ZQS_PLAYER_EVENT_ERROR[] = "player.event.error";
const char ZQS_PLAYER_EVENT_QUEUE_STATUS[] = "player.event.queue.status";
const char ZQS_PLAYER_QUEUE_STATUS_BYTE_COUNT_UINT32[] = "player.queue.status.key.byte_count";
const char ZQS_PLAYER_PLAY_PROGRESS_FLOAT[] = "player.audio.progress";
// Only start and data use the "player.cmd." prefix. Pause, resume, stop and volume are "zqs.cmd."
// texts, so a test for "player.cmd." would miss them.
const char ZQS_PLAYER_COMMAND_PAUSE[] = "zqs.cmd.pause";
const char ZQS_PLAYER_COMMAND_RESUME[] = "zqs.cmd.resume";
const char ZQS_PLAYER_COMMAND_STOP[] = "zqs.cmd.stop";
const char ZQS_PLAYER_COMMAND_VOLUME[] = "zqs.cmd.volume";
const char ZQS_PLAYER_COMMAND_VOLUME_PARAM_VOLUME_INT[] = "zqs.volume.int";
}  // namespace Audio

const char ERROR_OK_DESC[] = "OK";
const char TTS_ERROR_TEXT_TOO_SHORT_DESC[] = "Sentence is too short";
const char TTS_ERROR_TEXT_TOO_LONG_DESC[] = "Sentence is too long";
const char TTS_ERROR_ENGINE_BUSY_DESC[] = "Synthesizer is busy. Cancel first or try again later";
const char TTS_ERROR_NO_INTERNET_DESC[] = "There is no internet connectivity";
const char TTS_ERROR_AUTH_CREDENTIALS_NOT_SET_DESC[] =
    "No authentication credentials set. Please set API key and secret key or Product ID";
// Two places to fill, in this order: the parameter, then the command. "[SDK INTERNAL ERROR]" is
// plain text and stays as it is.
const char TTS_CORE_CMD_ERROR_MISSING_PARAM[] =
    "[SDK INTERNAL ERROR] Synthesizer command is missing param [%s] for command [%s]";
const char TTS_CORE_ERROR_CMD_IGNORED_DESC[] = "Request ignored because synthesis is not running";
const char TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM[] =
    "Incompatible TTS Engine! Audio package from engine is missing [%s] parameter.";
const char TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_ERROR_PARAM[] =
    "Incompatible TTS Engine! Error notification from engine is missing [%s] parameter.";
// The order is the reverse of the missing-parameter text above: the notification comes first, then
// the parameter. Swapped arguments would still give a fluent but wrong sentence.
const char TTS_CORE_ERROR_INCOMPATIBLE_PLAYER_DESC[] = "Incompatible audio player! Notification [%s] is missing param [%s]";
const char TTS_ONLINE_ENGINE_NOT_FOUND[] = "SDK doesn't seem to have support for Online TTS";
// Has no marker and ends in a colon and a space, because the cause is to be appended. The internal
// error text below works the same way.
const char TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE_DESC[] = "Failed to resolve usable engine: ";
const char TTS_CORE_ERROR_INTERNAL_DESC[] = "[SDK INTERNAL ERROR] Synthesis failed: ";
const char TTS_OFFLINE_ENGINE_LOAD_ERROR_INVALID_PARAM[] =
    "Offline engine load failed, incomplete parameters for synthesising!";
const char TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC[] =
    "Embedded engine is not initialized (This error may be a follow up to a previous failed attempt to load "
    "offline engine)";

// Replaces the first marker with the first value and the next with the second. This is plain text
// replacement, not printf formatting, so percent signs in a value do no harm. With one marker the
// second value is ignored; with none, the text comes back unchanged; a null text gives an empty
// string.
std::string fillErrorTemplate(const char* text, const std::string& first, const std::string& second) {
    // The brackets belong to the marker and vanish with it: "missing [%s] parameter" filled with
    // "tts.audio_bitrate" becomes "missing tts.audio_bitrate parameter".
    static const std::string kMarker = "[%s]";
    std::string result = text ? text : "";
    const std::string* values[] = {&first, &second};
    size_t from = 0;
    for (const std::string* value : values) {
        size_t at = result.find(kMarker, from);
        if (at == std::string::npos) break;
        result.replace(at, kMarker.size(), *value);
        // Searching resumes behind the inserted value, so a value that itself contains "[%s]" is
        // not filled again. In the player text the first marker is at 40; with
        // "player.event.error" (18 characters) the search goes on from 58 and finds the second at
        // 76.
        from = at + value->size();
    }
    return result;
}

// Returns a pointer to the value inside the map, not a copy, so it must not be used once that
// entry or the map is gone. A null map and an absent key both give null, and callers cannot tell
// them apart. The type of the value is not checked here.
const paramBase* findParam(const ParamMap* map, const char* key) {
    if (!map) return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

}  // namespace zqs
