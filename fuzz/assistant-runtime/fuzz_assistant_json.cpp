// Service replies are parsed by the one parse function and read through the typed readers and the
// checked number read; links are taken apart by the URI parser. None of them may throw or read
// out of bounds.
#include <cstdint>
#include <string>

#include <json/json.h>

#include "http_utility.h"
#include "lumo_json.h"
#include "lumo_uri.h"

namespace {

void read_all(const Json::Value& value, int depth) {
    if (depth > 8) return;
    bool b;
    double d;
    float f;
    int i;
    long long ll;
    unsigned long long ull;
    std::string s;
    Json::Value v;
    zlumo::JsonParser::parse(value, &b);
    zlumo::JsonParser::parse(value, &d);
    zlumo::JsonParser::parse(value, &f);
    zlumo::JsonParser::parse(value, &i);
    zlumo::JsonParser::parse(value, &ll);
    zlumo::JsonParser::parse(value, &ull);
    zlumo::JsonParser::parse(value, &s);
    zlumo::JsonParser::parse(value, &v, true);
    zlumo::JsonParser::parse(value, &v, false);
    // The checked read itself, in the other types and a range the readers ask for.
    uint16_t route = 0;
    unsigned count = 0;
    double seconds = 0;
    zljson::number(value, route);
    zljson::number(value, count);
    zljson::number(value, seconds, 0.0, 86400.0);
    for (const char* key : {"status", "data", "id", ""}) {
        zlumo::JsonObject::parse(value, key, &i);
        zlumo::JsonObject::parse(value, key, &s);
        zlumo::JsonObject::parse(value, key, &v);
    }
    if (value.isObject()) {
        for (const auto& name : value.getMemberNames()) read_all(value[name], depth + 1);
    } else if (value.isArray()) {
        for (const auto& item : value) read_all(item, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value root;
    std::string error;
    // The one parse function every reply goes through; it must refuse, never throw.
    if (zlumo::parse_json_text(text, root, &error)) {
        read_all(root, 0);
        zlumo::styled_text(root);
    }
    zlumo::valid_utf8(text);
    zlumo::Uri uri(text);
    uri.get_scheme();
    uri.get_host();
    uri.get_path();
    uri.get_query_parameter("id");
    HttpUtility::URLDecode(text);
    HttpUtility::URLEncode(text);
    HttpUtility::split(text, "&=");
    HttpUtility::convertIntFromString(text);
    HttpUtility::convertDoubleFromString(text);
    return 0;
}
