// HTTP transfers against the in-process fake services.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_server.h"
#include "loopback_socket.h"
#include "lumo_global.h"
#include "lumo_http.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "temp_dir.h"

namespace {

using zlumo::HttpRequest;
using zlumo::HttpTask;

// GoogleTest runs SetUp before the first test and TearDown after the last, so libcurl's global
// set-up is done once, before there are pool workers or fake servers that could be using it.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zlumo::http_global_init(); }
    void TearDown() override { zlumo::http_global_cleanup(); }
};
// The registration has to happen before RUN_ALL_TESTS, hence a namespace-scope constant whose
// initializer makes the call. GoogleTest takes ownership of the environment and deletes it; kCurl
// must not be deleted here.
const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Records every listener call.
class Listener : public zlumo::HttpCompleteCallback {
public:
    // One recorded notice of either form. The plain form carries no status code, error or token,
    // so code stays -1 and the two strings stay empty there; token_form tells which overload was
    // called.
    struct Call {
        bool token_form = false;
        bool success = false;
        bool headers_null = false, body_null = false;
        std::string headers, body, error, token;
        int code = -1, id = -1;
        std::thread::id thread;
    };
    // The plain form. Null pointers are noted before the copy, because an empty string in the
    // record could not tell a null body from an empty one. The bytes are copied by their length,
    // so a zero byte inside a body would survive.
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override {
        Call c;
        c.success = success;
        c.headers_null = headers == nullptr;
        c.body_null = body == nullptr;
        if (headers) c.headers.assign(headers, static_cast<size_t>(headers_length));
        if (body) c.body.assign(body, static_cast<size_t>(body_length));
        c.id = id;
        add(c);
    }
    void complete(bool success, const std::string& headers, const std::string& body, int code, int id,
                  const std::string& error, const std::string& token) override {
        Call c;
        c.token_form = true;
        c.success = success;
        c.headers = headers;
        c.body = body;
        c.code = code;
        c.id = id;
        c.error = error;
        c.token = token;
        add(c);
    }
    // Counted apart from the calls. The counter is atomic because tasks on a pool call this from a
    // worker while the test's thread may read it.
    void start_request(HttpRequest*) override { ++starts; }

