/*
 * Defines the texts that go with the online engine's error codes and the keys looked up in a
 * service reply. There is no logic here: the arrays are plain C strings, and a text that ends in a
 * space leaves room for a detail behind it. The header has to be included first, because a const
 * array at namespace scope is private to its own file unless an extern declaration precedes it,
 * and other files would then fail to link.
 */
#include "TTS/Common/Engine/Online/zqs_OnlineTTSErrors.h"

namespace zqs {

const char ONLINE_TTS_INIT_ERR_DISPATCH_DESC[] = "Failed to init dispatch queues for online engine";
const char ONLINE_TTS_INTENAL_ERROR_TASK_PARAMS_DESC[] =
    "[SDK internal error] Synthesis task given to online engine is missing param ";
const char ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST_DESC[] =
    "[SDK internal error] Failed to allocate resources for request to Online TTS service";
const char ONLINE_TTS_INTENAL_UNKNOWN_BUILD_REQ_ERROR_DESC[] =
    "Unknown error while preparing request to online TTS service: ";
const char ONLINE_TTS_SERVER_RESPONSE_PARSE_FAILED_DESC[] = "Failed to parse response from online TTS service: ";
const char ONLINE_TTS_ERROR_DNS_FAILED_DESC[] = "DNS lookup failed for TTS service address.";
const char ONLINE_TTS_ERROR_PLAIN_HTTP_REFUSED[] =
    "Online engine refuses tts.param.server_url.string: not an https:// URL, and the access token is not sent in the clear";
const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_LOCAL_ERROR[] = "Error making request, check internet connection. Err: ";
const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_TIMEOUT_ERROR[] = "Request time out. Check internet connection.";
const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_HTTP_STATUS[] = "HTTP error. HTTP_STATUS_CODE: ";
const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_TYPE[] = "Server response did not define content type";
const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_BOUNDARY[] = "Server response did not define content boundary";
const char ONLINE_TTS_AUDIO_DECODE_FAILED_DESC[] =
    "Online TTS engine failed to decode received audio data. Decoder error: ";
const char ONLINE_TTS_AUDIO_UNSUPPORTED_BITRATE_DESC[] =
    "Online TTS engine failed to decode received audio data. Unsupported audio bitrate";
const char ONLINE_TTS_AUDIO_DECODE_BUFFER_ALLOC_FAIL_DESC[] =
    "Online TTS engine failed to allocate buffer for decoding received audio";

// These follow the parse-failure text directly, giving for example "Failed to parse response from
// online TTS service: Empty JSON from server". The two that end in "param " need the name of the
// key behind them as well.
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_JSON[] = "Empty JSON from server";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_ALLOC_FAIL[] = "Failed to allocate resources";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_JSON_PARSE_FAIL[] = "JSON parse failed";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_JSON[] = "JSON is missing param ";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_JSON[] = "JSON has invalid param ";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_MULTIPART[] = "Received empty multipart content from server";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_CONTENT_BOUNDARY[] =
    "No valid content boundary was defined for multipart response from server";
const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_MULTIPART[] =
    "Multipart content from server is missing parts";

// These spellings are part of the reply format. Changing one makes the lookup miss a value that
// the reply does carry.
const char TTS_RESPONSE_KEY_ERROR_NO[] = "err_no";
const char TTS_RESPONSE_KEY_ERROR_DESCRIPTION[] = "err_msg";
const char TTS_RESPONSE_KEY_IDX[] = "idx";
const char TTS_RESPONSE_KEY_PERCENT[] = "percent";

}  // namespace zqs
