/*
 * Drives the JSON tree in namespace zqs through its own calls and compares the printed text with
 * exact strings. Many cases parse a literal, print it through printed() and free it, so one
 * comparison covers parser and printer together. Other tests build or edit trees by hand, follow
 * the error pointer, or make allocations fail. The allocator hooks stay in force after the call
 * that sets them, so a test that installs its own must go back to the defaults with
 * cJSON_InitHooks(nullptr) before it ends.
 */
#include <gtest/gtest.h>

// Debian's cJSON (used by the push client) and the SDK's tree live side by side in one
// translation unit: its macros must not touch the SDK's names.
#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>

#include "core/utility/zqs_cJSON.h"

namespace z = zqs;

namespace {
// The print calls return a heap buffer that the caller must release with cJSON_free, so the text
// is copied out first. A null result becomes "<null>", so a failed print ends in a mismatch and
// not in a crash. The item stays the caller's.
std::string printed(z::cJSON* item, bool formatted = false) {
    char* text = formatted ? z::cJSON_Print(item) : z::cJSON_PrintUnformatted(item);
    std::string s = text ? text : "<null>";
    z::cJSON_free(text);
    return s;
}
// "<fail>" marks a null tree, which keeps a refused text apart from one that parses to an empty
// string and prints as two quotes.
std::string roundTrip(const char* json) {
    z::cJSON* tree = z::cJSON_Parse(json);
    if (!tree) return "<fail>";
    std::string s = printed(tree);
    z::cJSON_Delete(tree);
    return s;
}
}  // namespace

TEST(ZqsJson, ParsedNumbersKeepTheirText) {
    // A parsed number prints its source text and not its double, so 1.50 keeps its zero and the
    // 20-digit integer keeps digits a double cannot hold. 0123 and a lone minus sign are not valid
    // JSON, yet both are accepted and kept.
    z::cJSON* tree = z::cJSON_Parse("[1.50, 1e3, 12345678901234567890, -0, 0123, -]");
    ASSERT_TRUE(tree);
    EXPECT_EQ(printed(tree), "[1.50,1e3,12345678901234567890,-0,0123,-]");
    EXPECT_DOUBLE_EQ(z::cJSON_GetArrayItem(tree, 0)->valuedouble, 1.5);
    EXPECT_DOUBLE_EQ(z::cJSON_GetArrayItem(tree, 1)->valuedouble, 1000);
    // Doubles of this size are 2048 apart, so the tolerance of 1e4 leaves room for a few steps of
    // rounding.
    EXPECT_NEAR(z::cJSON_GetArrayItem(tree, 2)->valuedouble, 1.2345678901234567e19, 1e4);
    EXPECT_EQ(z::cJSON_GetArrayItem(tree, 2)->valueint, INT_MAX);  // saturates
    EXPECT_TRUE(std::signbit(z::cJSON_GetArrayItem(tree, 3)->valuedouble));
    EXPECT_EQ(z::cJSON_GetArrayItem(tree, 4)->valueint, 123);
    // A negative index gives the first item. The six items are 0 to 5, so index 6 is the first to
    // give null.
    EXPECT_EQ(z::cJSON_GetArrayItem(tree, -3), z::cJSON_GetArrayItem(tree, 0));
    EXPECT_EQ(z::cJSON_GetArrayItem(tree, 6), nullptr);
    // The copy has to carry the source text as well as the value; from the double alone 1.50 would
    // print as 1.500000.
    z::cJSON* copy = z::cJSON_Duplicate(tree, 1);
    EXPECT_EQ(printed(copy), "[1.50,1e3,12345678901234567890,-0,0123,-]");
    z::cJSON_Delete(copy);
    z::cJSON_Delete(tree);
}

TEST(ZqsJson, CreatedNumbersPrintByTheRules) {
    // A number made from a double has no source text, so its value picks the format: whole numbers
    // print as integers, even 1e10, which does not fit 32 bits; fractions get six decimals; 1e-7
    // and 1e61 take the exponent form.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{3, "3"}, {2.5, "2.500000"}, {1e10, "10000000000"}, {1e-7, "1.000000e-07"}, {0, "0"},
                 {-7, "-7"}, {1e61 + 0.5, "1.000000e+61"}, {123456.25, "123456.250000"}};
    for (const Case& c : cases) {
        z::cJSON* n = z::cJSON_CreateNumber(c.value);
        EXPECT_EQ(printed(n), c.text) << c.value;
        z::cJSON_Delete(n);
    }
}

