// The push channel manager against a fake HTTPS token service and fake pomelo servers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <thread>

#include "closing_server.h"
#include "eventually.h"
#include "fake_pomelo_server.h"
#include "fake_server.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "push_support.h"

namespace {

using pushtest::Call;
using pushtest::ManagerRecorder;
using pushtest::parse;
using zltest::FakePomeloServer;

const char* const kLogin = "connector.connector_handler.login";
const char* const kRequest = "connector.connector_handler.request";
const char* const kLogout = "connector.connector_handler.logout";

FakePomeloServer::Handler answer(const std::string& reply) {
    return [reply](const std::string&) { return std::optional<std::string>(reply); };
}

std::string server_entry(const std::string& token, const std::string& host, const std::string& port_json) {
    return "{\"token\":\"" + token + "\",\"host\":\"" + host + "\",\"port\":" + port_json + "}";
}

std::string token_reply(const std::vector<std::string>& servers) {
    std::string list;
    for (const std::string& s : servers) list += (list.empty() ? "" : ",") + s;
    return "{\"status\":0,\"msg\":\"ok\",\"data\":{\"server\":[" + list + "]}}";
}

// The "im connect info" lines written since the offset, as "host:port".
std::vector<std::string> connects_since(size_t offset) {
    std::string text = pushtest::log_text().substr(std::min(offset, pushtest::log_text().size()));
    std::vector<std::string> out;
    const std::string mark = "im connect info === host: ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        size_t start = at + mark.size();
        size_t comma = text.find(", port: ", start);
        size_t end = text.find('\n', comma);
        out.push_back(text.substr(start, comma - start) + ":" + text.substr(comma + 8, end - comma - 8));
    }
    return out;
}

class PushManager : public testing::Test {
protected:
    void SetUp() override {
        pushtest::use_token_service(ca, tokens);
        manager = LumoImMessageManager::get_instance();
        manager->register_managerListener(&recorder);
        ZLumoMiddleImSocket::get_instance(5)->set_imSocket_listener(manager);
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        log_offset = pushtest::log_text().size();
    }
    void TearDown() override {
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        manager->register_managerListener(nullptr);
        pushtest::forget_token_service();
    }
    void login_with(const std::string& reply) {
        tokens.reply("/token", {200, reply});
        manager->login("dev", "dev");
    }
    // Logs in to the server and waits for the login reply.
    void logged_in(FakePomeloServer& server) {
        server.on(kLogin, answer("{\"status\":0}"));
        server.on(kRequest, answer("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}"));
        login_with(token_reply({server_entry("tok-1", "127.0.0.1", std::to_string(server.port()))}));
        ASSERT_TRUE(recorder.wait("login"));
        ASSERT_EQ(recorder.named("login")[0].result, 1);
        ASSERT_TRUE(manager->isLogin());
        ASSERT_TRUE(recorder.wait("request")) << "the sync that follows the login";
    }

    zltest::FakeCa ca;
    zltest::FakeServer tokens{ca};
    ManagerRecorder recorder;
    LumoImMessageManager* manager = nullptr;
    size_t log_offset = 0;
};

