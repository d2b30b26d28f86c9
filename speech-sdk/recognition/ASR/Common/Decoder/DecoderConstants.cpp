#include "ASR/Common/Decoder/DecoderConstants.h"

namespace zqs {

const char DEC_CMD_START[] = "engine.start";
const char DEC_CMD_STOP[] = "engine.stop";
const char DEC_CMD_CANCEL[] = "engine.cancel";
const char DEC_CMD_DATA[] = "engine.data";
const char DEC_CALLBACK_BEGIN[] = "dec.callback.begin";
const char DEC_CALLBACK_END[] = "dec.callback.end";
const char DEC_CALLBACK_DATA[] = "dec.callback.data";
const char DEC_CALLBACK_FINISH[] = "dec.callback.finish";
const char DEC_CALLBACK_LOG[] = "dec.callback.log";

}  // namespace zqs
