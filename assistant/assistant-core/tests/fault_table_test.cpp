// The assistant client's online exchanges through its facade against a service that fails in
// each way a network fails: for every path (text query, event, alarm, the application's own
// request, the cookie exchange of a login, the push token, a statistics upload, a voice-confirm
// request, the music link an application resolves in its answer, a test report) and fault
// class, the exchange ends exactly once with the notice that tells its outcome (or, for the
// paths that tell the application nothing, with its one log line), within the hang guard that
// the short transfer time-out of the table gives. The client is one per
// process, so the cells of one program run in turn; the table is split over programs that run
// at once. The push channel has columns of its own at the end: its server failing before the
// login, and breaking the protocol after it.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <limits>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "JsonParseStrategy.h"
#include "alloc_failure.h"
#include "auto_test.h"
#include "ZLumoSDK.h"
#include "closing_server.h"
#include "eventually.h"
#include "fake_pomelo_server.h"
#include "fake_server.h"
#include "fault_server.h"
#include "lumo_global.h"
#include "lumo_http.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_message_manager.h"
#include "lumo_thread_pool.h"
#include "notice_log.h"
#include "pomelo.h"
#include "temp_dir.h"
#include "thread_start_failure.h"
#include "zlumo.h"
#include "zlumo_link_util.h"
#include "zlumo_middle_im_socket.h"

namespace {

using namespace zlumo;
using zltest::Fault;

// Every transfer of the table is cut at this many seconds; the hang guard lies well below the
// client's own time-outs (15 to 60 s, some tried twice), so an exchange that escapes the
// bound fails its cell.
constexpr int kTransferBound = 2;
constexpr int kGuardSeconds = 12;

const char* const kLoginRoute = "connector.connector_handler.login";
const char* const kRequestRoute = "connector.connector_handler.request";
const char* const kLogoutRoute = "connector.connector_handler.logout";
const char* const kCookie = "c-new-secret";
const char* const kStoredCookie = "stored-cookie";
const char* const kLoginToken = "login-tok-secret";

enum class Path { Query, Event, Alarm, Application, Exchange, PushToken, Statistics, Confirm, Music, Report, TokenPost };

const char* pathName(Path path) {
    switch (path) {
        case Path::Query: return "query";
        case Path::Event: return "event";
        case Path::Application: return "application";
        case Path::Exchange: return "exchange";
        case Path::PushToken: return "push_token";
        case Path::Statistics: return "statistics";
        case Path::Confirm: return "confirm";
        case Path::Music: return "music";
        case Path::Report: return "report";
        case Path::Alarm: return "alarm";
        case Path::TokenPost: return "token_post";
    }
    return "?";
}

struct Notice {
    std::string name;
    int code = -1;     // ZLUMO_PARAM_KEY_ERROR_CODE of a final notice
    int success = -1;  // ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS
    int http = -1;     // ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE
    int type = -1;     // ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE
    int login = -1;    // ZLUMO_PARAM_KEY_USER_LOGIN_STATUS
    std::string error;
    std::string answer;  // an answer as the application's music-link rewrite left it
    std::string content;      // ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT
    bool valid_texts = true;  // every text parameter is UTF-8
    std::string desc;    // ZLUMO_PARAM_KEY_ERROR_DESC
};

const char* const kMusicSong = "xiami://song?id=123&quality=h";
const char* const kMusicLink = "https://music.test/a.mp3";

// The assistant's answer with one AudioPlayer directive that names a song of the music service.
std::string musicAnswer() {
    return std::string("{\"status\":0,\"logid\":\"l-1\",\"result\":{\"directives\":[{\"header\":{\"namespace\":"
                       "\"AudioPlayer\",\"name\":\"Play\"},\"payload\":{\"audio_item\":{\"audio_item_id\":\"x\","
                       "\"stream\":{\"url\":\"") + kMusicSong + "\"}}}}]}}";
}

// The stream URL of the answer's first directive, empty when the answer does not parse.
std::string streamUrl(const std::string& answer) {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(answer, root, false) || !root.isObject()) return std::string();
    const Json::Value& url = root["result"]["directives"][0]["payload"]["audio_item"]["stream"]["url"];
    return url.isString() ? url.asString() : std::string();
}

class Application : public IZLumoSDKCallback {
public:
    void on_event(ZLumoMessage& m) override { add(m); }
    void on_push_event(ZLumoMessage& m) override { add(m); }
    void on_login_event(ZLumoMessage& m) override { add(m); }
    zltest::NoticeLog<Notice> log;
    // Resolve the music links of each answer in the callback, as a player application does
    // before it acts on the directives.
    std::atomic<bool> resolve_music{false};
    // Run inside the callback of each notice, as an application's own code runs there.
    void set_hook(std::function<void(const std::string&, int)> hook) {
        std::lock_guard<std::mutex> g(m_hook_lock);
        m_hook = std::move(hook);
    }

private:
    std::mutex m_hook_lock;
    std::function<void(const std::string&, int)> m_hook;
    void add(ZLumoMessage& m) {
        // The application's own bookkeeping never fails: the allocation-failure column fails
        // only the library's allocations.
        zltest::AllocationsAllowed allowed;
        Notice n;
        n.name = m.get_name() ? m.get_name() : "";
        m.get_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, n.code);
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, n.success);
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE, n.http);
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, n.type);
        m.get_parameter(ZLUMO_PARAM_KEY_USER_LOGIN_STATUS, n.login);
        char* data = nullptr;
        int length = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG, data, length);
        if (data && length > 0) n.error.assign(data, static_cast<size_t>(length));
        // (The application's own request gets its reply body as bytes, exactly as it came.)
        for (const char* key : {ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT, ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG,
                                ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO, ZLUMO_PARAM_KEY_ERROR_DESC, ZLUMO_PARAM_KEY_ASR_DATA}) {
            data = nullptr;
            length = 0;
            m.get_parameter(key, data, length);
            if (data && length > 0) {
                n.valid_texts = n.valid_texts && is_valid_utf8(data, static_cast<size_t>(length));
                if (strcmp(key, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT) == 0) n.content.assign(data, static_cast<size_t>(length));
                if (strcmp(key, ZLUMO_PARAM_KEY_ERROR_DESC) == 0) n.desc.assign(data, static_cast<size_t>(length));
            }
        }
        if (resolve_music && n.name == ZLUMO_CALLBACK_LUMO) {
            data = nullptr;
            length = 0;
            m.get_parameter(ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT, data, length);
            if (data && length > 0) n.answer.assign(data, static_cast<size_t>(length));
            ThirdAduioResJsonParseStrategy strategy;
            strategy.parse_json(n.answer);
        }
        log.add(n);
        std::function<void(const std::string&, int)> hook;
        {
            std::lock_guard<std::mutex> g(m_hook_lock);
            hook = m_hook;
        }
        if (hook) hook(n.name, n.code);
    }
};