TEST_F(PushManager, TokenRepliesWithoutServersAreFailedLogins) {
    struct Case {
        std::string reply;
        const char* call;
        int result;
        std::string text;
    } cases[] = {
        {"{\"status\":1}", "login", 0, "{\"status\":1}"},
        {"{\"status\":0}", "login", 0, "{\"status\":0}"},
        {"{\"status\":0,\"data\":{}}", "login", 0, "{\"status\":0,\"data\":{}}"},
        {"{\"status\":0,\"data\":{\"server\":[]}}", "login", 0, "{\"status\":0,\"data\":{\"server\":[]}}"},
        {"{\"status\":0,\"data\":{\"server\":{}}}", "login", 0, "{\"status\":0,\"data\":{\"server\":{}}}"},
        {"{\"status\":\"0\",\"data\":{\"server\":[{}]}}", "login", 0, "{\"status\":\"0\",\"data\":{\"server\":[{}]}}"},
        {"{\"msg\":\"no status\"}", "login", 0, ""},
        {"not json", "login", 0, ""},
        {"[1]", "login", 0, ""},
        {"{\"status\":-2}", "login_err", -2, "账号已过期，请在手机上重新登录"},
        {"{\"status\":-2,\"msg\":\"x\"}", "login_err", -2, "x"},
        {"{\"status\":-2,\"msg\":7}", "login_err", -2, "账号已过期，请在手机上重新登录"},
    };
    for (const Case& c : cases) {
        recorder.clear();
        login_with(c.reply);
        ASSERT_TRUE(recorder.wait(c.call)) << c.reply;
        std::vector<Call> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u) << c.reply;
        EXPECT_EQ(calls[0].result, c.result) << c.reply;
        EXPECT_EQ(calls[0].a, c.text) << c.reply;
        EXPECT_FALSE(manager->isLogin());
    }
    EXPECT_TRUE(connects_since(log_offset).empty());

    // The token request itself.
    zltest::FakeRequest r = tokens.requests().back();
    EXPECT_EQ(r.method, "POST");
    Json::Value body = parse(r.body);
    std::string cuid;
    zlumo::Global::get_instance()->get_parameter(zlumo::ZLUMO_DEVICEID, cuid, true);
    EXPECT_EQ(body["id"].asString(), cuid);
    EXPECT_EQ(cuid.size(), 32u);
    EXPECT_EQ(body["id_type"].asString(), "mac");
    EXPECT_EQ(body["appid"].asString(), "app");
    EXPECT_EQ(body["client_type"].asString(), "app");
    EXPECT_EQ(r.body, body.toStyledString());
    EXPECT_FALSE(r.has_header("Cookie"));
}

// A login token goes nowhere but to the push server, whatever shape the reply gives it: the
// log, at its most verbose, holds only the members the reply is read for.
TEST_F(PushManager, TheLoginTokenNeverReachesTheLogWhateverTheReplyShape) {
    zlumo::LumoLog::set_log_level(zlumo::LumoLog::LOG_LEVEL_DEBUG);
    const std::string secret = "T0KEN-s3cret";
    const std::string s = "\"" + secret + "\"";
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end;
    server.on(kLogin, answer("{\"status\":0}"));
    server.on(kRequest, answer("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}"));
    const std::string port = std::to_string(server.port());
    const struct Case {
        std::string reply;
        const char* call;  // what the listener hears first
        std::string shown;  // in the logged result
    } cases[] = {
        {"{\"status\":0,\"data\":[[[" + s + ",\"127.0.0.1\"," + port + "]]]}", "login", "\"status\" : 0"},
        {"{\"status\":0,\"data\":{\"server\":[[" + s + ",\"\",1]]}}", "failed", "\"server\" : "},
        {"{\"status\":0,\"data\":{\"server\":[{\"token\":[" + s + "],\"host\":\"\",\"port\":1}]}}", "failed",
         "\"port\" : 1"},
        {"{\"status\":0,\"data\":{\"server\":[{\"Token\":" + s + ",\"host\":\"\",\"port\":{\"t\":" + s + "}}]}}",
         "failed", "\"host\" : \"\""},
        {"{\"status\":1,\"token\":" + s + ",\"data\":{\"token\":" + s + "}}", "login", "\"status\" : 1"},
        {"{\"status\":{\"token\":" + s + "},\"msg\":[" + s + "]}", "login", "get login tokens result: {}"},
        {"{\"status\":-2,\"data\":{\"server\":[{\"token\":" + s + "}]}}", "login_err", "\"status\" : -2"},
        {"[" + s + "]", "login", "get login tokens result: {}"},
        {"not JSON " + secret, "login", "(not JSON, "},
        {token_reply({server_entry(secret, "127.0.0.1", port)}), "login", "\"port\" : " + port},
    };
    for (const Case& c : cases) {
        recorder.clear();
        const size_t offset = pushtest::log_text().size();
        login_with(c.reply);
        ASSERT_TRUE(recorder.wait(c.call)) << c.reply;
        const std::string log = pushtest::log_text().substr(offset);
        EXPECT_EQ(log.find(secret), std::string::npos) << c.reply << "\n" << log;
        EXPECT_NE(log.find(c.shown), std::string::npos) << c.reply << "\n" << log;
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
    }
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(parse(server.requests()[0].body), parse("{\"token\":" + s + "}")) << "the token still reaches the server";
    EXPECT_EQ(pushtest::log_text().find(secret), std::string::npos);
}

