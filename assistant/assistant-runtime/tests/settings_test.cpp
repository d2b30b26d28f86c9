// The settings store and the "config.json" reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/utility/private_file.h"
#include "http_utility.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "temp_dir.h"

namespace {

using zlumo::Global;

// Checks the process-wide settings store and the reader that fills it from a JSON file. The first
// tests set and get values directly, including from several threads; those on the ConfigFile
// fixture write a "config.json" into a temporary folder, have it read, and then look at the store,
// the captured output and the log. The small lookup helpers fetch one value by key, and the text
// one returns "<absent>" when nothing is stored, which tells a missing key from an empty text. The
// store outlives each test, so tests seed the keys they check and clear those that could affect
// later ones.
std::string text_of(const char* key) {
    std::string out = "<absent>";
    Global::get_instance()->get_parameter(key, out);
    return out;
}

// A missing key is reported as a failure here, so false stands for a stored false.
bool bool_of(const char* key) {
    bool out = false;
    EXPECT_TRUE(Global::get_instance()->get_parameter(key, out)) << key;
    return out;
}

float float_of(const char* key) {
    // A start value that differs from the limits the tests expect, so a failed lookup is not
    // mistaken for one of them.
    float out = -1;
    EXPECT_TRUE(Global::get_instance()->get_parameter(key, out)) << key;
    return out;
}

// Gives each test its own folder for the configuration and the log. Reading a configuration also
// sets the logger's switches, which is why TearDown turns them off although SetUp never turns them
// on.
class ConfigFile : public ::testing::Test {
protected:
    // Reads the text as "config.json" of a folder that ends in "/"; returns what was printed.
    std::string read(const std::string& json) {
        // Replaces the file of an earlier call, so one test can read many configurations in turn.
        // The reader's result is dropped here; tests that need it or the error text call the
        // reader directly.
        zltest::write_file(dir.file("config.json"), json);
        testing::internal::CaptureStdout();
        Global::get_instance()->read_config_json_params(dir.path() + "/");
        return testing::internal::GetCapturedStdout();
    }
    void SetUp() override {
        // Failures are logged: into the test's folder, never the working folder.
        zlumo::LumoLog::get_instance()->set_write_folder(dir.path() + "/", "client.log");
    }
    void TearDown() override {
        zlumo::LumoLog::m_bSupport_DebugLog = false;
        zlumo::LumoLog::m_bWriteToConsole = false;
        zlumo::LumoLog::get_instance()->set_write_folder("", "");
    }
    zltest::TempDir dir;
};

TEST(Global, TypedMapsAreSeparateAndKeepLastValue) {
    Global* g = Global::get_instance();
    g->set_parameter("k-sep", std::string("text"));
    g->set_parameter("k-sep", true);
    g->set_parameter("k-sep", 2.5f);
    // In C++ a literal converts to bool more readily than to std::string, so without special care
    // this call would store true and leave the text as it was.
    g->set_parameter("k-sep", "literal");  // a text, not a truth value
    EXPECT_EQ(text_of("k-sep"), "literal");
    EXPECT_TRUE(bool_of("k-sep"));
    EXPECT_FLOAT_EQ(float_of("k-sep"), 2.5f);
    // The start values are the opposite of a default, so a failed lookup that still wrote to its
    // output would show.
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
    // The third argument asks for the derived form: the MD5 of "a|d" as 32 hexadecimal digits. The
    // stored value stays "d", as the next lookup shows.
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, true);
    EXPECT_EQ(out, zlumo::md5_hex("a|d"));
    EXPECT_EQ(out.size(), 32u);
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, false);
    EXPECT_EQ(out, "d");
    std::string other = "x";
    g->get_parameter(zlumo::ZLUMO_APPID, other, true);  // only the device id derives
    EXPECT_EQ(other, "a");
    // An empty device id stays empty; it is not turned into the hash of "a|", which would look
    // like a real id.
    g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string(""));
    g->get_parameter(zlumo::ZLUMO_DEVICEID, out, true);
    EXPECT_EQ(out, "");
}

