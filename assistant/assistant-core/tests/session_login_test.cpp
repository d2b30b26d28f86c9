// The session cookie and the push login of the main object: the token exchange against an
// in-process HTTPS auth service, the stored cookie, the hand-over's cookie, the push login
// with its retries against a fake pomelo server, and pushed content for the application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZLumoSDK.h"
#include "closing_server.h"
#include "fake_pomelo_server.h"
#include "fake_server.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_http.h"
#include "lumo_im_message_manager.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "other_user.h"
#include "pomelo.h"
#include "temp_dir.h"
#include "zlumo.h"
#include "zlumo_link_util.h"
#include "zlumo_middle_im_socket.h"

namespace {

using namespace zlumo;
using Clock = std::chrono::steady_clock;

const char* const kLoginRoute = "connector.connector_handler.login";
const char* const kRequestRoute = "connector.connector_handler.request";
const char* const kLogoutRoute = "connector.connector_handler.logout";
const char* const kAuthPath = "/kessa/device/getauth";

struct Notice {
    std::string kind;  // "event", "push" or "login"
    std::string name;
    int status = -1;
    std::string text;
};

class Application : public IZLumoSDKCallback {
public:
    void on_event(ZLumoMessage& m) override { add("event", m); }
    void on_push_event(ZLumoMessage& m) override { add("push", m); }
    void on_login_event(ZLumoMessage& m) override { add("login", m); }
    std::vector<Notice> all() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_notices;
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(20), [&] { return m_notices.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices.clear();
    }

private:
    void add(const char* kind, ZLumoMessage& m) {
        Notice n;
        n.kind = kind;
        n.name = m.get_name() ? m.get_name() : "";
        const char* status_key = n.name == ZLUMO_CALLBACK_USER_LOGOUT ? ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS
                                                                      : ZLUMO_PARAM_KEY_USER_LOGIN_STATUS;
        if (n.name != ZLUMO_CALLBACK_LUMO) m.get_parameter(status_key, n.status);
        const char* text_key =
            n.name == ZLUMO_CALLBACK_LUMO ? ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT : ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO;
        char* data = nullptr;
        int length = 0;
        m.get_parameter(text_key, data, length);
        if (data) n.text.assign(data, static_cast<size_t>(length));
        std::lock_guard<std::mutex> g(m_lock);
        m_notices.push_back(n);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

bool eventually(const std::function<bool()>& done, int bound_ms = 20000) {
    const auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::string cookie_setting() {
    std::string value;
    Global::get_instance()->get_parameter(ZLUMO_USER_ZQUSS, value);
    return value;
}

std::string b64(const std::string& text) {
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string auth_reply(const std::string& auth, int status = 0) {
    return "{\"status\":" + std::to_string(status) + ",\"data\":{\"auth\":\"" + auth + "\"}}";
}

class SessionLogin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
        g->set_parameter(ZLUMO_SERVICE_BASE_URL, auth.base_url());
        g->set_parameter(ZLUMO_REQUEST_LOGIN_TOKEN_URL, auth.base_url() + "/token");
        g->set_parameter(ZLUMO_APPID, std::string("app-1"));
        g->set_parameter(ZLUMO_DEVICEID, std::string("dev-1"));
        g->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::m_bSupport_DebugLog = true;
        LumoLog::m_bWriteToConsole = false;
        ZLumo::set_login_retry_delays(0.3, 0.1);
        push.on(kRequestRoute, [](const std::string&) {
            return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
        });
        push.on(kLogoutRoute, [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
        push.on(kLoginRoute, [this](const std::string&) {
            return std::optional<std::string>(login_fails.load() > 0 && login_fails-- > 0 ? "{\"status\":1}"
                                                                                          : "{\"status\":0}");
        });
        auth.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\","
                                   "\"port\":" + std::to_string(push.port()) + "}]}}"});
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
    void TearDown() override {
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        ZLumo::set_login_retry_delays(30, 5);
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        Global* g = Global::get_instance();
        for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_SERVICE_BASE_URL, ZLUMO_REQUEST_LOGIN_TOKEN_URL,
                                ZLUMO_USER_ZQUSS, ZLUMO_LINK_AES_CBC_IV, ZLUMO_LINK_AES_CBC_KEY}) {
            g->set_parameter(key, std::string());
        }
    }
    ZLumo* engine() { return ZLumo::get_instance(); }
    std::string log() { return zltest::read_file(dir.file("tarven.log")); }
    std::string zquss_file() { return zltest::read_file(dir.file("zquss.log")); }
    size_t logins() { return auth.count("/token"); }
    // The token exchange has been answered (the line follows its reply).
    bool exchanged(size_t n) {
        return eventually([&] {
            const std::string text = log();
            size_t count = 0;
            for (size_t at = text.find("fetch zquss Request: "); at != std::string::npos;
                 at = text.find("fetch zquss Request: ", at + 1))
                ++count;
            return count >= n;
        });
    }
    int post_cookie(const char* command, const std::string* token) {
        ZLumoMessage message;
        message.set_name(command);
        if (token) message.set_parameter(ZLUMO_PARAM_KEY_USER_ZQUSS, token->data(), static_cast<int>(token->size()));
        int result = 7;
        ZLumoSDK::get_instance()->post(message, &result);
        return result;
    }
    // Waits for the login notice after a cookie was taken.
    void logged_in() {
        ASSERT_TRUE(wait_notice(ZLUMO_CALLBACK_USER_LOGIN, 0)) << log();
        ASSERT_TRUE(eventually([] { return LumoImMessageManager::get_instance()->isLogin(); }));
    }
    bool wait_notice(const std::string& name, int status) {
        return eventually([&] {
            for (const Notice& n : app.all())
                if (n.kind == "login" && n.name == name && n.status == status) return true;
            return false;
        });
    }

    zltest::TempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer auth{ca};
    zltest::FakePomeloServer push;
    std::atomic<int> login_fails{0};
    Application app;
};

TEST_F(SessionLogin, TokenExchangeStoresTheCookieAndLogsIn) {
    const std::string cookie = "c1-cookie-secret";
    auth.reply(kAuthPath, {200, auth_reply(b64(cookie))});
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", "login-tok-secret"));
    logged_in();
    EXPECT_EQ(cookie, cookie_setting());
    EXPECT_EQ(cookie, zquss_file());
    struct stat st {};
    ASSERT_EQ(0, stat(dir.file("zquss.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    ASSERT_EQ(1u, auth.count(kAuthPath));
    zltest::FakeRequest request;
    for (const auto& r : auth.requests())
        if (r.path == kAuthPath) request = r;
    EXPECT_EQ("POST", request.method);
    std::string cuid;
    Global::get_instance()->get_parameter(ZLUMO_DEVICEID, cuid, true);
    Json::Value body(Json::objectValue);
    body["device_id"] = cuid;
    body["auth_token"] = "login-tok-secret";
    EXPECT_EQ(styled_text(body), request.body);
    EXPECT_FALSE(request.has_header("Cookie"));
    // The push token request carries the new cookie.
    bool with_cookie = false;
    for (const auto& r : auth.requests())
        if (r.path == "/token") with_cookie = r.header("Cookie").find(cookie) != std::string::npos;
    EXPECT_TRUE(with_cookie);
    ASSERT_TRUE(push.wait_for_requests(1));
    EXPECT_EQ(kLoginRoute, push.requests()[0].route);

    // The same cookie again while logged in changes nothing and starts no login.
    const size_t before = logins();
    const std::string second = "login-tok-2";
    ASSERT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, &second));
    ASSERT_TRUE(exchanged(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(before, logins());
    EXPECT_EQ(1u, app.all().size());

    const std::string text = log();
    EXPECT_EQ(std::string::npos, text.find(cookie)) << "the cookie never reaches the log";
    EXPECT_EQ(std::string::npos, text.find(b64(cookie)));
    EXPECT_EQ(std::string::npos, text.find("login-tok-secret"));
    EXPECT_NE(std::string::npos, text.find("cuid = " + cuid));
}

TEST_F(SessionLogin, LoginsNeverWaitBehindSilentUploadsOrQueries) {
    // Four statistics uploads and four text-query transfers to a service that never answers
    // hold every worker of their pools; the token exchange and the push token still go out
    // and the device logs in while those still hang.
    zltest::FakeServer silent, silent_queries;
    zltest::FakeReply never{200, "{}"};
    never.delay_ms = 120000;
    silent.reply("/stat", never);
    silent_queries.reply("/query", never);
    for (int i = 0; i < 4; ++i) {
        // Uploads as the statistics logger queues them: priority 1 on "HTTP".
        HttpRequest* upload = new HttpRequest;
        upload->set_url((silent.base_url() + "/stat").c_str());
        upload->set_time_out(120);
        Task* stat = new HttpTask(upload);
        stat->set_priority(PRIORITY_LOW);
        ThreadPoolDispatcher::get_instance()->get_thread_pool("HTTP")->add_task(stat);
        HttpRequest* query = new HttpRequest;
        query->set_url((silent_queries.base_url() + "/query").c_str());
        query->set_time_out(120);
        Task* task = new HttpTask(query);
        task->set_priority(PRIORITY_HIGH);
        ThreadPoolDispatcher::get_instance()->get_thread_pool("PRIOR_HTTP")->add_task(task);
    }
    ASSERT_TRUE(silent.wait_for_requests(4));
    ASSERT_TRUE(silent_queries.wait_for_requests(4));
    auth.reply(kAuthPath, {200, auth_reply(b64("c-silent-cookie"))});
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", "login-tok"));
    logged_in();
    EXPECT_EQ(1u, auth.count(kAuthPath));
    EXPECT_EQ(1u, logins());
    // The release ends the eight hanging transfers rather than waiting for them.
    ZLumoSDK::get_instance()->release();
}

TEST_F(SessionLogin, FailedExchangesFallBackToTheStoredCookie) {
    const std::string too_long(256, 'x');
    const std::vector<zltest::FakeReply> replies = {
        {200, auth_reply(b64("c2"), 1)},            // status other than 0
        {200, auth_reply("")},                      // empty auth
        {200, auth_reply("YzE")},                   // not Base64 (no padding)
        {200, auth_reply("Y*E=")},                  // not Base64 (character)
        {200, auth_reply(b64(too_long))},           // decodes to more than 255 bytes
        {200, "{\"data\":{\"auth\":\"YzE=\"}}"},    // no status
        {200, "not json"},
        {500, ""},
    };
    // Overlapping logins may fail; their retries stay out of the counts.
    ZLumo::set_login_retry_delays(60, 60);
    size_t answered = 0;
    for (const auto& reply : replies) {
        // With a stored cookie: it is taken and the push channel logs in.
        ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-1\nsecond line"));
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
        auth.reply(kAuthPath, reply);
        const size_t before = logins();
        engine()->imLogin("tok");
        ASSERT_TRUE(exchanged(++answered)) << reply.body;
        EXPECT_TRUE(eventually([] { return cookie_setting() == "stored-1"; })) << reply.body;
        EXPECT_TRUE(eventually([&] { return logins() > before; })) << reply.body;
    }
    // Without a file the setting is emptied and no login starts.
    ZLumoMiddleImSocket::get_instance(5)->disConnect();
    ASSERT_EQ(0, unlink(dir.file("zquss.log").c_str()));
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
    auth.reply(kAuthPath, {200, auth_reply("", 0)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = logins();
    engine()->imLogin("tok");
    ASSERT_TRUE(exchanged(++answered));
    EXPECT_TRUE(eventually([] { return cookie_setting().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(before, logins());
}

// The exchange's "status": 0 takes the cookie; any other number fails, also one that no int
// holds; a status of another type reads as 0.
TEST_F(SessionLogin, OnlyAStatusOfZeroTakesTheCookie) {
    const struct Case {
        const char* status;
        bool taken;
    } cases[] = {
        {"0", true},
        {"0.0", true},
        {"-0", true},
        {"\"1\"", true},
        {"true", true},
        {"null", true},
        {"1", false},
        {"-1", false},
        {"2147483648", false},
        {"-2147483649", false},
        {"4294967296", false},
        {"9223372036854775807", false},
        {"-9223372036854775808", false},
        {"18446744073709551615", false},
        {"18446744073709551616", false},
        {"0.5", false},
        {"1e300", false},
    };
    ZLumo::set_login_retry_delays(60, 60);
    size_t answered = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-1"));
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
        const std::string cookie = "c-" + std::to_string(answered);
        auth.reply(kAuthPath, {200, std::string("{\"status\":") + c.status + ",\"data\":{\"auth\":\"" + b64(cookie) + "\"}}"});
        engine()->imLogin("tok");
        ASSERT_TRUE(exchanged(++answered)) << c.status;
        const std::string expected = c.taken ? cookie : "stored-1";
        EXPECT_TRUE(eventually([&] { return cookie_setting() == expected; })) << c.status << ": " << cookie_setting();
        // The setting is taken before the file is written: wait for both.
        EXPECT_TRUE(eventually([&] { return zquss_file() == expected; })) << c.status << ": " << zquss_file();
    }
}

TEST_F(SessionLogin, CookieCommands) {
    // No token and no file: the setting is emptied.
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
    EXPECT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, nullptr));
    EXPECT_EQ("", cookie_setting());
    const std::string nul_token("\0tok", 4);
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
    EXPECT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, &nul_token));
    EXPECT_EQ("", cookie_setting());
    EXPECT_EQ(0u, auth.count(kAuthPath));
    // (The logouts of a channel that is not connected fail and are told so.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.clear();

    // The stored cookie is taken without a token; clearing leaves the file alone.
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-2"));
    EXPECT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, nullptr));
    EXPECT_EQ("stored-2", cookie_setting());
    logged_in();
    EXPECT_EQ(0, post_cookie(ZLUMO_CMD_CLEAR_USER_ZQUSS, nullptr));
    EXPECT_EQ("", cookie_setting());
    EXPECT_EQ("stored-2", zquss_file());
    EXPECT_TRUE(wait_notice(ZLUMO_CALLBACK_USER_LOGOUT, 0));

    // An unbind empties the file and the setting.
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("x"));
    engine()->onUnbind();
    EXPECT_EQ("", cookie_setting());
    EXPECT_EQ("", zquss_file());
    EXPECT_TRUE(zltest::file_exists(dir.file("zquss.log")));
}

// A cookie planted under "zquss.log" (through a link, as a FIFO, by another local user in a
// shared sticky folder, or in the working directory) is never taken. Writing the cookie later
// replaces a FIFO or another user's file by a file of our own, and refuses a link, which is
// left as it is: nothing is ever written through it.
TEST_F(SessionLogin, StoredCookieIsNeverTakenFromPlantedFilesOrTheWorkingDirectory) {
    const std::string path = dir.file("zquss.log");
    const std::string victim = dir.file("victim");
    enum Plant { kLink, kFifo, kOtherUser, kWorkingDirectory };
    for (Plant plant : {kLink, kFifo, kWorkingDirectory, kOtherUser}) {
        SCOPED_TRACE(plant);
        std::remove(path.c_str());
        ASSERT_TRUE(zltest::write_file(victim, "attacker-cookie"));
        std::unique_ptr<zltest::WorkInTempDir> cwd;
        if (plant == kLink) {
            ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
        }
        if (plant == kFifo) {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        }
        if (plant == kOtherUser) {
            ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
            const char* name = path.c_str();
            const std::string refusal = zltest::as_other_user([name] {
                const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && write(fd, "attacker-cookie", 15) == 15 && close(fd) == 0;
            });
            if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
        }
        if (plant == kWorkingDirectory) {
            cwd = std::make_unique<zltest::WorkInTempDir>();
            ASSERT_TRUE(zltest::write_file(cwd->file("zquss.log"), "attacker-cookie"));
            LumoLog::get_instance()->set_write_folder("", "");
        }
        // Returns (a FIFO does not hold it) without the planted cookie.
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("old"));
        EXPECT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, nullptr));
        EXPECT_EQ("", cookie_setting());

