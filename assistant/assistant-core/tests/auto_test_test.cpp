/*
 * Exercises the automatic-test reports and the curl_perform helper against an in-process plain
 * HTTP server. switch_on stores the switch, server URL and device id in the process-wide settings;
 * a notify call then returns 1 once its report is accepted, or 0 when there is nothing to send.
 * Delivery happens later on the pool, so tests wait on the server before they read its requests.
 * TearDown turns the switch off and drains the pool while the server still exists.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "auto_test.h"
#include "fake_server.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_thread_pool.h"

namespace {

using namespace zlumo;

class AutoTestReports : public ::testing::Test {
protected:
    void SetUp() override {
        server.reply("/t/set_device_status", {200, "ok"});
        server.reply("/t/set_asr_result", {200, "ok"});
        // This path is "/t" and "set_device_status" joined with no slash, as the retry test
        // produces it.
        server.reply("/tset_device_status", {500, "no"});
        server.reply("/moved", {302, ""});
        server.reply("/large", {200, std::string(200 * 1024, 'x')});
    }
    void TearDown() override {
        // The switch goes off first so that no further report is accepted while the pool drains.
        Global::get_instance()->set_parameter(ZLUMO_AUTOTEST_SWITCH, false);
        ThreadPoolDispatcher::destory();  // waits for queued reports
    }
    void switch_on(const std::string& url) {
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_AUTOTEST_SWITCH, true);
        g->set_parameter(ZLUMO_AUTOTEST_SERVER_URL, url);
        // The quote in the id would break the JSON body if it were inserted without escaping.
        g->set_parameter(ZLUMO_AUTOTEST_DEVICE_ID, std::string("D\"1"));
    }
    zltest::FakeServer server;
};

TEST_F(AutoTestReports, OffMeansNoRequest) {
    // Relies on the switch being off at this point, which the other tests' TearDown restores.
    EXPECT_FALSE(AutoTest::is_open_autotest());
    EXPECT_EQ(0, AutoTest::notify_device_status(AutoTest::WAIT_ASR));
    EXPECT_EQ(0, AutoTest::notify_asr_result("hello"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AutoTestReports, StatusAndResultBodies) {
    switch_on(server.base_url() + "/t/");
    // 5 names no status, so it has no string and its notify call returns 0. Nothing is sent for
    // it: the first request recorded below is the WAIT_ASR one.
    EXPECT_EQ(nullptr, AutoTest::get_status_string(static_cast<AutoTest::AutoTestStatus>(5)));
    EXPECT_EQ(0, AutoTest::notify_device_status(static_cast<AutoTest::AutoTestStatus>(5)));
    EXPECT_EQ(1, AutoTest::notify_device_status(AutoTest::WAIT_ASR));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(1, AutoTest::notify_asr_result("say \"hi\"\n"));
    ASSERT_TRUE(server.wait_for_requests(2));
    auto requests = server.requests();
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/t/set_device_status", requests[0].path);
    EXPECT_EQ("application/json", requests[0].header("Content-type"));
    Json::Value status, result;
    ASSERT_TRUE(parse_json_text(requests[0].body, status));
    EXPECT_EQ("D\"1", status["device_id"].asString());  // escaped, not pasted
    EXPECT_EQ("wait_asr", status["status"].asString());
    ASSERT_TRUE(parse_json_text(requests[1].body, result));
    EXPECT_EQ("say \"hi\"\n", result["asr_result"].asString());
}

TEST_F(AutoTestReports, ReportsReachTheServerInTheOrderTheyWereMade) {
    switch_on(server.base_url() + "/t/");
    const int kReports = 24;
    for (int i = 0; i < kReports; ++i) {
        // Multiples of three send a status, the others a result: 8 and 16 of the 24. Among the
        // statuses, 0 is wait_wakeup, 3 is wait_asr, 6 is wait_wakeup again, so neighbours differ
        // and a swap would show.
        if (i % 3 == 0) {
            EXPECT_EQ(1, AutoTest::notify_device_status(i % 2 ? AutoTest::WAIT_ASR : AutoTest::WAIT_WAKEUP));
        } else {
            EXPECT_EQ(1, AutoTest::notify_asr_result("result " + std::to_string(i)));
        }
    }
    ASSERT_TRUE(server.wait_for_requests(kReports));
    auto requests = server.requests();
    // Exactly 24 also means that no successful report was sent twice.
    ASSERT_EQ(static_cast<size_t>(kReports), requests.size());
    for (int i = 0; i < kReports; ++i) {
        Json::Value body;
        ASSERT_TRUE(parse_json_text(requests[i].body, body)) << i;
        if (i % 3 == 0) {
            EXPECT_EQ("/t/set_device_status", requests[i].path) << i;
            EXPECT_EQ(i % 2 ? "wait_asr" : "wait_wakeup", body["status"].asString()) << i;
        } else {
            EXPECT_EQ("result " + std::to_string(i), body["asr_result"].asString()) << i;
        }
    }
}

TEST_F(AutoTestReports, ServerErrorsAreRetriedAndFail) {
    // Without a trailing slash the word is glued to the last segment.
    switch_on(server.base_url() + "/t");
    // 1 means only that the report was accepted; the server's 500 is met later, on the pool.
    EXPECT_EQ(1, AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP));
    ASSERT_TRUE(server.wait_for_requests(AUTOTEST_RETRY_TIMES));
    // The constant counts attempts in total, the first included. This is checked before the direct
    // call below, which requests the same path.
    EXPECT_EQ(static_cast<size_t>(AUTOTEST_RETRY_TIMES), server.count("/tset_device_status"));

    CURL* curl = curl_easy_init();
    // libcurl copies the string, so the temporary URL may die at the end of this statement.
    curl_easy_setopt(curl, CURLOPT_URL, (server.base_url() + "/tset_device_status").c_str());
    std::string failure;
    EXPECT_EQ(0, curl_perform(curl, &failure));
    EXPECT_EQ("HTTP 500", failure);
    // A new handle is made for each call and the old one is never freed here, so the test relies
    // on curl_perform to release it.
    curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (server.base_url() + "/t/set_asr_result").c_str());
    EXPECT_EQ(1, curl_perform(curl, &failure));
    // failure still held "HTTP 500" from the call before, so success must clear it.
    EXPECT_EQ("", failure);
    EXPECT_EQ(0, curl_perform(nullptr));
    // A redirect that is not followed did not reach the report's handler; a reply far beyond
    // an acknowledgement is refused.
    curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (server.base_url() + "/moved").c_str());
    EXPECT_EQ(0, curl_perform(curl, &failure));
    EXPECT_EQ("HTTP 302", failure);
    curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (server.base_url() + "/large").c_str());
    EXPECT_EQ(0, curl_perform(curl, &failure));
    // The body is 200 * 1024 = 204800 bytes with status 200, so the size alone causes this
    // failure.
    EXPECT_NE(std::string::npos, failure.find("reply over")) << failure;
}

}  // namespace
