/*
 * Backs the typed reads of parsed JSON: numbers go through one template over zljson::number, while
 * bools, strings and whole arrays or objects have checks of their own. Each read returns whether
 * the value had the wanted type and refuses a null out. The UTF-8 helpers and the styled writer
 * hand their work to zqs::utf8 and jsoncpp.
 */
#include "lumo_json.h"

#include "core/utility/Utf8.h"

namespace zlumo {

bool is_valid_utf8(const char* data, size_t length) { return zqs::utf8::isValid(data, length); }

std::string valid_utf8(const std::string& text) { return zqs::utf8::repaired(text); }

std::string styled_text(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

namespace {
// Copies the value when it has the type, else stores the type's zero.
template <typename T>
bool typed(const Json::Value& value, T* out) {
    if (!out) return false;
    T read{};
    const bool ok = zljson::number(value, read);
    *out = ok ? read : T{};
    return ok;
}
}  // namespace

bool JsonParser::parse(const Json::Value& value, bool* out, bool) {
    if (!out) return false;
    *out = value.isBool() && value.asBool();
    // The result tells the type, not the value: a JSON false stores false and returns true, while
    // the number 1 stores false and returns false.
    return value.isBool();
}
bool JsonParser::parse(const Json::Value& value, double* out, bool) {
    return typed(value, out);
}
bool JsonParser::parse(const Json::Value& value, float* out, bool) {
    return typed(value, out);
}
bool JsonParser::parse(const Json::Value& value, int* out, bool) {
    return typed(value, out);
}
bool JsonParser::parse(const Json::Value& value, long long* out, bool) {
    return typed(value, out);
}
bool JsonParser::parse(const Json::Value& value, unsigned long long* out, bool) {
    return typed(value, out);
}
bool JsonParser::parse(const Json::Value& value, std::string* out, bool) {
    if (!out) return false;
    out->clear();
    return zljson::text(value, *out);
}

bool JsonParser::parse(const Json::Value& value, Json::Value* out, bool flag) {
    if (!out) return false;
    bool ok = flag ? value.isArray() : value.isObject();
    if (ok) *out = value;
    return ok;
}

}  // namespace zlumo