    // Returns false when fewer than n calls have come after 20 seconds. The predicate is checked
    // under the lock first, so calls that arrived before the wait are counted as well.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    }
    // Hands out a copy made under the lock, so a test can walk through the calls while a worker
    // adds another.
    std::vector<Call> all() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
    std::atomic<int> starts{0};

private:
    // Runs on whichever thread delivered the notice, which is how a test can tell a worker's call
    // from one on its own thread. The notify is made with the lock held, so cv is no longer
    // touched once a waiter has got the lock back and seen the call.
    void add(Call c) {
        c.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(c);
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
};

// The request is created with new and goes to an HttpTask; the tests do not delete it themselves.
// The listener stays the caller's, because automatic deletion is not switched on, so listeners on
// the stack work. An empty body leaves the post body unset.
HttpRequest* make_request(const std::string& url, Listener* listener, int method = 1, const std::string& body = "") {
    HttpRequest* request = new HttpRequest();
    request->set_url(url.c_str());
    request->method = method;
    if (!body.empty()) request->set_post_body(body.c_str(), static_cast<int>(body.size()));
    request->set_compelet_callback(listener);
    return request;
}

// Runs the task on this thread, as a blocking caller does.
void run_now(HttpRequest* request) {
    // run() does the whole transfer before it returns, which is why callers read the listener
    // straight afterwards without waiting.
    HttpTask task(request);
    task.run();
}

TEST(HttpRequest, MapsKeepTheFirstValueAndRefuseLineBreaks) {
    HttpRequest r;
    // The names go in as b, a and come out as a, b, so the expected order is by name and not by
    // insertion. The second value for a is dropped, and z with its empty value gives no line.
    r.add_header("b", "2", 1);
    r.add_header("a", "1", 1);
    r.add_header("a", "other", 5);
    r.add_header("z", "", 0);
    // The 14 covers the whole value: x, the two line-break characters and the 11 characters of the
    // would-be second header. A shorter length would cut the line break off and the refusal would
    // not be tested.
    r.add_header("Evil", "x\r\nInjected: 1", 14);
    r.add_header("Bad\nName", "v", 1);
    r.add_cookie("b", "2", 1);
    r.add_cookie("a", "1", 1);
    r.add_cookie("c", "v\nw", 3);
    // A separator in a name or value would smuggle in a cookie of its own.
    const struct { const char* name; const char* value; } refused[] = {
        {"d", "x;ZQUSS=forged"}, {"e", "1,f=2"}, {"g;h", "1"}, {"i,j", "1"}, {"k", "v\r"}, {"l\r", "v"},
    };
    // None of these may show in the cookie text, where a semicolon ends a pair. If the value of d
    // were let through, the text would hold a further pair for ZQUSS.
    for (const auto& c : refused) r.add_cookie(c.name, c.value, static_cast<int>(strlen(c.value)));
    EXPECT_EQ(zlumo::header_lines(r), (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(zlumo::cookie_text(r), "a=1;b=2;");
    HttpRequest empty;
    EXPECT_EQ(zlumo::cookie_text(empty), "");
}

TEST(HttpRequest, SettersFollowTheirRules) {
    HttpRequest r;
    // A request that sets nothing is a POST with a 30 second limit and a single attempt; the
    // time-out cases below fall back on the same 30.
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.get_time_out(), 30);
    EXPECT_EQ(r.getRetryTimes(), 1);
    // libcurl reads 0 as no limit at all: none of these may make a transfer that never ends.
    const struct { int given, kept; } time_outs[] = {{0, 30}, {-1, 30}, {INT_MIN, 30}, {1, 1}, {45, 45}};
    for (const auto& c : time_outs) {
        HttpRequest timed;
        timed.set_time_out(c.given);
        EXPECT_EQ(timed.get_time_out(), c.kept) << c.given;
    }
    r.set_url("http://x/");
    // Null and empty URLs are ignored, so the one set before them stays.
    r.set_url(nullptr);
    r.set_url("");
    EXPECT_STREQ(r.get_url(), "http://x/");
    // The given length counts, not the terminating zero: three of the six bytes are kept.
    r.set_post_body("abcdef", 3);
    EXPECT_EQ(r.get_post_body(), "abc");
    EXPECT_EQ(r.get_body_len(), 3);
    // Null and zero length mean different things for a body: a null pointer leaves abc in place
    // whatever the length, while a real pointer with length 0 clears it.
    r.set_post_body(nullptr, 2);
    EXPECT_EQ(r.get_post_body(), "abc");
    r.set_post_body("xyz", 0);
    EXPECT_EQ(r.get_post_body(), "");
    EXPECT_EQ(r.get_body_len(), 0);
    // Nine characters reach up to the space, so the agent becomes agent/1.0. Unlike the body, a
    // zero length here changes nothing.
    r.set_ua("agent/1.0 extra", 9);
    EXPECT_EQ(r.get_ua(), "agent/1.0");
    r.set_ua("ignored", 0);
    EXPECT_EQ(r.get_ua(), "agent/1.0");
}

TEST(HttpRequest, AutoDeleteOwnsTheListener) {
    struct Counted : Listener {
        // The count lives outside the listener, reached through a pointer, so that it can still be
        // read after the listener has been destroyed.
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    {
        HttpRequest kept;
        kept.set_compelet_callback(new Counted(&deleted));
        HttpRequest owned;
        owned.set_compelet_callback(new Counted(&deleted));
        owned.set_audo_delete_callback(true);
        // kept has not taken its listener over, so the test must free it, which brings the count
        // to 1. At the closing brace owned frees its own and makes it 2. If kept deleted too, this
        // line would lead to a double delete.
        delete kept.get_complete_callback();
    }
    EXPECT_EQ(deleted, 2);
}

class Transfer : public ::testing::Test {
protected:
    // Global is one instance for the whole process, so the CA parameter is set before each of
    // these tests instead of being taken as an earlier test left it.
    void SetUp() override { zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string("")); }
    zltest::FakeServer server;
    Listener listener;
};

TEST_F(Transfer, SendsMethodBodyHeadersCookiesAndUserAgent) {
    // Maps the method numbers to the verbs seen on the wire. A body is given to all four requests,
    // but GET and DELETE must arrive without it.
    const struct { int method; const char* name; bool sends_body; } cases[] = {
        {0, "GET", false}, {1, "POST", true}, {2, "PUT", true}, {3, "DELETE", false}};
    server.reply("/m", {200, "ok"});
    for (const auto& c : cases) {
        // Drops the previous case's request, so that exactly one is expected and index 0 belongs
        // to the method being tested.
        server.clear_requests();
        HttpRequest* r = make_request(server.base_url() + "/m", &listener, c.method, "payload");
        r->add_header("X-B", "2", 1);
        r->add_header("X-A", "1", 1);
        r->add_cookie("b", "2", 1);
        r->add_cookie("a", "1", 1);
        r->set_ua("zl-agent", 8);
        run_now(r);
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        zltest::FakeRequest got = server.requests()[0];
        EXPECT_EQ(got.method, c.name);
        EXPECT_EQ(got.body, c.sends_body ? "payload" : "") << c.name;
        EXPECT_EQ(got.header("X-A"), "1");
        EXPECT_EQ(got.header("X-B"), "2");
        // b was added before a, yet a comes first: the header has the same name order and closing
        // semicolon as cookie_text.
        EXPECT_EQ(got.header("Cookie"), "a=1;b=2;");
        EXPECT_EQ(got.header("User-Agent"), "zl-agent");
    }
    HttpRequest* bare = make_request(server.base_url() + "/m", &listener, 0);
    server.clear_requests();
    run_now(bare);
    // Without cookies the header must be missing altogether, not present with an empty value.
    EXPECT_FALSE(server.requests()[0].has_header("Cookie"));
}

TEST_F(Transfer, HttpErrorStatusIsACompletedExchange) {
    server.reply("/fail", {500, "boom"});
    HttpRequest* plain = make_request(server.base_url() + "/fail", &listener);
    // The ids 7 and 8 tie each notice to its request. A request without a token is answered
    // through the plain form, one with a token through the form that also gives code, error and
    // token.
    plain->set_id(7);
    run_now(plain);
    HttpRequest* token = make_request(server.base_url() + "/fail", &listener);
    token->set_request_token("tok-1");
    token->set_id(8);
    run_now(token);

    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].token_form);
    // Success means that an answer came back whole, not that the service was content. A caller has
    // to look at the code, or in the plain form at the status line in the headers, to notice the
    // 500.
    EXPECT_TRUE(calls[0].success);
    EXPECT_EQ(calls[0].body, "boom");
    EXPECT_EQ(calls[0].id, 7);
    // rfind with position 0 matches at the very start or not at all, so this checks that the
    // headers begin with the status line.
    EXPECT_EQ(calls[0].headers.rfind("HTTP/1.1 500", 0), 0u);
    EXPECT_NE(calls[0].headers.find("\r\n"), std::string::npos);
    EXPECT_TRUE(calls[1].token_form);
    EXPECT_TRUE(calls[1].success);
    EXPECT_EQ(calls[1].code, 500);
    EXPECT_EQ(calls[1].body, "boom");
    EXPECT_EQ(calls[1].token, "tok-1");
    EXPECT_EQ(calls[1].error, "");
    EXPECT_EQ(calls[1].id, 8);
    EXPECT_EQ(listener.starts.load(), 2);
}

