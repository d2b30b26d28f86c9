#pragma once
// The recognition manager's reading of its parameter maps and making of empty messages,
// shared by its session and notice code. A missing map or key reads as false, 0 or "".
#include <string>

#include "ASR/Common/Decoder/DecoderSupport.h"
#include "core/EventManager.h"

namespace zqs {
namespace asr_params {

using decoder::newMessage;

inline const paramBase* find(const ParamMap* map, const char* key) { return decoder::findParam(map, key); }

inline bool flag(const ParamMap* map, const char* key) {
    const paramBase* value = find(map, key);
    return value && value->valueBool();
}

inline int number(const ParamMap* map, const char* key) {
    const paramBase* value = find(map, key);
    return value ? value->valueInt() : 0;
}

inline std::string text(const ParamMap* map, const char* key) {
    const paramBase* value = find(map, key);
    return value ? value->valueString() : std::string();
}

}  // namespace asr_params
}  // namespace zqs