struct Cell {
    Path path;
    Fault fault;
    bool answered;  // the exchange succeeds
    int http;       // the HTTP status its notice carries (-1: not checked)
};

const char* causeOf(Fault fault);

void PrintTo(const Cell& c, std::ostream* os) { *os << pathName(c.path) << " × " << zltest::faultName(c.fault); }

std::string b64(const std::string& text) {
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Entries of a folder of /proc/self ("fd": open descriptors, "task": threads).
size_t entries(const char* folder) {
    size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir64(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// The threads of the process, and of them the workers of the client's pools.
struct Threads {
    size_t all = 0;
    size_t pooled = 0;
    bool within_maxima = true;  // no pool has more workers than its maximum
    std::string pools;          // each pool's workers and maximum, for a failure's message
};

Threads threads() {
    const char* const names[] = {"HTTP", "PRIOR_HTTP", "SERIAL_HTTP", kLoginPool, "SPEECH_COMMANDS", "AUTO_TEST"};
    const auto workers = [&names](Threads* t) {
        size_t n = 0;
        for (const char* name : names) {
            ThreadPool* pool = ThreadPoolDispatcher::get_instance()->get_thread_pool(name);
            const size_t count = pool->worker_count();
            const int most = pool->get_max_pool_size();
            if (t) {
                t->within_maxima = t->within_maxima && static_cast<int>(count) <= most;
                t->pools += std::string(name) + " " + std::to_string(count) + "/" + std::to_string(most) + " ";
            }
            n += count;
        }
        return n;
    };
    Threads t;
    // A worker started between the two counts is told apart by counting the pools once more.
    for (int attempt = 0; attempt < 50; ++attempt) {
        t = Threads();
        t.pooled = workers(&t);
        t.all = entries("/proc/self/task");
        if (workers(nullptr) == t.pooled) break;
    }
    return t;
}

class FaultTable : public ::testing::Test {
protected:
    void SetUp() override {
        HttpTask::set_time_out_bound(kTransferBound);
        // A failed push login would be tried again after this: beyond every cell.
        ZLumo::set_login_retry_delays(120, 120);
        zltest::write_file(dir.file("ca.pem"), good.ca_pem() + wrongHost.ca_pem());
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::m_bSupport_DebugLog = true;
        LumoLog::m_bWriteToConsole = false;
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
        g->set_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, true);
        g->set_parameter(ZLUMO_SERVICE_BASE_URL, services.base_url());
        g->set_parameter(ZLUMO_REQUEST_LOGIN_TOKEN_URL, services.base_url() + "/token");
        g->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        LumoLog::get_instance()->set_click_log_url(services.base_url() + "/stat");
        push.on(kLoginRoute, [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
        push.on(kLogoutRoute, [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
        push.on(kRequestRoute, [](const std::string&) {
            return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
        });
        services.reply("/token", {200, tokenReply()});
        services.reply("/kessa/device/getauth", {200, authReply()});
        services.reply("/kessa/ws", {200, "{\"status\":0}"});
        services.reply("/stat", {200, "{\"status\":0}"});
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
    void TearDown() override {
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        HttpTask::set_time_out_bound(0);
        ZLumo::set_login_retry_delays(30, 5);
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        LumoLog::get_instance()->set_click_log_url("");
        Global* g = Global::get_instance();
        for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_SERVICE_BASE_URL, ZLUMO_REQUEST_LOGIN_TOKEN_URL,
                                ZLUMO_USER_ZQUSS, ZLUMO_EVENT_SERVER_URL, ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL,
                                ZLUMO_MUSIC_SERVER_URL, ZLUMO_AUTOTEST_SERVER_URL, ZLUMO_AUTOTEST_DEVICE_ID}) {
            g->set_parameter(key, std::string());
        }
        g->set_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, false);
        g->set_parameter(ZLUMO_AUTOTEST_SWITCH, false);
    }

    std::string tokenReply() const {
        return "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\",\"port\":" +
               std::to_string(push.port()) + "}]}}";
    }
    static std::string authReply() { return "{\"status\":0,\"data\":{\"auth\":\"" + b64(kCookie) + "\"}}"; }
    std::string goodBody(Path path) const {
        switch (path) {
            case Path::Query: return "{\"status\":0,\"logid\":\"l-1\",\"idx\":1}";
            case Path::Exchange: return authReply();
            case Path::PushToken: return tokenReply();
            case Path::Application: return "{\"a\":1}";
            case Path::Music:
                return std::string("{\"data\":{\"songs\":[{\"listen_file\":\"") + kMusicLink + "\"}]}}";
            default: return "{\"status\":0}";
        }
    }
    std::string log() { return zltest::read_file(dir.file("tarven.log")); }
    // The path's one log line has come, and a moment later still only one.
    bool waitForLine(const std::string& line) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (std::chrono::steady_clock::now() < until && count(log(), line) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (count(log(), line) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return true;
    }

    void post(const char* name, const std::vector<std::pair<const char*, std::string>>& texts, int type = -1) {
        ZLumoMessage m;
        m.set_name(name);
        for (const auto& text : texts) {
            m.set_parameter(text.first, text.second.data(), static_cast<int>(text.second.size()));
        }
        if (type >= 0) m.set_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, type);
        if (strcmp(name, ZLUMO_CMD_STAT_MUSIC_PLAY_TIME) == 0) m.set_parameter(ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 1500);
        int result = 7;
        ZLumoSDK::get_instance()->post(m, &result);
        EXPECT_EQ(0, result) << name;
    }

    std::vector<Notice> named(const char* name) {
        return app.log.matching([name](const Notice& n) { return n.name == name; });
    }

    void run(const Cell& c);

    zltest::TempDir dir;
    zltest::FakeCa good;
    zltest::FakeCa wrongHost{{"wrong.test"}};
    zltest::FakeCa untrusted;
    zltest::FakeServer services{good};  // the services the cell's path does not use, all well
    zltest::FakePomeloServer push;
    Application app;
};

void FaultTable::run(const Cell& c) {
    if (c.fault == Fault::GzipBomb) {
        ASSERT_GT(zltest::gzipBomb().size(), HttpRequest::kDefaultMaxReplyBytes);
    }
    const zltest::FakeCa* ca = c.fault == Fault::TlsWrongHost ? &wrongHost : c.fault == Fault::TlsUntrusted ? &untrusted : nullptr;
    zltest::FaultServer faulty(c.fault, goodBody(c.path), [](const std::string&) { return true; }, ca,
                               "application/json");
    const std::string base = faulty.base_url();
    Global* g = Global::get_instance();
    if (c.path == Path::Exchange || c.path == Path::PushToken) {
        ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
    }
    switch (c.path) {
        case Path::Query:
        case Path::Event: g->set_parameter(ZLUMO_EVENT_SERVER_URL, base + "/kessa/ws"); break;
        case Path::Exchange: g->set_parameter(ZLUMO_SERVICE_BASE_URL, base); break;
        case Path::PushToken: g->set_parameter(ZLUMO_REQUEST_LOGIN_TOKEN_URL, base + "/token"); break;
        case Path::Statistics: LumoLog::get_instance()->set_click_log_url(base + "/stat"); break;
        case Path::Confirm: g->set_parameter(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL, base + "/ws"); break;
        case Path::Alarm: g->set_parameter(ZLUMO_SERVICE_BASE_URL, base); break;
        case Path::Music:
            // A well assistant whose answer names a song; the music service fails.
            services.reply("/kessa/ws", {200, musicAnswer()});
            g->set_parameter(ZLUMO_EVENT_SERVER_URL, services.base_url() + "/kessa/ws");
            g->set_parameter(ZLUMO_MUSIC_SERVER_URL, base);
            app.resolve_music = true;
            break;
        case Path::Report:
            // A well assistant; the test server that hears of the device's progress fails.
            g->set_parameter(ZLUMO_EVENT_SERVER_URL, services.base_url() + "/kessa/ws");
            g->set_parameter(ZLUMO_AUTOTEST_SWITCH, true);
            g->set_parameter(ZLUMO_AUTOTEST_SERVER_URL, base + "/at/");
            g->set_parameter(ZLUMO_AUTOTEST_DEVICE_ID, std::string("at-dev-1"));
            break;
        case Path::Application:
        case Path::TokenPost: break;  // (the allocation column's alone)
    }
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1",
                                                 c.path == Path::Exchange ? kLoginToken : nullptr));
    const auto login = [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; };
    switch (c.path) {
        case Path::Query: {
            post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "play music"}});
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
                return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            }));
            size_t ended = 0, failed = 0;
            for (const Notice& n : named(ZLUMO_CALLBACK_FINAL)) {
                ended += n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
                failed += n.code == ZLUMO_FINAL_CODE_QUERY_FAILED;
                // The failure says why: the transfer, the status, or the reply.
                if (n.code == ZLUMO_FINAL_CODE_QUERY_FAILED) {
                    const std::string prefix = "text query failed: ";
                    EXPECT_EQ(prefix, n.desc.substr(0, prefix.size())) << n.desc;
                    EXPECT_GT(n.desc.size(), prefix.size()) << n.desc;
                }
            }
            EXPECT_EQ(1u, ended);
            EXPECT_EQ(c.answered ? 0u : 1u, failed);
            EXPECT_EQ(c.answered ? 1u : 0u, named(ZLUMO_CALLBACK_LUMO).size()) << "an error page read as the answer";
            // A text that is not UTF-8 is handed on with its bad bytes replaced, not dropped.
            if (c.fault == Fault::InvalidUtf8 && !named(ZLUMO_CALLBACK_LUMO).empty()) {
                EXPECT_NE(std::string::npos, named(ZLUMO_CALLBACK_LUMO)[0].content.find("\"junk\":\"a\xEF\xBF\xBD "));
            }
            break;
        }
        case Path::Event:
        case Path::Alarm:
        case Path::Application: {
            if (c.path == Path::Event) {
                post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{\"name\":\"volume\"}"}},
                     ZLUMO_HTTP_REQUEST_TYPE_EVENT);
            } else if (c.path == Path::Alarm) {
                post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{\"clock\":\"07:00\"}"}},
                     ZLUMO_HTTP_REQUEST_TYPE_ALARM);
            } else {
                post(ZLUMO_CMD_DO_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, base + "/app"},
                                                 {ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, "POST"},
                                                 {ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{}"},
                                                 {ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, "mine"}});
            }
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) { return n.name == ZLUMO_CALLBACK_HTTP_RESPONSE; }));
            const std::vector<Notice> replies = named(ZLUMO_CALLBACK_HTTP_RESPONSE);
            ASSERT_EQ(1u, replies.size());
            EXPECT_EQ(c.answered ? 1 : 0, replies[0].success);
            if (c.http >= 0) {
                EXPECT_EQ(c.http, replies[0].http);
            }
            if (c.path == Path::Event) {
                EXPECT_EQ(ZLUMO_HTTP_REQUEST_TYPE_EVENT, replies[0].type);
            }
            if (c.path == Path::Alarm) {
                EXPECT_EQ(ZLUMO_HTTP_REQUEST_TYPE_ALARM, replies[0].type);
                EXPECT_LE(faulty.requests(), 1u);  // sent once, not tried again
            }
            // A failed transfer says why, in libcurl's words.
            if (c.path == Path::Application && !c.answered) {
                EXPECT_FALSE(replies[0].error.empty());
                EXPECT_NE(replies[0].error.find(causeOf(c.fault)), std::string::npos) << replies[0].error;
            }
            break;
        }
        case Path::Exchange:
        case Path::PushToken: {
            // The exchange's outcome shows in the cookie the push login then uses: the new one,
            // or the stored one after a failure. The push token's shows in the login notice.
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, login));
            const std::vector<Notice> logins = app.log.matching(login);
            ASSERT_EQ(1u, logins.size());
            EXPECT_EQ(c.path == Path::PushToken && !c.answered ? 1 : 0, logins[0].login);
            if (c.path == Path::Exchange) {
                std::string cookie;
                g->get_parameter(ZLUMO_USER_ZQUSS, cookie);
                EXPECT_EQ(c.answered ? kCookie : kStoredCookie, cookie);
                EXPECT_EQ(1u, count(log(), "fetch zquss Request: "));
            }
            break;
        }
        case Path::Statistics: {
            post(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, {{ZLUMO_PARAM_KEY_MUSIC_LOG_ID, "log-7"}});
            ASSERT_TRUE(waitForLine("Click_log stat upload "));
            const std::string text = log();
            EXPECT_EQ(1u, count(text, "Click_log stat upload "));
            EXPECT_EQ(c.answered ? 1u : 0u, count(text, "Click_log stat upload success."));
            break;
        }
        case Path::Confirm: {
            LumoMessageManager::sharedInstance()->send_voice_confirm_request("log-1", "session-1", "m-1", "sn-1");
            ASSERT_TRUE(waitForLine("voice_confirm_send finish."));
            EXPECT_EQ(1u, count(log(), "voice_confirm_send finish."));
            // Two attempts at most, and nothing for the application.
            EXPECT_LE(faulty.requests(), 2u);
            EXPECT_TRUE(named(ZLUMO_CALLBACK_FINAL).empty());
            EXPECT_TRUE(named(ZLUMO_CALLBACK_LUMO).empty());
            break;
        }
        case Path::Music: {
            // The answer itself came: it reaches the application once, and the query ends as
            // answered. The link the music service failed to give leaves the song's own URL in
            // place, with the reason in the log; one request, not tried again.
            post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "play a song"}});
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
                return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            }));
            const std::vector<Notice> answers = named(ZLUMO_CALLBACK_LUMO);
            ASSERT_EQ(1u, answers.size());
            EXPECT_EQ(c.answered ? kMusicLink : kMusicSong, streamUrl(answers[0].answer)) << "a failed lookup read as a link";
            size_t ended = 0, failed = 0;
            for (const Notice& n : named(ZLUMO_CALLBACK_FINAL)) {
                ended += n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
                failed += n.code == ZLUMO_FINAL_CODE_QUERY_FAILED;
            }
            EXPECT_EQ(1u, ended);
            EXPECT_EQ(0u, failed);
            EXPECT_LE(faulty.requests(), 1u);
            EXPECT_EQ(c.answered ? 0u : 1u, count(log(), "xiami: no playable link for song ids 123"));
            break;
        }
        case Path::Report: {
            // The query ends as answered, without waiting for its report; the report (the
            // device waits for the wake word again) ends with its one line, after three
            // attempts at most.
            post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what time is it"}});
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
                return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            }));
            EXPECT_EQ(1u, named(ZLUMO_CALLBACK_LUMO).size());
            ASSERT_TRUE(waitForLine("AutoTest report set_device_status "));
            const std::string text = log();
            EXPECT_EQ(1u, count(text, "AutoTest report set_device_status "));
            EXPECT_EQ(c.answered ? 1u : 0u, count(text, "AutoTest report set_device_status delivered."));
            EXPECT_LE(faulty.requests(), static_cast<size_t>(AUTOTEST_RETRY_TIMES));
            break;
        }
        case Path::TokenPost: break;
    }
    // Every text the application was given is UTF-8, whatever the service sent.
    for (const Notice& n : app.log.matching([](const Notice&) { return true; })) {
        EXPECT_TRUE(n.valid_texts) << n.name;
    }
    // Nothing the exchange carried reaches the log in the clear; a large reply is cut there.
    const std::string text = log();
    EXPECT_EQ(std::string::npos, text.find(kCookie));
    EXPECT_EQ(std::string::npos, text.find(b64(kCookie)));
    EXPECT_EQ(std::string::npos, text.find(kLoginToken));
    EXPECT_LT(text.size(), 256u * 1024u);
}

