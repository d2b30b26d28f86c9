#pragma once
// Error vocabulary of the offline engine module: the offline synthesis engine's results as
// (domain, code, text) and the module's own codes and texts.
#include <string>

namespace zqs {

constexpr short OFFLINE_TTS_ERROR_DOMAIN_REQUEST = 210;  // the text or the request
constexpr short OFFLINE_TTS_ERROR_DOMAIN_ENGINE = 211;   // the engine or the module

constexpr int ETTS_ENGINE_ERROR_COUNT = 13;
extern const short ETTS_ENGINE_ERROR_DOMAINS[ETTS_ENGINE_ERROR_COUNT];
extern const char* const ETTS_ENGINE_ERROR_DESCRIPTIONS[ETTS_ENGINE_ERROR_COUNT];

constexpr short OFFLINE_TTS_ERROR_MISSING_PARAM = -3;
constexpr short OFFLINE_TTS_ERROR_NOT_INITIALIZED = -2;
constexpr short OFFLINE_TTS_ERROR_MISSING_TASK_PARAMS = -2;
constexpr short OFFLINE_TTS_ERROR_CHARSET = -3;
constexpr short OFFLINE_TTS_ERROR_SET_CALLBACK_FAIL = -4;
constexpr short OFFLINE_TTS_ERROR_SYNTHESIS_FAILED = -4;
extern const char OFFLINE_TTS_ERROR_MISSING_PARAM_GENERIC[];
extern const char OFFLINE_TTS_ERROR_NOT_INITIALIZED_DESC[];
extern const char OFFLINE_TTS_ERROR_MISSING_TASK_PARAMS_DESC[];
extern const char OFFLINE_TTS_ERROR_CHARSET_DESC[];
extern const char OFFLINE_TTS_ERROR_SET_CALLBACK_FAIL_DESC[];
extern const char OFFLINE_TTS_ERROR_SYNTHESIS_FAILED_DUE_TO_ENCODING[];

// The engine's result as a domain, a code (the result) and a text.
void convertEttsEngineError(int result, short& domain, short& code, std::string& description);

}  // namespace zqs
