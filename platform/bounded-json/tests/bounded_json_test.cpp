/*
 * Runs the bounded reader over tables of texts, each row stating the expected answer. The number
 * tests parse a one-element array and read that element as several types, with and without a
 * range. The parse tests place texts exactly at and just past each limit, so that a shift by one
 * shows. Throughout, targets start with a recognisable value, because a refusal must leave them
 * unchanged as well as return false.
 */
#include "bounded_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Returns the first element, so callers wrap the value under test in brackets. A refused text is
// reported as a failure but does not stop the test, and the caller then gets a null value.
Json::Value parsed(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(zljson::parse(text, v)) << text;
    return v[0];
}

// Each number as a server may write it, read as every type a reader asks for: in range it comes
// back exact, past the range or of another type it is refused with the target untouched, and
// nothing throws (jsoncpp's own accessors throw for most of the refused ones).
TEST(BoundedJsonNumber, ReadsOnlyWhatTheTypeHolds) {
    enum : int { kNo = 0, kYes = 1 };
    // The rows sit in pairs on both sides of each type's edge: 65535 fits uint16_t and 65536 does
    // not. The row with leading zeros is 12342357475922076570, which is above INT64_MAX but below
    // UINT64_MAX, so among the integer columns only as_uint64 accepts it.
    const struct Case {
        const char* text;  // inside [ ]
        int as_int, as_uint16, as_unsigned, as_int64, as_uint64, as_double;
    } cases[] = {
        {"0", kYes, kYes, kYes, kYes, kYes, kYes},
        {"-1", kYes, kNo, kNo, kYes, kNo, kYes},
        {"65535", kYes, kYes, kYes, kYes, kYes, kYes},
        {"65536", kYes, kNo, kYes, kYes, kYes, kYes},
        {"2147483647", kYes, kNo, kYes, kYes, kYes, kYes},
        {"2147483648", kNo, kNo, kYes, kYes, kYes, kYes},
        {"-2147483648", kYes, kNo, kNo, kYes, kNo, kYes},
        {"-2147483649", kNo, kNo, kNo, kYes, kNo, kYes},
        {"4294967295", kNo, kNo, kYes, kYes, kYes, kYes},
        {"4294967296", kNo, kNo, kNo, kYes, kYes, kYes},
        {"9223372036854775807", kNo, kNo, kNo, kYes, kYes, kYes},
        {"9223372036854775808", kNo, kNo, kNo, kNo, kYes, kYes},
        {"18446744073709551615", kNo, kNo, kNo, kNo, kYes, kYes},
        {"00012342357475922076570", kNo, kNo, kNo, kNo, kYes, kYes},
        {"-9223372036854775808", kNo, kNo, kNo, kYes, kNo, kYes},
        {"-1e19", kNo, kNo, kNo, kNo, kNo, kYes},
        {"18446744073709551616", kNo, kNo, kNo, kNo, kNo, kYes},
        {"1e300", kNo, kNo, kNo, kNo, kNo, kYes},
        {"7.0", kYes, kYes, kYes, kYes, kYes, kYes},
        {"1.5", kNo, kNo, kNo, kNo, kNo, kYes},
        {"-0.5", kNo, kNo, kNo, kNo, kNo, kYes},
        {"1e999", kNo, kNo, kNo, kNo, kNo, kNo},
        {"-1e999", kNo, kNo, kNo, kNo, kNo, kNo},
        {"\"1\"", kNo, kNo, kNo, kNo, kNo, kNo},
        {"true", kNo, kNo, kNo, kNo, kNo, kNo},
        {"null", kNo, kNo, kNo, kNo, kNo, kNo},
        {"[1]", kNo, kNo, kNo, kNo, kNo, kNo},
        {"{\"a\":1}", kNo, kNo, kNo, kNo, kNo, kNo},
    };
    for (const Case& c : cases) {
        Json::Value v;
        const std::string text = std::string("[") + c.text + "]";
        // A refused text is accepted only for rows that no type can read, which the double column
        // shows, since double takes every number the other columns take.
        if (!zljson::parse(text, v)) {
            // jsoncpp may refuse a number it cannot hold; that is a refusal too.
            EXPECT_FALSE(c.as_double) << c.text;
            continue;
        }
        const Json::Value& n = v[0];
        // No row holds 42, so a target that still reads 42 was not written.
        int i = 42;
        uint16_t s = 42;
        unsigned u = 42;
        int64_t l = 42;
        uint64_t ul = 42;
        double d = 42;
        EXPECT_EQ(zljson::number(n, i), bool(c.as_int)) << c.text;
        EXPECT_EQ(zljson::number(n, s), bool(c.as_uint16)) << c.text;
        EXPECT_EQ(zljson::number(n, u), bool(c.as_unsigned)) << c.text;
        EXPECT_EQ(zljson::number(n, l), bool(c.as_int64)) << c.text;
        EXPECT_EQ(zljson::number(n, ul), bool(c.as_uint64)) << c.text;
        EXPECT_EQ(zljson::number(n, d), bool(c.as_double)) << c.text;
        // Reads as "either the number was accepted or the target kept its 42".
        EXPECT_TRUE(c.as_int || i == 42) << c.text << ": target changed";
        EXPECT_TRUE(c.as_uint16 || s == 42) << c.text << ": target changed";
        EXPECT_TRUE(c.as_unsigned || u == 42u) << c.text << ": target changed";
        EXPECT_TRUE(c.as_int64 || l == 42) << c.text << ": target changed";
        EXPECT_TRUE(c.as_uint64 || ul == 42u) << c.text << ": target changed";
        EXPECT_TRUE(c.as_double || d == 42) << c.text << ": target changed";
        // Holds for refused rows too, where d is still 42: an infinity must not get through.
        EXPECT_TRUE(std::isfinite(d)) << c.text;
    }
    // Exact values at the edges.
    uint64_t ul = 0;
    ASSERT_TRUE(zljson::number(parsed("[18446744073709551615]"), ul));
    EXPECT_EQ(ul, UINT64_MAX);
    int64_t l = 0;
    ASSERT_TRUE(zljson::number(parsed("[-9223372036854775808]"), l));
    EXPECT_EQ(l, INT64_MIN);
    int i = 0;
    ASSERT_TRUE(zljson::number(parsed("[-2147483648]"), i));
    EXPECT_EQ(i, INT32_MIN);
    // The default upper bound for float is about 3.4e38. The comparison is made in double, before
    // the cast, so 1e300 is refused rather than turned into an infinity.
    float f = 1;
    EXPECT_FALSE(zljson::number(parsed("[1e300]"), f));  // no float holds it
    EXPECT_EQ(f, 1.0f);
    ASSERT_TRUE(zljson::number(parsed("[0.25]"), f));
    EXPECT_EQ(f, 0.25f);
}