TEST(Global, ServiceEndpointsAreTheBaseSettingPlusTheirPath) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string(""));
    // With no base set the result still has scheme, port and path but no host, so it names no
    // server.
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_EVENT_URL), "https://:443/kessa/ws");
    g->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string("https://127.0.0.1:8443"));
    // The base brings its own scheme and port, and the path is appended to it as it stands.
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_GET_AUTH_URL), "https://127.0.0.1:8443/kessa/device/getauth");
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_GET_DEVICE_TOKEN_URL), "https://127.0.0.1:8443/kessa/device/token");
    EXPECT_EQ(g->service_url(zlumo::ZLUMO_ALARM_URL), "https://127.0.0.1:8443/kessa/events/Index/clock");
}

// Every value a reader sees is one some writer stored whole, under the key it was stored for;
// once all writers are done, each key holds the last value one of them stored.
TEST(Global, ConcurrentWritersAndReaders) {
    Global* g = Global::get_instance();
    constexpr int kThreads = 4, kRounds = 500, kKeys = 7;
    // "race-<key>:<thread>:<round>:" padded to a length that a torn copy would not keep.
    auto value_of = [](int key, int t, int i) {
        std::string v = "race-" + std::to_string(key) + ":" + std::to_string(t) + ":" + std::to_string(i) + ":";
        // Pads to 64 characters with a letter for each thread. The longest prefix, such as
        // "race-6:3:499:", has 13, so the subtraction cannot wrap around.
        return v + std::string(64 - v.size(), static_cast<char>('a' + t));
    };
    // Reads key, thread and round out of the text, rebuilds the value they call for and compares
    // it whole. A mix of two writers' texts fails, as does a value stored under another key.
    auto well_formed = [&](int key, const std::string& v) {
        int t = -1, i = -1, k = -1;
        if (sscanf(v.c_str(), "race-%d:%d:%d:", &k, &t, &i) != 3) return false;
        return k == key && t >= 0 && t < kThreads && i >= 0 && i < kRounds && v == value_of(key, t, i);
    };
    // Set before the threads start and not changed by them, so the derived id has one right value
    // throughout.
    g->set_parameter(zlumo::ZLUMO_APPID, std::string("race-app"));
    g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string("race-device"));
    const std::string derived = zlumo::md5_hex("race-app|race-device");
    // The threads only count; the totals are checked once after the join, which avoids a flood of
    // messages if something breaks.
    std::atomic<int> bad_texts{0}, bad_floats{0}, bad_derived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Threads pass through the same seven keys in the same order, so they often meet
                // on one key.
                int key = i % kKeys;
                std::string name = "race-" + std::to_string(key);
                g->set_parameter(name, value_of(key, t, i));
                // Encodes key and thread in one number: key 3 from thread 2 gives 3002, which the
                // reader splits into 3002 / 1000 = 3 and 3002 % 1000 = 2. All such values are
                // small enough for a float to hold exactly.
                g->set_parameter(name, static_cast<float>(key * 1000 + t));
                g->set_parameter(name, (i & 1) != 0);
                std::string text;
                // Looks at a key three ahead of the one just written. It may not have been stored
                // yet, so an absent value is no error.
                if (g->get_parameter("race-" + std::to_string((i + 3) % kKeys), text) &&
                    !well_formed((i + 3) % kKeys, text)) {
                    ++bad_texts;
                }
                float f = -1;
                if (g->get_parameter(name, f) && (static_cast<int>(f) / 1000 != key || static_cast<int>(f) % 1000 >= kThreads)) {
                    ++bad_floats;
                }
                std::string id;
                g->get_parameter(zlumo::ZLUMO_DEVICEID, id, true);
                if (id != derived) ++bad_derived;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad_texts.load(), 0);
    EXPECT_EQ(bad_floats.load(), 0);
    EXPECT_EQ(bad_derived.load(), 0);
    for (int key = 0; key < kKeys; ++key) {
        std::string text = text_of(("race-" + std::to_string(key)).c_str());
        EXPECT_TRUE(well_formed(key, text)) << text;
        int t = -1, i = -1, k = -1;
        ASSERT_EQ(sscanf(text.c_str(), "race-%d:%d:%d:", &k, &t, &i), 3) << text;
        // A thread's last store to a key falls in rounds 493 to 499: key 3 ends at 493 and key 2
        // at 499. An older round would mean that a later store was lost.
        EXPECT_GT(i + kKeys, kRounds - 1) << text;  // the last round a writer stored under this key
    }
}

