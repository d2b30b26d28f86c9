// The settings store and the "config.json" reader.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "http_utility.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "temp_dir.h"

namespace {

using zlumo::Global;

std::string text_of(const char* key) {
    std::string out = "<absent>";
    Global::get_instance()->get_parameter(key, out);
    return out;
}

bool bool_of(const char* key) {
    bool out = false;
    EXPECT_TRUE(Global::get_instance()->get_parameter(key, out)) << key;
    return out;
}

float float_of(const char* key) {
    float out = -1;
    EXPECT_TRUE(Global::get_instance()->get_parameter(key, out)) << key;
    return out;
}

class ConfigFile : public ::testing::Test {
protected:
    // Reads the text as "config.json" of a folder that ends in "/"; returns what was printed.
    std::string read(const std::string& json) {
        zltest::write_file(dir.file("config.json"), json);
        testing::internal::CaptureStdout();
        Global::get_instance()->read_config_json_params(dir.path() + "/");
        return testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        zlumo::LumoLog::m_bSupport_DebugLog = false;
        zlumo::LumoLog::m_bWriteToConsole = false;
    }
    zltest::TempDir dir;
};

TEST(Global, TypedMapsAreSeparateAndKeepLastValue) {
    Global* g = Global::get_instance();
    g->set_parameter("k-sep", std::string("text"));
    g->set_parameter("k-sep", true);
    g->set_parameter("k-sep", 2.5f);
    g->set_parameter("k-sep", "literal");  // a text, not a truth value
    EXPECT_EQ(text_of("k-sep"), "literal");
    EXPECT_TRUE(bool_of("k-sep"));
    EXPECT_FLOAT_EQ(float_of("k-sep"), 2.5f);
    bool untouched = true;
    float f = 9;
    EXPECT_FALSE(g->get_parameter("k-none", untouched));
    EXPECT_FALSE(g->get_parameter("k-none", f));
    EXPECT_TRUE(untouched);
    EXPECT_EQ(f, 9);
    EXPECT_EQ(text_of("k-none"), "<absent>");
}

TEST(Global, DerivedDeviceIdIsMd5OfAppidBarDeviceid) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_APPID, std::string("a"));
    g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string("d"));
    std::string out;
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, true);
    EXPECT_EQ(out, zlumo::md5_hex("a|d"));
    EXPECT_EQ(out.size(), 32u);
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, false);
    EXPECT_EQ(out, "d");
    std::string other = "x";
    g->get_parameter(zlumo::ZLUMO_APPID, other, true);  // only the device id derives
    EXPECT_EQ(other, "a");
    g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string(""));
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, true);
    EXPECT_EQ(out, "");
}

TEST(Global, ServiceEndpointsAreTheBaseSettingPlusTheirPath) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string(""));
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_EVENT_URL), "https://:443/kessa/ws");
    g->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string("https://127.0.0.1:8443"));
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_GET_AUTH_URL), "https://127.0.0.1:8443/kessa/device/getauth");
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_GET_DEVICE_TOKEN_URL), "https://127.0.0.1:8443/kessa/device/token");
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_ALARM_URL), "https://127.0.0.1:8443/kessa/events/Index/clock");
}

TEST(Global, ConcurrentWritersAndReaders) {
    Global* g = Global::get_instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([g, t] {
            for (int i = 0; i < 500; ++i) {
                std::string key = "race-" + std::to_string(i % 7);
                g->set_parameter(key, std::to_string(t));
                g->set_parameter(key, (i & 1) != 0);
                std::string text;
                g->get_parameter(key, text);
                g->get_parameter(zlumo::ZLUMO_DEVICEID, text, true);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_NE(text_of("race-3"), "<absent>");
}

TEST_F(ConfigFile, EmptyObjectStoresTheDefaults) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_EVENT_SERVER_URL, std::string("old"));
    g->set_parameter(zlumo::ZLUMO_TTS_SPEED, std::string("7"));
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    zlumo::LumoLog::get_instance()->set_click_log_url("http://old");
    read("{}");
    for (const char* key : {zlumo::ZLUMO_EVENT_SERVER_URL, zlumo::ZLUMO_VOICE_PID, zlumo::ZLUMO_VOICE_PACKAGE,
                            zlumo::ZLUMO_VOICE_SERVER_URL, zlumo::ZLUMO_VERSION}) {
        EXPECT_EQ(text_of(key), "") << key;
    }
    EXPECT_EQ(text_of(zlumo::ZLUMO_TTS_SPEED), "7");
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE));
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_WAKEUP_DNN_MODEL));
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_VOICE_DEBUG_LOG_ON));
    EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_WAIT_DURATION), 50.0f);
    EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_SPEECH_PAUSE), 40.0f);
    EXPECT_FALSE(zlumo::LumoLog::m_bSupport_DebugLog);
    EXPECT_FALSE(zlumo::LumoLog::m_bWriteToConsole);
    EXPECT_EQ(zlumo::LumoLog::get_instance()->click_logUrl(), "");
}

TEST_F(ConfigFile, SwitchesReadAsTheInteger1) {
    const struct { const char* json_value; bool on; } cases[] = {
        {"\"1\"", true}, {"\" 1\"", true}, {"\"01\"", true}, {"\"1x\"", true}, {"1", true}, {"1.0", true},
        {"\"true\"", false}, {"true", false}, {"\"2\"", false}, {"\"\"", false}, {"0", false},
        {"{}", false}, {"[1]", false}, {"null", false},
    };
    for (const auto& c : cases) {
        read(std::string("{\"wakeup_dnn\": ") + c.json_value + ", \"asr_kivo_two_in_one\": " + c.json_value + "}");
        EXPECT_EQ(bool_of(zlumo::ZLUMO_WAKEUP_DNN_MODEL), c.on) << c.json_value;
        EXPECT_EQ(bool_of(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE), c.on) << c.json_value;
    }
}

