// Statistics records posted to a fake statistics service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_server.h"
#include "http_utility.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "temp_dir.h"

namespace {

using zlumo::Global;
using zlumo::LumoLog;

// Checks the records that LumoLog::click_log posts, by pointing it at a local fake HTTP server and
// reading back what arrived and what was logged. SetUp fills the process-wide Global and LumoLog
// singletons with known values, and each expected record starts from common(), which mirrors those
// values. Most tests post through upload(), which waits for the request to reach the server; the
// outcome is logged separately, so tests that read the log poll for it. The singletons outlive
// each test, so TearDown clears the endpoint, folder, cookie and debug flag again.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override {
        Global* g = Global::get_instance();
        g->set_parameter(zlumo::ZLUMO_APPID, std::string("app-1"));
        g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string("dev-9"));
        g->set_parameter(zlumo::ZLUMO_VERSION, std::string("3.2.1"));
        g->set_parameter(zlumo::ZLUMO_USER_ZQUSS, std::string("session-secret"));
        g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string(""));
        // The folder is given with its trailing slash. With an empty file name, the tests below
        // find the log under tarven.log.
        LumoLog::get_instance()->set_write_folder(logs.path() + "/", "");
        server.reply("/stat", {200, "{\"errno\":0}"});
        LumoLog::get_instance()->set_click_log_url(server.base_url() + "/stat");
    }
    // Runs before the fixture's members are destroyed, so the singletons let go of the server's
    // address and the log folder while both still exist.
    void TearDown() override {
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_click_log_url("");
        LumoLog::get_instance()->set_write_folder("", "");
        Global::get_instance()->set_parameter(zlumo::ZLUMO_USER_ZQUSS, std::string(""));
        Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string(""));
    }
    // Posts one record and returns the request the service received.
    zltest::FakeRequest upload(zltest::FakeServer& to, zlumo::_eClickType type, const Json::Value& content) {
        // The server keeps earlier requests, so the count is taken before posting. With two
        // already received, the wait is for a third, and an old request does not end it early.
        size_t before = to.requests().size();
        LumoLog::get_instance()->click_log(type, content);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a time-out the test is already marked failed, and the return below hands
        // back an older request or an empty one.
        EXPECT_TRUE(to.wait_for_requests(before + 1));
        auto all = to.requests();
        return all.empty() ? zltest::FakeRequest() : all.back();
    }
    static Json::Value parse(const std::string& text) {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << text;
        return root;
    }
    Json::Value common() const {
        Json::Value c(Json::objectValue);
        c["from"] = "sdk";
        c["appid"] = "app-1";
        c["operation_system"] = "linux";
        c["operation_system_version"] = "";
        c["device_brand"] = "app-1";
        // These members must be present as empty strings; a record that left them out would not
        // compare equal.
        for (const char* k : {"device_model", "channel_ctag", "channel_from", "location_system", "city"}) c[k] = "";
        // Hash of the app id and device id from SetUp, joined by a bar.
        c["cuid"] = zlumo::md5_hex("app-1|dev-9");
        c["lo"] = 0;
        c["la"] = 0;
        c["version"] = "3.2.1";
        return c;
    }
    zltest::TempDir logs;
    zltest::FakeServer server;
};