TEST(Global, NonFiniteFloatIsRefusedWithItsKeyInTheLog) {
    zltest::TempDir logs;
    zlumo::LumoLog::get_instance()->set_write_folder(logs.path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    Global* g = Global::get_instance();
    g->set_parameter("k-finite", 2.5f);
    // Neither infinity nor NaN replaces the earlier value.
    for (float bad : {HUGE_VALF, -HUGE_VALF, std::nanf("")}) {
        g->set_parameter("k-finite", bad);
        EXPECT_FLOAT_EQ(float_of("k-finite"), 2.5f) << bad;
    }
    // The key has no earlier value, so a refusal must leave it absent, not create it with some
    // default.
    g->set_parameter("k-fresh", HUGE_VALF);
    float untouched = 9;
    EXPECT_FALSE(g->get_parameter("k-fresh", untouched));
    g->set_parameter("k-finite", FLT_MAX);  // the largest finite value is a value like any other
    EXPECT_EQ(float_of("k-finite"), FLT_MAX);
    // This test has no fixture to clean up after it, so logging is stopped here, before the
    // temporary folder goes.
    zlumo::LumoLog::m_bSupport_DebugLog = false;
    zlumo::LumoLog::get_instance()->set_write_folder("", "");
    std::string log = zltest::read_file(logs.file("tarven.log"));
    EXPECT_NE(log.find("refused the value of k-finite"), std::string::npos) << log;
    EXPECT_NE(log.find("refused the value of k-fresh"), std::string::npos) << log;
}

TEST_F(ConfigFile, EmptyObjectStoresTheDefaults) {
    Global* g = Global::get_instance();
    // Old values are planted to show two treatments of a missing member: the server URL is
    // overwritten with an empty text, while the speech speed keeps what it had.
    g->set_parameter(zlumo::ZLUMO_EVENT_SERVER_URL, std::string("old"));
    g->set_parameter(zlumo::ZLUMO_TTS_SPEED, std::string("7"));
    // Switched on beforehand, so that finding it off later proves the reader reset it for a
    // missing member.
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
    // A text counts by the integer it starts with, so " 1", "01" and "1x" are on. JSON true and
    // the text "true" are off, as are objects and arrays, even one holding a 1.
    const struct { const char* json_value; bool on; } cases[] = {
        {"\"1\"", true}, {"\" 1\"", true}, {"\"01\"", true}, {"\"1x\"", true}, {"1", true}, {"1.0", true},
        {"\"true\"", false}, {"true", false}, {"\"2\"", false}, {"\"\"", false}, {"0", false},
        {"{}", false}, {"[1]", false}, {"null", false},
    };
    for (const auto& c : cases) {
        // Both switches get the same value in one file. For the text 01 the line read is
        // {"wakeup_dnn": "01", "asr_kivo_two_in_one": "01"}.
        read(std::string("{\"wakeup_dnn\": ") + c.json_value + ", \"asr_kivo_two_in_one\": " + c.json_value + "}");
        EXPECT_EQ(bool_of(zlumo::ZLUMO_WAKEUP_DNN_MODEL), c.on) << c.json_value;
        EXPECT_EQ(bool_of(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE), c.on) << c.json_value;
    }
}

TEST_F(ConfigFile, VoiceActivityLimits) {
    // The two limits are taken as a pair, when both are JSON numbers and the wait is not shorter
    // than the pause; otherwise both fall back to 50 and 40. So 60 and 30 are kept, equal values
    // are kept, 30 and 60 are not, and a quoted "60" spoils the pair.
    const struct { const char* wait; const char* pause; float want_wait, want_pause; } cases[] = {
        {"30", "60", 50, 40}, {"60", "30", 60, 30}, {"45.5", "45.5", 45.5f, 45.5f},
        {"\"60\"", "30", 50, 40}, {"60", "true", 50, 40}, {"60", "null", 50, 40},
        // Past every integer range, still within a float's.
        {"18446744073709551616", "-9223372036854775809", 1.8446744e19f, -9.223372e18f},
    };
    for (const auto& c : cases) {
        read(std::string("{\"vad_max_wait_duration\": ") + c.wait + ", \"vad_max_speech_pause\": " + c.pause + "}");
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_WAIT_DURATION), c.want_wait) << c.wait << "/" << c.pause;
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_SPEECH_PAUSE), c.want_pause) << c.wait << "/" << c.pause;
    }

    // Values beyond a float's range: both limits keep what they held and the log names the key.
    zlumo::LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
    // A float ends near 3.4e38, so 1e39 is too large while 1e38 fits. One bad member is enough for
    // both limits to be refused.
    const struct { const char* wait; const char* pause; const char* key; } overflows[] = {
        {"1e300", "30", zlumo::ZLUMO_MAX_WAIT_DURATION},
        {"1e39", "1e38", zlumo::ZLUMO_MAX_WAIT_DURATION},
        {"60", "-1e300", zlumo::ZLUMO_MAX_SPEECH_PAUSE},
    };
    for (const auto& c : overflows) {
        // Stores a valid pair that differs from the defaults, so keeping the old values can be
        // told from falling back to 50 and 40.
        read("{\"vad_max_wait_duration\": 70, \"vad_max_speech_pause\": 20}");
        // Empties the log so that a refusal from an earlier case cannot satisfy the search.
        zltest::write_file(dir.file("tarven.log"), "");
        read(std::string("{\"debug_switch\": 1, \"vad_max_wait_duration\": ") + c.wait +
             ", \"vad_max_speech_pause\": " + c.pause + "}");
        // The configuration just read turned logging on; it is turned off again before the next
        // case.
        zlumo::LumoLog::m_bSupport_DebugLog = false;
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_WAIT_DURATION), 70) << c.wait << "/" << c.pause;
        EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_SPEECH_PAUSE), 20) << c.wait << "/" << c.pause;
        std::string log = zltest::read_file(dir.file("tarven.log"));
        EXPECT_NE(log.find(std::string("refused the value of ") + c.key), std::string::npos) << log;
    }
    zlumo::LumoLog::get_instance()->set_write_folder("", "");
    // Just below the largest float, about 3.4028e38, so it must be accepted.
    read("{\"vad_max_wait_duration\": 3.4e38, \"vad_max_speech_pause\": 1}");  // still in range
    EXPECT_FLOAT_EQ(float_of(zlumo::ZLUMO_MAX_WAIT_DURATION), 3.4e38f);
}