TEST_F(ConfigFile, VoiceActivityLimits) {
    const struct { const char* wait; const char* pause; float want_wait, want_pause; } cases[] = {
        {"30", "60", 50, 40}, {"60", "30", 60, 30}, {"45.5", "45.5", 45.5f, 45.5f},
        {"\"60\"", "30", 50, 40}, {"60", "true", 50, 40}, {"60", "null", 50, 40},
    };
    for (const auto& c : cases) {
        read(std::string("{\"vad_max_wait_duration\": ") + c.wait + ", \"vad_max_speech_pause\": " + c.pause + "}");
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_WAIT_DURATION), c.want_wait) << c.wait << "/" << c.pause;
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_SPEECH_PAUSE), c.want_pause) << c.wait << "/" << c.pause;
    }
}

TEST_F(ConfigFile, MembersLandUnderTheirKeys) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_TTS_SPEED, std::string("5"));
    g->set_parameter(zlumo::ZLUMO_DEBUG_WS_URL, std::string("kept"));
    std::string printed = read(R"({
        // comments are allowed
        "voice_pid": 700, "voice_package": "pkg", "voice_server_url": "https://v",
        "sdk_version": "2.1.0", "event_server_url": "https://e", "clicklog_url": "https://c/stat",
        "asr_kivo_confirm_request_url": "https://confirm", "debug_ws_url": "",
        "debug_token": "s3cret-token-value", "request_login_token_url": "https://tok",
        "tts_speed": "", "ais_switch": "1", "service_base_url": "https://svc:9443",
        "ca_bundle": "/etc/zl/ca.pem", "appkey": "the-app-key", "extra": [1, 2]
    })");
    EXPECT_EQ(text_of(zlumo::ZLUMO_VOICE_PID), "700");
    EXPECT_EQ(text_of(zlumo::ZLUMO_VOICE_PACKAGE), "pkg");
    EXPECT_EQ(text_of(zlumo::ZLUMO_VOICE_SERVER_URL), "https://v");
    EXPECT_EQ(text_of(zlumo::ZLUMO_VERSION), "2.1.0");
    EXPECT_EQ(text_of(zlumo::ZLUMO_EVENT_SERVER_URL), "https://e");
    EXPECT_EQ(zlumo::LumoLog::get_instance()->click_logUrl(), "https://c/stat");
    EXPECT_EQ(text_of(zlumo::ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL), "https://confirm");
    EXPECT_EQ(text_of(zlumo::ZLUMO_DEBUG_WS_URL), "kept");
    EXPECT_EQ(text_of(zlumo::ZLUMO_DEBUG_TOKEN), "s3cret-token-value");
    EXPECT_EQ(text_of(zlumo::ZLUMO_REQUEST_LOGIN_TOKEN_URL), "https://tok");
    EXPECT_EQ(text_of(zlumo::ZLUMO_TTS_SPEED), "5");
    EXPECT_EQ(text_of(zlumo::ZLUMO_AIS_SWITCH), "1");
    EXPECT_EQ(text_of(zlumo::ZLUMO_SERVICE_BASE_URL), "https://svc:9443");
    EXPECT_EQ(text_of(zlumo::ZLUMO_CA_BUNDLE), "/etc/zl/ca.pem");

    // Every member is listed, but credential values never reach standard output.
    EXPECT_NE(printed.find("key ============ debug_token\n"), std::string::npos);
    EXPECT_NE(printed.find("key ============ voice_pid\nvalue ========= 700\n"), std::string::npos);
    EXPECT_EQ(printed.find("s3cret-token-value"), std::string::npos);
    EXPECT_EQ(printed.find("the-app-key"), std::string::npos);
    EXPECT_LT(printed.find("key ============ appkey"), printed.find("key ============ voice_pid"));
}

TEST_F(ConfigFile, AutotestEntriesNeedTheirJsonTypes) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_AUTOTEST_SWITCH, false);
    g->set_parameter(zlumo::ZLUMO_AUTOTEST_SERVER_URL, std::string("before"));
    read(R"({"zlumo_autotest_switch": "true", "zlumo_autotest_server_url": "u", "zlumo_autotest_device_id": "d"})");
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "before");
    read(R"({"zlumo_autotest_switch": true, "zlumo_autotest_server_url": "u", "zlumo_autotest_device_id": "d"})");
    EXPECT_TRUE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "u");
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_DEVICE_ID), "d");
    read(R"({"zlumo_autotest_switch": false, "zlumo_autotest_server_url": "v", "zlumo_autotest_device_id": "e"})");
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "u");
}

TEST_F(ConfigFile, UnreadableFilesChangeNothing) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_EVENT_SERVER_URL, std::string("stays"));
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    for (const char* bad : {"{\"event_server_url\": ", "[1, 2]", "\"just text\"", ""}) {
        read(bad);
        EXPECT_EQ(text_of(zlumo::ZLUMO_EVENT_SERVER_URL), "stays") << bad;
        EXPECT_TRUE(zlumo::LumoLog::m_bSupport_DebugLog) << bad;
    }
    std::string deep(5000, '[');
    read(deep);
    EXPECT_EQ(text_of(zlumo::ZLUMO_EVENT_SERVER_URL), "stays");
}

TEST_F(ConfigFile, FolderIsJoinedWithoutASeparator) {
    zltest::write_file(dir.path() + "/zlconfig.json", R"({"sdk_version": "joined"})");
    testing::internal::CaptureStdout();
    Global::get_instance()->read_config_json_params(dir.path() + "/zl");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text_of(zlumo::ZLUMO_VERSION), "joined");
}

}  // namespace
