/*
 * Runs blocking HTTP transfers through zqs_http_request_maker::execute against local fake servers
 * and checks the response object that comes back. The rule behind most checks is that a completed
 * exchange keeps its HTTP status and has error code 0, while a failed one has status 0 and a
 * non-zero error code. The tests also cover header handling and logging, cancelling, the reset of
 * the thread pool, and TLS trust. The CA bundle is a process-wide setting, so the order in which a
 * test sets it and starts its transfers matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/private_file.h"
#include "fake_stream_server.h"
#include "log_capture.h"
#include "loopback_socket.h"
#include "online_support.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;

namespace {

// An empty body leaves the request without one, which makes it a GET; otherwise the bytes are
// copied into an array that the request owns. The deleter must be the array form because the
// memory comes from new[]. The 10-second limit keeps a stuck transfer from hanging the test.
HttpResponsePtr run(const std::string& url, const std::string& body = "", const std::string& hostUrl = "") {
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(url);
    request->_hostUrl = hostUrl;
    request->_timeout = 10000;
    if (!body.empty()) {
        unsigned char* bytes = new unsigned char[body.size()];
        memcpy(bytes, body.data(), body.size());
        request->_body = zqs_shared_ptr<unsigned char>(bytes, &zqs_shared_ptr<unsigned char>::arrayDestructor);
        request->_bodyLength = static_cast<int32_t>(body.size());
    }
    return zqs_http_request_maker::execute(request);
}

// _dataSize counts one byte more than the body, so "fine" has a size of 5 and an empty body a size
// of 1. The size must be at least 1 here, or the subtraction goes below zero.
std::string dataOf(const HttpResponsePtr& response) {
    return std::string(response->_data.getPTR(), static_cast<size_t>(response->_dataSize - 1));
}

// The order of the members matters: the trust setting and the server are both built from ca_, so
// it has to be declared first, and it is then destroyed last.
class HttpExecute : public ::testing::Test {
protected:
    zltest::FakeCa ca_;
    zqsonline::TrustedCa trust_{ca_};
    zltest::FakeServer server_{ca_};
};

}  // namespace

TEST_F(HttpExecute, CompletedExchangesKeepTheirStatusAndBody) {
    server_.reply("/missing", {404, "no such thing"});
    server_.reply("/ok", {200, "fine"});
    HttpResponsePtr missing = run(server_.base_url() + "/missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->_httpStatus, 404);
    // An HTTP error status such as 404 is still a completed exchange, so no transport error is
    // reported.
    EXPECT_EQ(missing->_errorCode, 0);
    EXPECT_EQ(dataOf(missing), "no such thing");

    HttpResponsePtr post = run(server_.base_url() + "/ok", "a=1&b=2");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->_httpStatus, 200);
    EXPECT_EQ(dataOf(post), "fine");
    ASSERT_TRUE(server_.wait_for_requests(2));
    EXPECT_EQ(server_.requests()[1].method, "POST");
    EXPECT_EQ(server_.requests()[1].body, "a=1&b=2");
}

TEST_F(HttpExecute, BodyLengthZeroIsAGetAndHeadersGoInByteOrder) {
    server_.reply("/h", {200, ""});
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/h");
    // The buffer is not null, so this shows that the length alone decides between GET and POST.
    request->_body = zqs_shared_ptr<unsigned char>(new unsigned char[3](), &zqs_shared_ptr<unsigned char>::arrayDestructor);
    request->_bodyLength = 0;
    // The keys differ in case and are kept apart. They are added in reverse of the expected order,
    // which follows the byte values: 'A' is 0x41, 'B' 0x42 and 'b' 0x62.
    request->_headers["b"] = "small";
    request->_headers["B"] = "capital";
    request->_headers["A-Z"] = "first";
    ASSERT_TRUE(zqs_http_request_maker::execute(request));
    ASSERT_TRUE(server_.wait_for_requests(1));
    zltest::FakeRequest seen = server_.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    std::vector<std::string> order;
    for (const auto& header : seen.headers) {
        // Headers that the client adds by itself are left out of the comparison.
        if (header.first == "A-Z" || header.first == "B" || header.first == "b") order.push_back(header.first);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A-Z", "B", "b"}));
    EXPECT_EQ(seen.header("A-Z"), "first");
}

TEST_F(HttpExecute, ResponseHeadersAreParsed) {
    zltest::FakeReply reply(200, "x");
    // One header for each parsing rule: leading spaces are dropped, an empty value keeps its name,
    // and the later of two equal names wins.
    reply.headers = {{"X-Spaced", "  v"}, {"X-Empty", ""}, {"X-Twice", "one"}, {"X-Twice", "two"}};
    server_.reply("/h", reply);
    HttpResponsePtr response = run(server_.base_url() + "/h");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->_headers["X-Spaced"], "v");
    EXPECT_EQ(response->_headers.count("X-Empty"), 1u);
    EXPECT_EQ(response->_headers["X-Empty"], "");
    EXPECT_EQ(response->_headers["X-Twice"], "two");
    // The status line and the blank line that ends the head are names with empty values.
    EXPECT_EQ(response->_headers.count("\r\n"), 1u);
    bool statusLine = false;
    for (const auto& header : response->_headers) statusLine = statusLine || header.first.rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_TRUE(statusLine);
}

TEST_F(HttpExecute, SecretHeaderValuesAreNeverLogged) {
    zltest::FakeReply reply(200, "x");
    reply.headers = {{"Set-Cookie", "SESSION=cookie-secret; Path=/"},
                     {"Authorization", "Bearer auth-secret"},
                     {"X-Access-TOKEN", "token-secret"},
                     {"x-refresh-token-id", "refresh-secret"},
                     {"X-Plain", "plain-value"}};
    server_.reply("/h", reply);
    // The capture must exist before the transfer starts, since the headers are logged while it
    // runs.
    zqsonline::LogCapture log;
    HttpResponsePtr response = run(server_.base_url() + "/h");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->_headers["Set-Cookie"], "SESSION=cookie-secret; Path=/");  // the caller still reads them
    std::string text = log.text();
    EXPECT_NE(text.find("HEADER_KEY: X-Plain, VALUE: plain-value"), std::string::npos) << text;
    // The names stay in the log and only the values are held back. The two token names show that
    // the word counts in upper or lower case and in the middle of a name.
    for (const char* name : {"Set-Cookie", "Authorization", "X-Access-TOKEN", "x-refresh-token-id"}) {
        EXPECT_NE(text.find(std::string("HEADER_KEY: ") + name), std::string::npos) << name;
    }
    for (const char* secret : {"cookie-secret", "auth-secret", "token-secret", "refresh-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
}

TEST(HttpExecuteLength, ContentLengthBeyond64BitsIsATransportError) {
    // The first value is 2^63, one more than a signed 64-bit number can hold, and the second is
    // 2^64, one more than an unsigned one can. The third is far beyond both.
    for (const char* length : {"9223372036854775808", "18446744073709551616", "99999999999999999999999999"}) {
        zltest::FakeStreamServer server;
        server.reply({200, {{0, "abc"}}, false, std::string("Content-Length: ") + length + "\r\n"});
        HttpResponsePtr response = run(server.base_url() + "/big");
        ASSERT_TRUE(response) << length;
        EXPECT_EQ(response->_errorCode, ZQS_HTTP_ERROR_TRANSPORT) << length;
        // The server did answer with 200, but the status is not kept once the exchange has failed.
        EXPECT_EQ(response->_httpStatus, 0) << length;
    }
}

TEST_F(HttpExecute, CancelledRequestEndsWithErrorTwo) {
    zltest::FakeReply slow(200, "late");
    slow.delay_ms = 5000;
    server_.reply("/slow", slow);
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/slow");
    // Cancelling before the start must stick: execute has to notice it and not clear it. Otherwise
    // the transfer would end with the late reply after 5 seconds.
    request->cancel();
    HttpResponsePtr response = zqs_http_request_maker::execute(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->_errorCode, ZQS_HTTP_ERROR_CANCELLED);
}

TEST_F(HttpExecute, TransportFailuresAreNeverReportedAsStatus200) {
    zltest::FakeReply slow(200, "late");
    slow.delay_ms = 3000;
    server_.reply("/slow", slow);
    HttpRequestPtr timed = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/slow");
    // 100 ms is well under the server's delay of 3000 ms, so the time-out comes first.
    timed->_timeout = 100;

    zltest::ReservedPort closed;
    std::string unreachable = closed.base_url() + "/x";

    // A reply over the request's bound is refused, not kept.
    server_.reply("/big", {200, std::string(2 * 1024 * 1024, 'x')});
    HttpRequestPtr big = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/big");
    // The reply is 2 MiB, twice this bound.
    big->_maxResponseBytes = 1024 * 1024;

    // The transfers run while this array is being filled, in the order of its rows, so they have
    // ended before the loop looks at the first response.
    struct Case {
        const char* what;
        HttpResponsePtr response;
        int32_t error;
    } cases[] = {
        {"time-out", zqs_http_request_maker::execute(timed), ZQS_HTTP_ERROR_TIMED_OUT},
        {"refused", run(unreachable), ZQS_HTTP_ERROR_TRANSPORT},
        {"plain peer on https", run("https://127.0.0.1:1/"), ZQS_HTTP_ERROR_TRANSPORT},
        {"oversized", zqs_http_request_maker::execute(big), ZQS_HTTP_ERROR_TOO_LARGE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.response) << c.what;
        EXPECT_EQ(c.response->_errorCode, c.error) << c.what;
        // The largest size allowed is the bound of 1 MiB plus the one extra byte that _dataSize
        // counts.
        EXPECT_LE(c.response->_dataSize, 1024 * 1024 + 1) << c.what;
        EXPECT_EQ(c.response->_httpStatus, 0) << c.what;
        EXPECT_FALSE(c.response->_errorDescription.empty()) << c.what;
    }
}

namespace {

// A blocking transfer run as a task of the speech SDK's pool, as the recognition and synthesis
// transfers are.
HttpRequestPtr g_pool_request;
// The request, the response and the flag are globals because the pool takes a plain function
// pointer, which cannot capture anything from the test.
HttpResponsePtr g_pool_response;
std::atomic<bool> g_pool_done{false};
void runOnThePool(zqs::Memory::zqs_shared_ptr_base*) {
    g_pool_response = zqs_http_request_maker::execute(g_pool_request);
    // Set after the response is stored, so a thread that sees the flag as true also sees the
    // response.
    g_pool_done = true;
}

}  // namespace

TEST_F(HttpExecute, AResetOfThePoolAbortsItsRunningTransfers) {
    // The cleanup of the speech SDK resets its pool: a transfer to a server that would hold
    // it for a minute ends at once, as cancelled, so the reset does not wait for it.
    zltest::FakeReply silent(200, "late");
    silent.delay_ms = 60000;
    server_.reply("/silent", silent);
    g_pool_request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/silent");
    // The time limit is as long as the server's delay, so neither of them can end the transfer
    // early. Only the reset can.
    g_pool_request->_timeout = 60000;
    g_pool_done = false;
    ASSERT_TRUE(zqs::Threads::GlobalThreadPool::instance()->runTaskAsync(&runOnThePool, nullptr));
    // The reset must meet a transfer that is already running. Without this wait the task might not
    // have started yet, and the test would check something else.
    ASSERT_TRUE(server_.wait_for_requests(1));
    zqs::Threads::GlobalThreadPool::instance()->reset();
    EXPECT_TRUE(g_pool_done.load());  // the reset waited for the task, which ended
    ASSERT_TRUE(g_pool_response);
    EXPECT_EQ(g_pool_response->_errorCode, ZQS_HTTP_ERROR_CANCELLED);
    // Transfers started after the reset run as before.
    server_.reply("/after", {200, "fine"});
    HttpResponsePtr after = run(server_.base_url() + "/after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->_httpStatus, 200);
    // Lets go of the objects now, so they do not live on in globals until the program ends.
    g_pool_request = HttpRequestPtr();
    g_pool_response = HttpResponsePtr();
}

TEST_F(HttpExecute, FailuresCarryLibcurlsOwnWords) {
    // A refused connection, an untrusted CA and a missing CA file read differently.
    zltest::ReservedPort closed;
    const std::string unreachable = closed.base_url() + "/x";
    // This second CA signs the server below but is not the one the fixture trusts, so the
    // handshake fails for lack of trust.
    zltest::FakeCa stranger;
    zltest::FakeServer untrusted(stranger);
    untrusted.reply("/x", {200, "x"});
    server_.reply("/x", {200, "x"});
    // This transfer and the next run before the CA file is changed below. Afterwards the bad file
    // would be the cause of the failure, and the untrusted CA could not be told apart.
    std::string refused = run(unreachable)->_errorDescription;
    std::string unknown_ca = run(untrusted.base_url() + "/x")->_errorDescription;
    // A CA file that is no PEM at all: the configuration takes it, libcurl names it.
    zltest::TempDir dir;
    const std::string bad_pem = dir.file("zl-ca.pem");
    ASSERT_TRUE(zltest::write_file(bad_pem, "not a certificate\n"));
    // Setting the path succeeds because the content is not parsed at this point; the failure shows
    // up in the transfer that follows.
    ASSERT_TRUE(zqs::Networking::zqs_network_settings::setCABundlePath(bad_pem));
    std::string missing_ca = run(server_.base_url() + "/x")->_errorDescription;
    zqs::Networking::zqs_network_settings::setCABundlePath("");
    for (const std::string* e : {&refused, &unknown_ca, &missing_ca}) {
        EXPECT_NE(e->find(": "), std::string::npos) << *e;
    }
    EXPECT_NE(refused, unknown_ca);
    EXPECT_NE(unknown_ca, missing_ca);
    EXPECT_NE(refused, missing_ca);
    EXPECT_NE(missing_ca.find("zl-ca.pem"), std::string::npos) << missing_ca;
}

// The CA bundle is read once, when it is set: a bundle reached through links (a system's own
// often is one) is taken; a FIFO, a folder, a file too large or empty, or a missing one is
// refused then, with its name and cause, and the setting keeps what it had. Whatever later
// takes the file's place, every handshake uses the bytes read then.
TEST_F(HttpExecute, CaBundleIsReadOnceWhenItIsSet) {
    using zqs::Networking::zqs_network_settings;
    zltest::TempDir dir;
    const std::string good = dir.file("good.pem"), link = dir.file("link.pem"), chain = dir.file("chain.pem");
    ASSERT_TRUE(zltest::write_file(good, ca_.ca_pem()));
    ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
    // A relative link target is resolved from the folder of the link, so chain.pem leads to
    // link.pem and from there to good.pem, which makes two steps.
    ASSERT_EQ(0, symlink("link.pem", chain.c_str()));
    auto transfer_succeeds = [&] {
        server_.reply("/x", {200, "x"});
        HttpResponsePtr response = run(server_.base_url() + "/x");
        return response && response->_httpStatus == 200 && response->_errorCode == 0;
    };
    // Taken: each serves the transfers.
    for (const std::string& path : {good, link, chain}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_TRUE(zqs_network_settings::setCABundlePath(path, &error)) << error;
        EXPECT_EQ(path, zqs_network_settings::getCABundlePath());
        EXPECT_TRUE(transfer_succeeds());
    }

    const std::string fifo = dir.file("fifo.pem"), big = dir.file("big.pem"), empty = dir.file("empty.pem"),
                      dangling = dir.file("dangling.pem"), to_fifo = dir.file("to-fifo.pem");
    // A plain open of a FIFO for reading blocks until a writer appears, and none does here. A
    // check that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(fifo.c_str(), to_fifo.c_str()));
    ASSERT_TRUE(zltest::write_file(big, ca_.ca_pem()));
    // Growing the file by truncate fills it up with zero bytes to one byte over the limit. It
    // still begins with a valid certificate, so its size is the only ground for refusing it.
    ASSERT_EQ(0, truncate(big.c_str(), static_cast<off_t>(zqs::kMaxCaBundleBytes + 1)));
    ASSERT_TRUE(zltest::write_file(empty, ""));
    ASSERT_EQ(0, symlink(dir.file("none.pem").c_str(), dangling.c_str()));
    // Puts back a known bundle, since the loop above left chain.pem set. Each refusal below must
    // leave this path in place.
    ASSERT_TRUE(zqs_network_settings::setCABundlePath(good));
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {{fifo, "not a regular file"},      {to_fifo, "not a regular file"},
                   {dir.path(), "a folder"},          {big, "larger than"},
                   {empty, "empty"},                  {dir.file("missing.pem"), "No such file"},
                   {dangling, "No such file"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(zqs_network_settings::setCABundlePath(c.path, &error));
        EXPECT_FALSE(zqs_network_settings::isUsableCABundle(c.path, nullptr));
        // For a link, the message has to name the path that was passed in, not the target it leads
        // to.
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(good, zqs_network_settings::getCABundlePath());
        // Every transfer still ends, on the bundle kept.
        EXPECT_TRUE(transfer_succeeds());
    }

    // Taken, then replaced by a FIFO (which would hold every handshake in open) and then by a
    // folder: the transfers go on from the bytes read when it was set, and end.
    ASSERT_TRUE(zqs_network_settings::setCABundlePath(link));
    // The setting holds the path of the link, which now leads to whatever stands at good.pem.
    // Reading the path again would therefore meet the FIFO, and later the folder.
    ASSERT_EQ(0, unlink(good.c_str()));
    ASSERT_EQ(0, mkfifo(good.c_str(), 0600));
    EXPECT_TRUE(transfer_succeeds());
    ASSERT_EQ(0, unlink(good.c_str()));
    ASSERT_EQ(0, mkdir(good.c_str(), 0700));
    EXPECT_TRUE(transfer_succeeds());
    // Without a bundle set the system's store rules, which does not know the test's CA.
    zqs_network_settings::setCABundlePath("");
    EXPECT_FALSE(zqs_network_settings::getCABundle());
    EXPECT_FALSE(transfer_succeeds());
}

TEST_F(HttpExecute, MissingRequestOrUrlGivesNoResponse) {
    zqsonline::LogCapture log;
    EXPECT_FALSE(zqs_http_request_maker::execute(HttpRequestPtr()));
    // An empty string and a null character pointer count alike as a missing URL. Like the null
    // request, they give a null response, not one with an error code, and the cause is found only
    // in the log.
    EXPECT_FALSE(zqs_http_request_maker::execute(zqs_HttpRequest::requestWithUrl(std::string(""))));
    EXPECT_FALSE(zqs_http_request_maker::execute(zqs_HttpRequest::requestWithUrl(zqs_shared_ptr<char>())));
    EXPECT_TRUE(log.contains("[ASRHttpTask::execute] request is NULL"));
    EXPECT_TRUE(log.contains("[ASRHttpTask::execute] URL is NULL or empty"));
}

TEST(HttpExecuteTls, UntrustedCaIsRefused) {
    zltest::FakeCa ca;
    zltest::FakeServer server(ca);
    server.reply("/x", {200, "secret"});
    HttpResponsePtr response = run(server.base_url() + "/x");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->_errorCode, ZQS_HTTP_ERROR_TRANSPORT);
    // A failed exchange still has a data buffer with its one extra byte, so dataOf can be used on
    // it.
    EXPECT_EQ(dataOf(response), "");
}

TEST(HttpExecuteTls, PinnedRequestUsesTheHostNameForTlsAndHost) {
    zltest::FakeCa right({"svc.test"});
    // This CA is trusted in its turn as well, so its case can fail only because the certificate is
    // for another name.
    zltest::FakeCa wrong({"other.test"});
    struct Case {
        const zltest::FakeCa* ca;
        bool accepted;
    } cases[] = {{&right, true}, {&wrong, false}};
    for (const Case& c : cases) {
        zqsonline::TrustedCa trust(*c.ca);
        zltest::FakeServer server(*c.ca);
        server.reply("/p", {200, "pinned"});
        std::string port = std::to_string(server.port());
        HttpResponsePtr response =
            run("https://127.0.0.1:" + port + "/p", "", "https://svc.test:" + port + "/");
        ASSERT_TRUE(response);
        if (c.accepted) {
            EXPECT_EQ(response->_errorCode, 0);
            EXPECT_EQ(dataOf(response), "pinned");
            ASSERT_TRUE(server.wait_for_requests(1));
            EXPECT_EQ(server.requests()[0].header("Host"), "svc.test:" + port);
        } else {
            EXPECT_EQ(response->_errorCode, ZQS_HTTP_ERROR_TRANSPORT);
            // The handshake fails before the request is sent, so the server does not see the path
            // at all.
            EXPECT_EQ(server.count("/p"), 0u);
        }
    }
}
