/*
 * Builds messages that share their parameter map with the caller, and renders a message as one
 * line of text for which a missing map gives "name=[]".
 */
#include "core/utility/Message/Message.h"

#include <cstring>

#include "core/utility/utilities.h"

namespace zqs {

namespace {
bool keyEndsWith(const std::string& key, const char* suffix) {
    return str_ends_with(key.data(), key.size(), suffix, strlen(suffix));
}
}  // namespace

Memory::zqs_shared_ptr<Message> Message::make(std::string name, Memory::zqs_shared_ptr<ParamMap>& params) {
    Memory::zqs_shared_ptr<Message> message(new Message());
    message->name = std::move(name);
    message->params = params;
    return message;
}

std::string Message::toString() const {
    std::string text = name + "=[";
    if (ParamMap* map = params.getPTR()) {
        for (const auto& entry : *map) {
            text += entry.first;
            text += "=";
            // The key's suffix picks the reader, whatever kind is held: a ".int" key holding a
            // text shows 0, and a key such as "a.bool" shows no value, as "a.bool=--".
            if (keyEndsWith(entry.first, ".string")) {
                text += entry.second.valueString();
            } else if (keyEndsWith(entry.first, ".int")) {
                text += std::to_string(entry.second.valueInt());
            }
            text += "--";
        }
    }
    return text + "]";
}

}  // namespace zqs
