/*
 * Declares the numbers and texts with which the online engine describes a failure, and the keys of
 * a service reply. A failure is named by a domain together with a code, both short so that the
 * pair can be packed into one int. The texts are declared here and defined once in the matching
 * source file.
 */
#pragma once
// The online engine's error vocabulary: domains, codes and texts of its failure reports.
// The request builder's own share (domain 220 and 222, code -3 and the token's -1) lives
// with the builder and is used from there.
#include "TTS/Common/Engine/Online/OnlineTTSRequestBuilder.h"

namespace zqs {

constexpr short ONLINE_TTS_ERROR_DOMAIN_SERVER = 221;
constexpr short ONLINE_TTS_ERROR_DOMAIN_NETWORK = 223;
constexpr short ONLINE_TTS_ERROR_DOMAIN_AUDIO_DECODE = 224;

// A code means something only together with its domain: init, DNS lookup and audio decoding all
// use -1, and -2 stands for missing task parameters, a failed request or an unsupported bit rate.
// The first group skips -3 because the request builder defines that one.
constexpr short ONLINE_TTS_ERROR_INIT_FAILED = -1;
constexpr short ONLINE_TTS_INTENAL_ERROR_TASK_PARAMS = -2;
constexpr short ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST = -4;
constexpr short ONLINE_TTS_INTENAL_UNKNOWN_BUILD_REQ_ERROR = -5;
constexpr short ONLINE_TTS_SERVER_RESPONSE_PARSE_FAILED = -6;
constexpr short ONLINE_TTS_ERROR_DNS_FAILED = -1;
constexpr short ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NET = -2;
constexpr short ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_RESPONSE = -3;
constexpr short ONLINE_TTS_AUDIO_DECODE_FAILED = -1;
constexpr short ONLINE_TTS_AUDIO_UNSUPPORTED_BITRATE = -2;
constexpr short ONLINE_TTS_AUDIO_DECODE_BUFFER_ALLOC_FAIL = -3;

// The arrays are declared without a length, so sizeof does not compile on them outside the
// defining file. Use them as zero-terminated strings, and add a new text in both places.
extern const char ONLINE_TTS_INIT_ERR_DISPATCH_DESC[];
extern const char ONLINE_TTS_INTENAL_ERROR_TASK_PARAMS_DESC[];
extern const char ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST_DESC[];
extern const char ONLINE_TTS_INTENAL_UNKNOWN_BUILD_REQ_ERROR_DESC[];
extern const char ONLINE_TTS_SERVER_RESPONSE_PARSE_FAILED_DESC[];
extern const char ONLINE_TTS_ERROR_DNS_FAILED_DESC[];
extern const char ONLINE_TTS_ERROR_PLAIN_HTTP_REFUSED[];
extern const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_LOCAL_ERROR[];
extern const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_TIMEOUT_ERROR[];
extern const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_HTTP_STATUS[];
extern const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_TYPE[];
extern const char ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_BOUNDARY[];
extern const char ONLINE_TTS_AUDIO_DECODE_FAILED_DESC[];
extern const char ONLINE_TTS_AUDIO_UNSUPPORTED_BITRATE_DESC[];
extern const char ONLINE_TTS_AUDIO_DECODE_BUFFER_ALLOC_FAIL_DESC[];

// Reasons appended to the parse-failure text.
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_JSON[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_ALLOC_FAIL[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_JSON_PARSE_FAIL[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_JSON[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_JSON[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_MULTIPART[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_CONTENT_BOUNDARY[];
extern const char ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_MULTIPART[];

// Reply keys.
extern const char TTS_RESPONSE_KEY_ERROR_NO[];
extern const char TTS_RESPONSE_KEY_ERROR_DESCRIPTION[];
extern const char TTS_RESPONSE_KEY_IDX[];
extern const char TTS_RESPONSE_KEY_PERCENT[];

}  // namespace zqs