TEST_F(Transfer, EmptyAnswerBodyIsANullPointer) {
    server.reply("/empty", {204, ""});
    run_now(make_request(server.base_url() + "/empty", &listener, 0));
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].success);
    // A listener must be ready for a null body on success; the headers of the same answer are
    // still given.
    EXPECT_TRUE(calls[0].body_null);
    EXPECT_FALSE(calls[0].headers_null);
}

TEST_F(Transfer, CanceledTaskReportsNothing) {
    server.reply("/c", {200, "done"});
    HttpTask task(make_request(server.base_url() + "/c", &listener));
    // A canceled task calls neither form of complete, so whoever cancels must not go on waiting
    // for a notice.
    task.set_canceled(true);
    task.run();
    EXPECT_EQ(server.count("/c"), 0u);  // canceled before its start: no transfer at all
    EXPECT_TRUE(listener.all().empty());
}

TEST_F(Transfer, StoppedPoolsAbortRunningTransfersAndDropQueuedOnes) {
    // Servers that hold the transfer in each phase: no answer yet, a body that stalls midway.
    zltest::FakeReply silent{200, "late"};
    silent.delay_ms = 20000;
    zltest::FakeReply stalled{200, "0123456789"};
    // Three of the ten body bytes go out before the stall, so this transfer is stopped while it is
    // receiving, whereas the silent one is stopped while it waits for its answer.
    stalled.cut_after = 3;
    stalled.stall_ms = 20000;
    server.reply("/silent", silent);
    server.reply("/stalled", stalled);
    server.reply("/queued", {200, "never"});
    auto* dispatcher = zlumo::ThreadPoolDispatcher::get_instance();
    dispatcher->get_thread_pool("SERIAL_HTTP")->add_task(new HttpTask(make_request(server.base_url() + "/silent", &listener)));
    dispatcher->get_thread_pool("HTTP")->add_task(new HttpTask(make_request(server.base_url() + "/stalled", &listener)));
    // Both transfers must have reached the server before the stop, or the test would merely show
    // that queued tasks are dropped. The next task is then added to the serial pool, whose one
    // worker is still held by the silent transfer, so it has to stay queued.
    ASSERT_TRUE(server.wait_for_requests(2));
    dispatcher->get_thread_pool("SERIAL_HTTP")->add_task(new HttpTask(make_request(server.base_url() + "/queued", &listener)));
    // Aborted at their next progress call, well within the bound (the servers would hold
    // them for 20 s).
    EXPECT_TRUE(zlumo::ThreadPoolDispatcher::stop_all(zlumo::kTransferStopBoundMs));
    EXPECT_EQ(server.count("/queued"), 0u);
    EXPECT_TRUE(listener.all().empty());  // a stopped transfer reports nothing
}