// Words a failed transfer's error names its cause with ("" where any text will do).
const char* causeOf(Fault fault) {
    switch (fault) {
        case Fault::Oversized:
        case Fault::GzipBomb: return "reply over ";
        case Fault::HugeHeader: return "header line";
        case Fault::TlsStall: return "Timeout was reached";
        default: return "";
    }
}

// The status a failed or answered exchange's notice carries, where the path gives one.
int statusOf(Fault fault) {
    switch (fault) {
        case Fault::None:
        case Fault::NotJson:
        case Fault::Truncated:
        case Fault::Nested1001:
        case Fault::Nested100000:
        case Fault::InvalidUtf8: return 200;
        case Fault::Status500: return 500;
        case Fault::Status503: return 503;
        case Fault::Status401: return 401;
        case Fault::Status204: return 204;
        default: return 0;  // no reply came, or it was refused for its size
    }
}

// The status line that came before the transfer failed or was refused, which the plain notice
// carries: a reply cut or refused for its size came with its 200 all the same.
int statusLineOf(Fault fault) {
    switch (fault) {
        case Fault::MidBodyClose:
        case Fault::Drip:
        case Fault::HugeHeader:
        case Fault::Oversized:
        case Fault::GzipBomb: return 200;
        default: return statusOf(fault);
    }
}

