/*
 * Checks the bytes ASRRequestBuilder produces: multipart packages, function bits and the frames of
 * the chunked upload. build makes one package, tests its delimiters and inflates its JSON; the
 * other helpers look into that JSON. Parameters and the kept JSON tree are handed on from call to
 * call, because the builder writes the serial number back and reuses the tree for later packages,
 * so tests that build several packages depend on the order of the calls. In the failures tested,
 * domain 30 goes with code 1 for a missing parameter and code 5 for an invalid one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "core/utility/PlatformPaths.h"
#include "asr_test_params.h"
#include "gzip_support.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// 19 bytes: 2 for CR LF, 15 for the hyphens and boundary, 2 for CR LF. The closing line has 21, as
// two more hyphens follow the boundary.
const std::string kDelimiter = "\r\n----ZQ**VR++LIB\r\n";  // CR LF, "--", the 13-character boundary, CR LF
const std::string kClosing = "\r\n----ZQ**VR++LIB--\r\n";

ASRParams baseParams() { return zqsonline::recognitionParams(); }

struct Built {
    zqs_shared_ptr<unsigned char> body;
    std::string bytes;
    std::string json;  // the inflated JSON part
    short domain = 0, code = 0;
    std::string text;
    // Starts at an arbitrary value, so a test can see that a failed build has not written it.
    unsigned int length = 12345;
};

// Builds one package and takes its multipart body apart.
Built build(ASRParams* params, zqs_shared_ptr<cJSON>& kept, int index, const std::string& audio = "") {
    Built b;
    b.body = ASRRequestBuilder::buildRequest(reinterpret_cast<const unsigned char*>(audio.data()),
                                             static_cast<int>(audio.size()), b.length, index, params, kept, b.domain,
                                             b.code, b.text, nullptr);
    if (!b.body) return b;
    b.bytes.assign(reinterpret_cast<char*>(b.body.getPTR()), b.length);
    // 59 is the fixed framing, 19 + 19 + 21, so g is the length of the compressed JSON. With 5
    // bytes of audio in a body of 300, g is 236: the second delimiter is at 255, the audio at 274
    // and the closing line at 279.
    size_t g = b.bytes.size() - 59 - audio.size();
    // EXPECT and not ASSERT, because gtest's ASSERT macros do not compile in a function that
    // returns a value.
    EXPECT_EQ(b.bytes.substr(0, 19), kDelimiter);
    EXPECT_EQ(b.bytes.substr(19, 2), "u{");
    EXPECT_EQ(b.bytes.substr(19 + g, 19), kDelimiter);
    EXPECT_EQ(b.bytes.substr(38 + g, audio.size()), audio);
    EXPECT_EQ(b.bytes.substr(38 + g + audio.size()), kClosing);
    b.json = zqsonline::inflateGzip(b.bytes.substr(19, g), true);
    return b;
}

// Walks the members in document order and keeps duplicates, which a lookup by name would hide.
// Text that does not parse gives an empty list.
std::vector<std::string> keys(const std::string& json) {
    std::vector<std::string> names;
    cJSON* tree = cJSON_Parse(json.c_str());
    for (cJSON* item = tree ? tree->child : nullptr; item; item = item->next) names.push_back(item->string);
    cJSON_Delete(tree);
    return names;
}

// Returns the first member of that name. Whatever has no string value, be it a number or an array,
// comes back as the number placeholder, so a match with digits also proves that the value is a
// JSON string.
std::string member(const std::string& json, const char* name) {
    cJSON* tree = cJSON_Parse(json.c_str());
    cJSON* item = cJSON_GetObjectItem(tree, name);
    std::string value = item && item->valuestring ? item->valuestring : (item ? "<number>" : "<absent>");
    cJSON_Delete(tree);
    return value;
}

std::string printed(const zqs_shared_ptr<cJSON>& tree) {
    char* text = cJSON_Print(tree.getPTR());
    std::string result(text ? text : "");
    free(text);
    return result;
}

}  // namespace

TEST(ASRBuilder, FirstPackageLayoutAndMembers) {
    ASRParams params = baseParams();
    zqs_shared_ptr<cJSON> kept;
    Built b = build(&params, kept, 1, "AUDIO");
    ASSERT_TRUE(b.body) << b.text;
    EXPECT_EQ(b.bytes.size(), b.length);
    // The JSON part is the kept tree printed in its indented form.
    ASSERT_TRUE(kept);
    EXPECT_EQ(b.json, printed(kept));
    EXPECT_EQ(keys(b.json), (std::vector<std::string>{"uid", "pfm", "ver", "idx", "pdt", "glb", "enc", "rtn", "ptc", "fun"}));
    EXPECT_EQ(member(b.json, "uid"), UUIDFactory::getIdentity());
    EXPECT_EQ(member(b.json, "pfm"), "linux&1");
    EXPECT_EQ(member(b.json, "idx"), "1");
    EXPECT_EQ(member(b.json, "enc"), "utf-8");
    EXPECT_EQ(member(b.json, "rtn"), "json");
    EXPECT_EQ(member(b.json, "fun"), "262145");
    // The serial number made for the utterance is written back and used again.
    ASSERT_EQ(params.count(ASR_ONLINE_PARAM_KEY_SN_STRING), 1u);
    std::string sn = params[ASR_ONLINE_PARAM_KEY_SN_STRING].valueString();
    EXPECT_EQ(member(b.json, "glb"), sn);
    Built next = build(&params, kept, 2);
    EXPECT_EQ(member(next.json, "glb"), sn);
}

// The kept tree goes through stages: index -1 builds a first package with bua and prop_list, index
// 2 builds a shorter tree, and 3, -5 and 4 take that one over with a new idx. The builds must
// therefore stay in this order.
TEST(ASRBuilder, LaterPackagesCarryLessAndReuseTheJsonOfPackageTwo) {
    ASRParams params = baseParams();
    params[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("305");
    params[ASR_ONLINE_PARAM_KEY_BUA_STRING] = std::string("agent");
    params[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>({ZQ_PROPERTY_DEFAULT_SEARCH});
    zqs_shared_ptr<cJSON> kept;
    Built first = build(&params, kept, -1);
    EXPECT_EQ(member(first.json, "bua"), "agent");
    EXPECT_EQ(member(first.json, "prop_list"), "{\"prop_list\":[10005]}");
    Built second = build(&params, kept, 2, "a");
    std::vector<std::string> laterKeys = {"idx", "pdt", "glb", "enc", "rtn", "ptc", "fun"};
    EXPECT_EQ(keys(second.json), laterKeys);
    for (int index : {3, -5}) {
        params[ASR_ONLINE_PARAM_KEY_PDT_STRING] = std::string("9999");  // not read again: the tree is reused
        Built later = build(&params, kept, index, "bb");
        ASSERT_TRUE(later.body);
        EXPECT_EQ(keys(later.json), laterKeys);
        EXPECT_EQ(member(later.json, "idx"), std::to_string(index));
        // Still 1536 though the parameter now says 9999: the value comes from the tree built for
        // package 2.
        EXPECT_EQ(member(later.json, "pdt"), "1536");
    }
    // A package without audio: the three delimiter lines around the JSON and nothing else.
    Built empty = build(&params, kept, 4);
    ASSERT_TRUE(empty.body);  // build() checked the layout with no audio between the delimiters
    EXPECT_EQ(member(empty.json, "idx"), "4");
}

// Each row removes one key and gives a package index at which its absence must be noticed. The
// message ends in the key, the caller's length stays as it was and kept stays empty.
TEST(ASRBuilder, MissingParametersFailWithTheirKey) {
    struct Case {
        const char* remove;
        int index;
        const char* text;
    } cases[] = {
        {ASR_ONLINE_PARAM_KEY_NET_INT, 1, "Decoder missing parameters: net.int"},
        {ASR_ONLINE_PARAM_KEY_PLATFORM_STRING, 1, "Decoder missing parameters: platform.string"},
        {ASR_ONLINE_PARAM_KEY_VER_STRING, -1, "Decoder missing parameters: ver.string"},
        {ASR_ONLINE_PARAM_KEY_PDT_STRING, 2, "Decoder missing parameters: pdt.string"},
        {ASR_ONLINE_PARAM_KEY_PTC_STRING, 2, "Decoder missing parameters: ptc.string"},
    };
    for (const Case& c : cases) {
        ASRParams params = baseParams();
        params.erase(c.remove);
        zqs_shared_ptr<cJSON> kept;
        Built b = build(&params, kept, c.index);
        EXPECT_FALSE(b.body) << c.remove;
        EXPECT_EQ(b.domain, 30);
        EXPECT_EQ(b.code, 1);
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.length, 12345u);
        EXPECT_FALSE(kept);
    }
    zqs_shared_ptr<cJSON> kept;
    Built none = build(nullptr, kept, 1);
    EXPECT_EQ(none.text, "Decoder missing parameters: missing all config!!");
}

// The list is translated, not copied: three properties give two numbers in the first row, and two
// give one in the third. The city property needs the city id parameter and fails without it; an
// empty list leaves the member out altogether.
TEST(ASRBuilder, PropertyLists) {
    struct Case {
        PropertyList list;
        bool withCity;
        const char* propList;
        const char* cityId;
    } cases[] = {
        {{ZQ_PROPERTY_OFFLINE_14, ZQ_PROPERTY_DEFAULT_SEARCH, ZQ_PROPERTY_OFFLINE_16}, false, "{\"prop_list\":[10005,10005]}", "<absent>"},
        {{ZQ_PROPERTY_CITY, ZQ_PROPERTY_OFFLINE_18}, true, "{\"prop_list\":[10060,10005]}", "131"},
        {{ZQ_PROPERTY_OFFLINE_19, ZQ_PROPERTY_OFFLINE_20}, false, "{\"prop_list\":[10005]}", "<absent>"},
        {{}, false, "<absent>", "<absent>"},
    };
    for (const Case& c : cases) {
        ASRParams params = baseParams();
        params[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>(c.list);
        if (c.withCity) params[ASR_ONLINE_PARAM_KEY_CITY_ID_INT] = 131;
        zqs_shared_ptr<cJSON> kept;
        Built b = build(&params, kept, 1);
        ASSERT_TRUE(b.body) << b.text;
        EXPECT_EQ(member(b.json, "prop_list"), c.propList);
        EXPECT_EQ(member(b.json, "city_id"), c.cityId);
        if (c.withCity) {
            std::vector<std::string> names = keys(b.json);
            auto city = std::find(names.begin(), names.end(), "city_id");
            auto list = std::find(names.begin(), names.end(), "prop_list");
            EXPECT_LT(city, list);
        }
    }
    ASRParams params = baseParams();
    params[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>({ZQ_PROPERTY_CITY});
    zqs_shared_ptr<cJSON> kept;
    Built b = build(&params, kept, 1);
    EXPECT_FALSE(b.body);
    EXPECT_EQ(b.text, "Decoder missing parameters: city_id.int");
}

// -1 leaves a parameter as baseParams has it. Punctuation settings can add a bit: mode 0 with
// disabling on gives 262145 + 65536 = 327681, mode 2 with it off gives 262145 + 131072 = 393217,
// while mode 4 adds none. In the last row contacts is on and the two other switches are off, which
// leaves 536870912 (0x20000000) alone.
TEST(ASRBuilder, FunctionBits) {
    struct Case {
        int mode;  // -1: absent
        int disablePunc, contacts, serverVad, early;  // -1: absent
        unsigned expected;
    } cases[] = {
        {-1, -1, -1, -1, -1, 262145u},
        {4, 1, -1, -1, -1, 262145u},
        {0, 1, -1, -1, -1, 262145u | 0x10000u},
        {2, 0, -1, -1, -1, 262145u | 0x20000u},
        {-1, -1, 1, 0, 0, 536870912u},
    };
    for (const Case& c : cases) {
        ASRParams params = baseParams();
        if (c.mode >= 0) params[ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT] = c.mode;
        if (c.disablePunc >= 0) params[ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL] = c.disablePunc != 0;
        if (c.contacts >= 0) params[ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL] = c.contacts != 0;
        if (c.serverVad >= 0) params[ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL] = c.serverVad != 0;
        if (c.early >= 0) params[ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL] = c.early != 0;
        EXPECT_EQ(ASRRequestBuilder::functionBits(&params), c.expected) << c.mode;
    }
}

// The ptc value decides which members are sent: 305 carries rsv and cok, 302 carries neither
// although their parameters are still set. Index 1 is used each time, so the tree is built afresh
// and not reused.
TEST(ASRBuilder, ProtocolMembersReservedPairsAndUserPairs) {
    ASRParams params = baseParams();
    params[ASR_ONLINE_PARAM_KEY_NET_INT] = 1;
    params[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("305");
    params[ASR_ONLINE_PARAM_KEY_RESERVED] = param<TextPairs>(TextPairs{{"b", "2"}, {"a", "1"}});
    params[ASR_ONLINE_PARAM_KEY_USER_PARAMS] = param<TextPairs>(TextPairs{{"uid", "second"}});
    params[ASR_ONLINE_PARAM_KEY_COOKIE_STRING] = std::string("c=1");
    zqs_shared_ptr<cJSON> kept;
    Built b = build(&params, kept, 1);
    ASSERT_TRUE(b.body) << b.text;
    // The pairs come out ordered by name, not as b, a in the way they were written, and the
    // net.int parameter follows them as net_type.
    EXPECT_EQ(member(b.json, "rsv"), "a=1&b=2&net_type=1");
    EXPECT_EQ(member(b.json, "cok"), "c=1");
    std::vector<std::string> names = keys(b.json);
    // A user pair does not replace a member of the same name, so uid appears twice, once at the
    // very front.
    EXPECT_EQ(std::count(names.begin(), names.end(), "uid"), 2);
    EXPECT_EQ(names.front(), "uid");

    params[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("302");
    Built other = build(&params, kept, 1);
    for (const char* absent : {"bua", "cok", "pu", "frm", "rsv"}) EXPECT_EQ(member(other.json, absent), "<absent>");

    // A reserved pair that would add another pair to the joined text is refused.
    params[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("301");
    // Joined as it stands this would read a=1&net_type=9&net_type=1, with net_type given twice.
    params[ASR_ONLINE_PARAM_KEY_RESERVED] = param<TextPairs>(TextPairs{{"a", "1&net_type=9"}});
    Built refused = build(&params, kept, 1);
    EXPECT_FALSE(refused.body);
    EXPECT_EQ(refused.domain, 30);
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.text, "Decoder invalid parameter: rsv.map<string,string>");
}

// A frame is a 4-byte little-endian count, a type byte and the payload; the count covers type and
// payload but not itself. 300 bytes of audio give 301, which is 0x12D and so 2d 01 00 00, in a
// frame of 305 bytes. The finish frame has no payload and counts 1.
TEST(ASRBuilder, ChunkFrames) {
    unsigned int length = 0;
    zqs_shared_ptr<unsigned char> finish = ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_FINISH, length);
    ASSERT_TRUE(finish);
    // The explicit length 5 is needed because the bytes hold zeros, at which a plain literal would
    // end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(finish.getPTR()), length), std::string("\x01\x00\x00\x00\x03", 5));
    std::string audio(300, 'A');
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkData(
        reinterpret_cast<const unsigned char*>(audio.data()), 300, TYPE_UPLOAD_AUDIO, length);
    EXPECT_EQ(length, 305u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.getPTR()), 5), std::string("\x2d\x01\x00\x00\x01", 5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.getPTR()) + 5, 300), audio);
}

TEST(ASRBuilder, ChunkParameterPacket) {
    ASRParams params = baseParams();
    params[ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = std::string("chunk-key");
    params[ASR_ONLINE_PARAM_KEY_CHUNK_PARAM] = std::string("{\"query\":1}");
    params[ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = 16000;
    params[ASR_ONLINE_PARAM_KEY_CITY_ID_INT] = 131;
    params[ASR_ONLINE_PARAM_KEY_APP_STRING] = std::string("app");
    params[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>({ZQ_PROPERTY_OFFLINE_14, ZQ_PROPERTY_DEFAULT_SEARCH});
    unsigned int length = 0;
    short domain = 0, code = 0;
    std::string text;
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkUpParams(&params, length, domain, code, text);
    ASSERT_TRUE(frame) << text;
    std::string bytes(reinterpret_cast<char*>(frame.getPTR()), length);
    // Each char goes through unsigned char so that values above 127 are not sign-extended; the top
    // byte is widened to uint32_t because its shift could otherwise reach the sign bit of int.
    uint32_t counted = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
                       static_cast<unsigned char>(bytes[2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
    EXPECT_EQ(counted + 4, length);
    EXPECT_EQ(bytes[4], 0);
    std::string json = zqsonline::inflateGzip(bytes.substr(5), true);
    EXPECT_EQ(keys(json), (std::vector<std::string>{"key", "pam", "cuid", "pfm", "ver", "pid", "smr", "sn", "app", "cid",
                                                    "prop_list", "fun"}));
    cJSON* tree = cJSON_Parse(json.c_str());
    ASSERT_TRUE(tree);
    // Indented form, as the tree prints it.
    char* again = cJSON_Print(tree);
    EXPECT_EQ(json, again);
    free(again);
    // Here pid and fun are JSON numbers and prop_list is an array, whereas the multipart packages
    // carry pdt, fun and prop_list as strings.
    EXPECT_EQ(cJSON_GetObjectItem(tree, "pid")->type & 0xFF, cJSONType::Number);
    EXPECT_EQ(cJSON_GetObjectItem(tree, "pid")->valueint, 1536);
    EXPECT_EQ(cJSON_GetObjectItem(tree, "smr")->valueint, 16000);
    EXPECT_EQ(cJSON_GetObjectItem(tree, "cid")->valueint, 131);
    EXPECT_EQ(cJSON_GetObjectItem(tree, "fun")->valueint, 262145);
    EXPECT_EQ(cJSON_GetObjectItem(tree, "fun")->type & 0xFF, cJSONType::Number);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(tree, "prop_list")), 2);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(tree, "prop_list"), 0)->valueint, 100014);
    EXPECT_STREQ(cJSON_GetObjectItem(tree, "pfm")->valuestring, "linux&1");
    EXPECT_STREQ(cJSON_GetObjectItem(tree, "sn")->valuestring, params[ASR_ONLINE_PARAM_KEY_SN_STRING].valueString().c_str());
    cJSON_Delete(tree);

    // Text that is not wholly digits or is negative is refused, and length keeps the 7 set before
    // the call, which shows that a failure does not write it.
    for (const char* product : {"15a6", "", "-1"}) {
        params[ASR_ONLINE_PARAM_KEY_PDT_STRING] = std::string(product);
        length = 7;
        EXPECT_FALSE(ASRRequestBuilder::buildChunkUpParams(&params, length, domain, code, text)) << product;
        EXPECT_EQ(domain, 30);
        EXPECT_EQ(code, 5);
        EXPECT_EQ(text, "Decoder invalid parameter: pdt.string");
        EXPECT_EQ(length, 7u);
    }
}
