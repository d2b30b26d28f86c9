// Text queries, voice-confirm requests and music links against an in-process HTTPS service.
#include <gtest/gtest.h>

#include <thread>

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "JsonParseStrategy.h"
#include "fake_server.h"
#include "http_utility.h"
#include "json_text.h"
#include "loopback_socket.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_message_manager.h"
#include "lumo_thread_pool.h"
#include "music_link.h"
#include "temp_dir.h"

namespace {

using namespace zlumo;

// Records how each query ended.
class Listener : public MsgSendComplete {
public:
    // An end can arrive on a pool thread while the test thread waits, so the fields change under
    // m_lock. lists_empty is sticky: one non-empty list leaves it false for the rest of the test.
    void msg_send_complete(const std::string& answer, const std::vector<SmartPointer<LumoMessage>>& messages) override {
        std::lock_guard<std::mutex> lock(m_lock);
        answers.push_back(answer);
        lists_empty = lists_empty && messages.empty();
        m_changed.notify_all();
    }
    void msg_send_fail() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++failures;
        m_changed.notify_all();
    }
    // Counts successes and failures together since the fixture was built, so a test's second query
    // waits for 2, not 1. An end that came before the call is not lost, because the predicate is
    // checked first. Returns false when 20 seconds pass without enough ends.
    bool wait_for(size_t calls) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return answers.size() + static_cast<size_t>(failures) >= calls; });
    }
    size_t calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return answers.size() + static_cast<size_t>(failures);
    }

    // The tests read these fields without m_lock, so they must do so only after the expected ends
    // have come.
    std::vector<std::string> answers;
    int failures = 0;
    bool lists_empty = true;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// A port on which nothing listens (https, so the request is tried and fails), kept for the program.
std::string closed_url() {
    static zltest::ReservedPort* closed = new zltest::ReservedPort();
    return closed->base_url() + "/kessa/ws";
}

// The settings, the log and the message manager are process-wide, so SetUp points them at this
// test's server and folder and TearDown puts them back. Otherwise a later test would talk to a
// server that is gone.
class OnlineAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate file has to exist before a transfer starts, since the HTTPS requests are
        // verified against it. A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
        g->set_parameter(ZLUMO_SERVICE_BASE_URL, server.base_url());
        // Clears what an earlier test may have left. With the event and confirm URLs empty,
        // requests go to paths under the service base URL, which is how they reach the fake
        // server.
        for (const char* key : {ZLUMO_EVENT_SERVER_URL, ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL, ZLUMO_USER_ZQUSS,
                                ZLUMO_APPKEY, ZLUMO_DEVICEID}) {
            g->set_parameter(key, std::string());
        }
        manager->set_send_msg_callback(&listener);
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        // Several tests search tarven.log for text that must or must not be there, so debug
        // logging has to be on and directed into the temporary folder.
        LumoLog::m_bSupport_DebugLog = true;
    }
    std::string main_log() const { return zltest::read_file(dir.file("tarven.log")); }
    void TearDown() override {
        // Has to come first: a transfer still running could call the listener or write to the log
        // folder, and both die with the fixture.
        ThreadPoolDispatcher::destory();  // waits for the transfers still queued
        manager->set_send_msg_callback(nullptr);
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        Global* g = Global::get_instance();
        for (const char* key : {ZLUMO_SERVICE_BASE_URL, ZLUMO_CA_BUNDLE, ZLUMO_EVENT_SERVER_URL, ZLUMO_USER_ZQUSS,
                                ZLUMO_MUSIC_SERVER_URL, API_KEY, APP_SECRET, ZLUMO_DEVICEID}) {
            g->set_parameter(key, std::string());
        }
    }

    zltest::TempDir dir;
    zltest::FakeCa ca;
    // Must stay below ca: members are constructed in declaration order, and this initialiser uses
    // ca.
    zltest::FakeServer server{ca};
    Listener listener;
    LumoMessageManager* manager = LumoMessageManager::sharedInstance();
};