TEST_F(PushManager, FailedTokenRequestIsAFailedLogin) {
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_USER_ZQUSS, std::string("cookie-value"));
    tokens.reply("/token", {500, ""});
    manager->login("dev", "dev");
    ASSERT_TRUE(recorder.wait("login"));
    EXPECT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].a, "");
    EXPECT_NE(tokens.requests().back().header("Cookie").find("ZQUSS=cookie-value"), std::string::npos);

    // Nothing listening: the transfer fails.
    recorder.clear();
    tokens.stop();
    manager->login("dev", "dev");
    ASSERT_TRUE(recorder.wait("login"));
    EXPECT_EQ(recorder.calls()[0].result, 0);
    EXPECT_EQ(recorder.calls()[0].a, "");
    EXPECT_NE(pushtest::log_text().find("getToken failed"), std::string::npos);
}

// Each server is tried twice before the next; after the last, one onConnect_failed.
TEST_F(PushManager, ServersAreTriedTwiceEachInTurn) {
    struct Case {
        std::string a_port, b_port;
        std::vector<std::string> order;
    } cases[] = {
        {"1", "\"2\"", {":1", ":1", ":2", ":2"}},
        {"80", "\"80\"", {":80", ":80", ":80", ":80"}},
    };
    for (const Case& c : cases) {
        recorder.clear();
        size_t offset = pushtest::log_text().size();
        // An empty host is refused at once by the client, so every attempt fails at once.
        login_with(token_reply({server_entry("ta", "", c.a_port), server_entry("tb", "", c.b_port)}));
        ASSERT_TRUE(recorder.wait("failed"));
        EXPECT_EQ(connects_since(offset), c.order);
        EXPECT_EQ(recorder.calls().size(), 1u);
        EXPECT_FALSE(manager->isLogin());
    }
}