        engine()->onUnbind();
        EXPECT_EQ("attacker-cookie", zltest::read_file(victim));
        if (plant == kWorkingDirectory) {
            EXPECT_EQ("attacker-cookie", zltest::read_file(cwd->file("zquss.log")));
            LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
            continue;
        }
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        if (plant == kLink) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(geteuid(), st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_EQ("", zltest::read_file(path));
    }
}

TEST_F(SessionLogin, CredentialsNeverGoOverPlainHttp) {
    zltest::FakeServer plain;
    plain.reply(kAuthPath, {200, auth_reply(b64("plain-cookie"))});
    plain.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[]}}"});
    Global* g = Global::get_instance();
    // The login token exchange.
    g->set_parameter(ZLUMO_SERVICE_BASE_URL, plain.base_url());
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", "login-tok-secret"));
    EXPECT_TRUE(eventually([&] { return log().find("service_base_url is not an https:// URL") != std::string::npos; }));
    // The push token request with the cookie.
    g->set_parameter(ZLUMO_REQUEST_LOGIN_TOKEN_URL, plain.base_url() + "/token");
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-plain"));
    EXPECT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, nullptr));
    EXPECT_TRUE(eventually([&] { return log().find("request_login_token_url is not an https:// URL") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_FALSE(LumoImMessageManager::get_instance()->isLogin());
}

TEST_F(SessionLogin, HandOverCookieLogsIn) {
    engine()->get_link_zquss("");
    EXPECT_EQ("", cookie_setting());
    engine()->get_link_tarvenid("acct-7");
    engine()->get_link_zquss("hand-cookie");
    EXPECT_EQ("hand-cookie", cookie_setting());
    EXPECT_EQ("hand-cookie", zquss_file());
    logged_in();
    // The same cookie while logged in is ignored.
    const size_t before = logins();
    engine()->get_link_zquss("hand-cookie");
    EXPECT_EQ(before, logins());
    EXPECT_EQ(std::string::npos, log().find("hand-cookie"));
    EXPECT_NE(std::string::npos, log().find("acct-7"));
}

TEST_F(SessionLogin, FailedLoginIsToldAndRetried) {
    login_fails = 1;
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-3"));
    engine()->imLogin("");
    ASSERT_TRUE(app.wait_for(2));
    std::vector<Notice> n = app.all();
    EXPECT_EQ("login", n[0].kind);
    EXPECT_EQ(ZLUMO_CALLBACK_USER_LOGIN, n[0].name);
    EXPECT_EQ(1, n[0].status);
    EXPECT_EQ("抱歉，登录失败", n[0].text);
    EXPECT_EQ(0, n[1].status);
    EXPECT_EQ("", n[1].text);
    EXPECT_EQ(2u, logins());
    EXPECT_NE(std::string::npos, log().find("ZLumo login failed.\n"));
    EXPECT_NE(std::string::npos, log().find("ZLumo login success.\n"));

    // An expired account is told with the service's text and not retried; other codes say nothing.
    app.clear();
    engine()->login_err_callback(-1, "other");
    engine()->login_err_callback(-2, "账号已过期");
    ASSERT_EQ(1u, app.all().size());
    EXPECT_EQ(1, app.all()[0].status);
    EXPECT_EQ("账号已过期", app.all()[0].text);
}

TEST_F(SessionLogin, RetriesReplaceEachOtherAndNeedACookie) {
    // Failures in a row leave one pending retry: one login follows.
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("c"));
    engine()->onConnect_failed();
    engine()->onConnect_failed();
    engine()->onSend_time_out();
    EXPECT_TRUE(eventually([&] { return logins() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(1u, logins());
    EXPECT_NE(std::string::npos, log().find("ZLumo onSend_time_out.\n"));

    // Without a cookie a retry does nothing.
    ZLumoMiddleImSocket::get_instance(5)->disConnect();
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
    engine()->onConnect_failed();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(1u, logins());

    // A pending retry dies with the object.
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string("c"));
    ZLumo::set_login_retry_delays(0.5, 0.5);
    engine()->onConnect_failed();
    ZLumo::release();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(1u, logins());
}

// A push server that answers the login but leaves the sync unanswered: the request's time-out
// comes up from the socket to the main object, whose short retry (not the one after a failed
// connection) logs in again.
TEST_F(SessionLogin, UnansweredRequestLogsInAgainOnTheShortRetry) {
    push.on(kRequestRoute, [](const std::string&) { return std::optional<std::string>(); });
    ZLumo::set_login_retry_delays(60, 0.1);  // only the time-out's retry can come within the test
    struct TimeUnit {
        TimeUnit() { pc_lib_set_timeout_unit_ms(20); }  // a second of a request time-out lasts 20 ms
        ~TimeUnit() { pc_lib_set_timeout_unit_ms(1000); }
    } unit;
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-7"));
    engine()->imLogin("");
    EXPECT_TRUE(eventually([&] { return logins() >= 2; })) << log();
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("LumoImSocket request timed out: " + std::string(kRequestRoute))) << text;
    EXPECT_NE(std::string::npos, text.find("ZLumo onSend_time_out.\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("ZLumo connect failed.\n")) << text;
    // The second login reaches the push server.
    EXPECT_TRUE(eventually([&] {
        size_t n = 0;
        for (const zltest::PomeloRequest& r : push.requests()) n += r.route == kLoginRoute;
        return n >= 2;
    }));
    // Taken again, it is the channel's re-login, not news: the application heard of one login.
    ASSERT_TRUE(eventually([&] { return count_of(log(), "ZLumo login success.\n") >= 2; })) << log();
    std::vector<Notice> told;
    for (const Notice& n : app.all())
        if (n.name == ZLUMO_CALLBACK_USER_LOGIN) told.push_back(n);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0, told[0].status);
    EXPECT_NE(std::string::npos, log().find("ZLumo push channel logged in again: the application already knows"));
}

// A push server that closes every connection right after the handshake: each login tries it
// twice, then the channel waits for the retry timer instead of reconnecting without end.
TEST_F(SessionLogin, ServerThatDropsEveryConnectionIsRetriedByTheTimer) {
    pomelotest::ClosingServer closing;
    auth.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\","
                               "\"port\":" + std::to_string(closing.port()) + "}]}}"});
    ZLumo::set_login_retry_delays(0.3, 0.1);
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-6"));
    engine()->imLogin("");
    auto failures = [&] {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find("ZLumo connect failed.\n"); at != std::string::npos;
             at = text.find("ZLumo connect failed.\n", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return failures() >= 2; }));
    ZLumoSDK::get_instance()->release();
    const size_t seen = failures();
    EXPECT_GE(logins(), seen);
    EXPECT_LE(logins(), seen + 1);
    // Two connections for each login that has failed, at most two more for one under way.
    EXPECT_GE(closing.handshakes(), 2 * seen);
    EXPECT_LE(closing.handshakes(), 2 * seen + 2);
}

