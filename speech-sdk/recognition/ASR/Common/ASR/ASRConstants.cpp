/*
 * Defines the strings that name the recogniser's parameters and commands, and the texts of its
 * error messages. A parameter key ends in a dot and the type of its value, such as .bool, .int,
 * .float or .string, so the type is part of the name. Code that spells a key out as a literal
 * matches on these exact characters, so changing a value here changes the interface even though
 * everything still compiles.
 */
#include "ASR/Common/ASR/ASRConstants.h"

namespace zqs {

// A const array at namespace scope has internal linkage unless an extern declaration comes before
// it, so a new constant needs one in the header to be linked from other files. Being arrays set
// from literals, these are ready before any dynamic initialisation runs.
const char ASR_PARAM_KEY_ENABLE_LONG_SPEECH[] = "asr_param_key_enable_long_speech.bool";
const char ASR_PARAM_KEY_ENABLE_FEEDBACK[] = "asr_param_key_enable_feedback.bool";
const char ASR_PARAM_KEY_CHUNK_KEY[] = "asr_param_key_chunk_key.string";
const char ASR_PARAM_KEY_CHUNK_PARAM[] = "asr_param_key_chunk_param.string";
const char ASR_PARAM_KEY_CHUNK_ENABLE[] = "asr_param_key_chunk_enable.bool";
const char ASR_PARAM_KEY_REALTIME_DATA[] = "asr_param_key_realtime_data.string";
const char ASR_PARAM_KEY_SDK_VERSION[] = "asr_param_key_sdk_version.string";
const char ASR_PARAM_KEY_START_TONE[] = "asr_param_key_start_tone.int";
const char ASR_PARAM_KEY_STRATEGY[] = "asr_param_key_strategy.int";
const char ASR_PARAM_KEY_SAMPLE_RATE[] = "asr_param_key_sample_rate.int";
// This key and the next one carry .float, unlike the network time settings further down, which
// carry .int; a value should be stored with the type its key names.
const char ASR_PARAM_KEY_MAX_SPEECH_PAUSE[] = "asr_param_key_max_speech_pause.float";
const char ASR_PARAM_KEY_MAX_WAIT_DURATION[] = "asr_param_key_max_wait_duration.float";
// The value lacks the asr_param_key_ prefix, so it cannot be derived from the constant's name.
const char ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS[] = "vad_enable_long_press.bool";
const char ASR_PARAM_KEY_MFE_DNN_DAT_FILE[] = "asr_param_key_mfe_dnn_dat_file.string";
const char ASR_PARAM_KEY_MFE_CMVN_DAT_FILE[] = "asr_param_key_mfe_cmvn_dat_file.string";
const char ASR_PARAM_KEY_DISABLE_PUNCTUATION[] = "asr_param_key_disable_punctuation.bool";
const char ASR_PARAM_KEY_PUNCTUATION_EXT_MODE[] = "asr_param_key_punctuation_ext_mode.int";
const char ASR_PARAM_KEY_ENABLE_SERVER_VAD[] = "asr_param_key_enable_server_vad.bool";
const char ASR_PARAM_KEY_ENABLE_CONTACTS[] = "asr_param_key_enable_contacts.bool";
const char ASR_PARAM_KEY_ENABLE_EARLY_RETURN[] = "asr_param_key_enable_early_return.bool";
// The refusal message for plain HTTP below repeats this key as literal text, so the two must be
// changed together.
const char ASR_PARAM_KEY_SERVER_URL[] = "asr_param_key_server_url.string";
const char ASR_PARAM_KEY_CA_BUNDLE[] = "asr_param_key_ca_bundle.string";
// The string says access_token_url where the constant says TOKEN_URL; a caller using the literal
// needs the longer form.
const char ASR_PARAM_KEY_TOKEN_URL[] = "asr_param_key_access_token_url.string";
const char ASR_PARAM_KEY_LOW_SPEED_LIMIT[] = "asr_param_key_low_speed_limit.int";
const char ASR_PARAM_KEY_LOW_SPEED_TIME[] = "asr_param_key_low_speed_time.int";
const char ASR_PARAM_KEY_CONNECT_TIMEOUT[] = "asr_param_key_connect_timeout.int";
// Here too the two differ: the string ends in idle_timeout, the constant in IDLE_TIME.
const char ASR_PARAM_KEY_STREAM_IDLE_TIME[] = "asr_param_key_stream_idle_timeout.int";
const char ASR_PARAM_KEY_ALLOW_PLAIN_HTTP_LOOPBACK[] = "asr_param_key_allow_plain_http_loopback.bool";
const char ASR_PARAM_KEY_BROWSER_USER_AGENT[] = "asr_param_key_browser_user_agent.string";
const char ASR_PARAM_KEY_PRODUCT_ID[] = "asr_param_key_product_id.string";
const char ASR_PARAM_KEY_CITY_ID[] = "asr_param_key_city_id.int";
const char ASR_PARAM_KEY_PROTOCOL[] = "asr_param_key_protocol.int";
const char ASR_PARAM_KEY_LANGUAGE[] = "asr_param_key_language.int";
const char ASR_PARAM_KEY_ENABLE_NLU[] = "asr_param_key_enable_nlu.bool";
const char ASR_PARAM_KEY_ENABLE_LOCAL_VAD[] = "asr_param_key_enable_local_vad.bool";
const char ASR_PARAM_KEY_ENABLE_MODEL_VAD[] = "asr_param_key_enable_model_vad.bool";
const char ASR_PARAM_KEY_MODEL_VAD_DAT_FILE[] = "asr_param_key_model_vad_dat_file.string";
const char ASR_PARAM_KEY_COMPRESSION_TYPE[] = "asr_param_key_compression_type.int";
const char ASR_PARAM_KEY_ENABLE_DRC[] = "asr_param_key_enable_drc.bool";
const char ASR_PARAM_KEY_PAM[] = "asr_param_key_pam.string";
const char ASR_PARAM_KEY_STC[] = "asr_param_key_stc.string";
const char ASR_PARAM_KEY_LTP[] = "asr_param_key_ltp.string";
const char ASR_PARAM_KEY_TXT[] = "asr_param_key_txt.string";
const char ASR_PARAM_KEY_SAVE_AUDIO_ENABLE[] = "asr_param_key_save_audio_enable.bool";
const char ASR_PARAM_KEY_APP[] = "asr_param_key_app.string";
const char ASR_PARAM_KEY_PLATFORM[] = "asr_param_key_platform.string";
const char ASR_PARAM_KEY_BUA[] = "asr_param_key_bua.string";
const char ASR_PARAM_KEY_COK[] = "asr_param_key_cok.string";
const char ASR_PARAM_KEY_PU[] = "asr_param_key_pu.string";
const char ASR_PARAM_KEY_FRM[] = "asr_param_key_frm.string";
// From here on the constants say OFFLINE_ENGINE but the strings start with kws_param_key_, so a
// search for one form does not find the other.
const char ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE[] = "kws_param_key_type.int";
const char ASR_PARAM_KEY_OFFLINE_ENGINE_DAT_FILE_PATH[] = "kws_param_key_dat_filepath.string";
// The spelling "grammer" is part of the key, so altering it here alone would break callers that
// pass the string itself.
const char ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH[] = "kws_param_key_grammer_filepath.string";
const char ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT[] = "kws_param_key_slot.string";
const char ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH[] = "kws_param_key_wakeup_words_filepath.string";
const char ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD[] = "kws_param_key_triggered_wakeup_word.string";

// Commands carry no type suffix. The two for loading and unloading sit one level deeper, under
// asr.kws.
const char ASR_CMD_CONFIG[] = "asr.config";
const char ASR_CMD_START[] = "asr.start";
const char ASR_CMD_PUSH_AUDIO[] = "asr.push_audio";
const char ASR_CMD_STOP[] = "asr.stop";
const char ASR_CMD_CANCEL[] = "asr.cancel";
const char ASR_CMD_KWS_LOAD[] = "asr.kws.load";
const char ASR_CMD_KWS_UNLOAD[] = "asr.kws.unload";
// Holds the five-letter word "empty", so a check for a zero-length name does not match it.
const char ASR_STUB_MSG_NAME[] = "empty";
const char EMPTY_WORK_INFO[] = "";
const char EMPTY_ERR_STR[] = "";

const char ASR_ERROR_DESC_ENGINE_BUSY[] = "ASR: engine is busy.";
const char ASR_ERROR_DESC_PROPERTY_LIST_INVALID[] = "ASR: property list invalid";
const char ASR_ERROR_DESC_PLAIN_HTTP_REFUSED[] =
    "ASR: asr_param_key_server_url.string is not an https:// URL; recognition requests carry keys and are not sent in the clear";
// Ends in a colon and a space because the detail is meant to follow it directly, unlike the three
// complete messages above.
const char ASR_ERROR_DESC_INTERNAL[] = "ASR: internal error: ";
// Also a beginning to be completed: with code 5 it would read "Failed to queue audio, error code:
// 5". It has no "ASR: " in front, so filtering messages by that prefix misses it.
const char ASR_ERROR_DESC_QUEUE_AUDIO_FAILED[] = "Failed to queue audio, error code: ";

}  // namespace zqs