std::vector<Cell> cells() {
    const Fault faults[] = {Fault::None,      Fault::Refused,      Fault::NoAnswer,  Fault::StalledHeaders,
                            Fault::Reset,     Fault::MidBodyClose, Fault::Drip,      Fault::Status500,
                            Fault::Status503, Fault::Status401,    Fault::Status204, Fault::NotJson,
                            Fault::Truncated, Fault::Oversized,    Fault::TlsWrongHost, Fault::TlsUntrusted,
                            Fault::Nested1001, Fault::Nested100000, Fault::InvalidUtf8,
                            Fault::GzipBomb,  Fault::HugeHeader,   Fault::TlsStall};
    std::vector<Cell> all;
    for (Path path : {Path::Query, Path::Event, Path::Alarm, Path::Application, Path::Exchange, Path::PushToken,
                      Path::Statistics, Path::Confirm, Path::Music, Path::Report}) {
        for (Fault fault : faults) {
            // Only a whole 2xx reply of the Part's form is an answer; the application's own
            // request is answered by any complete HTTP reply, whose status it is given. An
            // alarm's reply and a test report's have no form of their own: any whole 2xx
            // reply within the bound takes them.
            // The client asks for no encoding and decodes none: a gzip bomb is an opaque body,
            // on the wire beyond the bound of a reply. A text that is not UTF-8 inside a reply
            // of the right form is still the answer.
            const bool refusedForSize = fault == Fault::Oversized || fault == Fault::GzipBomb;
            bool answered = fault == Fault::None || fault == Fault::InvalidUtf8;
            if (path == Path::Application) answered = statusOf(fault) != 0 && !refusedForSize;
            if (path == Path::Alarm || path == Path::Report) {
                answered = statusOf(fault) >= 200 && statusOf(fault) < 300 && !refusedForSize;
            }
            // The 200 KB of 100,000 levels pass the bound of the answers (1 MiB), not that of a
            // test report's reply (64 KiB).
            if (path == Path::Report && fault == Fault::Nested100000) answered = false;
            // A failed transfer of the application's own request names the status it got, if any.
            const bool told = path == Path::Event || path == Path::Alarm || (path == Path::Application && answered);
            const int status = path == Path::Application ? statusOf(fault) : statusLineOf(fault);
            all.push_back({path, fault, answered, told ? status : -1});
        }
    }
    return all;
}

class FaultCell : public FaultTable, public ::testing::WithParamInterface<Cell> {};

TEST_P(FaultCell, EndsOnceWithItsNotice) { run(GetParam()); }

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    std::string name = std::string(pathName(info.param.path)) + "_" + zltest::faultName(info.param.fault);
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultCell, ::testing::ValuesIn(cells()), cellName);

// ---- The allocation-failure column: each path against well services, with the Nth allocation
// after the exchange begins failing (or a spell of failures from the Nth on), as on a board
// whose memory runs out for a moment. The exchange ends once with its path's notice, or its
// post (init for the logins) answers -1 and nothing more is told; nothing is thrown out, and
// the same path works again once memory is back. The thread-limit column fails thread starts.

enum class Scarce { Memory, Threads };

struct AllocCell {
    Path path;
    long nth;
    long spell;
    Scarce scarce;
};