TEST_F(ConfigFile, MembersLandUnderTheirKeys) {
    Global* g = Global::get_instance();
    // This value and the next are planted because the file gives an empty text for both members,
    // and an empty text must not replace them.
    g->set_parameter(zlumo::ZLUMO_TTS_SPEED, std::string("5"));
    g->set_parameter(zlumo::ZLUMO_DEBUG_WS_URL, std::string("kept"));
    // The bundle must be a real, non-empty file, since the reader opens it and refuses a path it
    // cannot use.
    const std::string bundle = dir.file("ca.pem");
    ASSERT_TRUE(zltest::write_file(bundle, "-----BEGIN CERTIFICATE-----\n"));
    // The raw string is closed and reopened to insert the bundle's path. Note that voice_pid is a
    // JSON number here but is stored as the text "700", and that a member the reader does not know
    // is no error.
    std::string printed = read(R"({
        // comments are allowed
        "voice_pid": 700, "voice_package": "pkg", "voice_server_url": "https://v",
        "sdk_version": "2.1.0", "event_server_url": "https://e", "clicklog_url": "https://c/stat",
        "asr_kivo_confirm_request_url": "https://confirm", "debug_ws_url": "",
        "debug_token": "s3cret-token-value", "request_login_token_url": "https://tok",
        "tts_speed": "", "ais_switch": "1", "service_base_url": "https://svc:9443",
        "ca_bundle": ")" + bundle + R"(", "appkey": "the-app-key", "extra": [1, 2]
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
    EXPECT_EQ(text_of(zlumo::ZLUMO_CA_BUNDLE), bundle);

    // Nothing reaches the application's standard output unless the console is asked for;
    // then every member is listed, but credential values never.
    EXPECT_EQ(printed, "");
    printed = read(R"({"voice_pid": 700, "debug_token": "s3cret-token-value", "appkey": "the-app-key",
                       "outputlog_console": 1, "debug_switch": 1})");
    // A credential is still listed by name, so one can see that it was present; its value is what
    // must stay out.
    EXPECT_NE(printed.find("key ============ debug_token\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("value ========= 700\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("s3cret-token-value"), std::string::npos);
    EXPECT_EQ(printed.find("the-app-key"), std::string::npos);
    // The listing is sorted by name: appkey precedes voice_pid although the file has them the
    // other way round.
    EXPECT_LT(printed.find("key ============ appkey"), printed.find("key ============ voice_pid"));
}

TEST_F(ConfigFile, DeviceMatchKeyAndIvAreHexadecimal) {
    Global* g = Global::get_instance();
    // The literal is split after \x7f because the letters A to F that follow would be read as more
    // hexadecimal digits. The length is given because the first byte is NUL.
    const std::string key16 = "0123456789abcdef", iv16("\x00\xff\x10\x7f" "ABCDEFGHIJKL", 16);
    // Two digits make one byte, in either letter case: 30 is the character 0 and 41 is A, so 32
    // digits give the 16 bytes needed. Key and IV are judged separately, as the second case shows:
    // its key is refused and its IV is stored.
    const struct {
        std::string key_text, iv_text, key, iv;
    } cases[] = {
        {"30313233343536373839616263646566", "00FF107F4142434445464748494A4B4C", key16, iv16},
        {"3031323334353637383961626364656", "00ff107f4142434445464748494a4b4c", "", iv16},   // 31 digits
        {"3031323334353637383961626364656g", "00ff107f4142434445464748494a4b4c00", "", ""},  // not hex, 34
        {"0123456789abcdef", "", "", ""},  // the 16 characters themselves are not taken
    };
    for (const auto& c : cases) {
        // Cleared before each case, so a refused value shows as empty and not as the one accepted
        // before.
        g->set_parameter(zlumo::ZLUMO_LINK_AES_CBC_KEY, std::string());
        g->set_parameter(zlumo::ZLUMO_LINK_AES_CBC_IV, std::string());
        // Listed on the console when it is asked for, the values never.
        const std::string printed = read("{\"device_match_key\": \"" + c.key_text + "\", \"device_match_iv\": \"" +
                                         c.iv_text + "\", \"outputlog_console\": 1, \"debug_switch\": 1}");
        EXPECT_EQ(text_of(zlumo::ZLUMO_LINK_AES_CBC_KEY), c.key) << c.key_text;
        EXPECT_EQ(text_of(zlumo::ZLUMO_LINK_AES_CBC_IV), c.iv) << c.iv_text;
        EXPECT_NE(printed.find("key ============ device_match_key\n"), std::string::npos);
        for (const std::string& secret : {c.key_text, c.iv_text}) {
            // An empty text is found in every string, so searching for it would fail the check
            // without any leak.
            if (!secret.empty()) {
                EXPECT_EQ(printed.find(secret), std::string::npos);
            }
        }
    }
    // Leaves no key or IV behind for tests that run later in the same process.
    g->set_parameter(zlumo::ZLUMO_LINK_AES_CBC_KEY, std::string());
    g->set_parameter(zlumo::ZLUMO_LINK_AES_CBC_IV, std::string());
}

TEST_F(ConfigFile, PlainHttpLoopbackNeedsTheJsonValueTrue) {
    const struct {
        const char* json;
        bool allowed;
    } cases[] = {{R"({"allow_http_loopback": true})", true},   {R"({"allow_http_loopback": "true"})", false},
                 {R"({"allow_http_loopback": 1})", false},     {R"({"allow_http_loopback": false})", false},
                 {R"({})", false}};
    for (const auto& c : cases) {
        // Starts from the opposite of the expected result, so the reader has to write the value
        // each time. For the empty object the store holds true, and false must replace it.
        Global::get_instance()->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, !c.allowed);
        read(c.json);
        bool allowed = !c.allowed;
        EXPECT_TRUE(Global::get_instance()->get_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, allowed));
        EXPECT_EQ(allowed, c.allowed) << c.json;
    }
    // Puts the permission back to off, as the store outlives the test.
    Global::get_instance()->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, false);
}

