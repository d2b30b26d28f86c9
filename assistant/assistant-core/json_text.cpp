/*
 * Strips credentials from a copy, so the body to be sent keeps them; a value that is no object is
 * styled as it is.
 */
#include "json_text.h"

#include "lumo_json.h"

namespace zlumo {

std::string loggable_text(const Json::Value& body) {
    if (!body.isObject()) return styled_text(body);
    Json::Value copy = body;
    for (const char* secret : {"ZQUSS", "appkey", "debug_token"}) copy.removeMember(secret);
    return styled_text(copy);
}

}  // namespace zlumo