TEST_F(OnlineAnswers, TextQueriesReachTheEventPath) {
    // Replies are handed out in order. The first query gets a JSON body and ends in answers; the
    // second gets a 200 with an empty body and ends in failures, so 1 + 1 satisfies wait_for(2).
    server.script("/kessa/ws", {{200, "{\"status\":0,\"n\":1}"}, {200, ""}});
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("cookie-1"));
    // If this gives 5, the check after the two queries must give 7.
    const int first_id = manager->next_request_id();
    SmartPointer<LumoMessage> one = manager->createMessage("play music", "sp-1", "", DPD_MESSAGE_QUERY_TYPE_DEFAULT);
    EXPECT_EQ(100, one->code);
    EXPECT_EQ("user", one->type);
    // The empty third argument makes the manager supply an id of its own, 36 characters long. The
    // second query passes "m-2", and that id goes out unchanged.
    EXPECT_EQ(36u, one->client_msg_id.size());
    EXPECT_GT(one->ctime, 0);
    manager->sendHttpMessage(one);
    ASSERT_TRUE(listener.wait_for(1));
    manager->sendHttpMessage(manager->createMessage("again", "", "m-2", DPD_MESSAGE_QUERY_TYPE_DEFAULT));
    ASSERT_TRUE(listener.wait_for(2));
    EXPECT_EQ(first_id + 2, manager->next_request_id());

    ASSERT_EQ(1u, listener.answers.size());
    EXPECT_EQ("{\"status\":0,\"n\":1}", listener.answers[0]);
    EXPECT_TRUE(listener.lists_empty);
    EXPECT_EQ(1, listener.failures);  // 200 without a body
    // wait_for returns as soon as the listener is told, which may be before the pool's task has
    // finished. Waiting for the pool makes the count of pending start times final.
    ThreadPoolDispatcher::destory();
    EXPECT_EQ(0u, manager->pending_start_times());

    auto requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    // "ZQUSS=" has 6 characters and "cookie-1" has 8, so the comparison covers the first 14 and
    // allows more cookie text to follow.
    EXPECT_EQ("ZQUSS=cookie-1", requests[0].header("Cookie").substr(0, 14));
    Json::Value body;
    ASSERT_TRUE(parse_json_text(requests[0].body, body));
    EXPECT_EQ(one->get_message_postBody(), requests[0].body);
    EXPECT_EQ("play music", body["request_query"].asString());
    EXPECT_EQ("sp-1", body["speech_id"].asString());
    EXPECT_EQ(one->client_msg_id, body["service_id"].asString());
    ASSERT_TRUE(parse_json_text(requests[1].body, body));
    EXPECT_EQ("m-2", body["client_msg_id"].asString());
    // An empty speech id is left out of the body, not sent as an empty string.
    EXPECT_FALSE(body.isMember("speech_id"));
    // The logged request body leaves the cookie out.
    EXPECT_NE(std::string::npos, main_log().find("请求数据"));
    EXPECT_EQ(std::string::npos, main_log().find("cookie-1"));
}

TEST_F(OnlineAnswers, FailuresEndTheQuery) {
    // A record without a body is not sent, and its query still ends.
    manager->sendHttpMessage(SmartPointer<LumoMessage>(new LumoMessage));
    // A null pointer must be tolerated like the empty record before it. Both failures are counted
    // with no wait, so sendHttpMessage has to report them before it returns.
    manager->sendHttpMessage(SmartPointer<LumoMessage>());
    EXPECT_EQ(2, listener.failures);

    Global::get_instance()->set_parameter(ZLUMO_EVENT_SERVER_URL, closed_url());
    manager->sendHttpMessage(manager->createMessage("q", "", "", DPD_MESSAGE_QUERY_TYPE_DEFAULT));
    // Two failures are already counted, so this query's end is the third.
    ASSERT_TRUE(listener.wait_for(3));
    EXPECT_EQ(3, listener.failures);
    // A failed transfer to the configured event URL does not fall back to the service base URL.
    EXPECT_TRUE(server.requests().empty());

    // The setting names the event URL when set.
    server.reply("/own/ws", {200, "ok"});
    Global::get_instance()->set_parameter(ZLUMO_EVENT_SERVER_URL, server.base_url() + "/own/ws");
    manager->sendHttpMessage(manager->createMessage("q", "", "", DPD_MESSAGE_QUERY_TYPE_DEFAULT));
    ASSERT_TRUE(listener.wait_for(4));
    EXPECT_EQ(1u, server.count("/own/ws"));
    ThreadPoolDispatcher::destory();
    // Start times are removed for the refused connection as well as for the answered query.
    EXPECT_EQ(0u, manager->pending_start_times());
}

