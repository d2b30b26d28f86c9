// The assistant request and text-query records, the answer reader, the counting pointer and
// the answer rewrite where no music link is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonParseStrategy.h"
#include "LumoMessage.h"
#include "temp_dir.h"
#include "lumo_log.h"
#include "ZLumoDevice.h"
#include "json_text.h"
#include "http_utility.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "music_link.h"

namespace {

using namespace zlumo;

// Global is one instance shared by the whole test program, so a value left by one test would show
// up in the next test's request. Storing an empty text is enough to switch a setting off: with all
// eight empty, the request has no ais_switch, debug_ws_url or debug_token member.
void clear_settings() {
    Global* g = Global::get_instance();
    for (const char* key : {ZLUMO_APPID, ZLUMO_APPKEY, ZLUMO_DEVICEID, ZLUMO_USER_ZQUSS,
                            ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, ZLUMO_AIS_SWITCH, ZLUMO_DEBUG_WS_URL,
                            ZLUMO_DEBUG_TOKEN}) {
        g->set_parameter(key, std::string());
    }
}

class RequestMessage : public ::testing::Test {
protected:
    void SetUp() override { clear_settings(); }
    // The settings are emptied again for whatever test runs next, and the device provider is
    // destroyed because a speaker added by a test would otherwise put device_interface and
    // device_status into later requests.
    void TearDown() override {
        clear_settings();
        DeviceProvider::destroy();
    }
    // Builds the voice request under the given id and parses it back, so tests can look at members
    // instead of text. A fatal assertion cannot be used in a function that returns a value, so a
    // parse failure is recorded and the caller goes on with v as the parse left it.
    static Json::Value chunk(const std::string& id = "cid") {
        Json::Value v;
        EXPECT_TRUE(parse_json_text(LumoMessage::get_voice_chunk_parm_v2(id), v));
        return v;
    }
};

TEST_F(RequestMessage, AssistantRequestWithoutSettings) {
    // The whole text is compared, which also fixes the three-space indent, the key order and the
    // final newline. Unset settings stay in as empty texts, the one id given fills both
    // client_msg_id and service_id, and CUID is empty because there is neither an app id nor a
    // device id to hash.
    const char* expected =
        "{\n"
        "   \"CUID\" : \"\",\n"
        "   \"ZQUSS\" : \"\",\n"
        "   \"_is_from_avs_or_qrn\" : 1,\n"
        "   \"app_ver\" : \"2.0.0\",\n"
        "   \"appid\" : \"\",\n"
        "   \"appkey\" : \"\",\n"
        "   \"client_msg_id\" : \"cid\",\n"
        "   \"debug\" : 0,\n"
        "   \"from_client\" : \"sdk\",\n"
        "   \"operation_system\" : \"linux\",\n"
        "   \"operation_system_version\" : \"\",\n"
        "   \"request_from\" : \"0\",\n"
        "   \"request_type\" : \"0\",\n"
        "   \"request_uid\" : \"\",\n"
        "   \"sample_name\" : \"moss_ridge_wireless\",\n"
        "   \"sdk_ui\" : \"no\",\n"
        "   \"service_id\" : \"cid\",\n"
        "   \"supported_content_type\" : [ \"audio\", \"speech\" ]\n"
        "}\n";
    EXPECT_EQ(expected, LumoMessage::get_voice_chunk_parm_v2("cid"));
}

TEST_F(RequestMessage, EveryMemberInKeyOrder) {
    Global* g = Global::get_instance();
    g->set_parameter(ZLUMO_APPID, std::string("a"));
    g->set_parameter(ZLUMO_APPKEY, std::string("k"));
    g->set_parameter(ZLUMO_DEVICEID, std::string("d"));
    g->set_parameter(ZLUMO_USER_ZQUSS, std::string("z"));
    // The switch is read as a leading number: the blank before the 1 and the letter after it are
    // passed over, so this text counts as 1 and the member is sent as the number 1.
    g->set_parameter(ZLUMO_AIS_SWITCH, std::string(" 1x"));
    g->set_parameter(ZLUMO_DEBUG_WS_URL, std::string("wss://dbg"));
    g->set_parameter(ZLUMO_DEBUG_TOKEN, std::string("t"));
    // Without a device the two device members are left out, as the request without settings shows.
    // One speaker is enough to bring both in.
    DeviceProvider::get_instance()->add_device(DEVICE_SPEAKER);
    std::string text = LumoMessage::get_voice_chunk_parm_v2("cid");
    Json::Value v;
    ASSERT_TRUE(parse_json_text(text, v));
    const std::vector<std::string> order = {
        "CUID", "ZQUSS", "_is_from_avs_or_qrn", "ais_switch", "app_ver", "appid", "appkey", "client_msg_id",
        "debug", "debug_token", "debug_ws_url", "device_interface", "device_status", "from_client",
        "operation_system", "operation_system_version", "request_from", "request_type", "request_uid",
        "sample_name", "sdk_ui", "service_id", "supported_content_type"};
    // jsoncpp hands member names back sorted, so this comparison proves which members exist but
    // says nothing of their order in the text. The loop below checks the order.
    EXPECT_EQ(order, v.getMemberNames());
    size_t at = 0;
    for (const std::string& key : order) {
        // The newline and exactly three spaces match a top-level member only, as nested members
        // are indented further. Keeping next + 1 rather than next means that the first comparison
        // holds against the starting 0.
        size_t next = text.find("\n   \"" + key + "\" : ");
        ASSERT_NE(std::string::npos, next) << key;
        EXPECT_GT(next + 1, at) << key;
        at = next + 1;
    }
    // The literal hash pins md5_hex itself. Without it the next check would compare the function
    // with its own result and pass even if the hash were wrong. The input is the app id "a" and
    // the device id "d" joined by a bar.
    EXPECT_EQ("1c828a704f46eb44435b1608ed5ff67c", md5_hex("a|d"));
    EXPECT_EQ(md5_hex("a|d"), v["CUID"].asString());
    EXPECT_EQ(v["CUID"], v["request_uid"]);
    EXPECT_EQ(1, v["ais_switch"].asInt());
    EXPECT_EQ("z", v["ZQUSS"].asString());
    EXPECT_TRUE(v["device_status"]["Speaker"].isObject());
    EXPECT_TRUE(v["device_interface"]["Speaker"].isObject());
}

TEST_F(RequestMessage, SwitchAndContentTypeSettings) {
    Global* g = Global::get_instance();
    // None of these reads as the number 1, so the member is left out altogether and not sent as 0.
    // The word "true" does not count as on here.
    for (const char* off : {"0", "2", "true", ""}) {
        g->set_parameter(ZLUMO_AIS_SWITCH, std::string(off));
        EXPECT_FALSE(chunk().isMember("ais_switch")) << off;
    }
    struct Case {
        const char* setting;
        const char* expected;  // styled value
    } cases[] = {
        {"{\"video\":true,\"audio\":true}", "[ \"audio\", \"video\" ]\n"},
        {"{\"speech\":true,\"image\":true,\"video\":true,\"audio\":true}",
         "[ \"audio\", \"image\", \"video\", \"speech\" ]\n"},
        {"{\"image\":false}", "null\n"},
        {"{}", "null\n"},
        {"{\"audio\":1,\"video\":\"true\"}", "null\n"},  // only true itself reads as true
        {"[\"audio\"]", "null\n"},
        {"not json", "null\n"},
    };
    // The output follows a fixed order of audio, image, video, speech, whatever order the setting
    // has: the second case names speech first and gets it last. A setting that selects nothing
    // gives null, while an empty setting gives the default pair of audio and speech.
    for (const Case& c : cases) {
        g->set_parameter(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, std::string(c.setting));
        Json::Value v = chunk();
        // This must come before the value is read: indexing a non-const jsoncpp object adds a
        // missing member as null, so an absent member would pass the cases that expect null.
        ASSERT_TRUE(v.isMember("supported_content_type")) << c.setting;
        EXPECT_EQ(c.expected, styled_text(v["supported_content_type"])) << c.setting;
    }
}

TEST_F(RequestMessage, EventBodyKeepsItsGeneratedId) {
    Global::get_instance()->set_parameter(ZLUMO_DEBUG_TOKEN, std::string("t"));
    Global::get_instance()->set_parameter(ZLUMO_AIS_SWITCH, std::string("1"));
    LumoMessage record;
    record.request_query = "";
    std::string cuid = "c-1";
    Json::Value first, second;
    ASSERT_TRUE(parse_json_text(record.lumoMessagePostBody_v2(cuid), first));
    // The test sets no client_msg_id, so building the body generates one and stores it in the
    // record. The body must carry that same value under both names, or an answer could not be
    // matched with this record.
    EXPECT_EQ(36u, record.client_msg_id.size());
    EXPECT_EQ(record.client_msg_id, first["client_msg_id"].asString());
    EXPECT_EQ(record.client_msg_id, first["service_id"].asString());
    EXPECT_EQ("c-1", first["CUID"].asString());
    EXPECT_EQ("c-1", first["request_uid"].asString());
    EXPECT_TRUE(first["request_query"].isString());
    // The token and the switch are set above, yet this body leaves them out, unlike the voice
    // request. The speech id is left out because the record has none so far.
    for (const char* absent : {"speech_id", "ais_switch", "debug_ws_url", "debug_token"}) {
        EXPECT_FALSE(first.isMember(absent)) << absent;
    }
    EXPECT_EQ(first, record.post_body);
    EXPECT_EQ(styled_text(first), record.get_message_postBody());

    record.speech_id = "sp";
    // The rebuild reuses the generated id and picks up the speech id set just before. CUID changes
    // from "c-1" to an empty text, since it now comes from the settings and not from an argument.
    record.updateLumoMessage();  // the settings' device id (none: empty)
    ASSERT_TRUE(parse_json_text(record.get_message_postBody(), second));
    EXPECT_EQ(first["client_msg_id"], second["client_msg_id"]);
    EXPECT_EQ("sp", second["speech_id"].asString());
    EXPECT_EQ("", second["CUID"].asString());

    record.logid = "l";
    record.directives = Json::Value(Json::arrayValue);
    record.speech_content = "s";
    // The clone takes over the ids and the built body but leaves directives and speech content
    // behind. It is a heap object that the caller has to delete.
    LumoMessage* copy = record.cloneMessage();
    EXPECT_EQ(record.client_msg_id, copy->client_msg_id);
    EXPECT_EQ("l", copy->logid);
    EXPECT_EQ(record.post_body, copy->post_body);
    EXPECT_TRUE(copy->directives.isNull());
    EXPECT_EQ("", copy->speech_content);
    delete copy;
    // A record whose body was not built gives an empty text, not the word null.
    EXPECT_EQ("", LumoMessage().get_message_postBody());
}

TEST_F(RequestMessage, LoggedBodiesLoseCredentials) {
    Json::Value body;
    ASSERT_TRUE(parse_json_text(LumoMessage::get_voice_chunk_parm_v2("cid"), body));
    body["ZQUSS"] = "cookie-1";
    body["appkey"] = "key-1";
    body["debug_token"] = "tok-1";
    // The member names are searched for as well as the values, so blanking a value while leaving
    // its key in the log would fail here.
    std::string logged = loggable_text(body);
    for (const char* secret : {"cookie-1", "key-1", "tok-1", "ZQUSS", "appkey", "debug_token"}) {
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
    }
    EXPECT_NE(std::string::npos, logged.find("\"client_msg_id\" : \"cid\""));
}

// ---- counting pointer

struct Counted : LumoMessage {
    explicit Counted(int* deletions) : m_deletions(deletions) {}
    // The override compiles only because the base destructor is virtual, which is also what lets a
    // pointer to LumoMessage reach this count. The counter belongs to the test and has to outlive
    // the pointers.
    ~Counted() override { ++*m_deletions; }
    int* m_deletions;
};

TEST(SmartPointerCount, LastCopyDeletesOnce) {
    int deletions = 0;
    {
        SmartPointer<LumoMessage> first(new Counted(&deletions));
        EXPECT_EQ(1, first.use_count());
        {
            SmartPointer<LumoMessage> second(first);
            // The reference adds nothing to the count. It makes the next copy start from a const
            // pointer, while the one above starts from a non-const pointer, so both ways of
            // copying are covered.
            const SmartPointer<LumoMessage>& as_const = second;
            SmartPointer<LumoMessage> third(as_const);
            EXPECT_EQ(3, first.use_count());
            EXPECT_EQ(first.get(), third.get());
        }
        EXPECT_EQ(0, deletions);
        std::vector<SmartPointer<LumoMessage>> list;
        list.push_back(first);
        list.push_back(first);
        // The second push_back may move the list to new storage by copying its elements. The count
        // must still come to 3, one for first and two in the list, so any copies made on the way
        // have been given back.
        EXPECT_EQ(3, first.use_count());
    }
    EXPECT_EQ(1, deletions);
}

// A null pointer dereferenced through -> gives null and an error line in the client's log; the
// application's standard error stays the application's.
TEST(SmartPointerCount, NullDereferenceIsLoggedNotPrinted) {
    zltest::TempDir dir;
    // An empty file name selects the default, which is the tarven.log read back below.
    zlumo::LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    zlumo::LumoLog::m_bWriteToConsole = false;
    SmartPointer<LumoMessage> none;
    EXPECT_FALSE(none);
    // Only the dereference runs while standard error is captured, so nothing the test framework
    // prints can end up in the comparison.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, none.operator->());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    zlumo::LumoLog::m_bSupport_DebugLog = false;
    zlumo::LumoLog::get_instance()->set_write_folder("", "");
    const std::string log = zltest::read_file(dir.file("tarven.log"));
    EXPECT_NE(std::string::npos, log.find("[ERROR]-")) << log;
    EXPECT_NE(std::string::npos, log.find("-----Tried to dereference a NULL pointer\n")) << log;
}

// ---- answer reader

TEST(AnswerReader, RecordsOnlyForStatusZero) {
    LumoMessageJsonParse parser;
    // Status has to be present and be the integer 0: the text "0", the fraction 0.5 and a missing
    // status all give no record.
    for (const char* text : {"{\"status\":1,\"id\":\"x\"}", "{\"id\":\"x\"}", "not json", "", "[0]",
                             "{\"status\":\"0\"}", "{\"status\":0.5}"}) {
        EXPECT_FALSE(parser.jsonParseMessage(text)) << text;
        Json::Value v;
        // The result is ignored on purpose. For the unparsable texts jsonParse is handed whatever
        // the failed parse left in v, and must return an empty list and not throw.
        parse_json_text(text, v);
        EXPECT_TRUE(parser.jsonParse(v).empty()) << text;
    }
    Json::Value only;
    ASSERT_TRUE(parse_json_text("{\"status\":0}", only));
    ASSERT_EQ(1u, parser.jsonParse(only).size());
    SmartPointer<LumoMessage> empty = parser.jsonParseMessage("{\"status\":0}");
    ASSERT_TRUE(empty);
    EXPECT_EQ("", empty->id);
    // Reading an answer generates no id, in contrast to building a request body: absent members
    // become an empty text, 0 or null.
    EXPECT_EQ("", empty->client_msg_id);
    EXPECT_EQ(0, empty->ctime);
    EXPECT_TRUE(empty->directives.isNull());
    EXPECT_TRUE(empty->post_body.isNull());
}

TEST(AnswerReader, MembersLandInTheirFields) {
    LumoMessageJsonParse parser;
    // The comment inside the JSON must not stop the parser. The record's client_msg_id is filled
    // from service_id, so the "other" given under client_msg_id is passed over.
    SmartPointer<LumoMessage> record = parser.jsonParseMessage(
        "{\"status\":0, /* kept */ \"id\":\"i1\",\"service_id\":\"s1\",\"client_msg_id\":\"other\","
        "\"logid\":\"l1\",\"ctime\":1500000000,\"type\":\"answer\",\"directives\":[{\"a\":1}],"
        "\"speech\":{\"type\":\"Text\"}}");
    ASSERT_TRUE(record);
    EXPECT_EQ("i1", record->id);
    EXPECT_EQ("s1", record->client_msg_id);
    EXPECT_EQ("l1", record->logid);
    EXPECT_EQ(1500000000, record->ctime);
    EXPECT_EQ("answer", record->type);
    EXPECT_EQ(1, record->directives[0]["a"].asInt());
    EXPECT_EQ("Text", record->speech_type);
    EXPECT_EQ("", record->speech_content);

    // Members of another type read as absent instead of throwing.
    SmartPointer<LumoMessage> mistyped = parser.jsonParseMessage(
        "{\"status\":0,\"id\":{},\"logid\":7,\"ctime\":\"12\",\"type\":[1],\"speech\":\"x\"}");
    // Values are not converted either: the text "12" does not become the time 12, and the number 7
    // does not become the text "7".
    ASSERT_TRUE(mistyped);
    EXPECT_EQ("", mistyped->id);
    EXPECT_EQ("", mistyped->logid);
    EXPECT_EQ(0, mistyped->ctime);
    EXPECT_EQ("", mistyped->type);
    EXPECT_EQ("", mistyped->speech_type);

    Json::Value object;
    ASSERT_TRUE(parse_json_text("{\"a\":[1]}", object));
    EXPECT_EQ(1, parser.getValueFromKey(object, "a")[0].asInt());
    // An empty key, an unknown key and a value that is no object all give null. Callers can
    // therefore chain lookups without checking each step.
    EXPECT_TRUE(parser.getValueFromKey(object, "").isNull());
    EXPECT_TRUE(parser.getValueFromKey(object, "b").isNull());
    EXPECT_TRUE(parser.getValueFromKey(Json::Value(3), "a").isNull());
}

// ---- answer rewrite without music links (no request is made)

TEST(AnswerRewrite, TextWithoutMusicLinksStaysAsItIs) {
    struct Case {
        const char* answer;
        bool stored;  // the strategy's document is replaced
    } cases[] = {
        {"not json", false},
        {"{\"status\":0}", true},
        {"{\"result\":{}}", true},
        {"{\"result\":{\"directives\":{}}}", true},
        {"{\"result\":{\"directives\":[1,{\"header\":{\"namespace\":\"Speaker\"}},"
         "{\"header\":{\"namespace\":\"AudioPlayer\"},\"payload\":{\"audio_item\":{\"stream\":"
         "{\"url\":\"http://host/a.mp3?id=1\"}}}},"
         "{\"header\":{\"namespace\":\"AudioPlayer\"},\"payload\":{\"audio_item\":{\"stream\":{\"url\":5}}}},"
         "{\"header\":{\"namespace\":\"AudioPlayer\"},\"payload\":[]}]}}",
         true},
    };
    // One strategy serves all cases, so its document carries over from case to case. The
    // unparsable text comes first and must leave the initial document as it was.
    ThirdAduioResJsonParseStrategy strategy;
    for (const Case& c : cases) {
        Json::Value before = strategy.document();
        std::string text = c.answer;
        strategy.parse_json(text);
        // The text is passed by reference and may be rewritten in place. With no music link in it,
        // it has to stay the same byte for byte, not be written out again in another layout. The
        // odd directives (a number, a numeric url, an array payload) must be skipped without an
        // exception.
        EXPECT_EQ(c.answer, text);
        Json::Value expected;
        if (c.stored) {
            ASSERT_TRUE(parse_json_text(c.answer, expected));
        } else {
            expected = before;
        }
        EXPECT_EQ(expected, strategy.document()) << c.answer;
    }
    // Nothing was requested, so cancelling has to return with nothing to wait for.
    strategy.cancel_all_third_audio_res_request();
}

}  // namespace

