#include <gtest/gtest.h>

#include <string>

#include "ZLumoSDK.h"
#include "complete_callback.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "stand_in_engine.h"
#include "temp_dir.h"

namespace {

using zlumo::LumoLog;
using zlumo::ZLumoMessage;
using zlumo::ZLumoSDK;

// Each notice adds one entry to every list, so the same index in names, codes, bodies, successes
// and types describes the same notice.
struct Recorder : zlumo::IZLumoSDKCallback {
    void on_event(ZLumoMessage& m) override {
        names.push_back(m.get_name() ? m.get_name() : "");
        int v = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE, v);
        codes.push_back(v);
        char* data = nullptr;
        int length = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY, data, length);
        // A notice may carry its body under either of two keys; the second is tried only when the
        // first gave no data. The copy uses the reported length and needs no terminator.
        if (!data) m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE, data, length);
        bodies.push_back(data ? std::string(data, static_cast<size_t>(length)) : "");
        // -1 when the key is absent (it keeps the first value set).
        m.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, -1);
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, v);
        successes.push_back(v);
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, v);
        types.push_back(v);
    }
    std::vector<std::string> names, bodies;
    std::vector<int> codes, successes, types;
};

class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        // The record outlives a test, and the release in the previous TearDown was counted in it,
        // so it has to start afresh here.
        zlumo_test::engine_record() = zlumo_test::EngineRecord{};
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::m_bSupport_DebugLog = true;
    }
    void TearDown() override {
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        // A test may have released the SDK already. get_instance then makes a new one, so there is
        // always an instance to release.
        ZLumoSDK::get_instance()->release();
    }
    std::string log() const { return zltest::read_file(dir.file("tarven.log")); }
    zltest::TempDir dir;
};

TEST_F(Facade, InitStoresIdentitiesAndLogsIn) {
    ZLumoSDK* sdk = ZLumoSDK::get_instance();
    EXPECT_EQ(ZLUMO_POST_SUCCESS, sdk->init("app", "key", "dev", "tok"));
    EXPECT_EQ(ZLUMO_POST_SUCCESS, sdk->init("app", "key", "dev", nullptr));
    EXPECT_EQ(-1, sdk->init(nullptr, "key", "dev", "tok"));
    EXPECT_EQ(-1, sdk->init("app", "key", nullptr, "tok"));
    // Four calls, but only two logins: a null token still logs in, while a null app id or device
    // id is refused before the engine hears of it.
    EXPECT_EQ((std::vector<std::string>{"tok", ""}), zlumo_test::engine_record().logins);
    std::string id;
    zlumo::Global::get_instance()->get_parameter(zlumo::ZLUMO_DEVICEID, id);
    EXPECT_EQ("dev", id);

    Recorder callback;
    sdk->set_event_lisner(&callback);
    // The engine gets the application's own pointer, not a wrapper around it.
    EXPECT_EQ(&callback, zlumo_test::engine_record().callback);
}

TEST_F(Facade, PostHandsOverAndLogsAllButBusyCommands) {
    ZLumoSDK* sdk = ZLumoSDK::get_instance();
    // 7 is neither the success value nor -1, so a post that failed to write its result would show.
    int result = 7;
    ZLumoMessage start;
    start.set_name(ZLUMO_CMD_START);
    sdk->post(start, &result);
    EXPECT_EQ(ZLUMO_POST_SUCCESS, result);
    // Makes the engine refuse the next post, to show that its refusal comes back to the caller as
    // -1.
    zlumo_test::engine_record().refuse_next = 1;
    ZLumoMessage pcm;
    pcm.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
    sdk->post(pcm, &result);
    EXPECT_EQ(-1, result);
    ZLumoMessage info;
    info.set_name(ZLUMO_DEVICE_INFO);
    sdk->post(info, &result);
    // The refused command is in the list too: it was handed over and turned down by the engine,
    // not held back by the facade.
    EXPECT_EQ((std::vector<std::string>{"SDK_START", "ZLUMO_AUDIORECORDER_PCM_STREAM_BUFFER", "ZLUMO_DEVICE_INFO"}),
              zlumo_test::engine_record().posted);

    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("before post() --------, post message name ===== SDK_START"));
    EXPECT_NE(std::string::npos, text.find("after post() --------, post message name ===== SDK_START"));
    // These two commands reached the engine, as the list above shows, yet leave no line in the
    // log.
    EXPECT_EQ(std::string::npos, text.find("ZLUMO_AUDIORECORDER_PCM_STREAM_BUFFER"));
    EXPECT_EQ(std::string::npos, text.find("ZLUMO_DEVICE_INFO"));

    // A nameless message goes nowhere; a null result is not written.
    ZLumoMessage nameless;
    sdk->post(nameless, &result);
    EXPECT_EQ(-1, result);
    sdk->post(start, nullptr);
    // Still three: neither the nameless message nor the post with a null result reached the
    // engine.
    EXPECT_EQ(3u, zlumo_test::engine_record().posted.size());
}

