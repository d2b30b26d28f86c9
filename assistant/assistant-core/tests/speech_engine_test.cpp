// The wake-up and recognition adaptors: what they post to the speech instances and how the
// instances' callbacks map onto their listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "asr_engine.h"
#include "lumo_global.h"
#include "speech_test_support.h"
#include "wakeup_engine.h"

namespace {

using zlumo::Global;
using zlumo_test::received;
using zlumo_test::received_names;
using zlumo_test::wait_received;
using Names = std::vector<std::string>;

// Returns the parameters of the nth message called name, counting from zero. The decrement sits
// behind the && so that only messages with a matching name use up nth: with nth = 1 the first
// match is skipped and the second returned.
zqs::ParamMap params_of(const std::vector<zqstest::Received>& log, const std::string& name, size_t nth = 0) {
    for (const zqstest::Received& r : log) {
        if (r.name == name && nth-- == 0) return r.params;
    }
    // A missing message is a non-fatal failure, so the test goes on with an empty map. The helpers
    // text and number then return their markers for absence instead of a value.
    ADD_FAILURE() << "no " << name;
    return zqs::ParamMap();
}

// Reads a string parameter, with a marker for a missing key, so that a key that was sent with an
// empty string can be told from one that was not sent. The tests of the chunk parameter depend on
// that difference.
std::string text(const zqs::ParamMap& params, const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? "(absent)" : it->second.valueString();
}

// Integer counterpart of text, also used for the keys ending in .bool, which read as 0 or 1. The
// value for a missing key is one that no test here expects, so absence cannot pass as 0.
int number(const zqs::ParamMap& params, const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? -12345 : it->second.valueInt();
}

// Writes to the process-wide Global instance, so the values outlive the test that set them. An
// engine has to be constructed after this call for its first configuration to show them.
void set_voice_settings(bool two_in_one, bool debug_log) {
    Global* settings = Global::get_instance();
    settings->set_parameter(zlumo::ZLUMO_VOICE_PID, std::string("pid-1"));
    settings->set_parameter(zlumo::ZLUMO_VOICE_PACKAGE, std::string("pkg.one"));
    settings->set_parameter(zlumo::ZLUMO_VOICE_SERVER_URL, std::string("https://127.0.0.1:1/asr"));
    // 50 and 40 are exactly representable as float, which lets the tests compare the values that
    // arrive with plain equality.
    settings->set_parameter(zlumo::ZLUMO_MAX_WAIT_DURATION, 50.0f);
    settings->set_parameter(zlumo::ZLUMO_MAX_SPEECH_PAUSE, 40.0f);
    settings->set_parameter(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE, two_in_one);
    settings->set_parameter(zlumo::ZLUMO_VOICE_DEBUG_LOG_ON, debug_log);
}

// Records the recognition adaptor's listener calls.
class AsrCalls : public zlumo::ASREngineCallback {
public:
    // Each callback is stored as a tag, a colon and its arguments, so one comparison of string
    // lists checks which calls came, their order and their payload together.
    void start_asr_engine(const std::string& id) override { add("engine_start:" + id); }
    void asr_start() override { add("start"); }
    void asr_flush_data(const std::string& text) override { add("partial:" + text); }
    void asr_vad_end(const std::string& last) override { add("vad_end:" + last); }
    void asr_finish(const std::string& result, const std::string& id) override { add("finish:" + result + "|" + id); }
    void asr_failed(int code, const std::string& desc) override { add("failed:" + std::to_string(code) + "|" + desc); }
    void asr_cancel() override { add("cancel"); }
    void asr_meter_level(int level) override { add("level:" + std::to_string(level)); }
    // The string is built from pointer and length, so bytes containing a zero would be kept and no
    // terminator is needed after the data.
    void asr_chunk_third_data(const char* data, int length) override { add("data:" + std::string(data, length)); }
    void asr_one_chunk_third_data_end() override { add("document_end"); }
    void asr_chunk_end(const std::string& id) override { add("chunk_end:" + id); }