void PrintTo(const AllocCell& c, std::ostream* os) {
    *os << pathName(c.path) << (c.scarce == Scarce::Memory ? " × allocation " : " × thread start ") << c.nth
        << " (" << c.spell << ")";
}

class AllocationFailure : public FaultTable {
protected:
    void SetUp() override {
        FaultTable::SetUp();
        // A login that failed for want of memory is tried again soon, within the cell.
        ZLumo::set_login_retry_delays(0.3, 0.3);
        // Every path against the well services.
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_EVENT_SERVER_URL, services.base_url() + "/kessa/ws");
        services.reply("/app", {200, "{\"a\":1}"});
    }
    void TearDown() override {
        zltest::stopFailingAllocations();
        zltest::stopFailingThreadStarts();
        FaultTable::TearDown();
    }

    // The notices that end the path's exchange.
    static bool ends(Path path, const Notice& n) {
        switch (path) {
            case Path::Query: return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            case Path::Event:
            case Path::Application: return n.name == ZLUMO_CALLBACK_HTTP_RESPONSE;
            case Path::PushToken:
            case Path::TokenPost:
            case Path::Exchange: return n.name == ZLUMO_CALLBACK_USER_LOGIN;
            default: return false;
        }
    }
    static bool login(Path path) { return path == Path::PushToken || path == Path::Exchange || path == Path::TokenPost; }
    size_t ended(Path path) {
        return app.log.matching([path](const Notice& n) { return ends(path, n); }).size();
    }

    // Starts the path's exchange (init for the logins); the answer of its post, and whether
    // anything was thrown out of it.
    int begin(Path path, bool* thrown) {
        int result = 7;
        ZLumoMessage m;
        // The message keeps pointers to its texts: they live as long as the message.
        std::list<std::string> texts;
        const auto text = [&m, &texts](const char* key, const std::string& value) {
            texts.push_back(value);
            m.set_parameter(key, texts.back().data(), static_cast<int>(texts.back().size()));
        };
        switch (path) {
            case Path::Query:
                m.set_name(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY);
                text(ZLUMO_PARAM_KEY_QUERY_WORDS, "play music");
                break;
            case Path::Event:
                m.set_name(ZLUMO_CMD_SEND_HTTP_REQUEST);
                text(ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{\"name\":\"volume\"}");
                m.set_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, ZLUMO_HTTP_REQUEST_TYPE_EVENT);
                break;
            case Path::Application:
                m.set_name(ZLUMO_CMD_DO_HTTP_REQUEST);
                text(ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, services.base_url() + "/app");
                text(ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, "POST");
                text(ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{}");
                text(ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, "mine");
                break;
            case Path::TokenPost:
                // The login token an application hands over after its start: the cookie
                // exchange, the push token and the push login follow.
                m.set_name(ZLUMO_CMD_SET_USER_ZQUSS);
                text(ZLUMO_PARAM_KEY_USER_ZQUSS, kLoginToken);
                break;
            case Path::Statistics:
                m.set_name(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME);
                text(ZLUMO_PARAM_KEY_MUSIC_LOG_ID, "log-7");
                m.set_parameter(ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 1500);
                break;
            default: break;
        }
        armed();
        try {
            zltest::LibraryCall call;
            const long before = zltest::failedAllocationsHere();
            struct Reached {
                const long& before;
                bool* reached;
                ~Reached() { *reached = zltest::failedAllocationsHere() > before; }
            } reached{before, &failedInPost};
            if (path == Path::PushToken || path == Path::Exchange) {
                result = ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1",
                                                        path == Path::Exchange ? kLoginToken : nullptr);
            } else {
                ZLumoSDK::get_instance()->post(m, &result);
            }
        } catch (...) {
            *thrown = true;
        }
        // The test's own thread goes on allocating freely; the library's threads stay armed.
        return result;
    }

    void armed() {
        if (cell.scarce == Scarce::Memory) {
            zltest::failAllocation(cell.nth, cell.spell);
        } else {
            zltest::failThreadStart(cell.nth, cell.spell);
        }
    }

    void prepare(Path path) {
        if (path == Path::PushToken || path == Path::Exchange) {
            ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
        } else if (path == Path::TokenPost) {
            // Logged in with the stored cookie before the token comes.
            ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
            ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; }));
            app.log.clear();
        } else {
            ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
        }
    }

    // The statistics upload tells the application nothing: it has ended once its one line has
    // come, or once the pools are idle again without it (its line lost to the failure).
    bool statisticsEnded() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (std::chrono::steady_clock::now() < until) {
            if (count(log(), "Click_log stat upload ") > 0) return true;
            if (services.count("/stat") > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void runCell(const AllocCell& c) {
        if (c.scarce == Scarce::Memory && !zltest::allocationFailuresAvailable())
            GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
        cell = c;
        prepare(c.path);
        bool thrown = false;
        const int result = begin(c.path, &thrown);
        EXPECT_FALSE(thrown) << "an exception came out of the entry point";
        EXPECT_TRUE(result == 0 || result == -1) << result;
        if (c.path == Path::Statistics) {
            if (result == 0) {
                EXPECT_TRUE(statisticsEnded());
            }
        } else if (login(c.path) && result == 0 && (c.spell == 1 || c.scarce == Scarce::Threads)) {
            // The login ends with its notice: logged in, or failed for want of memory or threads
            // (told, and tried again after the retry's delay, which may log in again).
            EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [&c](const Notice& n) { return ends(c.path, n); }))
                << "the login did not end; guarded: " << guarded();
        } else if (login(c.path) && result == 0) {
            // A spell can take the failure notice and its retry timer too (both need memory):
            // the login may then stay silent until the next one, which must work (below).
            app.log.waitForEnd(3, [&c](const Notice& n) { return ends(c.path, n); });
        } else if (result == 0) {
            EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [&c](const Notice& n) { return ends(c.path, n); }))
                << "the exchange did not end; guarded: " << guarded();
            EXPECT_EQ(1u, ended(c.path));
        } else {
            // Refused at once: a moment later, still nothing told (a login at most, of the
            // push channel that init started before it failed).
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_LE(ended(c.path), (c.path == Path::PushToken || c.path == Path::Exchange) ? 1u : 0u);
        }
        zltest::stopFailingAllocations();
        zltest::stopFailingThreadStarts();
        if (login(c.path)) {
            // Memory is back: a login left silent by a spell, asked for again, ends with its
            // notice (one that was told needs nothing more: the same login is not told twice).
            if (ended(c.path) > 0) return;
            app.log.clear();
            if (c.path == Path::TokenPost) {
                bool again = false;
                cell.nth = std::numeric_limits<long>::max();  // never reached
                ASSERT_EQ(0, begin(c.path, &again));
                EXPECT_FALSE(again);
            } else {
                ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", c.path == Path::Exchange ? kLoginToken : nullptr));
            }
            EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [&c](const Notice& n) { return ends(c.path, n); }))
                << "the next login did not end";
            return;
        }
        // Memory is back: the same path works again (no lock, gate or count left raised).
        app.log.clear();
        const size_t statsBefore = services.count("/stat");
        bool again = false;
        cell.nth = std::numeric_limits<long>::max();  // never reached
        const int second = begin(c.path, &again);
        zltest::stopFailingAllocations();
        zltest::stopFailingThreadStarts();
        EXPECT_FALSE(again);
        EXPECT_EQ(0, second) << "refused after the failure";
        if (c.path == Path::Statistics) {
            EXPECT_TRUE(zltest::eventually([&] { return services.count("/stat") > statsBefore; }));
        } else {
            EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [&c](const Notice& n) { return ends(c.path, n); }))
                << "the next exchange did not end";
        }
        if (c.path == Path::Query) {
            EXPECT_EQ(1u, named(ZLUMO_CALLBACK_LUMO).size()) << "the next query was not answered";
        }
    }

    // The guards' lines of the log, where a failure was caught.
    std::string guarded() {
        std::string lines;
        const std::string text = log();
        for (size_t at = text.find("threw"); at != std::string::npos; at = text.find("threw", at + 1)) {
            const size_t begin = text.rfind('\n', at);
            lines += text.substr(begin == std::string::npos ? 0 : begin + 1, text.find('\n', at) - (begin + 1)) + "\n";
        }
        return lines;
    }

    AllocCell cell{};
    // The cell's failure came inside the post itself, on the caller's thread.
    bool failedInPost = false;
};