TEST_F(Transfer, RepliesBeyondTheirBoundAreRefused) {
    // One byte more than the default bound allows, the smallest reply that must be refused without
    // a bound of its own.
    const std::string big(zlumo::HttpRequest::kDefaultMaxReplyBytes + 1, 'x');
    zltest::FakeReply declared{200, big};
    server.reply("/big", declared);
    server.reply("/small", {200, std::string(1000, 'y')});
    struct Case {
        const char* path;
        size_t bound;  // 0: the default
        bool ok;
    } cases[] = {{"/big", 0, false}, {"/small", 0, true}, {"/small", 999, false}, {"/small", 1000, true}, {"/big", 2 << 20, true}};
    for (const Case& c : cases) {
        Listener one;
        HttpRequest* r = make_request(server.base_url() + c.path, &one);
        r->set_request_token("t");
        // Three attempts are allowed so that a retry after a refusal would show. The two cases for
        // /big make one request each, giving the 2 counted at the end; retried refusals would make
        // it 4.
        r->setRetryTimes(3);
        if (c.bound) r->set_max_reply_bytes(c.bound);
        run_now(r);
        auto calls = one.all();
        ASSERT_EQ(calls.size(), 1u) << c.path << " " << c.bound;
        EXPECT_EQ(calls[0].success, c.ok) << c.path << " " << c.bound;
        if (!c.ok) {
            EXPECT_NE(calls[0].error.find("reply over"), std::string::npos) << calls[0].error;
        }
    }
    // Refused, not asked for again.
    EXPECT_EQ(server.count("/big"), 2u);
}

TEST(HttpLog, BodiesAreCutAndStatusesRead) {
    EXPECT_EQ(zlumo::log_cut("short"), "short");
    const std::string cut = zlumo::log_cut(std::string(100000, 'z'));
    // The cut text has to stay short yet give the full size, so that a reader of the log knows how
    // much was left out.
    EXPECT_LT(cut.size(), 400u);
    EXPECT_NE(cut.find("(100000 bytes)"), std::string::npos);
    struct {
        const char* headers;
        // The status of the last response counts: after an interim 100 the 503 is returned. A
        // status line without a minor version or reason text is read too, and text without a
        // status gives 0.
        int status;
    } cases[] = {{"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 200},
                 {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\n\r\n", 503},
                 {"HTTP/2 401\r\n\r\n", 401},
                 {"garbage", 0},
                 {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(zlumo::http_status_of(c.headers, static_cast<int>(strlen(c.headers))), c.status) << c.headers;
    }
    // A null pointer gives 0 even with a length of 5; the length must not lead to a read.
    EXPECT_EQ(zlumo::http_status_of(nullptr, 5), 0);
}

TEST_F(Transfer, TimeOutThenRetryReportsOnlyTheSecondResponse) {
    zltest::FakeReply stalled{200, "first-answer-body"};
    // The first attempt gets five bytes, the word first, and then nothing for 4 seconds, well past
    // the 1 second limit set below. These bytes must be thrown away before the second attempt, or
    // the body would read firstsecond.
    stalled.cut_after = 5;
    stalled.stall_ms = 4000;
    server.script("/r", {stalled, {200, "second"}});
    HttpRequest* r = make_request(server.base_url() + "/r", &listener);
    int seconds = 1;
    r->set_time_out(seconds);
    // The number is the total of attempts, not of repeats after the first: 2 allows the one that
    // times out and one more.
    r->setRetryTimes(2);
    run_now(r);
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].success);
    EXPECT_EQ(calls[0].body, "second");
    EXPECT_EQ(std::count(calls[0].headers.begin(), calls[0].headers.end(), '\n') > 0, true);
    EXPECT_EQ(calls[0].headers.find("first"), std::string::npos);
    EXPECT_EQ(server.count("/r"), 2u);
    // The server saw two requests but the listener one start: start_request belongs to the whole
    // exchange and is not repeated for a retry.
    EXPECT_EQ(listener.starts.load(), 1);
}

TEST_F(Transfer, TransportFailureAfterEveryAttempt) {
    zltest::FakeReply cut{200, "0123456789"};
    cut.cut_after = 3;
    server.reply("/drop", cut);
    HttpRequest* plain = make_request(server.base_url() + "/drop", &listener);
    // Three attempts here and, for the token request, 0 raised to 1 make the 4 requests counted
    // below.
    plain->setRetryTimes(3);
    HttpRequest* token = make_request(server.base_url() + "/drop", &listener);
    token->set_request_token("t");
    token->setRetryTimes(0);  // still one attempt
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_now(plain);
    run_now(token);
    // Nothing of it reaches the application's output: the log has it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(server.count("/drop"), 4u);
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].token_form);
    EXPECT_FALSE(calls[0].success);
    // Three bytes did arrive in each attempt, but a body that broke off is not handed on.
    EXPECT_EQ(calls[0].body, "");
    // The headers of the response that broke off: its status is told.
    EXPECT_EQ(zlumo::http_status_of(calls[0].headers.data(), static_cast<int>(calls[0].headers.size())), 200);
    EXPECT_TRUE(calls[1].token_form);
    EXPECT_FALSE(calls[1].success);
    EXPECT_EQ(calls[1].code, 200);  // the code of the response that broke off
    EXPECT_FALSE(calls[1].error.empty());
    EXPECT_EQ(calls[1].token, "t");
}