TEST_F(PushManager, LoginSyncStatusRequestsAndLogout) {
    // The built-in endpoint when no token URL is set.
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_REQUEST_LOGIN_TOKEN_URL, std::string(""));
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, tokens.base_url());
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end1;
    // The login is answered by hand, once the test has looked at the state before it.
    server.on(kLogin, [](const std::string&) { return std::optional<std::string>(); });
    server.on(kRequest, [](const std::string& body) {
        if (parse(body)["name"].asString() == "sync")
            return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
        return std::optional<std::string>("{\"status\":0,\"echo\":" + body + "}");
    });
    server.on(kLogout, answer("{\"status\":0}"));
    tokens.reply("/kessa/device/token",
                 {200, token_reply({server_entry("tok-secret", "127.0.0.1", std::to_string(server.port()))})});
    manager->login("dev", "dev");

    ASSERT_TRUE(recorder.wait("connected"));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests()[0].route, kLogin);
    EXPECT_EQ(parse(server.requests()[0].body), parse("{\"token\":\"tok-secret\"}"));
    ZLumoDeviceInfo info;
    info.device_id = "dev";
    EXPECT_EQ(manager->sync_status(&info), "") << "not logged in yet";
    EXPECT_FALSE(manager->isLogin());
    ASSERT_TRUE(server.respond(server.requests()[0].id, "{\"status\":0}"));
    ASSERT_TRUE(recorder.wait("login"));
    EXPECT_EQ(recorder.named("login")[0].result, 1);
    EXPECT_EQ(recorder.named("login")[0].a, "{\"status\":0}");
    EXPECT_TRUE(manager->isLogin());
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.requests()[1].route, kRequest);
    EXPECT_EQ(parse(server.requests()[1].body)["name"].asString(), "sync") << "a sync follows the login";
    ASSERT_TRUE(recorder.wait("request"));

    std::string status = manager->sync_status(&info);
    EXPECT_EQ(parse(status)["name"].asString(), "sync_status");
    manager->send_requestMessage("{\"a\":1}");
    manager->send_requestMessage("");
    ASSERT_TRUE(recorder.wait("request", 3));
    std::vector<zltest::PomeloRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].body, status);
    EXPECT_EQ(seen[3].body, "{\"a\":1}");
    EXPECT_EQ(parse(recorder.named("request")[2].a)["echo"]["a"].asInt(), 1);

    manager->logout();
    ASSERT_TRUE(recorder.wait("logout"));
    EXPECT_EQ(recorder.named("logout")[0].result, 1);
    EXPECT_EQ(server.requests().back().route, kLogout);
    EXPECT_EQ(server.requests().back().body, "{}");
    EXPECT_FALSE(manager->isLogin());
    EXPECT_TRUE(server.wait_for_live(0)) << "the logout reply closes the connection";

    std::string log = pushtest::log_text();
    EXPECT_EQ(log.find("tok-secret"), std::string::npos) << "login tokens never reach the log";
    EXPECT_NE(log.find("get login tokens result: "), std::string::npos);
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string(""));
}

TEST_F(PushManager, PushesReachTheListener) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end2;
    logged_in(server);
    int64_t next = ZLumoMiddleImSocket::get_instance(5)->saved_msg_id() + 1;
    server.push("onMsg", "{\"data\":[{\"msgid\":\"" + std::to_string(next) + "\",\"name\":\"n\",\"data\":{},\"content\":\"hi\"}]}");
    ASSERT_TRUE(recorder.wait("messages"));
    EXPECT_EQ(parse(recorder.named("messages")[0].a)["data"][0]["content"].asString(), "hi");
}