TEST_F(ConfigFile, AutotestEntriesNeedTheirJsonTypes) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_AUTOTEST_SWITCH, false);
    g->set_parameter(zlumo::ZLUMO_AUTOTEST_SERVER_URL, std::string("before"));
    // The switch is a text here, not a JSON true, so the other two entries are ignored as well.
    read(R"({"zlumo_autotest_switch": "true", "zlumo_autotest_server_url": "u", "zlumo_autotest_device_id": "d"})");
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "before");
    read(R"({"zlumo_autotest_switch": true, "zlumo_autotest_server_url": "u", "zlumo_autotest_device_id": "d"})");
    EXPECT_TRUE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "u");
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_DEVICE_ID), "d");
    // A JSON false turns the switch off but does not take the entries beside it: the URL stays
    // "u", not "v".
    read(R"({"zlumo_autotest_switch": false, "zlumo_autotest_server_url": "v", "zlumo_autotest_device_id": "e"})");
    EXPECT_FALSE(bool_of(zlumo::ZLUMO_AUTOTEST_SWITCH));
    EXPECT_EQ(text_of(zlumo::ZLUMO_AUTOTEST_SERVER_URL), "u");
}

// A file that cannot be read or parsed is a failure with its cause, in the log whatever its
// switches; a missing default file is none.
TEST_F(ConfigFile, FailuresAreToldWithTheirCause) {
    Global* g = Global::get_instance();
    const std::string path = dir.path() + "/config.json";
    // Nested past jsoncpp's own limit (where it throws), and longer than any configuration.
    const std::string deep = "{\"a\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    // Far deeper than the case above; a parser that calls itself for each level could run out of
    // stack here.
    const std::string deepest = std::string(100000, '[') + std::string(100000, ']');
    // The value alone is as long as the limit, so the member name and braces around it push the
    // text over.
    const std::string huge = "{\"voice_pid\":\"" + std::string(zlumo::kMaxJsonTextBytes, 'x') + "\"}";
    struct Case {
        const char* json;  // null: no file
        const char* cause;
        const char* says;  // in the error after the path
    } cases[] = {
        {nullptr, "config.json: cannot read ", ""},
        {"{\"a\": ", "config.json: cannot parse ", ""},
        {"[1]", "config.json: cannot parse ", ""},
        {"", "config.json: cannot parse ", ""},
        {deep.c_str(), "config.json: cannot parse ", "nested deeper"},
        {deepest.c_str(), "config.json: cannot parse ", "nested deeper"},
        {huge.c_str(), "config.json: cannot parse ", "longer than"},
    };
    for (const Case& c : cases) {
        // Removes the file of the previous case; otherwise the case with no file would read that
        // one.
        unlink(path.c_str());
        if (c.json) {
            ASSERT_TRUE(zltest::write_file(path, c.json));
        }
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(g->read_config_json_params(dir.path() + "/", &error)) << (c.json ? c.json : "(none)");
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        // Position 0 means that the error starts with cause and path, so a caller can show it as
        // it is.
        EXPECT_EQ(0u, error.find(std::string(c.cause) + path + ": ")) << error;
        // An empty text is found at once, so cases with no particular wording to check pass here.
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        // The same text must be in the log although this test turns no logging switch on.
        EXPECT_NE(std::string::npos, zltest::read_file(dir.file("client.log")).find(error)) << error;
    }
    ASSERT_TRUE(zltest::write_file(path, "{}"));
    // On success the caller's error text is left as it was, so it is the returned value that tells
    // success from failure.
    std::string error = "untouched";
    EXPECT_TRUE(g->read_config_json_params(dir.path() + "/", &error));
    EXPECT_EQ("untouched", error);
    // The default file of a client given no folder may be missing (the test runs where none is).
    zltest::WorkInTempDir elsewhere;
    EXPECT_TRUE(g->read_config_json_params("", &error));
}