// The token post's cells fail each of its first allocations in turn, this many.
constexpr long kTokenPostCells = 72;

std::vector<AllocCell> allocCells() {
    std::vector<AllocCell> all;
    // A spread of N over the exchange's life (its post, its transfer, the reply's reading and
    // the notices), and spells of 300 failures; not every N, so that the column stays short.
    const long spread[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584, 4181};
    for (Path path : {Path::Query, Path::Event, Path::Application, Path::Statistics, Path::PushToken, Path::Exchange}) {
        for (long nth : spread) all.push_back({path, nth, 1, Scarce::Memory});
        for (long nth : {100L, 1000L, 5000L}) all.push_back({path, nth, 300, Scarce::Memory});
        // The thread-limit cells: the first thread start fails, or every start for a while.
        all.push_back({path, 1, 1, Scarce::Threads});
        all.push_back({path, 1, 1000, Scarce::Threads});
    }
    // The login token posted after the start: every N of the post itself (on the caller's
    // thread and the library's; TokenPostFailsWithinItsCells checks that the last one is
    // among them), then the spread over the exchange and the login it starts.
    for (long nth = 1; nth <= kTokenPostCells; ++nth) all.push_back({Path::TokenPost, nth, 1, Scarce::Memory});
    for (long nth : {89L, 144L, 233L, 377L, 610L, 987L, 1597L, 2584L, 4181L}) {
        all.push_back({Path::TokenPost, nth, 1, Scarce::Memory});
    }
    for (long nth : {10L, 100L, 1000L}) all.push_back({Path::TokenPost, nth, 300, Scarce::Memory});
    all.push_back({Path::TokenPost, 1, 1, Scarce::Threads});
    all.push_back({Path::TokenPost, 1, 1000, Scarce::Threads});
    return all;
}

class AllocCellTest : public AllocationFailure, public ::testing::WithParamInterface<AllocCell> {};

TEST_P(AllocCellTest, EndsOnceWithItsNoticeOrIsRefused) { runCell(GetParam()); }

std::string allocCellName(const ::testing::TestParamInfo<AllocCell>& info) {
    return std::string(pathName(info.param.path)) + (info.param.scarce == Scarce::Memory ? "_alloc_" : "_thread_") +
           std::to_string(info.param.nth) + "_" + std::to_string(info.param.spell);
}

INSTANTIATE_TEST_SUITE_P(Column, AllocCellTest, ::testing::ValuesIn(allocCells()), allocCellName);

// A START or a CLEANUP posted from a notice is done on the speech commands' worker; when that
// pool cannot start its worker (no thread to be had), the command is not lost in silence: it
// ends with its failure notice, once, and the client goes on once threads are back.
TEST_F(AllocationFailure, ACommandFromANoticeThatNoWorkerTakesIsTold) {
    for (const char* command : {ZLUMO_CMD_START, ZLUMO_CMD_CLEANUP}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
        std::atomic<int> posted{0};
        std::atomic<int> answer{7};
        app.set_hook([&](const std::string& name, int code) {
            int idle = 0;
            if (name != ZLUMO_CALLBACK_FINAL || code != ZLUMO_FINAL_CODE_EXCHANGE_ENDED ||
                !posted.compare_exchange_strong(idle, 1))
                return;
            zltest::failThreadStart(1, 1000);
            ZLumoMessage m;
            m.set_name(command);
            int result = 7;
            ZLumoSDK::get_instance()->post(m, &result);
            answer = result;
            posted = 2;
        });
        post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "play music"}});
        ASSERT_TRUE(zltest::eventually([&] { return posted.load() == 2; }));
        app.set_hook(nullptr);
        const auto failed = [&command](const Notice& n) {
            return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_START_FAILED &&
                   n.desc.find(command) != std::string::npos;
        };
        if (answer.load() == 0) {
            EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, failed)) << "the command was lost in silence";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(1u, app.log.matching(failed).size());
        } else {
            EXPECT_EQ(-1, answer.load());
        }
        zltest::stopFailingThreadStarts();
        // Threads are back: the next query is answered.
        app.log.clear();
        post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "play music"}});
        EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
            return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
        }));
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        app.log.clear();
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
}

// The token post's cells reach past the post: its last cell's failure no longer comes inside
// the post, so every allocation the post makes failed in one of the cells.
TEST_F(AllocationFailure, TokenPostFailsWithinItsCells) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    cell = {Path::TokenPost, kTokenPostCells, 1, Scarce::Memory};
    prepare(Path::TokenPost);
    bool thrown = false;
    EXPECT_EQ(0, begin(Path::TokenPost, &thrown));
    zltest::stopFailingAllocations();
    EXPECT_FALSE(thrown);
    EXPECT_FALSE(failedInPost) << "the post makes more allocations than the column has cells";
    EXPECT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; }));
}

// The assistant's guards log what they caught while every allocation fails: the line is
// written in full to the open log, not one allocation is tried, and nothing is thrown.
TEST_F(AllocationFailure, GuardsLogWithoutAllocating) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    LumoLog::log_error("the log is open");
    bool thrown = false;
    long tried = -1;
    {
        zltest::LibraryCall call;
        zltest::failAllocation(1, std::numeric_limits<long>::max());
        try {
            try {
                throw std::bad_alloc();
            } catch (...) {
                log_caught_exception("a starved task");
            }
            run_guarded("a starved pool task", [] { throw std::bad_alloc(); });
        } catch (...) {
            thrown = true;
        }
        tried = zltest::failedAllocationsHere();
        zltest::stopFailingAllocations();
    }
    EXPECT_FALSE(thrown);
    EXPECT_EQ(0, tried);
    const std::string text = log();
    EXPECT_EQ(1u, count(text, "-----a starved task threw an exception: std::bad_alloc\n"));
    EXPECT_EQ(1u, count(text, "-----a starved pool task threw an exception: std::bad_alloc\n"));
}

