/*
 * Drives the process-wide device registry through its whole life: devices are added, fed a status,
 * asked for their documents and removed. The registry writes three kinds of JSON text (status,
 * interfaces and single events), and the tests mostly parse these back and compare members. The
 * fixture fetches the singleton before each test and destroys it afterwards, so no device or
 * creator carries over. The last test plugs in a device of its own through a creator object.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZLumoDevice.h"
#include "json_text.h"

namespace {

using namespace zlumo;

// The check is non-fatal: a text that does not parse is printed with the failure, and the caller
// still gets a value to go on with.
Json::Value parsed(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(parse_json_text(text, v)) << text;
    return v;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { registry = DeviceProvider::get_instance(); }
    // The pointer held in registry is dead after this, so SetUp has to fetch a new one for each
    // test.
    void TearDown() override { DeviceProvider::destroy(); }
    DeviceProvider* registry = nullptr;
};

// With nothing registered the getters must not touch their output at all. The marker text tells an
// untouched string from one that was cleared or set to an empty document.
TEST_F(Registry, EmptyRegistryLeavesTextsAlone) {
    std::string status = "before", interfaces = "before";
    registry->get_device_status(status);
    registry->get_device_interface(interfaces);
    EXPECT_EQ("before", status);
    EXPECT_EQ("before", interfaces);
    DeviceEvent event;
    // An event for a device that was not added is dropped in the same way.
    registry->get_device_event(DEVICE_SPEAKER, event, status);
    EXPECT_EQ("before", status);
}

TEST_F(Registry, InitialStatusDocument) {
    for (DeviceName n : {DEVICE_AUDIO_PLAYER, DEVICE_SPEAKER, DEVICE_SPEECH_SYNTHESIZER, DEVICE_HTTP})
        EXPECT_TRUE(registry->add_device(n));
    EXPECT_TRUE(registry->add_device(DEVICE_SPEAKER));  // twice: still one
    std::string status, interfaces;
    registry->get_device_status(status);
    // Compared byte for byte, so key order, indentation, the spelling of the values and the final
    // newline are all fixed by this check. The HTTP device was added too but has no part in the
    // status.
    EXPECT_EQ(
        "{\n   \"AudioPlayer\" : {\n      \"player_activity\" : \"IDEL\"\n   },\n"
        "   \"Speaker\" : {\n      \"muted\" : false,\n      \"volume\" : 0\n   },\n"
        "   \"SpeechSynthesizer\" : {\n      \"player_activity\" : \"IDEL\"\n   }\n}\n",
        status);
    registry->get_device_interface(interfaces);
    Json::Value i = parsed(interfaces);
    // Four here against three in the status: the HTTP device does announce an interface, as an
    // empty object.
    EXPECT_EQ(4u, i.size());
    EXPECT_TRUE(i["ai.lumoos.device_interface.http"].isObject());
    EXPECT_TRUE(i["ai.lumoos.device_interface.http"].empty());
}

TEST_F(Registry, StatusUpdatesAndActivities) {
    registry->add_device(DEVICE_AUDIO_PLAYER);
    registry->add_device(DEVICE_SPEECH_SYNTHESIZER);
    registry->add_device(DEVICE_ALERTS);
    registry->add_device(DEVICE_SPEAKER);
    DeviceStatus s;
    // The same number is named per device: 2 comes out as PAUSED for the audio player and as
    // FINISHED for the synthesizer.
    s.player.activity = 2;
    s.player.offset_ms = 1500;
    s.player.token = "tokXYZ";
    // The length decides, not the terminator: 3 of the 6 characters are kept, so the document
    // shows tok.
    s.player.token_len = 3;
    s.synthesizer.activity = 2;
    s.synthesizer.token = "ignored";
    s.synthesizer.token_len = 0;  // not kept, whatever the pointer holds
    s.speaker.volume = 40;
    s.speaker.muted = true;
    // The alerts status is JSON text that the registry parses and nests, unlike the plain fields
    // of the other devices.
    s.alerts.status = "not json";
    for (DeviceName n : {DEVICE_AUDIO_PLAYER, DEVICE_SPEECH_SYNTHESIZER, DEVICE_ALERTS, DEVICE_SPEAKER})
        registry->add_device_status(n, s);
    std::string text;
    registry->get_device_status(text);
    Json::Value doc = parsed(text);
    EXPECT_EQ("PAUSED", doc["AudioPlayer"]["player_activity"].asString());
    EXPECT_EQ("tok", doc["AudioPlayer"]["token"].asString());
    EXPECT_EQ(1500, doc["AudioPlayer"]["offset_ms"].asInt());
    EXPECT_EQ("FINISHED", doc["SpeechSynthesizer"]["player_activity"].asString());
    EXPECT_FALSE(doc["SpeechSynthesizer"].isMember("token"));
    EXPECT_EQ(40, doc["Speaker"]["volume"].asInt());
    EXPECT_TRUE(doc["Speaker"]["muted"].asBool());
    EXPECT_FALSE(doc.isMember("Alerts"));  // not JSON: left out, the others stay

    s.alerts.status = "{\"alerts\":[]}";
    // A number outside the named activities must not cost the player its place in the document or
    // make the text unparsable.
    s.player.activity = 9;
    registry->add_device_status(DEVICE_ALERTS, s);
    registry->add_device_status(DEVICE_AUDIO_PLAYER, s);
    registry->get_device_status(text);
    doc = parsed(text);
    EXPECT_TRUE(doc["Alerts"]["alerts"].isArray());
    EXPECT_EQ("", doc["AudioPlayer"]["player_activity"].asString());

    registry->remove_device(DEVICE_ALERTS);
    // Removing a device that is already gone must be harmless.
    registry->remove_device(DEVICE_ALERTS);
    registry->get_device_status(text);
    EXPECT_FALSE(parsed(text).isMember("Alerts"));
}

// One row of the event table: the device asked, the event number given to it, and the header name
// and payload expected back.
struct EventCase {
    DeviceName device;
    int type;
    const char* name;
    const char* payload;  // compact JSON of the payload
};

// An empty indentation makes jsoncpp write everything on one line without spaces, with object keys
// sorted, so a payload can be compared as one literal. A missing payload reads as null.
std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

TEST_F(Registry, EventDocuments) {
    // The cast relies on the five devices of the table having the values 0 to 4. One outside that
    // range would not be registered, its text would stay empty and parsing it would fail.
    for (int n = 0; n <= 4; ++n) registry->add_device(static_cast<DeviceName>(n));
    // The number selects both name and payload. Speaker event 5 reports the volume alone, while 6
    // adds the muted flag. A number the device does not know still yields a document: the speaker
    // keeps its volume payload, the HTTP device gives null.
    const EventCase cases[] = {
        {DEVICE_SPEAKER, 5, "VolumeChanged", "{\"volume\":30}"},
        {DEVICE_SPEAKER, 6, "MuteChanged", "{\"muted\":true,\"volume\":30}"},
        {DEVICE_SPEAKER, 0, "", "{\"volume\":30}"},
        {DEVICE_AUDIO_PLAYER, 3, "ProgressReportIntervalElapsed", "null"},
        {DEVICE_SPEECH_SYNTHESIZER, 9, "SpeechStopped", "null"},
        {DEVICE_ALERTS, 15, "AlertStoped", "{\"token\":\"alarm-1\"}"},
        {DEVICE_HTTP, 17, "HttpRequestFailed", "{\"error_message\":\"e\",\"reason\":\"r\",\"token\":\"h\"}"},
        {DEVICE_HTTP, 3, "", "null"},
    };
    for (const EventCase& c : cases) {
        // Every row fills the same fields whatever its device, so the payload shows which of them
        // the device picks. For speaker event 5, muted is true here and must still be left out.
        DeviceEvent e;
        e.type = c.type;
        e.message_id = "m1";
        e.speaker.volume = 30;
        e.speaker.muted = true;
        e.alerts.token = "alarm-1";
        // The order is token, reason, error message, as the expected payload of event 17 shows.
        e.http_failed = {"h", "r", "e"};
        std::string out;
        registry->get_device_event(c.device, e, out);
        Json::Value doc = parsed(out);
        EXPECT_EQ(c.name, doc["header"]["name"].asString()) << c.type;
        EXPECT_EQ("m1", doc["header"]["message_id"].asString()) << c.type;
        EXPECT_EQ(c.payload, compact(doc["payload"])) << c.type;
    }

    DeviceEvent play;
    play.type = 0;
    play.message_id = "m2";
    play.player.token = "song";
    // An offset of 0 is a real position and must be written, not taken for a missing value.
    play.player.offset_ms = 0;
    std::string out;
    registry->get_device_event(DEVICE_AUDIO_PLAYER, play, out);
    Json::Value doc = parsed(out);
    EXPECT_EQ("AudioPlayer", doc["header"]["namespace"].asString());
    EXPECT_EQ("{\"offset_ms\":0,\"token\":\"song\"}", compact(doc["payload"]));

    DeviceEvent ok;
    ok.type = 16;
    ok.message_id = "m3";
    ok.http_succeeded.token = "t";
    ok.http_succeeded.code = "200";
    ok.http_succeeded.headers["a"] = "b";
    // The body is a JSON value and is nested as it is, so it appears as the number 5, while the
    // code stays the quoted text 200.
    ok.http_succeeded.body = Json::Value(5);
    registry->get_device_event(DEVICE_HTTP, ok, out);
    EXPECT_EQ("{\"body\":5,\"code\":\"200\",\"headers\":{\"a\":\"b\"},\"token\":\"t\"}", compact(parsed(out)["payload"]));

    // Alerts name the message id only when given; a missing required text is empty, not a crash.
    DeviceEvent alert;
    alert.type = 10;
    registry->get_device_event(DEVICE_ALERTS, alert, out);
    doc = parsed(out);
    EXPECT_FALSE(doc["header"].isMember("message_id"));
    EXPECT_EQ("", doc["payload"]["token"].asString());
    DeviceEvent volume;
    volume.type = 5;
    registry->get_device_event(DEVICE_SPEAKER, volume, out);
    EXPECT_EQ("", parsed(out)["header"]["message_id"].asString());
}

// A minimal application device. Its status is JSON text, which the registry nests under the name
// given to the base constructor.
struct Lamp : Device {
    Lamp() : Device("Lamp") {}
    void insert_status(const DeviceStatus&) override {}
    void get_status(std::string& out) override { out = "{\"on\":true}"; }
    void parse_event(const DeviceEvent&, std::string& out) override { out = "{}"; }
};

// Null is the way to say that a number is unknown, and add_device then returns false. The test
// does not delete the Lamp; it hands the pointer over.
struct Maker : DeviceCreater {
    Device* create_device(DeviceName name) override { return name == 7 ? new Lamp : nullptr; }
};

TEST_F(Registry, ApplicationDevicesAndRecreation) {
    EXPECT_FALSE(registry->add_device(static_cast<DeviceName>(7)));  // no creator yet
    // Lives on the test's stack while the registry uses it by address. The registry is destroyed
    // further down, before this goes out of scope.
    Maker maker;
    registry->set_device_creater(&maker);
    EXPECT_TRUE(registry->add_device(static_cast<DeviceName>(7)));
    EXPECT_FALSE(registry->add_device(static_cast<DeviceName>(8)));
    std::string text;
    registry->get_device_status(text);
    EXPECT_TRUE(parsed(text)["Lamp"]["on"].asBool());

    // From here on the fixture's registry pointer is dead and only again may be used. TearDown
    // destroys the second registry.
    DeviceProvider::destroy();
    DeviceProvider* again = DeviceProvider::get_instance();
    text = "untouched";
    again->get_device_interface(text);
    EXPECT_EQ("untouched", text);
    EXPECT_FALSE(again->add_device(static_cast<DeviceName>(7)));  // the creator went with the old registry
}

}  // namespace
