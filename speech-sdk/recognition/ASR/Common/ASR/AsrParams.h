#pragma once
// The recognition manager's reading of its parameter maps and making of empty messages,
// shared by its session and notice code. A missing map or key reads as false, 0 or "".
#include <string>

#include "core/EventManager.h"

namespace zqs {
namespace asr_params {

inline MessagePtr newMessage(const char* name) {
    Memory::zqs_shared_ptr<ParamMap> params(new ParamMap());
    return Message::make(name, params);
}

inline const paramBase* find(const ParamMap* map, const char* key) {
    if (!map) return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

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