// Every N from the first allocation of a text query's post on, until the post makes fewer
// than N: no exception comes out of ZLumoSDK::post, whose answer is -1 or 0.
TEST_F(AllocationFailure, NoExceptionComesOutOfPostForAnyN) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
    bool through = false;
    for (long nth = 1; nth < 2000 && !through; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY);
        m.set_parameter(ZLUMO_PARAM_KEY_QUERY_WORDS, "play music", 10);
        int result = 7;
        bool thrown = false;
        zltest::failAllocation(nth);
        try {
            zltest::LibraryCall call;
            ZLumoSDK::get_instance()->post(m, &result);
        } catch (...) {
            thrown = true;
        }
        // The post made fewer than N allocations (other threads' count too): done.
        through = result == 0 && !zltest::allocationFailureReached();
        zltest::stopFailingAllocations();
        ASSERT_FALSE(thrown);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
            ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
                return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            }));
        }
        app.log.clear();
    }
    EXPECT_TRUE(through);
}

// A login token that cannot be exchanged, as there is no device id to exchange it for (none
// given, or its digest not made), ends the login with its failure notice, once, and nothing
// goes out with it.
TEST_F(FaultTable, ATokenWithoutADeviceIdEndsTheLoginWithItsFailure) {
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "", nullptr));
    post(ZLUMO_CMD_SET_USER_ZQUSS, {{ZLUMO_PARAM_KEY_USER_ZQUSS, kLoginToken}});
    const auto login = [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; };
    ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, login)) << "the login did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<Notice> told = app.log.matching(login);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(1, told[0].login) << "told as logged in";
    EXPECT_EQ(0u, services.count("/kessa/device/getauth"));
}