TEST_F(Transfer, NoEasyHandleStillReportsAFailure) {
    class NoHandle : public HttpTask {
    public:
        using HttpTask::HttpTask;
        // Acts out libcurl failing to give a handle. The task must still tell its listener, in the
        // form the request asks for, since a caller waiting for a notice would otherwise wait for
        // ever.
        CURL* create_handle() override { return nullptr; }
    };
    for (bool with_token : {false, true}) {
        HttpRequest* r = make_request(server.base_url() + "/x", &listener);
        if (with_token) r->set_request_token("tok");
        NoHandle task(r);
        task.run();
    }
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].success);
    EXPECT_FALSE(calls[0].token_form);
    EXPECT_FALSE(calls[1].success);
    EXPECT_TRUE(calls[1].token_form);
    EXPECT_FALSE(calls[1].error.empty());
    EXPECT_EQ(server.count("/x"), 0u);
}

TEST_F(Transfer, QueuedTasksReportOnAPoolWorker) {
    server.reply("/q", {200, "queued"});
    for (int i = 0; i < 6; ++i) {
        HttpTask* task = new HttpTask(make_request(server.base_url() + "/q", &listener));
        // Six tasks go to a pool that may have at most four workers, so some of them can have to
        // wait their turn. The test waits for six notices before it ends, because the tasks point
        // to the fixture's listener.
        task->set_priority(zlumo::PRIORITY_HIGH);
        zlumo::ThreadPoolDispatcher::get_instance()->get_thread_pool("PRIOR_HTTP")->add_task(task);
    }
    ASSERT_TRUE(listener.wait_for(6));
    for (const auto& c : listener.all()) {
        EXPECT_EQ(c.body, "queued");
        EXPECT_NE(c.thread, std::this_thread::get_id());
    }
    EXPECT_LE(zlumo::ThreadPoolDispatcher::get_instance()->get_thread_pool("PRIOR_HTTP")->worker_count(), 4u);
}

TEST_F(Transfer, CookieValuesNeverReachTheLog) {
    zltest::TempDir logs;
    zlumo::LumoLog::get_instance()->set_write_folder(logs.path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    server.reply("/s", {200, "ok"});
    HttpRequest* r = make_request(server.base_url() + "/s", &listener);
    // 19 is the full length of the value; a shorter one would cut it, and the search for the whole
    // text in the log would prove nothing.
    r->add_cookie("ZQUSS", "very-secret-session", 19);
    run_now(r);
    // The log's switch and folder are shared by the whole process. They are put back so that later
    // tests do not write into this test's folder.
    zlumo::LumoLog::m_bSupport_DebugLog = false;
    zlumo::LumoLog::get_instance()->set_write_folder("", "");
    std::string text = zltest::read_file(logs.file("tarven.log"));
    EXPECT_NE(text.find("当前请求的cookie:ZQUSS;"), std::string::npos) << text;
    EXPECT_EQ(text.find("very-secret-session"), std::string::npos);
    // The server must get the full value, which shows that it is left out of the log and not out
    // of the request.
    EXPECT_EQ(server.requests()[0].header("Cookie"), "ZQUSS=very-secret-session;");
}

TEST_F(Transfer, OnlyWebSchemesAreFollowed) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("local.txt"), "local file contents");
    const std::string port = std::to_string(server.port());
    // Each network URL points at the fake server's port and the file URL at a file that exists. A
    // scheme that was let through would therefore show itself as a request on the server or as a
    // body.
    const std::string urls[] = {
        "file://" + dir.file("local.txt"), "dict://127.0.0.1:" + port + "/d:word", "ftp://127.0.0.1:" + port + "/f",
        "gopher://127.0.0.1:" + port + "/g", "telnet://127.0.0.1:" + port,
    };
    for (const std::string& url : urls) {
        HttpRequest* r = make_request(url, &listener, 0);
        // The token form is needed because the plain one has no error text to check.
        r->set_request_token("t");
        run_now(r);
    }
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), std::size(urls));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].success) << urls[i];
        EXPECT_EQ(calls[i].body, "") << urls[i];
        // The wording is libcurl's for a scheme it will not use. It tells this refusal from a
        // transfer that was tried and failed for another reason.
        EXPECT_NE(calls[i].error.find("Unsupported protocol"), std::string::npos) << calls[i].error;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CredentialUrl, OnlyHttpsOrAllowedLoopback) {
    zlumo::Global* g = zlumo::Global::get_instance();
    const struct {
        const char* url;
        bool plain_refused, loopback_allowed;
    } cases[] = {
        {"https://svc.example/kessa/ws", true, true},
        {"HTTPS://svc.example:8443/x", true, true},
        {"http://svc.example/kessa/ws", false, false},
        {"http://127.0.0.1:8080/x", false, true},
        {"http://127.1.2.3/x", false, true},
        {"http://localhost:1/x", false, true},
        {"http://[::1]:1/x", false, true},
        {"HTTP://127.0.0.1/x", false, true},
        {"http://127.0.0.1.example/x", false, false},  // a name, not the loopback address
        {"http://128.0.0.1/x", false, false},
        {"http://[::2]/x", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"127.0.0.1/x", false, false},  // no scheme
        {"", false, false},
        {"https//svc.example", false, false},
    };
    for (bool allow : {false, true}) {
        g->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, allow);
        for (const auto& c : cases) {
            EXPECT_EQ(zlumo::credential_url_allowed(c.url), allow ? c.loopback_allowed : c.plain_refused)
                << c.url << " allow=" << allow;
        }
    }
    // The switch lives in the shared Global, so it is turned off again for the tests that follow.
    g->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, false);
}