// Both bounds belong to the range: 86400 and 5 are accepted. 86400.5 is refused for its size, not
// for its fraction, since the target is a double. -0.0 compares equal to 0.0 and therefore passes
// a lower bound of 0.
TEST(BoundedJsonNumber, KeepsToTheRangeAskedFor) {
    const struct Case {
        const char* text;
        bool in;
    } cases[] = {{"[0]", true},   {"[86400]", true}, {"[86400.5]", false},
                 {"[-0.0]", true}, {"[-1]", false},   {"[18446744073709551615]", false}};
    for (const Case& c : cases) {
        // Lies outside the range asked for, so no accepted number could leave this value behind.
        double d = -7;
        EXPECT_EQ(zljson::number(parsed(c.text), d, 0.0, 86400.0), c.in) << c.text;
        if (!c.in) {
            EXPECT_EQ(d, -7) << c.text;
        }
    }
    int n = 0;
    EXPECT_TRUE(zljson::number(parsed("[5]"), n, 1, 5));
    EXPECT_FALSE(zljson::number(parsed("[6]"), n, 1, 5));
    EXPECT_FALSE(zljson::number(parsed("[0]"), n, 1, 5));
    // This is the 5 from the accepted call; the two refusals after it wrote nothing.
    EXPECT_EQ(n, 5);
    unsigned u = 0;
    // The value is 2^32, which would become 0 if narrowed to 32 bits first. The bounds are
    // compared in 64 bits, before the cast.
    EXPECT_FALSE(zljson::number(parsed("[4294967296]"), u, 1u, 10u));
    EXPECT_TRUE(zljson::number(parsed("[10]"), u, 1u, 10u));
}

