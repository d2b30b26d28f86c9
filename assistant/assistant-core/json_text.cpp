#include "json_text.h"

#include <memory>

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
