/*
 * Checks the wire format without any network: packages are split out of a byte stream, messages
 * are encoded and decoded, and handshake texts are parsed and built. Most tests walk a table of
 * inputs that sit on both sides of a limit, with the expected result beside each. A refusal has to
 * come with a reason, and decoded fields are compared only for inputs that are accepted.
 */
#include "pomelo_codec.h"

#include <gtest/gtest.h>

namespace {

using namespace zlpomelo;

// Builds a string from byte values and keeps zero bytes, at which a string made from a plain
// literal would end.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(b));
    return s;
}

TEST(PomeloPackages, SplitsAStreamFedInPieces) {
    std::string stream = encode_package(kHandshake, "{\"code\":200}") + encode_package(kHeartbeat, "") +
                         encode_package(kData, std::string("\x04\x01ok", 4));
    PackageReader reader;
    std::vector<Package> out;
    // One byte per call is the finest split there is: every head and every non-empty body arrives
    // in pieces. Finished packages gather in out across the calls.
    for (char c : stream) ASSERT_TRUE(reader.feed(&c, 1, out, nullptr));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, kHandshake);
    EXPECT_EQ(out[0].body, "{\"code\":200}");
    EXPECT_EQ(out[1].type, kHeartbeat);
    EXPECT_EQ(out[1].body, "");
    // The reader leaves the inside of a data package alone, so flag and id still count among the 4
    // bytes.
    EXPECT_EQ(out[2].body.size(), 4u);
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(PomeloPackages, RefusesBadHeads) {
    // The length is three bytes, highest first. 10 00 00 is 1048576, exactly kMaxBody, and 10 00
    // 01 is 1048577. A head is judged as soon as its four bytes are there, before any of the body
    // arrives.
    struct Case {
        std::string head;
        bool ok;
    } cases[] = {
        {bytes({0, 0, 0, 0}), false},           // type 0
        {bytes({6, 0, 0, 0}), false},           // type 6
        {bytes({0xff, 0, 0, 0}), false},
        {bytes({4, 0xff, 0xff, 0xff}), false},  // 16 MiB
        {bytes({4, 0x10, 0, 1}), false},        // one byte over the limit
        {bytes({4, 0x10, 0, 0}), true},         // exactly the limit: waits for the body
        {bytes({5, 0, 0}), true},               // unfinished head
    };
    for (const Case& c : cases) {
        PackageReader reader;
        std::vector<Package> out;
        std::string why;
        EXPECT_EQ(reader.feed(c.head.data(), c.head.size(), out, &why), c.ok) << why;
        // Holds for the accepted heads as well, as their package is not complete yet.
        EXPECT_TRUE(out.empty());
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            EXPECT_FALSE(reader.feed("", 0, out, nullptr)) << "a failed reader stays failed";
        }
    }
}

TEST(PomeloMessages, EncodesRequestsAsTheServerReadsThem) {
    std::string out;
    ASSERT_TRUE(encode_message(kRequest, 1, "a.b.c", "{}", out));
    // The order is flag, id, route length, route and body; the body has no length of its own and
    // runs to the end.
    EXPECT_EQ(out, bytes({0x00, 0x01, 5}) + "a.b.c{}");
    ASSERT_TRUE(encode_message(kRequest, 300, "r", "", out));
    // An id is written in groups of seven bits, lowest first, with the high bit set while more
    // follow. 300 is 2 * 128 + 44, so the bytes are 0xac (0x80 + 44) and 0x02.
    EXPECT_EQ(out, bytes({0x00, 0xac, 0x02, 1}) + "r");
    ASSERT_TRUE(encode_message(kNotify, 9, "r", "x", out));
    // The id 9 is dropped: the route length follows the flag directly.
    EXPECT_EQ(out, bytes({0x02, 1}) + "rx");
    EXPECT_FALSE(encode_message(kRequest, 0, "r", "", out));
    EXPECT_FALSE(encode_message(kRequest, kMaxMessageId + 1, "r", "", out));
    EXPECT_FALSE(encode_message(kRequest, 1, "", "", out));
    // The route length is a single byte, so 256 is the first length that does not fit.
    EXPECT_FALSE(encode_message(kRequest, 1, std::string(256, 'r'), "", out));
    // A push only travels from server to client, so encoding one is refused.
    EXPECT_FALSE(encode_message(kPush, 1, "r", "", out));
}