// A string inside an array or an object does not count: the value itself must be the string.
TEST(BoundedJsonText, ReadsOnlyStrings) {
    std::string out = "untouched";
    EXPECT_FALSE(zljson::text(parsed("[1]"), out));
    EXPECT_FALSE(zljson::text(parsed("[[\"a\"]]"), out));
    EXPECT_FALSE(zljson::text(parsed("[{\"a\":\"b\"}]"), out));
    EXPECT_FALSE(zljson::text(parsed("[null]"), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(zljson::text(parsed("[\"a\\u0000b\"]"), out));
    // The length is given because the text holds a zero byte; built from the pointer alone, the
    // expected string would end after "a".
    EXPECT_EQ(out, std::string("a\0b", 3));
}

// Wraps inner in that many arrays: nested(2, "1") gives [[1]].
std::string nested(size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Outside JSON, read through the one parse function: it answers false, never throws, and keeps
// the target untouched on anything too deep, too long or broken.
TEST(BoundedJsonParse, RefusesDeepLongAndBrokenTextWithoutThrowing) {
    const size_t limit = static_cast<size_t>(zljson::kMaxDepth);
    std::string longest(zljson::kMaxTextBytes, ' ');
    // Overwrites two of the spaces, so the length stays at exactly the limit and the one space
    // added next goes past it.
    longest.replace(0, 2, "[]");
    std::string too_long = longest + " ";
    std::string deep_objects;
    // Objects must count like arrays. With 1001 levels this is also past jsoncpp's own limit, so
    // the expected cause shows that the scan refused it first.
    for (size_t i = 0; i < 1001; ++i) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(1001, '}');
    // The rows with 5000 brackets in strings or comments must parse, as those brackets are not
    // nesting. The row with the NUL gives its length of 7 explicitly, or the text would be cut at
    // the zero byte.
    const struct Case {
        const char* what;
        std::string text;
        bool parsed;
        const char* cause;  // part of the error text
    } cases[] = {
        {"at the depth limit", nested(limit, "1"), true, ""},
        {"one level past it", nested(limit + 1), false, "nested deeper than 128 levels"},
        {"999 levels", nested(999), false, "nested deeper"},
        {"1000 levels", nested(1000), false, "nested deeper"},
        {"1001 levels", nested(1001), false, "nested deeper"},
        {"1001 objects", deep_objects, false, "nested deeper"},
        {"100,000 levels", nested(100000), false, "nested deeper"},
        {"100,000 unclosed", std::string(100000, '['), false, "nested deeper"},
        {"brackets inside a text", "[\"" + std::string(5000, '[') + "\"]", true, ""},
        {"brackets behind an escaped quote", "[\"\\\"" + std::string(5000, '{') + "\"]", true, ""},
        {"brackets in a comment", "// " + std::string(5000, '[') + "\n[1]", true, ""},
        {"brackets in a block comment", "/* " + std::string(5000, '[') + " */[1]", true, ""},
        {"at the size limit", longest, true, ""},
        {"one byte past it", too_long, false, "longer than 1048576 bytes"},
        {"empty", "", false, "empty"},
        {"cut object", "{\"a\": ", false, ""},
        {"missing value", "{\"a\":}", false, ""},
        {"stray bracket", "]", false, ""},
        {"unclosed text", "\"abc", false, ""},
        {"bad escape", "[\"\\x\"]", false, ""},
        {"lone high surrogate", "[\"\\ud800\"]", false, ""},
        {"NUL inside", std::string("[1,\0 2]", 7), false, ""},
        {"invalid UTF-8 kept", "[\"a\xff\xc0\x80\"]", true, ""},
        {"numbers past every integer range", "[18446744073709551616, -1e19]", true, ""},
        {"a number past every range", "[1e999]", false, "not a number"},
    };
    for (const Case& c : cases) {
        // Starts as a string, so a target that was cleared or half filled by a failed parse is
        // noticed.
        Json::Value out("untouched");
        std::string error;
        bool ok = false;
        // The result is assigned inside the macro, so ok is declared outside it and stays false if
        // the call throws.
        EXPECT_NO_THROW(ok = zljson::parse(c.text, out, &error)) << c.what;
        EXPECT_EQ(ok, c.parsed) << c.what << ": " << error;
        if (!c.parsed) {
            EXPECT_EQ(out, Json::Value("untouched")) << c.what;
            EXPECT_NE(error.find(c.cause), std::string::npos) << c.what << ": " << error;
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
    Json::Value out;
    ASSERT_TRUE(zljson::parse("[\"a\xff\"]", out));
    EXPECT_EQ(out[0].asString(), "a\xff");  // parsing keeps bytes
    ASSERT_TRUE(zljson::parse(nested(limit, "\"x\""), out));
    const Json::Value* inner = &out;
    // Goes down one array per step. After 128 steps it stands on the innermost string, which shows
    // that a text at the depth limit is kept whole.
    for (size_t i = 0; i < limit; ++i) inner = &(*inner)[0];
    EXPECT_EQ(inner->asString(), "x");
    // The error pointer is optional, and a refusal without one must still return false.
    EXPECT_FALSE(zljson::parse("]", out, nullptr));  // no error wanted
}

}  // namespace