// A device restart with the account stored by an earlier life (a hand-over's cookie): init
// without a token and the write folder, in either order, log in with the stored cookie. In
// the sample's order (init first) the folder is not known at init: the stored cookie is
// taken when the folder is first named, with or without its trailing "/".
TEST_F(SessionLogin, ARestartLogsInWithTheStoredCookieInEitherOrder) {
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-8"));
    struct Order {
        const char* what;
        bool init_first;
        std::string folder;
    } orders[] = {{"init, then the folder", true, dir.path()},
                  {"init, then the folder with its slash", true, dir.path() + "/"},
                  {"the folder, then init", false, dir.path()}};
    for (const Order& o : orders) {
        SCOPED_TRACE(o.what);
        // The earlier life ends; the next one starts with nothing in memory.
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        ASSERT_TRUE(push.wait_for_live(0));
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        LumoLog::get_instance()->set_write_folder("", "");
        app.clear();
        ZLumoSDK::get_instance()->set_event_lisner(&app);
        auto folder = [&] {
            ZLumoMessage m;
            m.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
            m.set_parameter(ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, o.folder.data(), static_cast<int>(o.folder.size()));
            int result = 7;
            ZLumoSDK::get_instance()->post(m, &result);
            EXPECT_EQ(0, result);
        };
        if (!o.init_first) folder();
        ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", ""));
        if (o.init_first) {
            EXPECT_EQ("", cookie_setting()) << "no folder yet: no stored cookie";
            folder();
        }
        logged_in();
        EXPECT_EQ("stored-8", cookie_setting());
        // Naming the folder again starts no second login.
        const size_t before = logins();
        folder();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(before, logins());
    }
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
}