TEST(ZqsJson, ParseFailuresAndLeniency) {
    struct Case {
        const char* text;
        const char* printedOrFail;
    } cases[] = {{"[1,2", "<fail>"},
                 {"nullx", "null"},
                 {"\"abc", "\"abc\""},
                 {"{\"a\" 1}", "<fail>"},
                 {"{1:2}", "<fail>"},
                 {"[1 2]", "<fail>"},
                 {"  \t\n{ \"a\" : [ true , false ] }  trailing", "{\"a\":[true,false]}"},
                 {"\"\\u4e2d\\n\\/\\q\"", "\"\xe4\xb8\xad\\n/q\""},
                 {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
                 {"\"a\\ud83d\"", "\"a\""},
                 {"\"a\\udc00b\"", "\"ab\""},
                 {"\"\\u00zz\"", "\"\""},
                 {"\"\\u12", "\"\""},
                 {"\"tail\\", "\"tail\""},
                 {"", "<fail>"},
                 {"x", "<fail>"}};
    for (const Case& c : cases) EXPECT_EQ(roundTrip(c.text), c.printedOrFail) << c.text;

    // A "\u" escape cut short by the closing quote or by another escape ends there: the text
    // after the quote is the next value, not more of this string (nor written past its buffer).
    const std::string tail(64, 'x');
    const struct {
        std::string text, printed;
    } shortEscapes[] = {
        {"[\"\\u0\",\"" + tail + "\"]", "[\"\",\"" + tail + "\"]"},
        {"[\"\\u\",\"" + tail + "\"]", "[\"\",\"" + tail + "\"]"},
        {"[\"a\\u12\",\"" + tail + "\"]", "[\"a\",\"" + tail + "\"]"},
        {"{\"\\u0\":\"" + tail + "\"}", "{\"\":\"" + tail + "\"}"},
        {"[\"\\ud83d\\u0\",\"" + tail + "\"]", "[\"\",\"" + tail + "\"]"},
        {"\"\\u0\\\"x\"", "\"\\\"x\""},
        {"\"\\u00\\n\"", "\"\\n\""},
    };
    for (const auto& c : shortEscapes) EXPECT_EQ(roundTrip(c.text.c_str()), c.printed) << c.text;

    const char* text = "[1,2";
    // The error pointer points into the caller's own text. "[1,2" has four characters, so text + 4
    // is the terminator, where a comma or bracket was due.
    EXPECT_EQ(z::cJSON_Parse(text), nullptr);
    EXPECT_EQ(z::cJSON_GetErrorPtr(), text + 4);
    const char* end = nullptr;
    // A last argument of 1 demands that the text ends after the value. With 0 the same text parses
    // and end is left on the first unread character.
    z::cJSON* strict = z::cJSON_ParseWithOpts("[1] x", &end, 1);
    EXPECT_EQ(strict, nullptr);
    z::cJSON* lenient = z::cJSON_ParseWithOpts("[1] x", &end, 0);
    ASSERT_TRUE(lenient);
    EXPECT_STREQ(end, " x");
    z::cJSON_Delete(lenient);
}

TEST(ZqsJson, NestingLimitAndThreadLocalErrorPointer) {
    std::string deep(100000, '[');
    EXPECT_EQ(z::cJSON_Parse(deep.c_str()), nullptr);
    // Exactly the limit must parse and one level more must fail, which pins the bound from both
    // sides.
    std::string ok = std::string(z::kJSONNestingLimit, '[') + std::string(z::kJSONNestingLimit, ']');
    z::cJSON* tree = z::cJSON_Parse(ok.c_str());
    ASSERT_TRUE(tree);
    z::cJSON_Delete(tree);
    std::string tooDeep = "[" + ok + "]";
    EXPECT_EQ(z::cJSON_Parse(tooDeep.c_str()), nullptr);

    // Offset 5 is the closing brace, where a value was due. The good parse on the other thread
    // must leave this pointer alone.
    const char* mine = "{\"a\":}";
    EXPECT_EQ(z::cJSON_Parse(mine), nullptr);
    const char* theirs = nullptr;
    std::thread([&] {
        z::cJSON* good = z::cJSON_Parse("[1]");
        theirs = z::cJSON_GetErrorPtr();
        z::cJSON_Delete(good);
    }).join();
    EXPECT_EQ(theirs, nullptr);
    EXPECT_EQ(z::cJSON_GetErrorPtr(), mine + 5);
}

TEST(ZqsJson, LookupEditAndFormattedPrint) {
    z::cJSON* tree = z::cJSON_Parse("{\"Key\":1,\"key\":2,\"list\":[],\"obj\":{}}");
    ASSERT_TRUE(tree);
    // Lookup ignores case and takes the first match in order, so "KEY" finds "Key" with 1 and not
    // "key" with 2.
    EXPECT_EQ(z::cJSON_GetObjectItem(tree, "KEY")->valueint, 1);
    EXPECT_EQ(z::cJSON_GetArraySize(tree), 4);
    EXPECT_EQ(z::cJSON_GetObjectItem(tree, "missing"), nullptr);
    EXPECT_EQ(z::get_json_item(nullptr, "a"), nullptr);
    EXPECT_EQ(z::get_json_array_item(z::cJSON_GetObjectItem(tree, "list"), 0), nullptr);

    // On a match the tree owns the new item, and the item takes the name passed in: the key
    // changes from "Key" to "KEY".
    z::cJSON_ReplaceItemInObject(tree, "KEY", z::cJSON_CreateString("new"));
    z::cJSON* stray = z::cJSON_CreateTrue();
    z::cJSON_ReplaceItemInObject(tree, "absent", stray);  // stays the caller's
    z::cJSON_Delete(stray);
    EXPECT_EQ(printed(tree), "{\"KEY\":\"new\",\"key\":2,\"list\":[],\"obj\":{}}");
    z::cJSON_DeleteItemFromObject(tree, "key");  // the first match, ignoring case
    EXPECT_EQ(printed(tree), "{\"key\":2,\"list\":[],\"obj\":{}}");
    EXPECT_EQ(printed(tree, true), "{\n\t\"key\":\t2,\n\t\"list\":\t[],\n\t\"obj\":\t{\n}\n}");

    z::cJSON* array = z::cJSON_CreateArray();
    z::cJSON_AddItemToArray(array, z::cJSON_CreateNumber(1));
    // Index 0 puts the item in front, and index 9, past the end, appends. The array goes from 1 to
    // 0 1, then 0 1 2, then 0 "one" 2; adding null changes nothing.
    z::cJSON_InsertItemInArray(array, 0, z::cJSON_CreateNumber(0));
    z::cJSON_InsertItemInArray(array, 9, z::cJSON_CreateNumber(2));
    z::cJSON_ReplaceItemInArray(array, 1, z::cJSON_CreateString("one"));
    z::cJSON_AddItemToArray(array, nullptr);
    z::cJSON_AddItemReferenceToArray(array, z::cJSON_GetObjectItem(tree, "obj"));
    EXPECT_EQ(printed(array, true), "[0, \"one\", 2, {\n}]");
    z::cJSON_Delete(array);  // the reference leaves the borrowed object alone
    const char* strings[] = {"a", "\x01\"\\"};
    z::cJSON* list = z::cJSON_CreateStringArray(strings, 2);
    EXPECT_EQ(printed(list), "[\"a\",\"\\u0001\\\"\\\\\"]");
    z::cJSON_Delete(list);
    EXPECT_EQ(printed(tree), "{\"key\":2,\"list\":[],\"obj\":{}}");
    z::cJSON_Delete(tree);

    z::cJSON* top = z::cJSON_CreateObject();
    EXPECT_EQ(printed(top, true), "{\n}");
    z::cJSON_Delete(top);

    // Minifying rewrites the text in place, so it needs a writable array. The space in "a b"
    // survives because it is inside a string.
    char minify[] = "{ \"a b\" : 1, // note\n /* block */ \"c\":\t[ 2 ] }";
    z::cJSON_Minify(minify);
    EXPECT_STREQ(minify, "{\"a b\":1,\"c\":[2]}");
    EXPECT_EQ(z::read_json(""), nullptr);
    EXPECT_EQ(z::read_json(nullptr), nullptr);
}

TEST(ZqsJson, SharesATranslationUnitWithDebianCJSON) {
    ::cJSON* theirs = ::cJSON_Parse("{\"n\":1.50}");
    // Each tree must go back to the delete function of the library that made it.
    z::cJSON* ours = z::cJSON_Parse("{\"n\":1.50}");
    ASSERT_TRUE(theirs && ours);
    EXPECT_EQ(::cJSON_GetObjectItem(theirs, "n")->type, cJSON_Number);  // Debian's macro
    EXPECT_EQ(z::cJSON_GetObjectItem(ours, "n")->type, z::cJSONType::Number);
    EXPECT_EQ(printed(ours), "{\"n\":1.50}");
    ::cJSON_Delete(theirs);
    z::cJSON_Delete(ours);
}

namespace {
// AllocationHooks does not reset these counters and needs them to be equal when it starts; the
// test with the limited allocator zeroes them each round.
int g_allocations = 0, g_frees = 0;
void* countingMalloc(size_t size) {
    ++g_allocations;
    return malloc(size);
}
void countingFree(void* p) {
    // Freeing null matches no allocation, so counting it would upset the balance.
    if (p) ++g_frees;
    free(p);
}
}  // namespace

TEST(ZqsJson, AllocationHooks) {
    z::cJSON_Hooks hooks{&countingMalloc, &countingFree};
    z::cJSON_InitHooks(&hooks);
    z::cJSON* tree = z::cJSON_Parse("{\"a\":[1,\"two\"]}");
    char* text = z::cJSON_PrintUnformatted(tree);
    z::cJSON_free(text);
    z::cJSON_Delete(tree);
    // The tree and text are released before this reset; later, countingFree would not see them and
    // the counts would differ.
    z::cJSON_InitHooks(nullptr);
    EXPECT_GT(g_allocations, 0);
    EXPECT_EQ(g_allocations, g_frees);
    int before = g_allocations;
    z::cJSON_Delete(z::cJSON_Parse("[1]"));
    EXPECT_EQ(g_allocations, before);  // back on the system allocator
}

namespace {
int g_allowed = 0;
// Each success spends one unit of g_allowed. A refused call is not counted, so g_allocations holds
// just the blocks that need a free.
void* limitedMalloc(size_t size) {
    if (g_allowed <= 0) return nullptr;
    --g_allowed;
    ++g_allocations;
    return malloc(size);
}
}  // namespace

// A text many times the first buffer, escapes across its growth points, and every allocation
// of the print failing in turn: the text is whole or null, and nothing is lost.
TEST(ZqsJson, LongPrintsGrowTheirBufferAndFailCleanly) {
    std::string value, expected = "[\"";
    // Each round adds 6 characters that print as 13, so 18000 characters become 39000.
    for (int i = 0; i < 3000; ++i) {
        value += "ab\"c\n\x01";
        expected += "ab\\\"c\\n\\u0001";
    }
    expected += "\", 12345, null]";
    z::cJSON* tree = z::cJSON_CreateArray();
    z::cJSON_AddItemToArray(tree, z::cJSON_CreateString(value.c_str()));
    z::cJSON_AddItemToArray(tree, z::cJSON_CreateNumber(12345));
    z::cJSON_AddItemToArray(tree, z::cJSON_CreateNull());
    char* text = z::cJSON_Print(tree);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    z::cJSON_free(text);

    z::cJSON_Hooks hooks{&limitedMalloc, &countingFree};
    // With a budget of 0 the first allocation of the print fails, with 1 the second, and so on.
    // The tree comes from the default allocator, so the hooks are set only around the print and
    // its free, and are gone again before the tree is deleted.
    for (int allowed = 0; allowed < 12; ++allowed) {
        g_allocations = g_frees = 0;
        g_allowed = allowed;
        z::cJSON_InitHooks(&hooks);
        char* t = z::cJSON_Print(tree);
        if (t) {
            EXPECT_EQ(std::string(t), expected) << allowed;
            z::cJSON_free(t);
        }
        z::cJSON_InitHooks(nullptr);
        EXPECT_EQ(g_allocations, g_frees) << allowed;
    }
    z::cJSON_Delete(tree);
}