TEST_F(PushManager, KickFreezesTheChannelUntilTheNextLogin) {
    struct Case {
        std::string body;
        bool unbind;
    } cases[] = {{"", false},
                 {"No message.", false},
                 {"{\"reason\":\"other\"}", false},
                 {"bye\nFORGED line", false},
                 // Past jsoncpp's depth limit: no reason can be read, and nothing is thrown.
                 {"{\"reason\":\"unbind\",\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}", false},
                 {"{\"reason\":\"unbind\",\"x\":\"\xff\"}", true},
                 {"{\"reason\":\"unbind\"}", true}};
    for (const Case& c : cases) {
        recorder.clear();
        FakePomeloServer server;
        pushtest::DisconnectAtEnd end3;
        logged_in(server);
        log_offset = pushtest::log_text().size();
        recorder.clear();
        server.kick(c.body);
        if (c.unbind) {
            ASSERT_TRUE(recorder.wait("unbind"));
        } else {
            ASSERT_TRUE(server.wait_for_live(0));
        }
        // The kick arrives on the network thread; its log line shows it was handled.
        std::string logged = "kick:" + zlumo::LumoLog::escaped(c.body.empty() ? "No message." : c.body);
        for (int i = 0; i < 1000 && pushtest::log_text().find(logged, log_offset) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(pushtest::log_text().find(logged, log_offset), std::string::npos);
        EXPECT_EQ(pushtest::log_text().find("\nFORGED"), std::string::npos) << "a kick text forges no log line";
        ZLumoDeviceInfo info;
        EXPECT_EQ(manager->sync_status(&info), "");
        EXPECT_TRUE(manager->isLogin()) << "a kick leaves the logged-in flag";
        size_t offset = pushtest::log_text().size();
        manager->onConnect_Success(-1, "connect failed");
        EXPECT_TRUE(connects_since(offset).empty()) << "no new attempt after a kick";
        std::vector<Call> calls = recorder.calls();
        EXPECT_EQ(calls.size(), c.unbind ? 1u : 0u) << c.body;
    }
}

// Heartbeats stop: the connection is lost, the same server is tried once more (it now
// refuses), then the next one, where the channel logs in with that server's token and the
// sync follows the login.
TEST_F(PushManager, SilentServerGivesWayToTheNext) {
    FakePomeloServer::Options o;
    o.heartbeat = 1;
    FakePomeloServer a(o), b;
    pushtest::DisconnectAtEnd end4;
    a.on(kLogin, answer("{\"status\":0}"));
    b.on(kLogin, answer("{\"status\":0}"));
    b.on(kRequest, answer("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}"));
    login_with(token_reply({server_entry("ta", "127.0.0.1", std::to_string(a.port())),
                            server_entry("tb", "127.0.0.1", "\"" + std::to_string(b.port()) + "\"")}));
    ASSERT_TRUE(recorder.wait("login"));
    a.stop_listening();
    a.answer_heartbeats(false);
    ASSERT_TRUE(recorder.wait("connected", 2));
    ASSERT_TRUE(b.wait_for_requests(2));
    EXPECT_EQ(b.requests()[0].route, kLogin);
    EXPECT_EQ(parse(b.requests()[0].body)["token"].asString(), "tb");
    EXPECT_EQ(b.requests()[1].route, kRequest);
    EXPECT_EQ(parse(b.requests()[1].body)["name"].asString(), "sync");
    ASSERT_TRUE(recorder.wait("login", 2));
    EXPECT_TRUE(manager->isLogin());
    std::string pa = "127.0.0.1:" + std::to_string(a.port()), pb = "127.0.0.1:" + std::to_string(b.port());
    EXPECT_EQ(connects_since(log_offset), (std::vector<std::string>{pa, pa, pb}));
    EXPECT_TRUE(recorder.named("failed").empty());
    EXPECT_EQ(a.connections(), 1u);
}

// A pomelo session lives for one connection: after a lost connection the channel is logged
// out, and the reconnection logs in again before it syncs.
TEST_F(PushManager, LostConnectionLogsInAgain) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end5;
    std::atomic<int> logins{0};
    server.on(kLogin, [&](const std::string&) {
        // The second login is answered by hand, once the test has looked at the state.
        return ++logins == 1 ? std::optional<std::string>("{\"status\":0}") : std::optional<std::string>();
    });
    server.on(kRequest, answer("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}"));
    login_with(token_reply({server_entry("tok-1", "127.0.0.1", std::to_string(server.port()))}));
    ASSERT_TRUE(recorder.wait("request"));
    ASSERT_TRUE(manager->isLogin());
    ASSERT_EQ(server.requests().size(), 2u);

    server.cut();
    ASSERT_TRUE(recorder.wait("connected", 2));
    ASSERT_TRUE(server.wait_for_requests(3));
    std::vector<zltest::PomeloRequest> seen = server.requests();
    EXPECT_EQ(seen[2].route, kLogin) << "the reconnection logs in, it does not only sync";
    EXPECT_EQ(parse(seen[2].body)["token"].asString(), "tok-1");
    EXPECT_FALSE(manager->isLogin()) << "logged out with the lost connection";
    ZLumoDeviceInfo info;
    EXPECT_EQ(manager->sync_status(&info), "");
    ASSERT_TRUE(server.respond(seen[2].id, "{\"status\":0}"));
    ASSERT_TRUE(recorder.wait("login", 2));
    EXPECT_TRUE(manager->isLogin());
    ASSERT_TRUE(server.wait_for_requests(4));
    seen = server.requests();
    EXPECT_EQ(seen[3].route, kRequest);
    EXPECT_EQ(parse(seen[3].body)["name"].asString(), "sync") << "the sync follows the login";
    for (const Call& c : recorder.named("login")) EXPECT_EQ(c.result, 1);
    EXPECT_TRUE(recorder.named("failed").empty());
}

