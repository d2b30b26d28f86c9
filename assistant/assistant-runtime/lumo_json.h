#pragma once
// The assistant's names for the one reader of outside JSON (the ground floor's bounded_json.h)
// and typed reads out of a parsed document; none of them throws.
#include <cstddef>
#include <string>

#include <json/json.h>

#include "bounded_json.h"

namespace zlumo {

constexpr int kMaxJsonDepth = zljson::kMaxDepth;
constexpr size_t kMaxJsonTextBytes = zljson::kMaxTextBytes;

// zljson::parse: true with the value when the text is one JSON value within the limits above;
// false with out untouched, the cause in error when given, and nothing thrown otherwise.
inline bool parse_json_text(const std::string& text, Json::Value& out, std::string* error = nullptr) {
    return zljson::parse(text, out, error);
}

// The text with every byte sequence that is not UTF-8 (a stray or missing continuation byte,
// an overlong form, a surrogate, a code point past U+10FFFF) replaced by U+FFFD; a valid text
// comes back unchanged.
std::string valid_utf8(const std::string& text);
bool is_valid_utf8(const char* data, size_t length);

// The styled text the service expects: members in ascending byte order of their keys,
// three-space indentation, a final line feed.
std::string styled_text(const Json::Value& value);

class JsonParser {
public:
    // True and the value when it has the type and the number lies in the type's range
    // (zljson::number); false and the type's zero otherwise.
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
