#include "json_text.h"

#include <memory>

#include "lumo_json.h"

namespace zlumo {

bool parse_json_text(const std::string& text, Json::Value& out) {
    if (text.empty()) return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
    } catch (const std::exception&) {
        return false;
    }
    out = std::move(value);
    return true;
}

}  // namespace zlumo

namespace zlumo {

std::string loggable_text(const Json::Value& body) {
    if (!body.isObject()) return styled_text(body);
    Json::Value copy = body;
    for (const char* secret : {"ZQUSS", "appkey", "debug_token"}) copy.removeMember(secret);
    return styled_text(copy);
}

}  // namespace zlumo