TEST_F(Transfer, CredentialsAreNotSentOverPlainHttp) {
    zltest::TempDir logs;
    zlumo::LumoLog::get_instance()->set_write_folder(logs.path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    zlumo::Global* g = zlumo::Global::get_instance();
    server.reply("/kessa/ws", {200, "ok"});
    const std::string url = server.base_url() + "/kessa/ws";
    // Refused without the switch: nothing reaches the server, both listener forms hear of it.
    g->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, false);
    for (bool token_form : {false, true}) {
        HttpRequest* r = make_request(url, &listener);
        r->add_cookie("ZQUSS", "plain-secret", 12);
        // The name given here comes back in the listener's error and in the log, which tells the
        // user which setting holds the refused URL.
        r->set_credential_setting("event_server_url");
        if (token_form) r->set_request_token("tk");
        run_now(r);
    }
    EXPECT_TRUE(server.requests().empty());
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].success);
    EXPECT_FALSE(calls[1].success);
    // The error is read from the second call because the first is in the plain form, which has
    // none.
    EXPECT_NE(calls[1].error.find("event_server_url is not an https:// URL"), std::string::npos) << calls[1].error;
    const std::string text = zltest::read_file(logs.file("tarven.log"));
    EXPECT_NE(text.find("event_server_url is not an https:// URL"), std::string::npos) << text;

    // The development switch opens plain http to the loopback address only.
    g->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, true);
    HttpRequest* r = make_request(url, &listener);
    r->add_cookie("ZQUSS", "plain-secret", 12);
    r->set_credential_setting("event_server_url");
    run_now(r);
    // The count of 1 includes the two refused requests from above, which added nothing to it.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Cookie"), "ZQUSS=plain-secret;");
    // A request without credentials is not affected by either.
    g->set_parameter(zlumo::ZLUMO_ALLOW_HTTP_LOOPBACK, false);
    run_now(make_request(url, &listener));
    EXPECT_EQ(server.requests().size(), 2u);
    zlumo::LumoLog::m_bSupport_DebugLog = false;
    zlumo::LumoLog::get_instance()->set_write_folder("", "");
}

class Tls : public ::testing::Test {
protected:
    // Global outlives the test while the CA file lies in the test's own folder, so the setting is
    // reset for later tests.
    void TearDown() override { zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string("")); }
    void trust(const zltest::FakeCa& ca) {
        // The file is written before the parameter is set, because the bundle is read at that
        // moment. Repeated calls overwrite the same ca.pem, so setting it again is what brings in
        // the new CA. A failed assertion leaves this helper, not the calling test.
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
    }
    zltest::TempDir dir;
    Listener listener;
};