    std::vector<std::string> calls;

private:
    void add(const std::string& call) { calls.push_back(call); }
};

// Recorder for the wake-up adaptor, in the same tagged form as AsrCalls. A detection without text
// shows up as "trigged:" with nothing after the colon.
class WakeCalls : public zlumo::WakeupEngineCallback {
public:
    void wakeup_start() override { calls.push_back("start"); }
    void wakeup_trigged(const std::string& result) override { calls.push_back("trigged:" + result); }
    void wakeup_error() override { calls.push_back("error"); }
    void wakeup_stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

class SpeechEngineTest : public ::testing::Test {
protected:
    // Runs before each SpeechEngineTest case and sets every setting these tests vary, so a test
    // that switched two-in-one, debug logging or the DNN model off does not affect the next one.
    void SetUp() override {
        zlumo_test::use_stand_in_modules();
        set_voice_settings(true, true);
        Global::get_instance()->set_parameter(zlumo::ZLUMO_WAKEUP_DNN_MODEL, true);
    }
};

TEST_F(SpeechEngineTest, RecognitionLoadSendsOneConfiguration) {
    zlumo::ASREngine engine("/r/");
    ASSERT_TRUE(wait_received("ASRCore", "asr.config"));
    // The marker is posted after construction, so once it has arrived, anything the constructor
    // posted earlier is in the log too. That makes the exact list below proof that a second
    // configuration was not sent, which waiting for asr.config alone would not show.
    zlumo_test::post_marker("ASRCore", "loaded");
    ASSERT_TRUE(wait_received("ASRCore", "marker.loaded"));
    EXPECT_EQ(received_names("ASRCore"), (Names{"asr.config", "marker.loaded"}));

    // params_of returns by value; binding the result to a const reference keeps the copy alive to
    // the end of the test, although the log it was taken from is a temporary.
    const zqs::ParamMap& config = params_of(received("ASRCore"), "asr.config");
    // The debug setting from SetUp becomes level 6; with the setting off, the level is 0, as a
    // later test checks.
    EXPECT_EQ(number(config, "common_param_key_debug_log_level.int"), 6);
    EXPECT_EQ(config.at("asr_param_key_max_wait_duration.float").valueFloat(), 50.0f);
    EXPECT_EQ(config.at("asr_param_key_max_speech_pause.float").valueFloat(), 40.0f);
    EXPECT_EQ(number(config, "asr_param_key_enable_local_vad.bool"), 1);
    EXPECT_EQ(text(config, "asr_param_key_model_vad_dat_file.string"), "/r/zqs_ravo_basic_model.dat");
    EXPECT_EQ(number(config, "asr_param_key_strategy.int"), 0);
    EXPECT_EQ(text(config, "asr_param_key_product_id.string"), "pid-1");
    EXPECT_EQ(text(config, "asr_param_key_chunk_key.string"), "pkg.one");
    EXPECT_EQ(text(config, "asr_param_key_server_url.string"), "https://127.0.0.1:1/asr");
    EXPECT_EQ(number(config, "asr_param_key_chunk_enable.bool"), 1);
    EXPECT_EQ(text(config, "asr_param_key_mfe_dnn_dat_file.string"), "/r/zqs_ravo_mfe_dnn.dat");
    EXPECT_EQ(text(config, "asr_param_key_mfe_cmvn_dat_file.string"), "/r/zqs_ravo_mfe_cmvn.dat");
    EXPECT_EQ(config.at("asr_param_key_property_list.vector<int>").valueAs<std::vector<int>>(), std::vector<int>{10005});
    // The chunk parameter carries the request id, so the engine must already have an id when it
    // sends its first configuration, before any start_engine.
    EXPECT_EQ(text(config, "asr_param_key_chunk_param.string"), zlumo_test::chunk_param_for(engine.request_id()));
}

TEST_F(SpeechEngineTest, RecognitionStartStopCancel) {
    zlumo::ASREngine engine("/r/");
    AsrCalls calls;
    engine.set_callback(&calls);
    // Kept before starting, because start_engine replaces the request id and the old one can no
    // longer be read from the engine afterwards.
    const std::string load_id = engine.request_id();
    engine.start_engine();
    const std::string start_id = engine.request_id();
    EXPECT_NE(start_id, load_id);
    // Checked without waiting: start_engine tells the listener from within the call, and with the
    // new id rather than the one made at construction.
    EXPECT_EQ(calls.calls, (Names{"engine_start:" + start_id}));
    engine.stop_engine();
    engine.cancel_engine();
    ASSERT_TRUE(wait_received("ASRCore", "asr.cancel"));
    // asr.cancel is posted last, so its arrival means the earlier messages are in the log. The
    // second asr.config comes from start_engine and must precede asr.start, since it brings the
    // chunk parameter for the new id.
    EXPECT_EQ(received_names("ASRCore"), (Names{"asr.config", "asr.config", "asr.start", "asr.stop", "asr.cancel"}));

    auto log = received("ASRCore");
    // Index 1 picks the configuration sent by start_engine; index 0 is the one from construction
    // and still holds the load id.
    const zqs::ParamMap& config = params_of(log, "asr.config", 1);
    EXPECT_EQ(text(config, "asr_param_key_chunk_param.string"), zlumo_test::chunk_param_for(start_id));
    EXPECT_EQ(config.count("asr_param_key_model_vad_dat_file.string"), 0u);  // the block only
    const zqs::ParamMap& start = params_of(log, "asr.start");
    EXPECT_EQ(text(start, "asr_param_key_platform.string"), "Ubuntu 14.04 GNU/Linux  (x86_64)");
    EXPECT_EQ(text(start, "asr_param_key_app.string"), "pkg.one");
    EXPECT_EQ(text(start, "asr_param_key_sdk_version.string"), "LINUX TEST");
    const zqs::ParamMap& stop = params_of(log, "asr.stop");
    EXPECT_EQ(text(stop, "asr_param_key_platform.string"), "Ubuntu 14.04 GNU/Linux  (x86_64)");
    EXPECT_EQ(text(stop, "asr_param_key_sdk_version.string"), "LINUX TEST");
    const zqs::ParamMap& cancel = params_of(log, "asr.cancel");
    // rfind with position 0 can match only at the beginning, so this is a prefix test. What
    // follows the prefix is left open.
    EXPECT_EQ(text(cancel, "asr_param_key_app.string").rfind("com.tarven.kivo.", 0), 0u);
    // calls is declared after engine and is therefore destroyed first; detaching it keeps the
    // engine from holding a pointer to a dead listener during its own destruction.
    engine.set_callback(nullptr);
}

TEST_F(SpeechEngineTest, RecognitionWithoutTwoInOneSendsEmptyChunkParameter) {
    set_voice_settings(false, false);
    // The count is taken beforehand and compared at the end, so requests already recorded do not
    // matter. Constructing and starting the engine must add none while two-in-one is off.
    const size_t asked = zlumo_test::chunk_requests().size();
    zlumo::ASREngine engine("/r/");
    engine.start_engine();
    ASSERT_TRUE(wait_received("ASRCore", "asr.start"));
    auto log = received("ASRCore");
    // Both configurations, from construction and from start, must still carry the key with an
    // empty value. Had the key been left out, text would give "(absent)" and the comparison would
    // fail.
    for (size_t nth : {0u, 1u}) EXPECT_EQ(text(params_of(log, "asr.config", nth), "asr_param_key_chunk_param.string"), "");
    EXPECT_EQ(number(params_of(log, "asr.config"), "common_param_key_debug_log_level.int"), 0);
    EXPECT_EQ(zlumo_test::chunk_requests().size(), asked);
}

TEST_F(SpeechEngineTest, RecognitionAudio) {
    zlumo::ASREngine engine("/r/");
    const char pcm[320] = {1};
    // A zero length with a valid pointer is passed on to the instance, whereas a null pointer or a
    // negative length is dropped. Of the four calls two therefore arrive, with lengths 0 and 320.
    engine.receive_pcm(pcm, 0);
    engine.receive_pcm(nullptr, 320);
    engine.receive_pcm(pcm, -1);
    engine.receive_pcm(pcm, 320);
    ASSERT_TRUE(wait_received("ASRCore", "asr.push_audio", 2));
    std::vector<int> lengths;
    for (const zqstest::Received& r : received("ASRCore")) {
        if (r.name == "asr.push_audio") lengths.push_back(r.dataLength);
    }
    EXPECT_EQ(lengths, (std::vector<int>{0, 320}));
}

TEST_F(SpeechEngineTest, RecognitionCallbacksMapOntoTheListener) {
    zlumo::ASREngine engine("/r/");
    const std::string id = engine.request_id();
    // Builds a status 6 message with a raw volume. By the table, 250000 is reported as 50, 600000
    // as 100 and 99 as 0, while a raw 0 or a missing level gives no call.
    auto level = [](int value) {
        zqs::ZQSSDKMessage m = zlumo_test::asr_status(6);
        m.set_parameter("cb.asr.level.int", value);
        return m;
    };
    // Builds a status 11 message of the given total length: up to 12 header bytes, then filler.
    // Length 13 is a header plus one x and yields "data:x"; length 12 is a bare header and means
    // the end of the document; length 8 is shorter than a header and is ignored.
    auto piece = [](int length) {
        zqs::ZQSSDKMessage m = zlumo_test::asr_status(11);
        std::string bytes = std::string("HEADERHEADER").substr(0, std::min(length, 12)) + std::string(length > 12 ? length - 12 : 0, 'x');
        m.set_parameter(zqs::DATA_CHUNK, bytes.data(), length);
        return m;
    };
    // The listener gets domain and code packed into one int, domain in the upper 16 bits. For 31
    // and -3 that is (31 << 16) | 0xFFFD = 2097149. The code has to be cut to 16 bits first, as
    // the sign bits of -3 would otherwise overwrite the domain. The description comes from
    // cb.error.desc.string, not from the status text "bad".
    auto error = [](int domain, int code) {
        zqs::ZQSSDKMessage m = zlumo_test::asr_status(8, "bad");
        m.set_parameter("cb.error.domain.int16_t", domain);
        m.set_parameter("cb.error.code.int16_t", code);
        m.set_parameter("cb.error.desc.string", std::string("network"));
        m.set_parameter("cb.error.sn.string", std::string("sn-9"));
        return m;
    };
    zqs::ZQSSDKMessage no_status("ASR.callback");
    struct Case {
        zqs::ZQSSDKMessage message;
        Names calls;
    } cases[] = {
        {zlumo_test::asr_status(1), {"start"}},
        {zlumo_test::asr_status(2, "1700000000123"), {"vad_end:1700000000123"}},
        {zlumo_test::asr_status(4, "天"), {"partial:天"}},
        {zlumo_test::asr_status(5, "{}"), {"finish:{}|" + id}},
        {zlumo_test::asr_status(7), {"cancel"}},
        {zlumo_test::asr_status(13), {"chunk_end:" + id}},
        {zlumo_test::asr_status(12), {}},
        {zlumo_test::asr_status(3), {}},
        {no_status, {}},
        {level(600000), {"level:100"}},
        {level(250000), {"level:50"}},
        {level(99), {"level:0"}},
        {level(0), {}},
        {zlumo_test::asr_status(6), {}},
        {piece(12), {"document_end"}},
        {piece(13), {"data:x"}},
        {piece(8), {}},
        {zlumo_test::asr_status(11), {}},
        {error(31, -3), {"failed:" + std::to_string((31 << 16) | 0xFFFD) + "|network"}},
    };
    for (Case& c : cases) {
        // A new recorder for each case keeps calls from one message out of the next comparison.
        // The listener function is called directly on this thread, so the result can be checked
        // without waiting.
        AsrCalls calls;
        engine.set_callback(&calls);
        zlumo::ASREngine::asr_listener(c.message, &engine);
        engine.set_callback(nullptr);
        EXPECT_EQ(calls.calls, c.calls) << c.calls.size();
    }
    // Without a listener every event is dropped.
    zqs::ZQSSDKMessage start = zlumo_test::asr_status(1);
    zlumo::ASREngine::asr_listener(start, &engine);
}

// The table test calls asr_listener itself; this one sends the event through the instance instead,
// which reaches calls only if the engine registered its listener function with itself as the user
// pointer.
TEST_F(SpeechEngineTest, RecognitionListenerRegisteredWithTheInstance) {
    zlumo::ASREngine engine("/r/");
    struct Seen : AsrCalls {
        // Atomic because the event may be delivered on another thread while the test polls. The
        // override sets this flag instead of appending to the unsynchronised vector of the base
        // class.
        std::atomic<bool> cancelled{false};
        void asr_cancel() override { cancelled = true; }
    } calls;
    engine.set_callback(&calls);
    zlumo_test::emit("ASRCore", zlumo_test::asr_status(7));
    // Polls every 5 ms for up to 2000 rounds, roughly ten seconds, and leaves as soon as the flag
    // is set, so only a failing run takes the full time.
    for (int i = 0; i < 2000 && !calls.cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(calls.cancelled);
    engine.set_callback(nullptr);
}

TEST(LoggableRequest, SecretsAreTakenOut) {
    // The listed keys are removed at any depth, inside nested objects and arrays alike. An object
    // that loses its last key stays as {}, so the shape of the request remains visible.
    const std::string shown = zlumo::loggable_request(
        "{\"ZQUSS\":\"c\",\"appkey\":\"k\",\"inner\":{\"debug_token\":\"t\",\"keep\":1},\"list\":[{\"appkey\":\"k\"}]}");
    EXPECT_EQ(shown, "{\"inner\":{\"keep\":1},\"list\":[{}]}");
    // Text that does not parse is replaced as a whole, because without keys there is no telling
    // which part to remove. Empty input stays empty instead of getting that notice.
    EXPECT_EQ(zlumo::loggable_request("ZQUSS=c"), "(not JSON, not shown)");
    EXPECT_EQ(zlumo::loggable_request(""), "");
}

TEST_F(SpeechEngineTest, WakeupConstructionConfiguresLoadsAndStarts) {
    struct Case {
        bool dnn;
        bool debug;
        std::string file;
        int level;
    } cases[] = {
        {true, true, "/r/end2end_wakeup_far.dat", 6},
        {false, false, "/r/hmm_wakeup_far.dat", 0},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not once per pass. The exact list of three messages below
        // needs a log without those of the previous pass.
        zlumo_test::use_stand_in_modules();
        Global::get_instance()->set_parameter(zlumo::ZLUMO_WAKEUP_DNN_MODEL, c.dnn);
        Global::get_instance()->set_parameter(zlumo::ZLUMO_VOICE_DEBUG_LOG_ON, c.debug);
        {
            // The inner block destroys the engine before the next pass sets up the modules again.
            zlumo::WakeupEngine engine("/r/");
            ASSERT_TRUE(wait_received("WakeupCore", "wak.start"));
            EXPECT_EQ(received_names("WakeupCore"), (Names{"wak.config", "wak.load", "wak.start"}));
            const zqs::ParamMap& config = params_of(received("WakeupCore"), "wak.config");
            EXPECT_EQ(number(config, "common_param_key_debug_log_level.int"), c.level);
            EXPECT_EQ(text(config, "wakeup_param_key_dat_filepath.string"), c.file);
            // With the DNN model off the key is left out altogether, not sent as 0; count tells
            // these two apart.
            EXPECT_EQ(config.count("wakeup_param_key_enable_dnn.bool"), c.dnn ? 1u : 0u);
            if (c.dnn) {
                EXPECT_EQ(number(config, "wakeup_param_key_enable_dnn.bool"), 1);
            }
            EXPECT_EQ(config.at("wakeup_param_key_words.vector<string>").valueAs<std::vector<std::string>>(),
                      std::vector<std::string>{zlumo::ZLUMO_WAKE_WORD});
        }
    }
}

TEST_F(SpeechEngineTest, WakeupAudio) {
    zlumo::WakeupEngine engine("/r/");
    const char pcm[320] = {1};
    // Unlike the recognition adaptor, this one also drops a zero length, so a single push is left.
    // The marker posted afterwards shows that nothing else was queued.
    engine.receive_pcm(nullptr, 320);
    engine.receive_pcm(pcm, 0);
    engine.receive_pcm(pcm, 320);
    zlumo_test::post_marker("WakeupCore", "audio");
    ASSERT_TRUE(wait_received("WakeupCore", "marker.audio"));
    std::vector<int> lengths;
    for (const zqstest::Received& r : received("WakeupCore")) {
        if (r.name == "wak.push_audio") lengths.push_back(r.dataLength);
    }
    EXPECT_EQ(lengths, std::vector<int>{320});
}

// Status 5 is missing from this table because an error can also cause a reload, which the tests
// below cover. Status 2 makes no listener call, yet the engine uses it to note that the model
// loaded.
TEST_F(SpeechEngineTest, WakeupCallbacksMapOntoTheListener) {
    zlumo::WakeupEngine engine("/r/");
    zqs::ZQSSDKMessage no_status("WAKEUP.callback");
    struct Case {
        zqs::ZQSSDKMessage message;
        Names calls;
    } cases[] = {
        {zlumo_test::wakeup_status(0), {"start"}},
        {zlumo_test::wakeup_status(4, "小鹿小鹿"), {"trigged:小鹿小鹿"}},
        {zlumo_test::wakeup_status(4), {"trigged:"}},
        {zlumo_test::wakeup_status(1), {}},
        {zlumo_test::wakeup_status(2), {}},
        {zlumo_test::wakeup_status(3), {}},
        {no_status, {}},
    };
    for (Case& c : cases) {
        WakeCalls calls;
        engine.set_callback(&calls);
        zlumo::WakeupEngine::wakeup_listener(c.message, &engine);
        engine.set_callback(nullptr);
        EXPECT_EQ(calls.calls, c.calls);
    }
    // Without a listener the event is dropped.
    zqs::ZQSSDKMessage detected = zlumo_test::wakeup_status(4, "x");
    zlumo::WakeupEngine::wakeup_listener(detected, &engine);
}

// Time in milliseconds for the retry limit, moved by the test so that no real waiting is needed.
// It is at namespace scope because fake_clock is a plain function and cannot capture anything.
std::atomic<int64_t> g_fake_ms{0};
int64_t fake_clock() { return g_fake_ms.load(); }

TEST_F(SpeechEngineTest, WakeupErrorRestartsListeningAtMostOnceASecondThreeTimes) {
    zlumo::WakeupEngine::set_retry_clock(&fake_clock);
    g_fake_ms = 5000;
    zlumo::WakeupEngine engine("/r/");
    WakeCalls calls;
    engine.set_callback(&calls);
    // Errors of an engine that loaded.
    zqs::ZQSSDKMessage loaded = zlumo_test::wakeup_status(2);
    // Without this status the errors below would count as a failed load, which is not retried.
    zlumo::WakeupEngine::wakeup_listener(loaded, &engine);
    int marker = 0;
    // Advances the clock, injects one error and returns how many reloads there have been so far,
    // not just those from this error. The marker flushes the queue before counting, and its number
    // makes each name unique, so an earlier marker cannot satisfy the wait.
    auto loads_after_error = [&](int64_t advance_ms) {
        g_fake_ms += advance_ms;
        zqs::ZQSSDKMessage error = zlumo_test::wakeup_status(5);
        zlumo::WakeupEngine::wakeup_listener(error, &engine);
        const std::string name = "e" + std::to_string(++marker);
        zlumo_test::post_marker("WakeupCore", name);
        EXPECT_TRUE(wait_received("WakeupCore", "marker." + name));
        Names names = received_names("WakeupCore");
        int loads = 0;
        for (const std::string& n : names) loads += n == "wak.load";
        return loads - 1;  // the construction's own load
    };
    // The clock reads 5000 here and the first error is retried at once. At 5999 the retry is
    // refused; at 6000 exactly one second has passed and it is allowed. The refused error must not
    // restart the interval, or 6000 would be only 1 ms after it.
    EXPECT_EQ(loads_after_error(0), 1);
    EXPECT_EQ(loads_after_error(999), 1);  // within a second of the last retry
    EXPECT_EQ(loads_after_error(1), 2);
    EXPECT_EQ(loads_after_error(1000), 3);
    EXPECT_EQ(loads_after_error(5000), 3);  // three in a row: stays stopped
    zqs::ZQSSDKMessage listening = zlumo_test::wakeup_status(0);
    // Status 0 means listening works again and clears the run of three, so the error at 13000 is
    // retried although the one at 12000 was not.
    zlumo::WakeupEngine::wakeup_listener(listening, &engine);
    EXPECT_EQ(loads_after_error(1000), 4);
    Names names = received_names("WakeupCore");
    ASSERT_GE(names.size(), 5u);
    // Indexes 0 to 2 are the configuration, load and start from construction. A retry repeats load
    // and start without a new configuration.
    EXPECT_EQ(names[3], "wak.load");
    EXPECT_EQ(names[4], "wak.start");
    // Six errors were injected and the listener hears of each, including the two that led to no
    // reload.
    EXPECT_EQ(std::count(calls.calls.begin(), calls.calls.end(), "error"), 6);
    engine.set_callback(nullptr);
    // The clock is set on the class, not on one engine, so leaving the fake in place would carry
    // over into later tests.
    zlumo::WakeupEngine::set_retry_clock(nullptr);
}

// A model that did not load is reported to the listener once and not loaded again; when its
// failure came before any listener, the model is loaded again as the first listener attaches,
// so that the failure of that load reaches it.
TEST_F(SpeechEngineTest, WakeupLoadFailureReachesTheListenerWhateverCameFirst) {
    int marker = 0;
    // Counts the loads in the log after a marker has flushed the queue. The log may include loads
    // of an earlier engine, so the checks compare against a count taken beforehand.
    auto loads = [&] {
        const std::string name = "l" + std::to_string(++marker);
        zlumo_test::post_marker("WakeupCore", name);
        EXPECT_TRUE(wait_received("WakeupCore", "marker." + name));
        Names names = received_names("WakeupCore");
        return static_cast<int>(std::count(names.begin(), names.end(), "wak.load"));
    };
    {
        zlumo::WakeupEngine engine("/r/");
        WakeCalls calls;
        engine.set_callback(&calls);
        const int before = loads();
        zqs::ZQSSDKMessage error = zlumo_test::wakeup_status(5);
        // No status 2 came before this error, so it is taken as a failed load. Both errors are
        // passed to the listener, but neither causes a reload.
        zlumo::WakeupEngine::wakeup_listener(error, &engine);
        zlumo::WakeupEngine::wakeup_listener(error, &engine);
        EXPECT_EQ(std::count(calls.calls.begin(), calls.calls.end(), "error"), 2);
        EXPECT_EQ(loads(), before);  // not retried
        engine.set_callback(nullptr);
    }
    {
        zlumo::WakeupEngine engine("/r/");
        const int before = loads();
        zqs::ZQSSDKMessage error = zlumo_test::wakeup_status(5);
        zlumo::WakeupEngine::wakeup_listener(error, &engine);  // no listener yet
        zlumo::WakeupEngine::wakeup_listener(error, &engine);
        EXPECT_EQ(loads(), before);
        WakeCalls calls;
        engine.set_callback(&calls);
        EXPECT_EQ(loads(), before + 1);  // loaded again once, for the listener now there
        // Attaching does not itself report the earlier failure; the listener would hear of it
        // through the callback of the new load.
        EXPECT_TRUE(calls.calls.empty());
        Names names = received_names("WakeupCore");
        // The marker posted by loads is the last entry, so the one before it must be the start
        // that follows the reload.
        EXPECT_EQ("wak.start", names[names.size() - 2]);  // then the marker
        // A later attach replays nothing more.
        engine.set_callback(&calls);
        EXPECT_EQ(loads(), before + 1);
        engine.set_callback(nullptr);
    }
}

}  // namespace