// Twenty failing text queries in a row end each with its notices and leave no descriptor,
// thread or transfer behind.
TEST_F(FaultTable, FailuresInARowLeaveNothingBehind) {
    zltest::FaultServer faulty(Fault::Reset, "{}", [](const std::string&) { return true; });
    Global::get_instance()->set_parameter(ZLUMO_EVENT_SERVER_URL, faulty.base_url() + "/kessa/ws");
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
    size_t before = 0;
    Threads start;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("query " + std::to_string(i));
        post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "q" + std::to_string(i)}});
        const size_t ends = static_cast<size_t>(i) + 1;
        const auto ended = [this, ends] {
            size_t n = 0;
            for (const Notice& notice : named(ZLUMO_CALLBACK_FINAL)) n += notice.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
            return n >= ends;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (!ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(ended());
        if (i == 4) {  // once the pool's workers and the log are open
            before = entries("/proc/self/fd");
            start = threads();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(entries("/proc/self/fd"), before);
    // The pools may still add workers up to their maxima (a worker still ending one task is not
    // idle for the next, and uploads of statistics come when they come); any other thread
    // started since is one the exchanges left behind.
    const Threads end = threads();
    EXPECT_TRUE(end.within_maxima) << end.pools;
    EXPECT_LE(end.all - end.pooled, start.all - start.pooled) << "then: " << start.pools << "now: " << end.pools;
    size_t failed = 0;
    for (const Notice& n : named(ZLUMO_CALLBACK_FINAL)) failed += n.code == ZLUMO_FINAL_CODE_QUERY_FAILED;
    EXPECT_EQ(20u, failed);
    EXPECT_EQ(0u, LumoMessageManager::sharedInstance()->pending_start_times());
}

// A release while a test report waits on a silent test server ends the report at once: no
// further attempt reaches the server afterwards, and the next life reports again.
TEST_F(FaultTable, ReleaseEndsATestReportInProgress) {
    zltest::FaultServer silent(Fault::StalledHeaders, "{}", [](const std::string&) { return true; });
    Global* g = Global::get_instance();
    g->set_parameter(ZLUMO_EVENT_SERVER_URL, services.base_url() + "/kessa/ws");
    g->set_parameter(ZLUMO_AUTOTEST_SWITCH, true);
    g->set_parameter(ZLUMO_AUTOTEST_SERVER_URL, silent.base_url() + "/at/");
    g->set_parameter(ZLUMO_AUTOTEST_DEVICE_ID, std::string("at-dev-1"));
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
    post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what time is it"}});
    ASSERT_TRUE(app.log.waitForEnd(kGuardSeconds, [](const Notice& n) {
        return n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
    }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    while (silent.requests() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(1u, silent.requests());
    ZLumoMiddleImSocket::get_instance(5)->disConnect();
    ZLumoSDK::get_instance()->release();
    ThreadPoolDispatcher::destory();
    // Beyond the attempt's own time-out: a report still running would have tried again.
    std::this_thread::sleep_for(std::chrono::seconds(kTransferBound + 1));
    EXPECT_EQ(1u, silent.requests());
    EXPECT_EQ(0u, count(log(), "AutoTest report set_device_status "));
}

// The push channel's server failing in each way a connection fails: the login ends with one
// outcome and the channel leaves the rest to the retry timer, after at most its two tries of
// the one server with their bounded reconnections, however quickly the server fails. (A
// connection that fails after it took the login tells that login's failure.)
TEST_F(FaultTable, PushServerFaultsEndTheLoginWithoutAStormOfConnections) {
    struct Case {
        const char* name;
        std::function<int(std::function<size_t()>*)> start;  // the server's port; how many connected
        bool refused_login;  // the push server refuses the login itself: a failed login notice
    };
    std::unique_ptr<zltest::FakePomeloServer> server;
    std::unique_ptr<pomelotest::ClosingServer> closing;
    const auto pomelo = [&](zltest::FakePomeloServer::Options options, const char* login) {
        return [&, options, login](std::function<size_t()>* attempts) {
            server.reset(new zltest::FakePomeloServer(options));
            const std::string reply = login;
            server->on(kLoginRoute, [reply](const std::string&) { return std::optional<std::string>(reply); });
            zltest::FakePomeloServer* s = server.get();
            *attempts = [s] { return s->connections(); };
            return s->port();
        };
    };
    zltest::FakePomeloServer::Options badCode;
    badCode.handshake_code = 500;
    zltest::FakePomeloServer::Options badBody;
    badBody.handshake_body = "not a handshake";
    // Route dictionaries nested past jsoncpp's depth limit, where it throws.
    zltest::FakePomeloServer::Options deepBody;
    deepBody.handshake_body = "{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":" + std::string(1001, '[') +
                              std::string(1001, ']') + "}}";
    zltest::FakePomeloServer::Options deepestBody;
    deepestBody.handshake_body = "{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}}";
    const Case cases[] = {
        {"handshake refused", pomelo(badCode, "{\"status\":0}"), false},
        {"handshake that is no JSON", pomelo(badBody, "{\"status\":0}"), false},
        {"handshake nested 1001 levels", pomelo(deepBody, "{\"status\":0}"), false},
        {"handshake nested 100,000 levels", pomelo(deepestBody, "{\"status\":0}"), false},
        {"closed right after the handshake",
         [&](std::function<size_t()>* attempts) {
             closing.reset(new pomelotest::ClosingServer);
             pomelotest::ClosingServer* c = closing.get();
             *attempts = [c] { return c->handshakes(); };
             return c->port();
         },
         false},
        {"nothing listens",
         [&](std::function<size_t()>* attempts) {
             server.reset(new zltest::FakePomeloServer);
             server->stop_listening();
             *attempts = [] { return size_t{0}; };
             return server->port();
         },
         false},
        {"login refused", pomelo({}, "{\"status\":1}"), true},
    };
    // The client's reconnection delays in units of 20 ms instead of seconds.
    pc_lib_set_delay_unit_ms(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<size_t()> attempts;
        const int port = c.start(&attempts);
        services.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\","
                                       "\"port\":" + std::to_string(port) + "}]}}"});
        ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
        const size_t failedBefore = count(log(), "ZLumo connect failed.\n");
        ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
        // The login's one end: a failed connection (left to the retry timer) or a failed login.
        const auto login = [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; };
        const auto ends = [&] { return count(log(), "ZLumo connect failed.\n") - failedBefore + app.log.matching(login).size(); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (ends() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Each connection that took its login and then failed tells its failed login, and the
        // round of tries ends with the failed connection: no more ends than connections.
        const size_t ended = ends();
        EXPECT_GE(ended, 1u);
        EXPECT_LE(ended, attempts() + 1);
        for (const Notice& n : app.log.matching(login)) {
            EXPECT_EQ(1, n.login) << "a failed server read as a login";
        }
        if (c.refused_login) {
            EXPECT_EQ(1u, app.log.matching(login).size());
        }
        // Two tries of the server, each the first connection and its five retries at most, and
        // nothing more a moment later.
        const size_t seen = attempts();
        EXPECT_LE(seen, 12u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(seen, attempts());
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        app.log.clear();
        server.reset();
        closing.reset();
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
    pc_lib_set_delay_unit_ms(1000);
}

// The column "protocol break after login on the push channel": a push server that takes every
// login and then breaks the protocol, in each way it can. The application hears of the login
// once and of its loss once; the channel logs in again once at once and then waits for the
// retry's delay (beyond the cell here) instead of connecting and logging in without end. A
// kick freezes the channel after the one login.
TEST_F(FaultTable, PushProtocolBreakAfterLoginIsToldOnceAndWaitsForTheRetry) {
    const struct {
        const char* name;
        std::string bytes;
        bool close, silence, kick;
    } cases[] = {
        {"bad package type", zltest::FakePomeloServer::package(6, "x"), false, false, false},
        {"bad body", zltest::FakePomeloServer::package(4, std::string("\x04\x80\x80\x80\x80\x80\x01", 7)), false,
         false, false},
        {"closed after the login", "", true, false, false},
        {"heartbeats stop", "", false, true, false},
        {"kick", zltest::FakePomeloServer::package(5, "{\"reason\":\"kick\"}"), true, false, true},
    };
    const auto login = [](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zltest::FakePomeloServer::Options o;
        o.heartbeat = c.silence ? 1 : 0;
        o.break_after_route = kLoginRoute;
        o.break_bytes = c.bytes;
        o.break_close = c.close;
        o.break_silence = c.silence;
        zltest::FakePomeloServer breaking(o);
        breaking.on(kLoginRoute, [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
        breaking.on(kRequestRoute, [](const std::string&) {
            return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
        });
        services.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\","
                                       "\"port\":" + std::to_string(breaking.port()) + "}]}}"});
        ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
        const size_t failedBefore = count(log(), "ZLumo connect failed.\n");
        ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
        const size_t expected = c.kick ? 1 : 2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (app.log.matching(login).size() < expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (c.kick) {
            ASSERT_TRUE(zltest::eventually([&] { return count(log(), "kick:") > 0; }));
        }
        // Nothing more comes a while later.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<int> told;
        for (const Notice& n : app.log.matching(login)) told.push_back(n.login);
        EXPECT_EQ(c.kick ? std::vector<int>{0} : (std::vector<int>{0, 1}), told) << "logged in, then lost, once each";
        EXPECT_EQ(expected, breaking.connections());
        EXPECT_EQ(failedBefore, count(log(), "ZLumo connect failed.\n"));
        ZLumoMiddleImSocket::get_instance(5)->disConnect();
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        app.log.clear();
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
}

// The same server with a short retry delay: every retry is one round of at most two
// connections, whose login is told only when the application last heard of a failure.
TEST_F(FaultTable, PushProtocolBreakAfterLoginRetriesAfterEachDelay) {
    ZLumo::set_login_retry_delays(0.2, 0.2);
    zltest::FakePomeloServer::Options o;
    o.break_after_route = kLoginRoute;
    o.break_bytes = zltest::FakePomeloServer::package(6, "x");
    zltest::FakePomeloServer breaking(o);
    breaking.on(kLoginRoute, [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
    services.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"push-tok\",\"host\":\"127.0.0.1\","
                                   "\"port\":" + std::to_string(breaking.port()) + "}]}}"});
    ASSERT_TRUE(zltest::write_file(dir.file("zquss.log"), kStoredCookie));
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app-1", "key-1", "dev-1", nullptr));
    ASSERT_TRUE(zltest::eventually([&] { return services.count("/token") >= 4; }));
    ZLumoMiddleImSocket::get_instance(5)->disConnect();
    ZLumoSDK::get_instance()->release();
    const size_t rounds = services.count("/token");
    const size_t connections = breaking.connections();
    std::vector<int> told;
    for (const Notice& n : app.log.matching([](const Notice& n) { return n.name == ZLUMO_CALLBACK_USER_LOGIN; })) {
        told.push_back(n.login);
    }
    // Two connections to a round (the last one may have been cut short by the release).
    EXPECT_LE(connections, 2 * rounds);
    EXPECT_GE(connections, 2 * (rounds - 1));
    // Logged in, lost, logged in, lost...: one notice for each change, none for the same state.
    ASSERT_GE(told.size(), 2 * (rounds - 1));
    EXPECT_LE(told.size(), 2 * rounds);
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(static_cast<int>(i % 2), told[i]) << i;
}

}  // namespace