TEST_F(Tls, TrustsTheServiceThroughTheCaSetting) {
    zltest::FakeCa ca;
    zltest::FakeServer server(ca);
    server.reply("/kessa/ws", {200, "over tls"});
    trust(ca);
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, server.base_url());
    // service_url builds the address from the base set just above. The result is a string of its
    // own, so the base can be reset before the transfer. It has to lead to /kessa/ws, the one path
    // with a reply.
    std::string url = zlumo::Global::get_instance()->service_url(zlumo::ZLUMO_EVENT_URL);
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_SERVICE_BASE_URL, std::string(""));
    run_now(make_request(url, &listener));
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].success);
    EXPECT_EQ(calls[0].body, "over tls");
}

TEST_F(Tls, UntrustedOrMisnamedCertificatesFail) {
    zltest::FakeCa ca;
    zltest::FakeCa stranger;
    zltest::FakeCa misnamed({"service.invalid"});
    zltest::FakeServer by_ca(ca), by_misnamed(misnamed);
    by_ca.reply("/t", {200, "x"});
    by_misnamed.reply("/t", {200, "x"});
    testing::internal::CaptureStderr();
    trust(stranger);  // a CA that did not sign the server's certificate
    run_now(make_request(by_ca.base_url() + "/t", &listener));
    trust(misnamed);  // the right CA, but the certificate names another host
    run_now(make_request(by_misnamed.base_url() + "/t", &listener));
    testing::internal::GetCapturedStderr();
    auto calls = listener.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].success);
    EXPECT_FALSE(calls[1].success);
    // Both failures come during the handshake, before an HTTP request is sent, so neither server
    // may have counted one.
    EXPECT_EQ(by_ca.count("/t"), 0u);
    EXPECT_EQ(by_misnamed.count("/t"), 0u);
}

TEST_F(Tls, FailuresCarryLibcurlsOwnWords) {
    // A refused connection, a CA that did not sign the certificate and a CA file that is not
    // there each read differently, with libcurl's text after its code's.
    zltest::FakeCa ca, stranger;
    zltest::FakeServer server(ca);
    server.reply("/t", {200, "x"});
    zltest::ReservedPort closed;
    const int closed_port = closed.port();
    std::vector<std::string> errors;
    auto attempt = [&](const std::string& url) {
        Listener one;
        HttpRequest* r = make_request(url, &one);
        r->set_request_token("t");
        run_now(r);
        auto calls = one.all();
        // A failed ASSERT in a lambda returns from the lambda alone and the test runs on. No error
        // is stored then, and the check for three errors further down catches it before they are
        // indexed.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].success);
        errors.push_back(calls[0].error);
    };
    testing::internal::CaptureStdout();
    trust(ca);
    attempt("https://127.0.0.1:" + std::to_string(closed_port) + "/t");
    trust(stranger);
    attempt(server.base_url() + "/t");
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, dir.file("no-such-ca.pem"));
    attempt(server.base_url() + "/t");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(errors.size(), 3u);
    for (const std::string& e : errors) EXPECT_NE(e.find(": "), std::string::npos) << e;  // code text: own words
    EXPECT_NE(errors[0], errors[1]);
    EXPECT_NE(errors[1], errors[2]);
    EXPECT_NE(errors[0], errors[2]);
    // The text names what failed, here the port and below the CA file, so that the log is enough
    // to find the cause.
    EXPECT_NE(errors[0].find(std::to_string(closed_port)), std::string::npos) << errors[0];
    EXPECT_NE(errors[2].find("no-such-ca.pem"), std::string::npos) << errors[2];
}