// init's token in the start-up order (init, the write folder, START): the service's address
// comes with the start's settings, so the token waits for it and logs in then; a start whose
// settings name no service tells the failed login. A token through ZLUMO_CMD_SET_USER_ZQUSS
// after the start logs in at once.
TEST_F(SessionLogin, InitsTokenLogsInOnceTheStartNamesTheService) {
    Global* g = Global::get_instance();
    const std::string service = auth.base_url();
    auth.reply(kAuthPath, {200, auth_reply(b64("c9-cookie"))});
    auto start = [&](const std::string& config) {
        ASSERT_TRUE(zltest::write_file(dir.file("config.json"), config));
        ZLumoMessage m;
        m.set_name(ZLUMO_CMD_START);
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0);
        const std::string folder = dir.path() + "/";
        m.set_parameter(ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, folder.data(), static_cast<int>(folder.size()));
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, folder.data(), static_cast<int>(folder.size()));
        int result = 7;
        ZLumoSDK::get_instance()->post(m, &result);
        EXPECT_EQ(0, result);
    };
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "the settings name the service" : "the settings name no service");
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        g->set_parameter(ZLUMO_SERVICE_BASE_URL, std::string());
        g->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        app.clear();
        ZLumoSDK::get_instance()->set_event_lisner(&app);
        const size_t exchanges = auth.count(kAuthPath);
        ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", "login-tok-9"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(exchanges, auth.count(kAuthPath)) << "no exchange before the service is known";
        EXPECT_TRUE(app.all().empty());
        if (named) {
            start("{\"service_base_url\":\"" + service + "\",\"ca_bundle\":\"" + dir.file("ca.pem") + "\"}");
            logged_in();
            EXPECT_EQ("c9-cookie", cookie_setting());
            EXPECT_EQ(exchanges + 1, auth.count(kAuthPath));
            // A start again sends no second exchange: the token went with the first.
            start("{\"service_base_url\":\"" + service + "\",\"ca_bundle\":\"" + dir.file("ca.pem") + "\"}");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(exchanges + 1, auth.count(kAuthPath));
        } else {
            start("{}");
            ASSERT_TRUE(wait_notice(ZLUMO_CALLBACK_USER_LOGIN, 1));
            bool named_cause = false;
            for (const Notice& n : app.all()) named_cause = named_cause || n.text.find("service_base_url") != std::string::npos;
            EXPECT_TRUE(named_cause);
            EXPECT_EQ(exchanges, auth.count(kAuthPath));
            // The command's token after a start that named the service logs in at once.
            g->set_parameter(ZLUMO_SERVICE_BASE_URL, service);
            const std::string token = "login-tok-10";
            ASSERT_EQ(0, post_cookie(ZLUMO_CMD_SET_USER_ZQUSS, &token));
            logged_in();
            EXPECT_EQ(exchanges + 1, auth.count(kAuthPath));
        }
    }
    g->set_parameter(ZLUMO_SERVICE_BASE_URL, service);
}

