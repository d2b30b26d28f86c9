#pragma once
// Typed reads out of a parsed JSON document that never throw.
#include <string>

#include <json/json.h>

namespace zlumo {

class JsonParser {
public:
    // True and the value when it has the type; false and the type's zero otherwise.
    static bool parse(const Json::Value& value, bool* out, bool flag = false);
    static bool parse(const Json::Value& value, double* out, bool flag = false);
    static bool parse(const Json::Value& value, float* out, bool flag = false);
    static bool parse(const Json::Value& value, int* out, bool flag = false);
    static bool parse(const Json::Value& value, long long* out, bool flag = false);
    static bool parse(const Json::Value& value, unsigned long long* out, bool flag = false);
    static bool parse(const Json::Value& value, std::string* out, bool flag = false);
    // An array (flag true) or an object (flag false); out is left alone on a mismatch.
    static bool parse(const Json::Value& value, Json::Value* out, bool flag = false);
};

class JsonObject {
public:
    // False with out untouched when the object is null, empty or lacks the member.
    template <typename T>
    static bool parse(const Json::Value& object, const std::string& key, T* out, bool flag = false) {
        if (!out || !object.isObject() || object.empty() || !object.isMember(key)) return false;
        return JsonParser::parse(object[key], out, flag);
    }
};

}  // namespace zlumo
