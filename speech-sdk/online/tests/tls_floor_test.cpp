// Every transfer of the speech SDK (blocking requests, both halves of a recognition stream)
// refuses a server that offers nothing newer than TLS 1.1, or only suites that do not encrypt
// or do not authenticate, even where the board's OpenSSL would still speak them: this program
// runs under such a configuration (legacy_tls.h).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <initializer_list>
#include <string>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "fake_stream_server.h"
#include "legacy_tls.h"
#include "online_support.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;

namespace {

// The SDK with a fake CA's bundle, servers that answer, and the weak one probed with a bare
// client: it is reachable here at all, so the refusals the tests see are the SDK's own.
class Floor : public ::testing::Test {
protected:
    void start(std::initializer_list<zltest::FakeStreamServer*> servers, zltest::FakeStreamServer& weak,
               const char* unreachable) {
        ASSERT_TRUE(ca_.write_ca_file(dir_.file("ca.pem")));
        ASSERT_TRUE(zqs_network_settings::setCABundlePath(dir_.file("ca.pem")));
        for (zltest::FakeStreamServer* server : servers) server->reply({200, {{0, "answer"}}, false});
        const std::string failure = zltest::bareLibcurlFailure(weak.base_url() + "/probe", dir_.file("ca.pem"));
        if (!failure.empty()) {
            GTEST_SKIP() << "OpenSSL does not " << unreachable
                         << " here (run under OPENSSL_CONF=testing/tls-legacy.cnf), so the SDK's own refusal "
                            "cannot be told apart: "
                         << failure;
        }
        probes_ = weak.requests().size();
    }
    void TearDown() override { zqs_network_settings::setCABundlePath(""); }

    zltest::TempDir dir_;
    zltest::FakeCa ca_;
    size_t probes_ = 0;
};

class TlsFloor : public Floor {
protected:
    void SetUp() override { start({&old_, &current_}, old_, "speak TLS 1.1"); }

    zltest::FakeStreamServer old_{ca_, TLS1_1_VERSION};
    zltest::FakeStreamServer current_{ca_};
};

// TLS 1.2 servers that offer only suites without encryption, or without authentication.
class CipherFloor : public Floor {
protected:
    void SetUp() override { start({&null_, &anonymous_, &current_}, null_, "offer eNULL suites"); }

    zltest::FakeStreamServer null_{ca_, TLS1_2_VERSION, "eNULL:@SECLEVEL=0"};
    zltest::FakeStreamServer anonymous_{ca_, TLS1_2_VERSION, "aNULL:!eNULL:@SECLEVEL=0"};
    zltest::FakeStreamServer current_{ca_};
};

TEST_F(CipherFloor, EveryTransferRefusesNullAndAnonymousSuites) {
    for (zltest::FakeStreamServer* server : {&null_, &anonymous_, &current_}) {
        const bool good = server == &current_;
        SCOPED_TRACE(server == &null_ ? "eNULL" : server == &anonymous_ ? "aNULL" : "a normal server");
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server->base_url() + "/token");
        request->_timeout = 10000;
        HttpResponsePtr response = zqs_http_request_maker::execute(request);
        ASSERT_TRUE(response);
        if (good) {
            EXPECT_EQ(0, response->_errorCode) << response->_errorDescription;
            EXPECT_EQ(200, response->_httpStatus);
        } else {
            EXPECT_EQ(ZQS_HTTP_ERROR_TRANSPORT, response->_errorCode);
            EXPECT_EQ(0, response->_httpStatus);
        }
        for (int32_t type : {ZQS_HTTP_CONNECTION_UPLOAD_STREAM, ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM}) {
            SCOPED_TRACE(type == ZQS_HTTP_CONNECTION_UPLOAD_STREAM ? "upload" : "download");
            zqs_shared_ptr<zqsonline::Recorder> recorder(new zqsonline::Recorder());
            zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
            HttpRequestPtr stream = zqs_HttpRequest::requestWithUrl(server->base_url() + "/stream?sn=1");
            stream->_connectionType = type;
            task->start_request(stream, &zqsonline::Recorder::listener, &recorder);
            zqs_shared_ptr<unsigned char> none;
            task->send_data(none, 0, true);
            ASSERT_TRUE(zqstest::waitFor([&] { return recorder->size() >= 1; }));
            if (!good) {
                const zqsonline::Heard heard = recorder->heard().at(0);
                EXPECT_NE(0, heard.errorCode);
                EXPECT_NE(heard.description.find("SSL"), std::string::npos) << heard.description;
            }
            task->cancel();
        }
    }
    // The normal server heard the request and both halves of the stream.
    EXPECT_TRUE(zqstest::waitFor([&] { return current_.requests().size() >= 3; })) << current_.requests().size();
    // Nothing reached the weak servers beyond the probe.
    EXPECT_EQ(probes_, null_.requests().size());
    EXPECT_EQ(0u, anonymous_.requests().size());
}

TEST_F(TlsFloor, BlockingRequestsRefuseTls11AndTakeTls12) {
    for (zltest::FakeStreamServer* server : {&old_, &current_}) {
        const bool old = server == &old_;
        SCOPED_TRACE(old ? "TLS 1.1" : "TLS 1.2 and newer");
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server->base_url() + "/token");
        request->_timeout = 10000;
        HttpResponsePtr response = zqs_http_request_maker::execute(request);
        ASSERT_TRUE(response);
        if (old) {
            EXPECT_EQ(ZQS_HTTP_ERROR_TRANSPORT, response->_errorCode);
            EXPECT_EQ(0, response->_httpStatus);
            EXPECT_FALSE(response->_errorDescription.empty());
        } else {
            EXPECT_EQ(0, response->_errorCode) << response->_errorDescription;
            EXPECT_EQ(200, response->_httpStatus);
        }
    }
    // Nothing reached the old server beyond the probe.
    EXPECT_EQ(probes_, old_.requests().size());
}

TEST_F(TlsFloor, BothHalvesOfAStreamRefuseTls11) {
    for (int32_t type : {ZQS_HTTP_CONNECTION_UPLOAD_STREAM, ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM}) {
        SCOPED_TRACE(type == ZQS_HTTP_CONNECTION_UPLOAD_STREAM ? "upload" : "download");
        zqs_shared_ptr<zqsonline::Recorder> recorder(new zqsonline::Recorder());
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(old_.base_url() + "/stream?sn=1");
        request->_connectionType = type;
        task->start_request(request, &zqsonline::Recorder::listener, &recorder);
        zqs_shared_ptr<unsigned char> none;
        task->send_data(none, 0, true);
        ASSERT_TRUE(zqstest::waitFor([&] { return recorder->size() >= 1; }));
        const zqsonline::Heard heard = recorder->heard().at(0);
        EXPECT_EQ(type == ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM ? ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED : ZQS_HTTP_ERROR_STREAM,
                  heard.errorCode)
            << heard.description;
        EXPECT_NE(heard.description.find("SSL"), std::string::npos) << heard.description;
        task->cancel();
    }
    EXPECT_EQ(probes_, old_.requests().size());
}

}  // namespace