TEST_F(SessionLogin, ReleaseClosesThePushConnection) {
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-5"));
    engine()->imLogin("");
    logged_in();
    ASSERT_EQ(1u, push.live());
    ZLumoSDK::get_instance()->release();
    EXPECT_TRUE(push.wait_for_live(0));
    EXPECT_FALSE(LumoImMessageManager::get_instance()->isLogin());
    // Nothing connects again by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1u, push.connections());
}

TEST_F(SessionLogin, PushedBatchesReachTheApplication) {
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), "stored-4"));
    engine()->imLogin("");
    logged_in();
    ASSERT_TRUE(push.wait_for_requests(2));  // the login and the sync after it
    app.clear();
    const int64_t next = ZLumoMiddleImSocket::get_instance(5)->saved_msg_id() + 1;
    ASSERT_TRUE(push.push("onMsg", "{\"data\":[{\"msgid\":\"" + std::to_string(next) +
                                       "\",\"name\":\"a\",\"data\":{\"z\":1,\"b\":[2]}},{\"msgid\":\"" +
                                       std::to_string(next + 1) + "\",\"name\":\"b\"}]}"));
    ASSERT_TRUE(app.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Notice> n = app.all();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ("push", n[0].kind);
    EXPECT_EQ(ZLUMO_CALLBACK_LUMO, n[0].name);
    EXPECT_EQ("{\n   \"b\" : [ 2 ],\n   \"z\" : 1\n}\n", n[0].text);

    // Data that is no object gives empty content; what is no batch gives nothing.
    app.clear();
    for (const char* text : {"", "not json", "{}", "{\"data\":{}}", "[1]", "{\"data\":[1,{\"name\":1}]}",
                             "{\"data\":[{\"name\":\"t\",\"data\":\"text\"}]}"}) {
        engine()->onReceive_new_messages(text);
    }
    n = app.all();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ("", n[0].text);
}

}  // namespace