TEST_F(OnlineAnswers, CookieAndAppkeyNeverGoOverPlainHttp) {
    zltest::FakeServer plain;
    // The plain server would answer properly, so the failure below comes from the client's refusal
    // and not from a missing reply.
    plain.reply("/ws", {200, "{\"status\":0}"});
    Global* g = Global::get_instance();
    g->set_parameter(ZLUMO_USER_ZQUSS, std::string("cookie-plain"));
    g->set_parameter(ZLUMO_APPKEY, std::string("key-plain"));
    g->set_parameter(ZLUMO_EVENT_SERVER_URL, plain.base_url() + "/ws");
    manager->sendHttpMessage(manager->createMessage("q", "", "", DPD_MESSAGE_QUERY_TYPE_DEFAULT));
    ASSERT_TRUE(listener.wait_for(1));
    EXPECT_EQ(1, listener.failures);
    g->set_parameter(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL, plain.base_url() + "/ws");
    manager->send_voice_confirm_request("l", "s", "c", "n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A confirm request never tells the listener how it ended, so the log line is the only sign to
    // wait for. The deadline keeps a missing line from looping forever; the expectations below
    // then fail and print the log.
    while (main_log().find("asr_kivo_confirm_request_url is not") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ThreadPoolDispatcher::destory();
    // Checked after the pool has drained, so a request sent late would still be seen.
    EXPECT_TRUE(plain.requests().empty());
    const std::string log = main_log();
    EXPECT_NE(std::string::npos, log.find("event_server_url is not an https:// URL")) << log;
    EXPECT_NE(std::string::npos, log.find("asr_kivo_confirm_request_url is not an https:// URL")) << log;

    // Development services on the loopback address, when the configuration says so.
    g->set_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, true);
    manager->sendHttpMessage(manager->createMessage("q", "", "", DPD_MESSAGE_QUERY_TYPE_DEFAULT));
    ASSERT_TRUE(listener.wait_for(2));
    // Turned off only after the query has ended, as the URL may be checked on a pool thread. This
    // switch, the confirm URL and the appkey are reset here because TearDown does not clear them.
    g->set_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, false);
    g->set_parameter(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL, std::string());
    g->set_parameter(ZLUMO_APPKEY, std::string());
    // One request in total: the two sends made before the switch was on left no trace on the
    // server.
    EXPECT_EQ(1u, plain.count("/ws"));
}

TEST_F(OnlineAnswers, ConfirmRequestsNeverReachTheListener) {
    server.reply("/ws", {200, "{\"status\":0}"});
    Global::get_instance()->set_parameter(ZLUMO_APPKEY, std::string("key-1"));
    manager->send_voice_confirm_request("log-1", "sess-1", "cm-1", "sn-1");
    ASSERT_TRUE(server.wait_for_requests(1));
    // The pool can be used again after this call: the second confirm request below starts it anew
    // and is waited for in the same way.
    ThreadPoolDispatcher::destory();
    Json::Value body;
    ASSERT_TRUE(parse_json_text(server.requests()[0].body, body));
    EXPECT_EQ(2, body["mod"].asInt());
    // Pins the JSON type: the field goes out as the number 2, not as the string "2".
    EXPECT_TRUE(body["mod"].isInt());
    EXPECT_EQ("sess-1", body["session_id"].asString());
    EXPECT_EQ("sn-1", body["sn"].asString());
    EXPECT_EQ("log-1", body["logid"].asString());
    EXPECT_EQ("cm-1", body["client_msg_id"].asString());
    // The third argument fills both client_msg_id and service_id.
    EXPECT_EQ("cm-1", body["service_id"].asString());
    EXPECT_EQ("key-1", body["appkey"].asString());
    // Writing the parsed value again must give the same bytes, so the body on the wire is in the
    // styled form.
    EXPECT_EQ(styled_text(body), server.requests()[0].body);
    EXPECT_NE(std::string::npos, main_log().find("send_voice_confirm_request()"));
    // The appkey was in the request body just checked, yet it must not appear in the log.
    EXPECT_EQ(std::string::npos, main_log().find("key-1"));

    // A failed confirm transfer (two attempts) is silent as well.
    Global::get_instance()->set_parameter(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL, closed_url());
    manager->send_voice_confirm_request("l", "s", "c", "n");
    ThreadPoolDispatcher::destory();
    EXPECT_EQ(0u, listener.calls());
    EXPECT_EQ(0u, manager->pending_start_times());
}

