// The fake services themselves: scripted replies, the record of requests, TLS trusted only
// through the test's own CA, delays and dropped connections.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fake_server.h"
#include "temp_dir.h"

namespace {

struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may deliver one body in several calls, so each piece is appended. Returning anything but
// size * count would make the transfer fail with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// An empty ca_file leaves libcurl's default trust store in place, and an empty post leaves the
// request a GET. When no response arrives, status stays 0 and code tells why.
Result fetch(const std::string& url, const std::string& ca_file = "", const std::string& post = "",
             long timeout_ms = 5000) {
    Result result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // Setting the fields also turns the request into a POST. libcurl keeps only the pointer, so
    // post has to live until the transfer ends, as it does here.
    if (!post.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: 7");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The handle refers to this list during the transfer, so it is freed only after
    // curl_easy_perform has returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

TEST(FakeServer, AnswersFromItsScriptAndRecordsEachRequest) {
    zltest::FakeServer server;
    // Two replies meet three requests below: the first gets 201, the second 500, and the third 500
    // again.
    server.script("/s", {{201, "first"}, {500, "second"}});
    server.on("/echo", [](const zltest::FakeRequest& r) { return zltest::FakeReply{200, r.method + ":" + r.body}; });

    Result a = fetch(server.base_url() + "/s?x=1");
    Result b = fetch(server.base_url() + "/s");
    Result c = fetch(server.base_url() + "/s");
    Result d = fetch(server.base_url() + "/echo", "", "hello");
    Result e = fetch(server.base_url() + "/nowhere");

    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, "first");
    EXPECT_EQ(b.status, 500);
    EXPECT_EQ(c.status, 500);  // the last reply repeats
    EXPECT_EQ(d.body, "POST:hello");
    EXPECT_EQ(e.status, 404);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].path, "/s");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("x-probe"), "7");
    EXPECT_EQ(requests[3].body, "hello");
    // The request with ?x=1 counts with the two plain ones, because the query is kept apart from
    // the path.
    EXPECT_EQ(server.count("/s"), 3u);
}

TEST(FakeServer, HttpsIsTrustedOnlyThroughTheTestsCa) {
    zltest::TempDir dir;
    zltest::FakeCa ca;
    zltest::FakeCa other;
    ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
    ASSERT_TRUE(other.write_ca_file(dir.file("other.pem")));
    zltest::FakeServer server(ca);
    server.reply("/t", {200, "secure"});
    ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);

    Result trusted = fetch(server.base_url() + "/t", dir.file("ca.pem"));
    EXPECT_EQ(trusted.code, CURLE_OK);
    EXPECT_EQ(trusted.body, "secure");

    // Only the CA file differs from the fetch above, so the failure comes from the chain of trust
    // and not from the server.
    Result untrusted = fetch(server.base_url() + "/t", dir.file("other.pem"));
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(FakeServer, HttpsNameMismatchFailsVerification) {
    zltest::TempDir dir;
    // The certificate is made for service.invalid while the client connects to 127.0.0.1. The
    // right CA is given to the client, which leaves the name as the reason for the refusal.
    zltest::FakeCa ca({"service.invalid"});
    ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
    zltest::FakeServer server(ca);
    server.reply("/t", {200, "x"});
    Result r = fetch(server.base_url() + "/t", dir.file("ca.pem"));
    EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(FakeServer, DelaysAndCutsReachTheClientAsFailures) {
    zltest::FakeServer server;
    zltest::FakeReply slow{200, "late"};
    slow.delay_ms = 3000;
    server.reply("/slow", slow);
    zltest::FakeReply cut{200, "0123456789"};
    cut.cut_after = 4;
    server.reply("/cut", cut);

    // The client gives up after 300 ms, long before the reply's 3000 ms delay is over.
    EXPECT_EQ(fetch(server.base_url() + "/slow", "", "", 300).code, CURLE_OPERATION_TIMEDOUT);
    Result r = fetch(server.base_url() + "/cut");
    // Four of the ten body bytes arrive before the connection drops; curl reports the shortfall
    // but has already handed those four to collect.
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(r.body, "0123");
    EXPECT_TRUE(server.wait_for_requests(2));
}

}  // namespace