// The manager's clock, moved on by the test: hours pass without the test sleeping.
std::atomic<int64_t> g_clock_offset_s{0};
std::chrono::steady_clock::time_point moved_clock() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_clock_offset_s.load());
}
struct MovedClock {
    MovedClock() { LumoImMessageManager::set_clock(&moved_clock); }
    ~MovedClock() {
        LumoImMessageManager::set_clock(nullptr);
        g_clock_offset_s = 0;
    }
    void pass(int64_t seconds) { g_clock_offset_s += seconds; }
};

// A healthy session lost again and again (a Wi-Fi that blips, hours or minutes apart): every
// loss logs in again at once on the same server, and no failure is told. Only a login that
// did not hold (a server that drops right after it, below) backs off.
TEST_F(PushManager, EveryLossOfAHealthySessionLogsInAgainAtOnce) {
    const struct {
        const char* name;
        int64_t apart_s;
    } cases[] = {{"hours apart", 3 * 3600}, {"a minute apart", 60}, {"just beyond the hold", LumoImMessageManager::kLoginHeldSeconds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        MovedClock clock;
        FakePomeloServer server;
        pushtest::DisconnectAtEnd end;
        logged_in(server);
        const size_t offset = pushtest::log_text().size();
        for (size_t loss = 1; loss <= 3; ++loss) {
            SCOPED_TRACE("loss " + std::to_string(loss));
            clock.pass(c.apart_s);
            const size_t requests = server.requests().size();
            server.cut();
            ASSERT_TRUE(recorder.wait("login", loss + 1));
            ASSERT_TRUE(server.wait_for_requests(requests + 2)) << "the login and its sync";
            EXPECT_TRUE(manager->isLogin());
        }
        for (const Call& l : recorder.named("login")) EXPECT_EQ(l.result, 1) << "no failed login is told";
        EXPECT_TRUE(recorder.named("failed").empty());
        EXPECT_EQ(server.connections(), 4u) << "one connection per loss, each to the same server";
        EXPECT_EQ(pushtest::log_text().find("the next login waits for the retry", offset), std::string::npos);
    }
}

// A server that closes every connection right after the handshake: each connection counts as
// a failed attempt, so the server is tried twice and given up on (the listener waits before
// the next login) instead of being reconnected to without end.
TEST_F(PushManager, ServerThatClosesAfterTheHandshakeIsGivenUp) {
    pomelotest::ClosingServer server;
    pushtest::DisconnectAtEnd end6;
    login_with(token_reply({server_entry("t", "127.0.0.1", std::to_string(server.port()))}));
    ASSERT_TRUE(recorder.wait("failed"));
    // Nothing more starts by itself within a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.handshakes(), 2u);
    EXPECT_EQ(recorder.named("connected").size(), 2u);
    EXPECT_EQ(recorder.named("failed").size(), 1u);
    EXPECT_EQ(connects_since(log_offset).size(), 2u);
    EXPECT_FALSE(manager->isLogin());
}

// A server that takes every login and then breaks the protocol, in each way it can: the
// channel logs in again once at once (a connection may be lost for good reasons), then tells
// the loss of its login once and leaves the next attempt to the listener's delayed retry,
// instead of reconnecting and logging in again without end. A kick freezes the channel.
TEST_F(PushManager, ServerThatBreaksTheProtocolAfterTheLoginIsLeftToTheRetry) {
    const struct {
        const char* name;
        std::string bytes;
        bool close, silence, kick;
    } cases[] = {
        {"a package of an unknown type", FakePomeloServer::package(6, "x"), false, false, false},
        {"a data package that is no message", FakePomeloServer::package(4, std::string("\x04\x80\x80\x80\x80\x80\x01", 7)),
         false, false, false},
        {"closing the connection", "", true, false, false},
        {"no more heartbeats", "", false, true, false},
        {"a kick", FakePomeloServer::package(5, "{\"reason\":\"kick\"}"), true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        FakePomeloServer::Options o;
        o.heartbeat = c.silence ? 1 : 0;
        o.break_after_route = kLogin;
        o.break_bytes = c.bytes;
        o.break_close = c.close;
        o.break_silence = c.silence;
        FakePomeloServer server(o);
        pushtest::DisconnectAtEnd end;
        server.on(kLogin, answer("{\"status\":0}"));
        server.on(kRequest, answer("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}"));
        login_with(token_reply({server_entry("tok-1", "127.0.0.1", std::to_string(server.port()))}));
        if (c.kick) {
            ASSERT_TRUE(recorder.wait("login"));
            ASSERT_TRUE(zltest::eventually([&] { return pushtest::log_text().find("kick:", log_offset) != std::string::npos; }));
        } else {
            ASSERT_TRUE(recorder.wait("login", 3));
        }
        // Nothing more starts by itself within a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<Call> logins = recorder.named("login");
        if (c.kick) {
            EXPECT_EQ(server.connections(), 1u);
            ASSERT_EQ(logins.size(), 1u);
            EXPECT_EQ(logins[0].result, 1);
        } else {
            EXPECT_EQ(server.connections(), 2u);
            ASSERT_EQ(logins.size(), 3u);
            EXPECT_EQ(logins[0].result, 1);
            EXPECT_EQ(logins[1].result, 1) << "the one reconnection at once logs in again";
            EXPECT_EQ(logins[2].result, 0) << "then the loss of the login is told";
        }
        EXPECT_TRUE(recorder.named("failed").empty()) << "one failure, told once";
        // A kick leaves the logged-in flag as it was and freezes the channel instead.
        if (!c.kick) {
            EXPECT_FALSE(manager->isLogin());
        }
        ZLumoDeviceInfo info;
        EXPECT_EQ(manager->sync_status(&info), "");
    }
}

// A server that refuses the login and drops the connection: the refusal is told once, not
// again for the reconnection it refuses as well.
TEST_F(PushManager, LoginRefusedAndDroppedIsToldOnce) {
    FakePomeloServer::Options o;
    o.break_after_route = kLogin;
    o.break_close = true;
    FakePomeloServer server(o);
    pushtest::DisconnectAtEnd end;
    server.on(kLogin, answer("{\"status\":1}"));
    login_with(token_reply({server_entry("tok-1", "127.0.0.1", std::to_string(server.port()))}));
    ASSERT_TRUE(recorder.wait("login"));
    ASSERT_TRUE(server.wait_for_connections(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.connections(), 2u);
    std::vector<Call> logins = recorder.named("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].result, 0);
    EXPECT_TRUE(recorder.named("failed").empty());
}

// Thousands of servers refused at once: tried in a loop, not a recursion, and only the first
// ones of the list.
TEST_F(PushManager, ThousandsOfRefusedServersAreCappedAndTriedInALoop) {
    // As many as fit the token reply's size bound.
    std::vector<std::string> servers;
    for (int i = 0; i < 1500; ++i) servers.push_back(server_entry("t" + std::to_string(i), "", std::to_string(i + 1)));
    login_with(token_reply(servers));
    ASSERT_TRUE(recorder.wait("failed"));
    std::vector<std::string> tried = connects_since(log_offset);
    ASSERT_EQ(tried.size(), 2 * LumoImMessageManager::kMaxServers);
    EXPECT_EQ(tried.front(), ":1");
    EXPECT_EQ(tried.back(), ":" + std::to_string(LumoImMessageManager::kMaxServers));
    EXPECT_EQ(recorder.calls().size(), 1u);
    EXPECT_NE(pushtest::log_text().find("push server list of 1500 entries cut to"), std::string::npos);
}

// An unanswered request is reported as a send time-out, the listener's cue for its short
// retry, through the socket, the middle layer and the manager.
TEST_F(PushManager, UnansweredRequestIsASendTimeOut) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end7;
    server.on(kLogin, answer("{\"status\":0}"));
    server.on(kRequest, [](const std::string& body) {
        if (parse(body)["name"].asString() == "sync")
            return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
        return std::optional<std::string>();
    });
    login_with(token_reply({server_entry("tok-1", "127.0.0.1", std::to_string(server.port()))}));
    ASSERT_TRUE(recorder.wait("request"));
    ASSERT_TRUE(manager->isLogin());
    recorder.clear();
    // One second of a request time-out lasts 20 ms here.
    pc_lib_set_timeout_unit_ms(20);
    manager->send_requestMessage("{\"a\":1}");
    bool timed_out = recorder.wait("time_out");
    pc_lib_set_timeout_unit_ms(1000);
    ASSERT_TRUE(timed_out);
    std::vector<Call> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "request");
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].a, "PC_RC_TIMEOUT");
    EXPECT_EQ(calls[1].name, "time_out");
    EXPECT_FALSE(manager->isLogin());
    EXPECT_NE(pushtest::log_text().find("heart beat time out. ", log_offset), std::string::npos);
}

