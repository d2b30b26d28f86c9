/*
 * Turns the offline engine's integer results into the domain, code and text that are reported, and
 * holds the module's own message texts. Two tables indexed by the result supply domain and text;
 * convertEttsEngineError reads both and falls back to a generic message where there is no text.
 */
#include "TTS/Common/Engine/Offline/zqs_OfflineTTSSynthesizerErrors.h"

namespace zqs {

namespace {
const char kUnknown[] = "Unknown error code from offline engine. Code: ";
}

// Indexed by the engine's result; result 10 has no meaning of its own and reads as unknown.
const short ETTS_ENGINE_ERROR_DOMAINS[ETTS_ENGINE_ERROR_COUNT] = {0,   210, 211, 211, 211, 211, 211,
                                                                  210, 211, 210, 211, 211, 211};
// A null entry marks a result without a text of its own. Positions must stay in step with the
// domain table above: entry 7, text too long, pairs with domain 210.
const char* const ETTS_ENGINE_ERROR_DESCRIPTIONS[ETTS_ENGINE_ERROR_COUNT] = {
    "OK",
    "Could not synthesis all text",
    "Offline engine was not properly configured",
    "Offline engine resource is faulty",
    "Bad offline engine handle",
    "Invalid parameter to offline engine",
    "Offline engine could not allocate resources",
    "Text is too long for offline engine to synthesize",
    "Offline engine runtime error",
    "Empty text to offline engine",
    nullptr,
    "Bad offline engine init status",
    nullptr,
};

const char OFFLINE_TTS_ERROR_MISSING_PARAM_GENERIC[] = ": request failed due to missing required param: ";
const char OFFLINE_TTS_ERROR_NOT_INITIALIZED_DESC[] =
    "Embedded engine is not initialized (This error may be a follow up to a previous failed attempt to load "
    "offline engine)";
const char OFFLINE_TTS_ERROR_MISSING_TASK_PARAMS_DESC[] = "Synthesis task received by offline engine is missing param: ";
const char OFFLINE_TTS_ERROR_CHARSET_DESC[] = "Failed to encode passed string to GB18030 needed by embedded engine";
const char OFFLINE_TTS_ERROR_SET_CALLBACK_FAIL_DESC[] =
    "Failed to set callback to embedded engine, embedded engine returned error: ";
const char OFFLINE_TTS_ERROR_SYNTHESIS_FAILED_DUE_TO_ENCODING[] =
    "Failed to synthesize whole sentence because some characters could not be converted to GB18030 needed by "
    "embedded engine";

void convertEttsEngineError(int result, short& domain, short& code, std::string& description) {
    code = static_cast<short>(result);
    // The null test sends result 10 to the fallback, and the upper bound does the same for 12.
    // Result 9 gives domain 210 and code 9; result 42 gives domain 211, code 42 and a text ending
    // in 42.
    if (result >= 0 && result <= 11 && ETTS_ENGINE_ERROR_DESCRIPTIONS[result]) {
        domain = ETTS_ENGINE_ERROR_DOMAINS[result];
        description = ETTS_ENGINE_ERROR_DESCRIPTIONS[result];
        return;
    }
    domain = OFFLINE_TTS_ERROR_DOMAIN_ENGINE;
    description = kUnknown + std::to_string(result);
}

}  // namespace zqs