TEST_F(Facade, ReleaseAndCreateAgain) {
    ZLumoSDK* first = ZLumoSDK::get_instance();
    EXPECT_EQ(first, ZLumoSDK::get_instance());
    first->release();
    // Releases are counted instead of comparing the two pointers, since a new instance may well
    // get the old one's address.
    EXPECT_EQ(1, zlumo_test::engine_record().releases);
    ZLumoSDK* second = ZLumoSDK::get_instance();
    ASSERT_NE(nullptr, second);
    second->release();
    EXPECT_EQ(2, zlumo_test::engine_record().releases);
}

// Recorder overrides on_event alone, so both names can only arrive if the base class forwards push
// and login notices to it.
TEST_F(Facade, OnlyOnEventNeedsOverriding) {
    Recorder callback;
    ZLumoMessage m;
    m.set_name("push");
    callback.on_push_event(m);
    m.set_name("login");
    callback.on_login_event(m);
    EXPECT_EQ((std::vector<std::string>{"push", "login"}), callback.names);
}

TEST_F(Facade, HttpCompletionsReachTheApplication) {
    // Declared before done and therefore destroyed after it, as done keeps a pointer to this
    // object.
    Recorder app;
    CompleteCallback done;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
    // Wraps the form of complete that takes raw headers and body with their lengths. The last
    // argument is the request type: 0 for an event, 1 for an alarm, 2 for the application's own
    // request.
    const auto plain = [&](bool success, const std::string& headers, const std::string& body, int id) {
        done.complete(success, headers.c_str(), static_cast<int>(headers.size()), body.c_str(),
                      static_cast<int>(body.size()), id);
    };
    done.complete(true, "h: 1", "body", 201, 3, "", "t");  // not the application's request
    done.complete(false, nullptr, 0, nullptr, 0, 1);        // nothing received
    plain(true, ok, "", 1);
    EXPECT_TRUE(app.names.empty());
    done.set_callback(&app);
    done.complete(true, "h: 1", "body", 201, 2, "", "t");
    plain(true, ok, "{\"status\":0}", 0);
    // Exactly two: the completions made before the callback was set were dropped, not kept for
    // later delivery.
    ASSERT_EQ(2u, app.names.size());
    EXPECT_EQ("ZLUMO_CALLBACK_HTTP_RESPONSE", app.names[0]);
    EXPECT_EQ(201, app.codes[0]);
    EXPECT_EQ("body", app.bodies[0]);
    EXPECT_EQ("{\"status\":0}", app.bodies[1]);
    // This form is given no status number; the 200 is read from the status line in the headers.
    // The 201 above was passed in as a number.
    EXPECT_EQ(200, app.codes[1]);
    EXPECT_NE(std::string::npos, log().find("Events http responses: {\"status\":0}"));

    // Every request ends with one notice; for an event or alarm only a 2xx reply (an event's
    // a JSON object) is a success, and an error page comes as the body of a failure.
    done.complete(false, nullptr, 0, nullptr, 0, 1);
    plain(true, ok, "", 0);             // an event reply without a body
    plain(true, busy, "<html>", 0);     // an error page
    plain(true, ok, "events", 0);       // a body that is no JSON
    plain(true, ok, "[1]", 0);          // JSON, but no object
    plain(true, busy, "", 1);           // an alarm refused
    plain(true, ok, "", 1);             // an alarm answered without a body
    plain(true, busy, "<html>", 2);     // the application's own request: its status is its own
    ASSERT_EQ(10u, app.names.size());
    // Entries 3 and 8 got the same bare 200 reply: the event (3) fails for want of a JSON object,
    // the alarm (8) succeeds. Entry 9 is a 503 that still counts as a success, because the
    // application judges its own requests.
    EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1}), app.successes);
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0, 0, 0, 0, 1, 1, 2}), app.types);  // the text form carries no type
    // The status is passed on for failures as well; 0 stands where no reply came at all, as in
    // entry 2.
    EXPECT_EQ((std::vector<int>{201, 200, 0, 200, 503, 200, 200, 503, 200, 503}), app.codes);
    EXPECT_EQ("", app.bodies[2]);
    EXPECT_EQ("<html>", app.bodies[4]);
    // Taking the callback away must stop delivery at once: the completion that follows adds no
    // eleventh notice.
    done.set_callback(nullptr);
    done.complete(false, nullptr, 0, nullptr, 0, 1);
    EXPECT_EQ(10u, app.names.size());
}

}  // namespace