// ---- music links

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign: in "%20", i is 0 and 2 < 3 holds,
        // while the cut-off "%2" is copied as it stands. A plus sign also stays a plus. Digits
        // that are not hexadecimal make stoi throw.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's names and decoded values, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& part : HttpUtility::split(query, "&")) {
        // Only the first equals sign splits, so "a=b=c" gives "a" and "b=c". A part without one
        // becomes a name with an empty value. Names are not decoded.
        size_t eq = part.find('=');
        pairs.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : percent_decode(part.substr(eq + 1)));
    }
    return pairs;
}

class MusicLinks : public OnlineAnswers {
protected:
    void SetUp() override {
        OnlineAnswers::SetUp();
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_MUSIC_SERVER_URL, server.base_url());
        g->set_parameter(API_KEY, std::string("0123456789abcdef0123456789abcdef"));
        g->set_parameter(APP_SECRET, std::string("fedcba9876543210fedcba9876543210"));
        g->set_parameter(ZLUMO_DEVICEID, std::string("dev 1"));
        // The decoded song_ids value picks the reply, so one handler covers two songs, one song,
        // an error status and a reply without data.
        server.on("/sdk", [](const zltest::FakeRequest& request) {
            std::string ids;
            for (const auto& pair : query_pairs(request.query)) {
                if (pair.first == "song_ids") ids = pair.second;
            }
            if (ids == "123") {
                return zltest::FakeReply{200, "{\"data\":{\"songs\":[{\"listen_file\":\"https://m/a1.mp3\"},"
                                              "{\"listen_file\":\"https://m/a2.mp3\"}]}}"};
            }
            if (ids == "456") return zltest::FakeReply{200, "{\"data\":{\"songs\":[{\"listen_file\":\"https://m/b1\"}]}}"};
            // A busy service's error page in the reply's own form.
            if (ids == "503") return zltest::FakeReply{503, "{\"data\":{\"songs\":[{\"listen_file\":\"https://m/busy\"}]}}"};
            return zltest::FakeReply{200, "{\"error\":1}"};
        });
    }
    // The URL is pasted in without escaping, so it must hold no quote or backslash.
    static std::string audio_directive(const std::string& url) {
        return "{\"header\":{\"namespace\":\"AudioPlayer\",\"name\":\"Play\"},\"payload\":{\"audio_item\":"
               "{\"audio_item_id\":\"x\",\"stream\":{\"url\":\"" + url + "\"}}}}";
    }
};

