/*
 * Defines the command and callback names, which are matched by text, and the helpers that build
 * and unpack the decoders' messages. newMessage() gives each message its own parameter map, which
 * finishMessage() and logMessage() then fill. findParam() and messageOf() turn missing input into
 * null, so a caller tests one result instead of every step.
 */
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

#include "ASR/Common/Decoder/DecoderSupport.h"
#include "core/utility/utilities.h"

namespace zqs {
namespace decoder {

// The pointer leads into the map itself, so it is good only until that entry is erased or the map
// is destroyed.
const paramBase* findParam(const ParamMap* params, const char* key) {
    if (!params) return nullptr;
    auto it = params->find(key);
    return it == params->end() ? nullptr : &it->second;
}

MessagePtr newMessage(const char* name) {
    Memory::zqs_shared_ptr<ParamMap> params(new ParamMap());
    return Message::make(name, params);
}

// Queue steps get their argument as a base pointer. The cast is unchecked: only a MessagePtr may
// be passed here.
MessagePtr messageOf(Memory::zqs_shared_ptr_base* argument) {
    auto* held = static_cast<MessagePtr*>(argument);
    return held ? *held : MessagePtr();
}

AudioEncoderPtr createUploadEncoder(int encoding, int sampleRate) {
    switch (encoding) {
        case 1:
            return AudioEncoderPCM::createEncoder(sampleRate);
        case 2:
            return AudioEncoderBV::createEncoder(sampleRate);
        case 3:
            return AudioEncoderAMR::createEncoder(sampleRate);
        default:
            return AudioEncoderPtr();
    }
}

MessagePtr finishMessage(short domain, short code, const std::string& text) {
    MessagePtr finish = newMessage(DEC_CALLBACK_FINISH);
    (*finish->params)[kKeyError] = encode_error(domain, code);
    (*finish->params)[kKeyDesc] = text;
    return finish;
}

MessagePtr logMessage(const std::string& line) {
    MessagePtr log = newMessage(DEC_CALLBACK_LOG);
    (*log->params)[kKeyLog] = line;
    return log;
}

}  // namespace decoder
}  // namespace zqs
