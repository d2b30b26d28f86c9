#pragma once
// The one reader of JSON text from outside (services, the push channel, files) and the checked
// read of a number out of what it parsed. Neither throws: jsoncpp's own accessors do, for a
// value of another type or past the range of the type asked for.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <json/json.h>

namespace zljson {

// Nesting deeper than this is refused before jsoncpp reads it: jsoncpp throws past 1000 levels,
// and its reader, writer and destructor recurse once per level.
constexpr int kMaxDepth = 128;
// Longer texts are refused: no reply, push body or file the client reads is larger.
constexpr size_t kMaxTextBytes = 1 << 20;

// True with the value when the text is one JSON value (comments allowed, trailing text
// ignored) within the limits above; false with out untouched, the cause in error when given,
// and nothing thrown otherwise. Bytes that are not UTF-8 are kept as they are.
bool parse(const std::string& text, Json::Value& out, std::string* error = nullptr);

// True with the number when the value is a JSON number that T holds and that lies within
// [low, high]: for an integer type a whole number (3.0 counts, 3.5 does not), for a floating
// type any finite one. False with out untouched for any other value: another type, a fraction,
// a number past the range, null. Never throws.
template <typename T>
bool number(const Json::Value& value, T& out, T low = std::numeric_limits<T>::lowest(),
            T high = std::numeric_limits<T>::max()) {
    static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "a number type");
    if constexpr (std::is_floating_point<T>::value) {
        if (!value.isNumeric()) return false;
        const double d = value.asDouble();
        // NaN fails both comparisons, an infinity one of them.
        if (!(d >= static_cast<double>(low) && d <= static_cast<double>(high))) return false;
        out = static_cast<T>(d);
        return true;
    } else if constexpr (std::is_signed<T>::value) {
        // A whole number above Int64's range is no isInt64(): above every signed high.
        if (!value.isInt64()) return false;
        const Json::Int64 v = value.asInt64();
        if (v < static_cast<Json::Int64>(low) || v > static_cast<Json::Int64>(high)) return false;
        out = static_cast<T>(v);
        return true;
    } else {
        // isUInt64() holds for every whole number from 0 to 2^64 - 1, whatever jsoncpp keeps it as.
        if (!value.isUInt64()) return false;
        const Json::UInt64 v = value.asUInt64();
        if (v < static_cast<Json::UInt64>(low) || v > static_cast<Json::UInt64>(high)) return false;
        out = static_cast<T>(v);
        return true;
    }
}

// True with the text when the value is a JSON string; false with out untouched otherwise.
bool text(const Json::Value& value, std::string& out);

}  // namespace zljson
