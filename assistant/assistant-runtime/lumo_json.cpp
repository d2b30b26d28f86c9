#include "lumo_json.h"

#include "core/utility/Utf8.h"

#include <exception>
#include <memory>

namespace zlumo {

namespace {

// The deepest nesting of brackets outside strings and comments, counted up to limit + 1.
int nesting_depth(const std::string& text, int limit) {
    int depth = 0;
    int deepest = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return deepest;
}

bool refuse(std::string* error, const std::string& cause) {
    if (error) *error = cause;
    return false;
}

}  // namespace

bool parse_json_text(const std::string& text, Json::Value& out, std::string* error) {
    if (text.empty()) return refuse(error, "empty text");
    if (text.size() > kMaxJsonTextBytes)
        return refuse(error, "longer than " + std::to_string(kMaxJsonTextBytes) + " bytes");
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return refuse(error, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Json::Value value;
    std::string errors;
    try {
        Json::CharReaderBuilder builder;
        // A second bound, should the count above and jsoncpp ever disagree: jsoncpp's throw is
        // caught below.
        builder["stackLimit"] = kMaxJsonDepth + 2;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
            for (char& c : errors) {
                if (c == '\n') c = ' ';
            }
            return refuse(error, errors.empty() ? std::string("not JSON") : errors.substr(0, 300));
        }
    } catch (const std::exception& e) {
        return refuse(error, e.what());
    } catch (...) {
        return refuse(error, "not JSON");
    }
    out = std::move(value);
    return true;
}

bool is_valid_utf8(const char* data, size_t length) { return zqs::utf8::isValid(data, length); }

std::string valid_utf8(const std::string& text) { return zqs::utf8::repaired(text); }

std::string styled_text(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

namespace {
// Copies the value when it has the type, else stores the type's zero.
template <typename T, typename Has, typename Get>
bool typed(const Json::Value& value, T* out, Has has, Get get) {
    if (!out) return false;
    bool ok = (value.*has)();
    *out = ok ? static_cast<T>((value.*get)()) : T{};
    return ok;
}
}  // namespace

bool JsonParser::parse(const Json::Value& value, bool* out, bool) {
    return typed(value, out, &Json::Value::isBool, &Json::Value::asBool);
}
bool JsonParser::parse(const Json::Value& value, double* out, bool) {
    return typed(value, out, &Json::Value::isNumeric, &Json::Value::asDouble);
}
bool JsonParser::parse(const Json::Value& value, float* out, bool) {
    return typed(value, out, &Json::Value::isNumeric, &Json::Value::asFloat);
}
bool JsonParser::parse(const Json::Value& value, int* out, bool) {
    return typed(value, out, &Json::Value::isInt, &Json::Value::asInt);
}
bool JsonParser::parse(const Json::Value& value, long long* out, bool) {
    return typed(value, out, &Json::Value::isInt64, &Json::Value::asInt64);
}
bool JsonParser::parse(const Json::Value& value, unsigned long long* out, bool) {
    return typed(value, out, &Json::Value::isUInt64, &Json::Value::asUInt64);
}
bool JsonParser::parse(const Json::Value& value, std::string* out, bool) {
    return typed(value, out, &Json::Value::isString, &Json::Value::asString);
}

bool JsonParser::parse(const Json::Value& value, Json::Value* out, bool flag) {
    if (!out) return false;
    bool ok = flag ? value.isArray() : value.isObject();
    if (ok) *out = value;
    return ok;
}

}  // namespace zlumo
