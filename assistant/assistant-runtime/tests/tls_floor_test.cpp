// Every transfer of the assistant client refuses a server that offers nothing newer than
// TLS 1.1, or only suites that do not encrypt or do not authenticate, even where the board's
// OpenSSL would still speak them: this program runs under such a configuration (legacy_tls.h).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "fake_stream_server.h"
#include "legacy_tls.h"
#include "lumo_global.h"
#include "lumo_http.h"
#include "temp_dir.h"

namespace {

using zlumo::HttpRequest;
using zlumo::HttpTask;

// Runs one login through HttpTask against fake servers that differ only in the protocol version or
// cipher suites they offer, and compares the callback's report with the requests each server
// recorded. Floor installs the CA bundle in the global settings, and its login() returns the
// Outcome that Listener filled during run(). Both tests first probe a restricted server with bare
// libcurl, because a refusal tells something about the client only if the OpenSSL in use can speak
// to that server at all.
struct Outcome {
    bool called = false;
    bool success = false;
    std::string error;
};

class Listener : public zlumo::HttpCompleteCallback {
public:
    // This overload brings no error text, so outcome.error stays empty; the tests' search for
    // "SSL" relies on the overload below.
    void complete(bool success, const char*, int, const char*, int, int) override {
        outcome.called = true;
        outcome.success = success;
    }
    void complete(bool success, const std::string&, const std::string&, int, int, const std::string& error,
                  const std::string&) override {
        outcome.called = true;
        outcome.success = success;
        outcome.error = error;
    }
    void start_request(HttpRequest*) override {}
    Outcome outcome;
};

// The client with the fake CA's bundle; each login goes through its one transfer task.
class Floor : public ::testing::Test {
protected:
    void SetUp() override {
        zlumo::http_global_init();
        // A fatal failure in SetUp makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
    }
    void TearDown() override {
        // The settings singleton outlives the fixture, so the path into this test's directory is
        // taken out again.
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string());
        zlumo::http_global_cleanup();
    }
    static Outcome login(zltest::FakeStreamServer& server) {
        // Declared before the task and so destroyed after it: the request is given this address
        // below.
        Listener listener;
        HttpRequest* request = new HttpRequest();
        request->set_url((server.base_url() + "/login").c_str());
        request->method = 1;
        request->set_post_body("{}", 2);
        request->set_request_token("t");
        request->set_compelet_callback(&listener);
        HttpTask task(request);
        task.run();
        return listener.outcome;
    }
    zltest::TempDir dir;
    zltest::FakeCa ca;
};
class TlsFloor : public Floor {};
class CipherFloor : public Floor {};

TEST_F(TlsFloor, TransfersRefuseTls11AndTakeTls12) {
    zltest::FakeStreamServer old(ca, TLS1_1_VERSION), current(ca);
    for (zltest::FakeStreamServer* server : {&old, &current}) server->reply({200, {{0, "{}"}}, false});
    const std::string failure = zltest::bareLibcurlFailure(old.base_url() + "/probe", dir.file("ca.pem"));
    if (!failure.empty()) {
        GTEST_SKIP() << "OpenSSL does not speak TLS 1.1 here (run under OPENSSL_CONF=testing/tls-legacy.cnf), "
                        "so the client's floor cannot be told apart: " << failure;
    }
    // Counted after the probe, which may itself have left a request: the last check then demands
    // that the login added none.
    const size_t probes = old.requests().size();
    for (zltest::FakeStreamServer* server : {&old, &current}) {
        SCOPED_TRACE(server == &old ? "TLS 1.1" : "TLS 1.2 and newer");
        const Outcome outcome = login(*server);
        ASSERT_TRUE(outcome.called);
        EXPECT_EQ(server == &current, outcome.success) << outcome.error;
        if (server == &old) {
            // The error must name SSL, so that a failure of another kind, such as a refused
            // connection, does not pass for the floor at work.
            EXPECT_NE(outcome.error.find("SSL"), std::string::npos) << outcome.error;
        }
    }
    EXPECT_EQ(probes, old.requests().size());
}

// Every request of the client goes through one task: a server that offers only suites without
// encryption, or without authentication, is refused before anything is sent.
TEST_F(CipherFloor, TransfersRefuseNullAndAnonymousSuites) {
    // Each server lacks one property: the first authenticates without encrypting, the second
    // encrypts without authenticating. OpenSSL applies such a list only up to TLS 1.2, hence the
    // version, and needs security level 0 to offer these suites.
    zltest::FakeStreamServer null(ca, TLS1_2_VERSION, "eNULL:@SECLEVEL=0"),
        anonymous(ca, TLS1_2_VERSION, "aNULL:!eNULL:@SECLEVEL=0"), current(ca);
    for (zltest::FakeStreamServer* server : {&null, &anonymous, &current}) server->reply({200, {{0, "{}"}}, false});
    const std::string failure = zltest::bareLibcurlFailure(null.base_url() + "/probe", dir.file("ca.pem"));
    if (!failure.empty()) {
        GTEST_SKIP() << "OpenSSL does not offer eNULL suites here (run under OPENSSL_CONF=testing/tls-legacy.cnf), "
                        "so the client's cipher list cannot be told apart: " << failure;
    }
    const size_t probes = null.requests().size();
    for (zltest::FakeStreamServer* server : {&null, &anonymous, &current}) {
        SCOPED_TRACE(server == &null ? "eNULL" : server == &anonymous ? "aNULL" : "a normal server");
        const Outcome outcome = login(*server);
        ASSERT_TRUE(outcome.called);
        EXPECT_EQ(server == &current, outcome.success) << outcome.error;
        if (server != &current) {
            EXPECT_NE(outcome.error.find("SSL"), std::string::npos) << outcome.error;
        }
    }
    EXPECT_EQ(probes, null.requests().size());
    // This server was not probed, so its count must be zero outright.
    EXPECT_EQ(0u, anonymous.requests().size());
    // The accepted login shows that the servers do record requests, which gives the unchanged
    // counts above their meaning.
    EXPECT_EQ(1u, current.requests().size());
}

}  // namespace