TEST_F(MusicLinks, SignedRequestInParameterOrder) {
    // The reply for 123 lists a1 and then a2; the last song's link is the one returned.
    EXPECT_EQ("https://m/a2.mp3", get_music_url("123", "h"));
    auto requests = server.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/sdk", requests[0].path);
    auto pairs = query_pairs(requests[0].query);
    std::vector<std::string> names;
    for (const auto& pair : pairs) names.push_back(pair.first);
    // The seven signed names are in alphabetical order, and the signature follows them.
    EXPECT_EQ((std::vector<std::string>{"api_key", "call_id", "device_id", "method", "quality", "song_ids", "v",
                                        "api_sig"}),
              names);
    ASSERT_EQ(8u, pairs.size());
    EXPECT_EQ("0123456789abcdef0123456789abcdef", pairs[0].second);
    int call_id = std::stoi(pairs[1].second);
    EXPECT_TRUE(call_id >= 0 && call_id <= 999999);
    EXPECT_EQ("dev 1", pairs[2].second);
    // Checked on the raw query: the space must travel as %20, and the decoded value alone would
    // not show the encoding used.
    EXPECT_NE(std::string::npos, requests[0].query.find("device_id=dev%201&"));
    EXPECT_EQ("song.play-info-list", pairs[3].second);
    EXPECT_EQ("h", pairs[4].second);
    EXPECT_EQ("123", pairs[5].second);
    EXPECT_EQ("sdk", pairs[6].second);
    std::string canonical;
    // The signed text joins names and decoded values with no separators, in request order, ending
    // here with "qualityhsong_ids123vsdk". The secret is appended before hashing.
    for (size_t i = 0; i < 7; ++i) canonical += pairs[i].first + pairs[i].second;
    EXPECT_EQ(md5_hex(canonical + "fedcba9876543210fedcba9876543210"), pairs[7].second);
    EXPECT_EQ(std::string::npos, requests[0].query.find("fedcba98"));  // the secret stays out

    // Values cannot add parameters of their own; the signature covers the raw value.
    std::string url = music_request_url("1&v=x#", "h");
    EXPECT_NE(std::string::npos, url.find("&song_ids=1%26v%3Dx%23&v=sdk&api_sig="));
    // Letters, hyphen, underscore, dot and tilde pass unchanged. The two UTF-8 bytes of the last
    // character are escaped one by one, in uppercase hexadecimal.
    EXPECT_EQ("a-b_c.d~%2F%3F%C3%A9", percent_encode("a-b_c.d~/?\xc3\xa9"));

    EXPECT_EQ("", get_music_url("999", "h"));  // a reply without data
    EXPECT_EQ("", get_music_url("503", "h"));  // an error status names no link, whatever its body
    Global::get_instance()->set_parameter(ZLUMO_MUSIC_SERVER_URL, closed_url());
    EXPECT_EQ("", get_music_url("123", "h"));
    Global::get_instance()->set_parameter(ZLUMO_MUSIC_SERVER_URL, std::string());
    EXPECT_EQ("", get_music_url("123", "h"));  // no service set: no request
    // The calls for 123, 999 and 503 reached the server. music_request_url only builds text, and
    // the last two calls had a closed port and no service.
    EXPECT_EQ(3u, server.count("/sdk"));
}

TEST_F(MusicLinks, EachDirectiveGetsItsOwnLink) {
    std::string answer = "{\"status\":0,\"result\":{\"directives\":[" + audio_directive("xiami://song?id=123&quality=h") +
                         "," + audio_directive("http://other/x.mp3?id=5") + "," +
                         audio_directive("xiami://song?id=456&quality=l") + "," +
                         audio_directive("xiami://song?id=999&quality=l") + "]}}";
    ThirdAduioResJsonParseStrategy strategy;
    // Rewrites answer in place, so the checks below read the changed text.
    strategy.parse_json(answer);
    // Four directives but three lookups: the plain http link is not looked up, although it too has
    // an id parameter.
    EXPECT_EQ(3u, server.count("/sdk"));
    Json::Value out;
    ASSERT_TRUE(parse_json_text(answer, out));
    EXPECT_EQ(styled_text(out), answer);
    EXPECT_EQ(out, strategy.document());
    const Json::Value& directives = out["result"]["directives"];
    auto url = [&](int i) { return directives[i]["payload"]["audio_item"]["stream"]["url"].asString(); };
    EXPECT_EQ("https://m/a2.mp3", url(0));
    EXPECT_EQ("http://other/x.mp3?id=5", url(1));
    EXPECT_EQ("https://m/b1", url(2));
    EXPECT_EQ("xiami://song?id=999&quality=l", url(3));  // unresolved: left as it was
    EXPECT_EQ("x", directives[0]["payload"]["audio_item"]["audio_item_id"].asString());

    // A failed resolution still gives the styled text, unchanged in content.
    std::string unresolved = "{\"result\":{\"directives\":[" + audio_directive("xiami://s?id=999") + "]}}";
    // Parsed before the call because parse_json overwrites its argument. The strategy object is
    // used a second time, so nothing from the first answer may leak into this one.
    Json::Value before;
    ASSERT_TRUE(parse_json_text(unresolved, before));
    strategy.parse_json(unresolved);
    EXPECT_EQ(styled_text(before), unresolved);
}

}  // namespace
