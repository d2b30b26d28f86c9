/*
 * Checks the JSON body that EventModel builds around a device event. Part of it comes from the
 * arguments, part from the parameters in Global and part from the device registry, whose status
 * and interface members appear only when devices exist. Bodies are parsed back for most checks,
 * and one check looks at the raw text.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZLumoDevice.h"
#include "event_model.h"
#include "json_text.h"
#include "lumo_global.h"

namespace {

using namespace zlumo;

class EventBody : public ::testing::Test {
protected:
    // Only the devices are cleared between tests. Parameters written to Global stay set, so a test
    // that depends on one has to set it itself.
    void TearDown() override { DeviceProvider::destroy(); }
    // Returns the parsed body; a caller that needs the exact bytes passes text as well.
    Json::Value body(const std::string& event, std::string* text = nullptr) {
        std::string out, cuid = "cuid-1";
        EventModel::get_event_body(out, cuid, "msg-1", event);
        if (text) *text = out;
        Json::Value v;
        EXPECT_TRUE(parse_json_text(out, v));
        return v;
    }
};

TEST_F(EventBody, FixedMembersWithoutDevices) {
    Global::get_instance()->set_parameter(ZLUMO_APPID, std::string("app-9"));
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string(""));
    std::string text;
    Json::Value b = body("", &text);
    EXPECT_FALSE(b.isMember("device_status"));
    EXPECT_FALSE(b.isMember("device_interface"));
    EXPECT_FALSE(b.isMember("device_event"));
    EXPECT_EQ("moss_ridge_wireless", b["sample_name"].asString());
    EXPECT_EQ("msg-1", b["client_msg_id"].asString());
    EXPECT_EQ("cuid-1", b["request_uid"].asString());
    EXPECT_EQ("cuid-1", b["CUID"].asString());
    // A JSON true or false would not pass isInt, so these flags have to stay numbers.
    EXPECT_TRUE(b["debug"].isInt());
    EXPECT_TRUE(b["_is_from_avs_or_qrn"].isInt());
    EXPECT_EQ("30", b["query_type"].asString());
    EXPECT_EQ("app-9", b["appid"].asString());
    EXPECT_EQ("", b["ZQUSS"].asString());
    EXPECT_EQ(36u, b["service_id"].asString().size());
    EXPECT_EQ(20u, b.size());  // every member but the three conditional ones
    // Styled text, keys in ascending byte order ("CUID" and "ZQUSS" before the lower-case ones).
    EXPECT_EQ(0u, text.find("{\n   \"CUID\" : \"cuid-1\",\n   \"ZQUSS\" : \"\",\n   \"_is_from_avs_or_qrn\" : 1,"));
    EXPECT_NE(std::string::npos, text.find("\"debug\" : 0,"));
}

TEST_F(EventBody, DevicesAndEvent) {
    DeviceProvider::get_instance()->add_device(DEVICE_SPEAKER);
    // The event goes in as text and must come out as a nested object, not as a quoted string. Text
    // that does not parse is left out, and the rest of the body still stands.
    Json::Value b = body("{\"header\":{\"name\":\"VolumeChanged\"}}");
    EXPECT_EQ(0, b["device_status"]["Speaker"]["volume"].asInt());
    EXPECT_TRUE(b["device_interface"]["Speaker"].isObject());
    EXPECT_EQ("VolumeChanged", b["device_event"]["header"]["name"].asString());
    EXPECT_FALSE(body("not json").isMember("device_event"));

    Json::Value first = body("[1]"), second = body("[1]");
    // Two calls with equal input may differ in service_id alone. It is compared first and then
    // removed, so that the remaining members can be compared as a whole.
    EXPECT_NE(first["service_id"], second["service_id"]);
    first.removeMember("service_id");
    second.removeMember("service_id");
    EXPECT_EQ(first, second);
}

}  // namespace