// The CA bundle is read as the file is read: one reached through links (a system's own often
// is one) is taken; a FIFO (which blocks whoever opens it, for good), a folder, a file too
// large or empty, or a missing one is refused then, with its name and cause; the other members
// are taken all the same and the bundle keeps its value and its bytes.
TEST_F(ConfigFile, CaBundleIsTakenThroughLinksAndRefusedWhenNoBoundedRegularFile) {
    Global* g = Global::get_instance();
    // Each file stands for one kind of path: a plain file, one link, a link to a link, a FIFO, a
    // file over the limit and an empty one.
    const std::string good = dir.file("good.pem"), fifo = dir.file("fifo.pem"), link = dir.file("link.pem"),
                      chain = dir.file("chain.pem"), big = dir.file("big.pem"), empty = dir.file("empty.pem");
    const std::string pem = "-----BEGIN CERTIFICATE-----\n";
    ASSERT_TRUE(zltest::write_file(good, pem));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
    // A relative target is resolved from the link's own folder, so this leads to link.pem beside
    // it and from there to good.pem.
    ASSERT_EQ(0, symlink("link.pem", chain.c_str()));
    ASSERT_TRUE(zltest::write_file(big, pem));
    // Extends the file to one byte over the limit without writing that much data. It still begins
    // like a certificate, so its size is the reason for refusal.
    ASSERT_EQ(0, truncate(big.c_str(), static_cast<off_t>(zqs::kMaxCaBundleBytes + 1)));
    ASSERT_TRUE(zltest::write_file(empty, ""));
    for (const std::string& path : {good, link, chain}) {
        SCOPED_TRACE(path);
        // Cleared first, so that finding the path afterwards proves this read stored it.
        g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string());
        ASSERT_TRUE(zltest::write_file(dir.file("config.json"), "{\"ca_bundle\": \"" + path + "\"}"));
        std::string error;
        EXPECT_TRUE(g->read_config_json_params(dir.path() + "/", &error)) << error;
        EXPECT_EQ(text_of(zlumo::ZLUMO_CA_BUNDLE), path);
        auto bytes = zlumo::ca_bundle_bytes(path, &error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(pem, *bytes);
    }
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{fifo, "not a regular file"}, {dir.path(), "a folder"}, {big, "larger than"},
                 {empty, "empty"}, {dir.file("missing.pem"), "No such file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A usable bundle is in place beforehand, so the test can show that a refusal leaves both
        // the setting and its bytes as they were.
        g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, good);
        ASSERT_TRUE(zltest::write_file(dir.file("config.json"),
                                       "{\"ca_bundle\": \"" + c.path + "\", \"tts_speed\": \"7\"}"));
        std::string error;
        // The call returns false although the file was parsed and its other member stored, so a
        // false result does not mean that nothing changed.
        EXPECT_FALSE(g->read_config_json_params(dir.path() + "/", &error));
        EXPECT_EQ(0u, error.find("config.json: " + dir.file("config.json") + ": CA bundle " + c.path + " refused: "))
            << error;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
        EXPECT_EQ(text_of(zlumo::ZLUMO_CA_BUNDLE), good);
        EXPECT_EQ(text_of(zlumo::ZLUMO_TTS_SPEED), "7");
        auto bytes = zlumo::ca_bundle_bytes(good, &error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(pem, *bytes);
        // Set directly, it is refused alike: no bytes, the cause kept for the transfers.
        g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, c.path);
        // Cleared so that the reason found below must come from this call and not from the read
        // above.
        error.clear();
        EXPECT_FALSE(zlumo::ca_bundle_bytes(c.path, &error));
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    }
    // Removes the refused path, which would otherwise stay set for later tests.
    g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string());
}

TEST_F(ConfigFile, UnreadableFilesChangeNothing) {
    Global* g = Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_EVENT_SERVER_URL, std::string("stays"));
    // A configuration without this switch would turn it off, so finding it still on shows that the
    // reader stopped before applying even the defaults.
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    // A cut-off object, an array, a bare text and an empty file: the second and third are valid
    // JSON, but a configuration must be an object.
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
    // Folder and name are put together as they are: ".../zl" and "config.json" make
    // ".../zlconfig.json". This is why the other tests pass a folder that ends in a slash.
    zltest::write_file(dir.path() + "/zlconfig.json", R"({"sdk_version": "joined"})");
    testing::internal::CaptureStdout();
    Global::get_instance()->read_config_json_params(dir.path() + "/zl");
    // The text is not needed, but the call ends the capture, and a new one cannot start until it
    // has.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text_of(zlumo::ZLUMO_VERSION), "joined");
}

}  // namespace