// Closing the channel (the client is released) ends the connection; nothing reconnects
// until the next login, which works as before.
// The descriptors the process holds now (those whose link names `kind`, when given).
size_t open_descriptors(const char* kind = nullptr) {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (!kind) {
                ++n;
                continue;
            }
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(path.c_str(), target, sizeof target - 1) > 0 && strstr(target, kind)) ++n;
        }
        closedir(dir);
    }
    return n;
}

// Closing the channel (the client's release) gives back the push client's network thread and
// every descriptor it held; a login after it (a restart) makes them anew and works, and so
// again, without the count growing.
TEST_F(PushManager, CloseGivesBackTheNetworkThreadAndItsDescriptors) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end;
    manager->close();
    const size_t before = open_descriptors();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        recorder.clear();
        logged_in(server);
        EXPECT_GT(open_descriptors(), before) << "the connection and the client's loop";
        const size_t loops = open_descriptors("eventpoll");
        manager->close();
        EXPECT_EQ(open_descriptors("eventpoll"), loops - 1) << "the client's loop is gone";
        EXPECT_TRUE(server.wait_for_live(0));
        EXPECT_TRUE(zltest::eventually([&] { return open_descriptors() == before; })) << open_descriptors() << " against " << before;
    }
}

TEST_F(PushManager, CloseEndsTheConnectionUntilTheNextLogin) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end8;
    logged_in(server);
    manager->close();
    EXPECT_FALSE(manager->isLogin());
    EXPECT_TRUE(server.wait_for_live(0));
    size_t offset = pushtest::log_text().size();
    manager->onConnect_Success(-1, "connect failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(connects_since(offset).empty());
    EXPECT_EQ(server.connections(), 1u);

    recorder.clear();
    logged_in(server);
    EXPECT_EQ(server.connections(), 2u);
}

TEST(PushMessage, KeepsNameAndData) {
    ZLumoImMessage m;
    EXPECT_EQ(m.get_msg_name(), "");
    EXPECT_EQ(m.toJsonString(), "");
    m.set_msg_name("n");
    m.set_msg_data("{\"a\":1}");
    EXPECT_EQ(m.get_msg_name(), "n");
    EXPECT_EQ(m.toJsonString(), "{\"a\":1}");
}

}  // namespace
