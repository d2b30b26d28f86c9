#include "lumo_json.h"

namespace zlumo {

bool JsonParser::parse(const Json::Value& value, bool* out, bool) {
    if (!out) return false;
    bool ok = value.isBool();
    *out = ok ? value.asBool() : false;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, double* out, bool) {
    if (!out) return false;
    bool ok = value.isNumeric();
    *out = ok ? value.asDouble() : 0.0;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, float* out, bool) {
    if (!out) return false;
    bool ok = value.isNumeric();
    *out = ok ? value.asFloat() : 0.0f;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, int* out, bool) {
    if (!out) return false;
    bool ok = value.isInt();
    *out = ok ? value.asInt() : 0;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, long long* out, bool) {
    if (!out) return false;
    bool ok = value.isInt64();
    *out = ok ? static_cast<long long>(value.asInt64()) : 0;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, unsigned long long* out, bool) {
    if (!out) return false;
    bool ok = value.isUInt64();
    *out = ok ? static_cast<unsigned long long>(value.asUInt64()) : 0;
    return ok;
}

bool JsonParser::parse(const Json::Value& value, std::string* out, bool) {
    if (!out) return false;
    bool ok = value.isString();
    *out = ok ? value.asString() : std::string();
    return ok;
}

bool JsonParser::parse(const Json::Value& value, Json::Value* out, bool flag) {
    if (!out) return false;
    bool ok = flag ? value.isArray() : value.isObject();
    if (ok) *out = value;
    return ok;
}

}  // namespace zlumo