TEST_F(Statistics, RecognitionTimingRecordIsPostedInStyledForm) {
    // m_statData is static, so values set by an earlier test would otherwise show up in this
    // record.
    LumoLog::m_statData.reset();
    LumoLog::m_statData.update([](zlumo::ASRLumoServiceStatData& d) {
        d.log_id = "L1";
        d.speech_id = "S1";
        d.asr_time = 120;
        d.vad_time = 40;
        d.lumo_server_time = 300;
        d.lumo_client_time = 450;
        d.recog_type = 2;
        d.vad_type = 1;
    });
    // The content argument is null: for this type the expected content comes from m_statData, not
    // from the caller.
    zltest::FakeRequest got = upload(server, zlumo::CLICK_TYPE_ASR_LUMO_TIME, Json::Value());
    EXPECT_EQ(got.method, "POST");

    Json::Value want = common();
    want["type"] = 4001;
    Json::Value stat(Json::objectValue);
    stat["logid"] = "L1";
    stat["speechid"] = "S1";
    stat["asr_time"] = Json::UInt64(120);
    stat["vad_time"] = Json::UInt64(40);
    stat["vad_type"] = 1;
    stat["lumo_server_time"] = Json::UInt64(300);
    stat["lumo_client_time"] = Json::UInt64(450);
    // The update above sets neither network_type nor asr_type, yet the record must carry both.
    stat["network_type"] = "1_0";
    stat["recog_type"] = 2;
    stat["asr_type"] = 1;
    want["content"] = stat;
    // Byte for byte: sorted members, three-space indentation, final line feed.
    EXPECT_EQ(got.body, Json::StyledWriter().write(want));
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(got.body.rfind("{\n   \"appid\" : \"app-1\",\n", 0), 0u) << got.body;
    EXPECT_NE(got.body.find("\n   \"content\" : {\n      \"asr_time\" : 120,\n"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.back(), '\n');
}

TEST_F(Statistics, TimesAreZeroUnlessVoiceActivityMeasured) {
    LumoLog::m_statData.reset();
    LumoLog::m_statData.update([](zlumo::ASRLumoServiceStatData& d) {
        d.asr_time = 120;
        d.vad_time = 40;
        d.lumo_server_time = 5;
    });
    // vad_type was left unset after the reset. The record then reports 2 for it, and the stored
    // 120 and 40 go out as 0, while the server time of 5 passes through unchanged.
    Json::Value body = parse(upload(server, zlumo::CLICK_TYPE_ASR_LUMO_TIME, Json::Value()).body);
    EXPECT_EQ(body["content"]["asr_time"].asUInt64(), 0u);
    EXPECT_EQ(body["content"]["vad_time"].asUInt64(), 0u);
    EXPECT_EQ(body["content"]["vad_type"].asInt(), 2);
    EXPECT_EQ(body["content"]["recog_type"].asInt(), 1);
    EXPECT_EQ(body["content"]["lumo_server_time"].asUInt64(), 5u);
}

TEST_F(Statistics, CallerContentAndUnknownCodes) {
    Json::Value content;
    content[zlumo::key_behavior] = zlumo::value_music_play;
    content[zlumo::key_music_log_id] = "x";
    // For these types the caller's content must arrive unchanged beside the numeric type.
    for (zlumo::_eClickType type : {zlumo::CLICK_TYPE_ASR_FAIL, zlumo::CLICK_TYPE_WAKEUP, zlumo::CLICK_TYPE_IPC,
                                    zlumo::CLICK_TYPE_110, zlumo::CLICK_TYPE_TTS_TIME, zlumo::CLICK_TYPE_MUSIC_PLAY}) {
        Json::Value body = parse(upload(server, type, content).body);
        Json::Value want = common();
        want["type"] = static_cast<int>(type);
        want["content"] = content;
        EXPECT_EQ(body, want) << type;
    }
    // 999 is not among the known codes: the record is still posted, but with neither type nor
    // content.
    Json::Value only_common = parse(upload(server, static_cast<zlumo::_eClickType>(999), content).body);
    EXPECT_EQ(only_common, common());
}

TEST_F(Statistics, UploadsAlsoWithLoggingOffAndLogTheOutcomeWhenOn) {
    LumoLog::m_bSupport_DebugLog = false;
    // upload() itself checks that the post arrives although logging is off.
    upload(server, zlumo::CLICK_TYPE_TTS_TIME, Json::Value(Json::objectValue));
    EXPECT_FALSE(zltest::file_exists(logs.file("tarven.log")));

    LumoLog::m_bSupport_DebugLog = true;
    upload(server, zlumo::CLICK_TYPE_TTS_TIME, Json::Value(Json::objectValue));
    std::string text;
    // upload() returns once the request is received, which can be before the answer is handled and
    // logged. Polls for up to 400 times 10 ms, about 4 seconds.
    for (int i = 0; i < 400 && text.find("click_log server result") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = zltest::read_file(logs.file("tarven.log"));
    }
    EXPECT_NE(text.find("clicklog json string: {"), std::string::npos);
    EXPECT_NE(text.find("Click_log stat upload success.\n"), std::string::npos);
    EXPECT_NE(text.find("click_log server result: {\"errno\":0}"), std::string::npos);
}

TEST_F(Statistics, FailedUploadIsLoggedAndEmptyEndpointFails) {
    LumoLog::m_bSupport_DebugLog = true;
    LumoLog::get_instance()->set_click_log_url("");
    testing::internal::CaptureStderr();
    // Called directly, since with no endpoint no request arrives and upload() would report a
    // failure of its own.
    LumoLog::get_instance()->click_log(zlumo::CLICK_TYPE_TTS_TIME, Json::Value());
    std::string text;
    for (int i = 0; i < 400 && text.find("upload failed") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = zltest::read_file(logs.file("tarven.log"));
    }
    // Ends the capture begun above; the captured text itself is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Click_log stat upload failed.\n"), std::string::npos);
}

TEST_F(Statistics, OnlyA2xxJsonAnswerIsASuccessfulUpload) {
    LumoLog::m_bSupport_DebugLog = true;
    // Status and body both count: a 500 with valid JSON fails, and so does a 200 with HTML,
    // cut-off JSON or 100000 opening braces. An empty 204 fails too, although its status is 2xx.
    struct Case {
        zltest::FakeReply reply;
        bool accepted;
    } cases[] = {
        {{200, "{\"errno\":0}"}, true},        {{500, "{\"errno\":0}"}, false},
        {{503, "<html>busy</html>"}, false},   {{401, "{\"errno\":1}"}, false},
        {{200, "<html>not json</html>"}, false}, {{200, "{\"errno\":"}, false},
        {{204, ""}, false},                    {{200, std::string(100000, '{')}, false},
    };
    for (const Case& c : cases) {
        // Each case writes a fresh log, so its one outcome line is the only one there.
        zltest::TempDir folder;
        LumoLog::get_instance()->set_write_folder(folder.path() + "/", "");
        server.reply("/stat", c.reply);
        upload(server, zlumo::CLICK_TYPE_TTS_TIME, Json::Value(Json::objectValue));
        std::string text;
        // "stat upload" is common to both outcome lines, so the wait ends on success or failure
        // alike.
        for (int i = 0; i < 400 && text.find("stat upload") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = zltest::read_file(folder.file("tarven.log"));
        }
        const bool success = text.find("Click_log stat upload success.\n") != std::string::npos;
        const bool failed = text.find("Click_log stat upload failed.\n") != std::string::npos;
        // Checking both flags also catches a missing outcome: with neither line logged, one of the
        // two comparisons fails. The body is cut to 40 characters to keep the huge case out of the
        // message.
        EXPECT_EQ(success, c.accepted) << c.reply.status << " " << c.reply.body.substr(0, 40);
        EXPECT_EQ(failed, !c.accepted) << c.reply.status << " " << c.reply.body.substr(0, 40);
        // A long answer is logged cut.
        EXPECT_LT(text.size(), 4000u);
    }
    // The last case's folder is already deleted, so logging goes back to the fixture's own.
    LumoLog::get_instance()->set_write_folder(logs.path() + "/", "");
}

TEST_F(Statistics, SessionCookieTravelsOnlyOverTls) {
    zltest::FakeRequest plain = upload(server, zlumo::CLICK_TYPE_TTS_TIME, Json::Value());
    EXPECT_FALSE(plain.has_header("Cookie"));

    zltest::FakeCa ca;
    ASSERT_TRUE(ca.write_ca_file(logs.file("ca.pem")));
    // Must be set before the TLS post, so that the client can verify the certificate issued by
    // this test's own CA.
    Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, logs.file("ca.pem"));
    zltest::FakeServer secure(ca);
    // "ok" is not JSON, so this does not count as a successful upload; only the request's header
    // matters here.
    secure.reply("/stat", {200, "ok"});
    LumoLog::get_instance()->set_click_log_url(secure.base_url() + "/stat");
    zltest::FakeRequest tls = upload(secure, zlumo::CLICK_TYPE_TTS_TIME, Json::Value());
    EXPECT_EQ(tls.header("Cookie"), "ZQUSS=session-secret;");
}

}  // namespace