TEST(PomeloMessages, DecodesWhatAServerSends) {
    RouteDict dict{{7, "onMsg"}};
    // The five id bytes carry 7 bits each. Four times 0xff fill the low 28 bits, and a last byte
    // of 0x07 then gives 2^31 - 1, the largest id. A last byte of 0x08 after empty groups gives
    // 2^31, one too many, and 0x1f would need 33 bits. A route code is two bytes, high byte first,
    // so 00 07 finds the entry 7 of dict while 00 08 finds none.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        int type;
        uint32_t id;
        std::string route, payload;
    } cases[] = {
        {"response", bytes({0x04, 0x01}) + "{\"a\":1}", true, kResponse, 1, "", "{\"a\":1}"},
        {"response, two-byte id", bytes({0x04, 0xac, 0x02}), true, kResponse, 300, "", ""},
        {"largest id", bytes({0x04, 0xff, 0xff, 0xff, 0xff, 0x07}), true, kResponse, kMaxMessageId, "", ""},
        {"push", bytes({0x06, 5}) + "onMsg{}", true, kPush, 0, "onMsg", "{}"},
        {"compressed push", bytes({0x07, 0, 7}) + "{}", true, kPush, 0, "onMsg", "{}"},
        {"empty", "", false, 0, 0, "", ""},
        {"reserved bits", bytes({0x14, 0x01}), false, 0, 0, "", ""},
        {"request from a server", bytes({0x00, 0x01, 1}) + "r", false, 0, 0, "", ""},
        {"notify from a server", bytes({0x02, 1}) + "r", false, 0, 0, "", ""},
        {"type 4", bytes({0x08, 1}) + "r", false, 0, 0, "", ""},
        {"response without id", bytes({0x04}), false, 0, 0, "", ""},
        {"unfinished id", bytes({0x04, 0x81}), false, 0, 0, "", ""},
        {"six-byte id", bytes({0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false, 0, 0, "", ""},
        {"id over 32 bits", bytes({0x04, 0xff, 0xff, 0xff, 0xff, 0x1f}), false, 0, 0, "", ""},
        {"id 2^31", bytes({0x04, 0x80, 0x80, 0x80, 0x80, 0x08}), false, 0, 0, "", ""},
        {"id 0", bytes({0x04, 0x00}), false, 0, 0, "", ""},
        {"compressed response", bytes({0x05, 0x01}), false, 0, 0, "", ""},
        {"route past the end", bytes({0x06, 9}) + "onMsg", false, 0, 0, "", ""},
        {"empty route", bytes({0x06, 0}) + "{}", false, 0, 0, "", ""},
        {"push without route", bytes({0x06}), false, 0, 0, "", ""},
        {"unknown route code", bytes({0x07, 0, 8}), false, 0, 0, "", ""},
        {"short route code", bytes({0x07, 0}), false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        Message m;
        std::string why;
        bool ok = decode_message(c.body, dict, m, &why);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            EXPECT_FALSE(why.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(m.type, c.type) << c.name;
        EXPECT_EQ(m.id, c.id) << c.name;
        EXPECT_EQ(m.route, c.route) << c.name;
        EXPECT_EQ(m.body, c.payload) << c.name;
    }
}

TEST(PomeloHandshake, ReadsWhatItNeedsAndIgnoresTheRest) {
    // A heartbeat of 0.5 is 0 in whole seconds but 500 in milliseconds, which is why both are
    // compared. 65535 is the largest route code, and 65536 would wrap to 0 in 16 bits. The code
    // 4294967496 is 2^32 + 200 and would pass for 200 if it were cut to 32 bits. Whole numbers
    // written as 7.0 or 200.0 are accepted, 1.5 is not.
    struct Case {
        const char* body;
        bool ok;
        int code, heartbeat, heartbeat_ms;
        size_t dict;
    } cases[] = {
        {"{\"code\":200,\"sys\":{\"heartbeat\":3}}", true, 200, 3, 3000, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":{\"onMsg\":1,\"a.b\":65535},\"protos\":{}},\"user\":{}}", true, 200, 3, 3000, 2},
        {"{\"code\":200,\"sys\":{\"future\":[1,2]},\"extra\":true}", true, 200, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":0.5}}", true, 200, 0, 500, 0},
        {"{\"code\":500}", true, 500, 0, 0, 0},
        {"{\"code\":501}", true, 501, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"not json", false, 0, 0, 0, 0},
        {"[200]", false, 0, 0, 0, 0},
        {"{\"sys\":{}}", false, 0, 0, 0, 0},
        {"{\"code\":\"200\"}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":3}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":-1}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":\"3\"}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":1e12}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":[]}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"a\":65536}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"a\":\"1\"}}}", false, 0, 0, 0, 0},
        // Numbers past the range read: refused, never a throw out of jsoncpp's accessors.
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":18446744073709551615}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":9223372036854775808}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":-9223372036854775809}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":-1}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":1.5}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":1e300}}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"dict\":{\"route\":7.0,\"b\":0}}}", true, 200, 0, 0, 2},
        {"{\"code\":18446744073709551615}", false, 0, 0, 0, 0},
        {"{\"code\":4294967496}", false, 0, 0, 0, 0},
        {"{\"code\":2147483648}", false, 0, 0, 0, 0},
        {"{\"code\":200.0}", true, 200, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":18446744073709551615}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":1e999}}", false, 0, 0, 0, 0},
        {"{\"code\":200,\"sys\":{\"heartbeat\":86400}}", true, 200, 86400, 86400000, 0},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, so that no value or route of an earlier one can satisfy
        // the checks.
        Handshake hs;
        std::string why;
        bool ok = parse_handshake(c.body, hs, &why);
        EXPECT_EQ(ok, c.ok) << c.body;
        if (!ok) continue;
        EXPECT_EQ(hs.code, c.code) << c.body;
        EXPECT_EQ(hs.heartbeat, c.heartbeat) << c.body;
        EXPECT_EQ(hs.heartbeat_ms, c.heartbeat_ms) << c.body;
        EXPECT_EQ(hs.dict.size(), c.dict) << c.body;
    }
    // Nested past jsoncpp's depth limit, where it throws: refused as no JSON object.
    for (size_t levels : {size_t{1001}, size_t{100000}}) {
        // The brackets are balanced and the text is well-formed, so only its depth can be the
        // cause of the refusal.
        const std::string deep = "{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":" + std::string(levels, '[') +
                                 std::string(levels, ']') + "}}";
        Handshake hs;
        std::string why;
        EXPECT_FALSE(parse_handshake(deep, hs, &why)) << levels;
        EXPECT_EQ(why, "handshake is not a JSON object") << levels;
    }
}

TEST(PomeloHandshake, RequestCarriesTheUserObject) {
    // Without a user text the member is still sent, as an empty object.
    EXPECT_EQ(handshake_request(""), "{\"sys\":{\"type\":\"zlumo-cpp\",\"version\":\"0.1.0\"},\"user\":{}}");
    EXPECT_NE(handshake_request("{\"uid\":5}").find("\"user\":{\"uid\":5}"), std::string::npos);
    EXPECT_TRUE(is_json_object("{}"));
    EXPECT_FALSE(is_json_object("[1]"));
    EXPECT_FALSE(is_json_object("{"));
    // An object on the outside, but nested too deeply to be parsed.
    const std::string deep = "{\"a\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    EXPECT_FALSE(is_json_object(deep));
    // A user text that is not accepted as an object is left out, and the request is the same as
    // without one.
    EXPECT_EQ(handshake_request(deep), handshake_request(""));
}

}  // namespace