// Every handshake uses the bundle's bytes as read when it was set: a bundle reached through
// links serves, one replaced later by a FIFO (which would hold each handshake in open) or by a
// folder keeps serving; one refused when set fails each transfer with its cause, before any
// byte is sent, and never falls back on the system's store.
TEST_F(Tls, CaBundleIsReadOnceWhenItIsSet) {
    zltest::FakeCa ca;
    zltest::FakeServer server(ca);
    server.reply("/t", {200, "x"});
    const std::string good = dir.file("good.pem"), link = dir.file("link.pem"), chain = dir.file("chain.pem");
    ASSERT_TRUE(ca.write_ca_file(good));
    ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
    // This link's target is relative and is resolved from the folder the link lies in, so chain
    // leads to link and link to good: two steps to the real file.
    ASSERT_EQ(0, symlink("link.pem", chain.c_str()));
    // With set false the parameter is left alone and the transfer runs on the bytes read at the
    // last setting. EXPECT is used inside because ASSERT cannot be used in a function that returns
    // a value; a missing notice comes back as a default Call, which counts as a failure.
    auto attempt = [&](const std::string& bundle_path, bool set) {
        if (set) zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, bundle_path);
        Listener one;
        HttpRequest* r = make_request(server.base_url() + "/t", &one);
        r->set_request_token("t");
        run_now(r);
        auto calls = one.all();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? Listener::Call() : calls[0];
    };
    for (const std::string& path : {good, link, chain}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(attempt(path, true).success);
    }
    // Three transfers have been served so far. The number is compared again after the refused
    // bundles to show that none of those requests reached the server.
    const size_t reached = server.count("/t");
    const std::string fifo = dir.file("fifo.pem");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {fifo, dir.path(), dir.file("missing.pem")}) {
        SCOPED_TRACE(path);
        const Listener::Call call = attempt(path, true);
        EXPECT_FALSE(call.success);
        // A find result of 0 means that the error starts with this text, so the cause is given
        // first, with the path as it was set.
        EXPECT_EQ(0u, call.error.find("CA bundle " + path + " refused: ")) << call.error;
    }
    EXPECT_EQ(reached, server.count("/t"));
    // Sets a good bundle again after the refused ones, which also shows that a refusal is not
    // lasting. The next two transfers rely on the bytes read here.
    ASSERT_TRUE(attempt(link, true).success);
    ASSERT_EQ(0, unlink(good.c_str()));
    // The FIFO takes the place of the file the link leads to. It has no writer, so a handshake
    // that opened the path again would block there instead of succeeding.
    ASSERT_EQ(0, mkfifo(good.c_str(), 0600));
    EXPECT_TRUE(attempt(link, false).success);
    ASSERT_EQ(0, unlink(good.c_str()));
    ASSERT_EQ(0, mkdir(good.c_str(), 0700));
    EXPECT_TRUE(attempt(link, false).success);
}

// A listener that throws from one of its calls; it records every call first.
class ThrowingListener : public Listener {
public:
    enum Where { kStart, kComplete };
    ThrowingListener(Where where, bool std_type) : where_(where), std_type_(std_type) {}
    void start_request(HttpRequest* request) override {
        // Recording comes before the throw, so a call that throws is still counted and a second
        // notice for the same exchange would be seen.
        Listener::start_request(request);
        if (where_ == kStart) raise();
    }
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override {
        Listener::complete(success, headers, headers_length, body, body_length, id);
        if (where_ == kComplete) raise();
    }
    void complete(bool success, const std::string& headers, const std::string& body, int code, int id,
                  const std::string& error, const std::string& token) override {
        Listener::complete(success, headers, body, code, id, error, token);
        if (where_ == kComplete) raise();
    }

private:
    void raise() {
        // Two kinds of exception, since a handler for std::exception does not catch a thrown int;
        // the task has to contain both.
        if (std_type_) throw std::runtime_error("listener broke");
        throw 7;
    }
    Where where_;
    bool std_type_;
};

TEST_F(Transfer, AListenerThatThrowsEndsItsExchangeOnceAndThePoolServesOn) {
    server.reply("/t", {200, "answer"});
    const struct {
        ThrowingListener::Where where;
        bool token_form;
        // A throw from start_request comes before any notice, so one failure must follow. A throw
        // from complete comes when the answer has already been told, and a failure on top of it
        // would be a second notice for one exchange.
        bool told_success;  // the one notice: the answer, or the failure when nothing was told yet
    } cases[] = {
        {ThrowingListener::kStart, false, false},
        {ThrowingListener::kStart, true, false},
        {ThrowingListener::kComplete, false, true},
        {ThrowingListener::kComplete, true, true},
    };
    for (const auto& c : cases) {
        for (bool std_type : {true, false}) {
            SCOPED_TRACE(std::to_string(c.where) + (c.token_form ? " token" : " plain") + (std_type ? " std" : " other"));
            ThrowingListener thrower(c.where, std_type);
            HttpRequest* request = make_request(server.base_url() + "/t", &thrower);
            if (c.token_form) request->set_request_token("tok");
            // On a pool of one worker, followed by a request that must still be served.
            ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("SERIAL_HTTP", new HttpTask(request)));
            Listener after;
            ASSERT_TRUE(zlumo::ThreadPoolDispatcher::post("SERIAL_HTTP",
                                                          new HttpTask(make_request(server.base_url() + "/t", &after))));
            // The single worker takes the tasks in turn, so once the second request is answered
            // the first exchange is over. Its calls can then be counted for good and thrower can
            // go out of scope.
            ASSERT_TRUE(after.wait_for(1));
            EXPECT_TRUE(after.all()[0].success);
            std::vector<Listener::Call> calls = thrower.all();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].success, c.told_success);
            EXPECT_EQ(calls[0].token_form, c.token_form);
            if (c.token_form) {
                EXPECT_EQ(calls[0].token, "tok");
            }
            if (c.token_form && !c.told_success) {
                // The listener gets a general text, not the message of its own exception.
                EXPECT_EQ(calls[0].error, "internal error in the request");
            }
        }
    }
}

}  // namespace