namespace {

TEST(MusicReply, LastSongDecides) {
    struct Case {
        bool success;
        const char* status_line;
        const char* body;
        const char* link;
    } cases[] = {
        {true, "HTTP/1.1 200 OK", "{\"data\":{\"songs\":[{\"listen_file\":\"a\"},{\"listen_file\":\"b\"}]}}", "b"},
        {true, "HTTP/1.1 200 OK", "{\"data\":{\"songs\":[{\"listen_file\":\"a\"},{\"listen_file\":3}]}}", ""},
        {true, "HTTP/1.1 200 OK", "{\"data\":{\"songs\":[{\"listen_file\":\"a\"},7]}}", ""},
        {true, "HTTP/1.1 200 OK", "{\"data\":{\"songs\":{}}}", ""},
        {true, "HTTP/1.1 200 OK", "{\"songs\":[{\"listen_file\":\"a\"}]}", ""},
        {true, "HTTP/1.1 200 OK", "[1,2]", ""},
        {true, "HTTP/1.1 200 OK", "{\"data\":", ""},
        {false, "HTTP/1.1 200 OK", "{\"data\":{\"songs\":[{\"listen_file\":\"a\"}]}}", ""},
        // An error page in the reply's own form names no link.
        {true, "HTTP/1.1 503 Service Unavailable", "{\"data\":{\"songs\":[{\"listen_file\":\"a\"}]}}", ""},
    };
    // When the last song has no usable link the result is empty and does not fall back on an
    // earlier song: with "a" followed by the number 3 the link is "", not "a".
    for (const Case& c : cases) {
        zlumo::Req reply;
        std::string headers = std::string(c.status_line) + "\r\nContent-Type: application/json\r\n\r\n";
        std::string body = c.body;
        // Headers and body go in as pointers with explicit lengths, so the reply cannot count on a
        // closing NUL.
        reply.complete(c.success, headers.data(), static_cast<int>(headers.size()), body.data(),
                       static_cast<int>(body.size()), 0);
        EXPECT_EQ(c.link, reply.link()) << c.status_line << " " << c.body;
    }
    zlumo::Req none;
    // Success with null buffers of length 0 must read as a reply without a link, and the null
    // pointers must not be followed.
    none.complete(true, nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ("", none.link());
}

}  // namespace
