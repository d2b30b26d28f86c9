#include "lumo_json.h"

namespace zlumo {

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
