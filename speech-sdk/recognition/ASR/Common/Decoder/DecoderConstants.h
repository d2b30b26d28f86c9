#pragma once
// Command and callback names shared by both online decoders; their error domains and codes
// (DEC_ERROR_CODE_*) are the online library's, beside the request builders that use them.
#include "ASR/Common/Decoder/ASRRequestBuilder.h"

namespace zqs {

extern const char DEC_CMD_START[];        // "engine.start"
extern const char DEC_CMD_STOP[];         // "engine.stop"
extern const char DEC_CMD_CANCEL[];       // "engine.cancel"
extern const char DEC_CMD_DATA[];         // "engine.data"
extern const char DEC_CALLBACK_BEGIN[];   // "dec.callback.begin"
extern const char DEC_CALLBACK_END[];     // "dec.callback.end" (no decoder posts it)
extern const char DEC_CALLBACK_DATA[];    // "dec.callback.data"
extern const char DEC_CALLBACK_FINISH[];  // "dec.callback.finish"
extern const char DEC_CALLBACK_LOG[];     // "dec.callback.log"

}  // namespace zqs
